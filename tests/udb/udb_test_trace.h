#pragma once
// Captures the trace of one test: installs a sink writing every level to a temporary file and
// hands back the lines written so far.
#include <string>
#include <vector>

#include "support/test_folder.h"
#include "toolkit/tk_trace.h"

namespace udb_test {

class trace_capture {
public:
    trace_capture() : tracer_(folder_.file("trace.txt"), 1, true, false) {}

    // Lines written since the capture started, without their "\r\n".
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        if (!std::filesystem::exists(folder_.path() / "trace.txt"))
            return result;
        const auto bytes = tbm_test::read_file(folder_.path() / "trace.txt");
        std::string text(bytes.begin(), bytes.end());
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            result.push_back(text.substr(start, end - start));
        return result;
    }

    bool contains(const std::string& line) const {
        for (const std::string& l : lines())
            if (l == line)
                return true;
        return false;
    }

private:
    tbm_test::temp_folder folder_;
    tk_tracer tracer_;
};

}  // namespace udb_test
