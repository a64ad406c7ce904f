#include "toolkit/tk_exception.h"

#include <cerrno>
#include <cstring>

#include "toolkit/tk_trace.h"

namespace {

const char* const unknown_exception_text = "Unknown exception";

// strerror_r comes in a GNU form (returns the text) and a POSIX form (fills the buffer);
// these two overloads accept whichever the C library declares.
[[maybe_unused]] const char* strerror_result(char* result, const char*) { return result; }
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }

}  // namespace

tk_exception::tk_exception(std::int32_t level) : message(unknown_exception_text), level(level) {}

tk_exception::tk_exception(std::string text, std::int32_t level)
    : message(text.empty() ? std::string(unknown_exception_text) : std::move(text)), level(level) {}

const char* tk_exception::what() const noexcept { return message.c_str(); }

tk_exception_ex::tk_exception_ex() : tk_exception_ex(errno) {}

tk_exception_ex::tk_exception_ex(int system_error) : tk_exception(tk_level_fatal) {
    tk_trace(2, "tk_exception_ex::ctor");
    error_number = system_error;
    // Codes the C library has no description for keep "Unknown exception" rather than a
    // made-up "Unknown error N".
    if (strerrordesc_np(system_error) == nullptr) return;
    char buffer[256] = {};
    const char* text = strerror_result(strerror_r(system_error, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') return;
    message = text;
    tk_trace(2, "GetLastError: %s", message.c_str());
}

tk_mail_assertion::tk_mail_assertion(const char* source_file, int line) : tk_exception(tk_level_internal) {
    message = "Internal error: \ncode=" + encode_location(location(source_file, line));
    tk_trace(2, "tk_mail_assertion::ctor(%s)", source_file != nullptr ? source_file : "");
}

std::string tk_mail_assertion::location(const char* source_file, int line) {
    // The bare file name: the build's absolute paths would only lengthen the code and tell
    // support staff nothing more.
    std::string file = source_file != nullptr ? source_file : "";
    const auto slash = file.find_last_of("/\\");
    if (slash != std::string::npos) file.erase(0, slash + 1);
    return file + "\\" + std::to_string(line);
}

std::string tk_mail_assertion::encode_location(const std::string& location) {
    static const char digits[] = "0123456789abcdef";
    std::string code;
    code.reserve(location.size() * 2);
    for (unsigned char c : location) {
        // Always two digits per byte, so the code decodes unambiguously whatever the bytes.
        code.push_back(digits[c >> 4]);
        code.push_back(digits[c & 0x0F]);
    }
    return code;
}

tk_final_exception::tk_final_exception() { tk_trace(2, "tk_final_exception::ctor"); }

const char* tk_final_exception::what() const noexcept { return "tk_final_exception"; }
