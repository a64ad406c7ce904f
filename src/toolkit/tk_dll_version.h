#pragma once
// The version of a shared library as the running system has it, read through the dynamic
// loader, so a program can refuse to start on a runtime older than it needs.
#include <cstdint>
#include <string>

// Packs a major and a minor version the way get_dll_version returns them.
constexpr std::uint32_t tk_make_dll_version(std::uint32_t major, std::uint32_t minor) {
    return ((major & 0xFFFF) << 16) | (minor & 0xFFFF);
}

// Loads `library` (a file name the dynamic loader searches for, such as "libQt6Core.so.6"),
// calls its exported C function `version_function`, which returns the version as text
// ("6.4.2"), and returns major << 16 | minor (low 16 bits of each). 0 when the library does
// not load, lacks the function, or the text does not start with "<major>.<minor>".
std::uint32_t get_dll_version(const std::string& library, const std::string& version_function);

// The packed major and minor version at the start of a text such as "6.4.2"; 0 for a text
// that does not start with two dot-separated numbers.
std::uint32_t tk_parse_dll_version(const char* text);
