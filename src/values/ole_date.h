#pragma once
// Date and time values: the calendar record carried by VT_DATE values, the parser that turns
// the date and time texts the converter meets into such a record, and the fixed text forms that
// end up in SQL literals. Plain values; nobody shares them.
#include <cstdint>
#include <string>
#include <string_view>

// A calendar record laid out field for field like the classic 16-byte system time record
// (year, month, day of week, day, hour, minute, second, milliseconds), because stored values
// and the variant's binary form use that layout. The day of week is never computed or used.
struct ole_systemtime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day_of_week = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;

    bool operator==(const ole_systemtime&) const = default;
};

// A calendar record from its parts (day_of_week stays 0: nothing reads it). Parts are taken
// modulo 65536, as the record's 16-bit fields store them.
constexpr ole_systemtime ole_make_systemtime(int year, int month, int day, int hour = 0, int minute = 0,
                                             int second = 0, int milliseconds = 0) {
    ole_systemtime st;
    st.year = static_cast<std::uint16_t>(year);
    st.month = static_cast<std::uint16_t>(month);
    st.day = static_cast<std::uint16_t>(day);
    st.hour = static_cast<std::uint16_t>(hour);
    st.minute = static_cast<std::uint16_t>(minute);
    st.second = static_cast<std::uint16_t>(second);
    st.milliseconds = static_cast<std::uint16_t>(milliseconds);
    return st;
}

// The automation date of a record: days since 1899-12-30 with the time of day as the fraction
// (before that day the whole value is negative and the fraction still counts forward from
// midnight). Only years 100 to 9999 with valid month, day and time fields convert; for anything
// else the function returns false and leaves `date` untouched. Milliseconds are ignored.
bool ole_systemtime_to_variant_time(const ole_systemtime& st, double& date) noexcept;
// The reverse, rounded to the nearest second; false for dates outside years 100 to 9999.
bool ole_variant_time_to_systemtime(double date, ole_systemtime& st) noexcept;

// A parsed or given date/time and what it holds: a date, a time or both.
class ole_date {
public:
    // What the record holds; DBF date fields store 1 and 2 in their descriptor flags and the
    // MySQL column type is chosen by them, so the numbers are part of the stored model.
    static constexpr std::int32_t kind_invalid = 0;    // nothing could be parsed
    static constexpr std::int32_t kind_date_time = 1;  // date and time of day
    static constexpr std::int32_t kind_date = 2;       // date only
    static constexpr std::int32_t kind_time = 3;       // time of day only

    // Kind 3 when year, month and day are all 0; 2 when hour, minute and second are all 0 and
    // year, month and day all non-zero; 1 otherwise.
    explicit ole_date(const ole_systemtime& st);
    // Parses the text; the kind stays 0 when nothing could be read. Never throws.
    explicit ole_date(std::string_view text);

    // The parsing steps proper, on text that is already trimmed and cut before any AM/PM mark.
    void import_from_string(std::string_view text);

    // "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss" or "0000-00-00 hh:mm:ss" by kind; empty for kind 0.
    // Milliseconds are never printed.
    std::string to_string() const;
    // The same text appended to `out`, for writers that print a date per record.
    void append_to(std::string& out) const;

    std::int32_t get_kind() const noexcept { return kind_; }
    bool is_valid() const noexcept { return kind_ != kind_invalid; }
    const ole_systemtime& get_systemtime() const noexcept { return st_; }

private:
    // Re-derives the kind from a record that holds a full date and time.
    void classify_from_record();

    std::int32_t kind_ = kind_invalid;
    ole_systemtime st_{};
};
