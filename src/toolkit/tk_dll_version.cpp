#include "toolkit/tk_dll_version.h"

#include <dlfcn.h>

#include <cctype>

#include "toolkit/tk_trace.h"

namespace {
// The shape of the version functions read here: no arguments, a static text.
using version_text_function = const char* (*)();

// Reads one decimal number of at most five digits; false when there is none.
bool read_number(const char*& text, std::uint32_t& value) {
    value = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*text)) && digits < 6) {
        value = value * 10 + static_cast<std::uint32_t>(*text++ - '0');
        ++digits;
    }
    return digits > 0 && digits < 6;
}

// Unloads the library however the probe ends.
struct loaded_library {
    void* handle;
    ~loaded_library() {
        if (handle != nullptr) dlclose(handle);
    }
};
}  // namespace

std::uint32_t tk_parse_dll_version(const char* text) {
    if (text == nullptr) return 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    if (!read_number(text, major) || *text++ != '.' || !read_number(text, minor)) return 0;
    return tk_make_dll_version(major, minor);
}

std::uint32_t get_dll_version(const std::string& library, const std::string& version_function) {
    const loaded_library loaded{dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)};
    if (loaded.handle == nullptr) {
        tk_trace(1, "get_dll_version failed to load DLL");
        return 0;
    }
    void* symbol = dlsym(loaded.handle, version_function.c_str());
    if (symbol == nullptr) {
        tk_trace(1, "get_dll_version failed to obtain %s", version_function.c_str());
        return 0;
    }
    const auto function = reinterpret_cast<version_text_function>(symbol);
    return tk_parse_dll_version(function());
}
