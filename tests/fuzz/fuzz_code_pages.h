#pragma once
// The conversion targets hold a converter from every code page a run can read open for the whole
// process. The C library loads a code page's conversion module when the first converter from it
// opens and may unload it when the last one closes; a run opening one that the run before had let
// go made more than it freed, and libFuzzer ran it a second time looking for a leak. Held open,
// each module stays loaded and a run's converters open and close the same either way.
#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_code_page.h"
#include "toolkit/tk_code_page.h"

class fuzz_code_pages_kept {
public:
    // `also`: the code page names the target passes to the converter itself.
    explicit fuzz_code_pages_kept(const std::vector<std::string_view>& also = {}) {
        std::vector<std::string> names = {tk_default_code_page};
        for (unsigned id = 0; id <= 0xFF; ++id)
            names.push_back(dbf_code_page_of_language_driver(static_cast<std::uint8_t>(id)));
        for (const std::string_view page : also)
            if (const std::optional<std::string> name = tk_code_page_name(page)) names.push_back(*name);
        for (const std::string& name : names) {
            if (name.empty()) continue;
            const iconv_t converter = ::iconv_open("UTF-8", name.c_str());
            if (converter != reinterpret_cast<iconv_t>(-1)) open_.push_back(converter);
        }
    }
    ~fuzz_code_pages_kept() {
        for (const iconv_t converter : open_) ::iconv_close(converter);
    }
    fuzz_code_pages_kept(const fuzz_code_pages_kept&) = delete;
    fuzz_code_pages_kept& operator=(const fuzz_code_pages_kept&) = delete;

private:
    std::vector<iconv_t> open_;
};
