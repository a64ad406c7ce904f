#pragma once
// Finds a brace-enclosed GUID written after the word "guid" in a text (as binary values
// described in text carry it) and gives its 32 hexadecimal digits. A plain value holding its
// own copy of the text.
#include <cstdint>
#include <string>
#include <string_view>

class ole_guid_extractor {
public:
    explicit ole_guid_extractor(std::string_view text);

    // The 32 digits without braces and dashes, or an empty text when no GUID was found.
    std::string get_guid() const;
    bool is_found() const noexcept { return found_; }

private:
    std::string text_;
    std::int64_t brace_ = -1;  // position of the opening brace, -1 when none
    bool found_ = false;
};
