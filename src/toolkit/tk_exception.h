#pragma once
// The exception family every error of the system travels in: a user-facing text, an error
// number that may select a friendlier text, and a level telling the error handler how to react.
// Exceptions are thrown by value and caught by reference; nobody owns them beyond that.
#include <cstdint>
#include <exception>
#include <string>

// How the error handler reacts to a tk_exception.
constexpr std::int32_t tk_level_continuable = 0;  // the user may continue or abort
constexpr std::int32_t tk_level_fatal = 1;        // the current operation fails
constexpr std::int32_t tk_level_internal = 2;     // a fault of the program itself

class tk_exception : public std::exception {
public:
    explicit tk_exception(std::int32_t level);
    // An empty text becomes "Unknown exception": the user is never shown a blank error.
    tk_exception(std::string text, std::int32_t level);
    tk_exception(const tk_exception&) = default;
    tk_exception& operator=(const tk_exception&) = default;
    ~tk_exception() override = default;

    const char* what() const noexcept override;

    std::string message;
    std::int32_t error_number = 0;  // 0, an errno value, or 4194304 + a MySQL error number
    std::int32_t level;
};

// A failed system call: errno and the system's text for it. The no-argument form reads errno
// itself, so it must be constructed before anything else can overwrite errno.
class tk_exception_ex : public tk_exception {
public:
    tk_exception_ex();
    explicit tk_exception_ex(int system_error);
};

// A failed internal precondition. The user sees only the source location encoded in
// hexadecimal ("Internal error: \ncode=..."), which support staff decode.
class tk_mail_assertion : public tk_exception {
public:
    tk_mail_assertion(const char* source_file, int line);

    // The location text before encoding: "<file name>\<line>".
    static std::string location(const char* source_file, int line);
    // Two lowercase hexadecimal digits per byte of the location, nothing between them.
    static std::string encode_location(const std::string& location);
};

// "Stop now, the error has already been reported": handlers that catch it show nothing more.
class tk_final_exception : public std::exception {
public:
    tk_final_exception();
    const char* what() const noexcept override;
};

// Raises tk_mail_assertion at the caller's location when an internal precondition fails.
#define TK_ASSERT(cond)                                           \
    do {                                                          \
        if (!(cond)) throw tk_mail_assertion(__FILE__, __LINE__); \
    } while (0)
