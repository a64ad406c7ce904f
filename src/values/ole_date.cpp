#include "values/ole_date.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "toolkit/tk_trace.h"
#include "values/ole_number_text.h"

namespace {

// The automation date counts days from this day (day 0).
constexpr int epoch_year = 1899;
constexpr int epoch_month = 12;
constexpr int epoch_day = 30;
// The years the automation date form covers.
constexpr int first_year = 100;
constexpr int last_year = 9999;
constexpr int seconds_per_day = 86400;
// Two-digit years below this belong to the 2000s, the rest to the 1900s.
constexpr int two_digit_year_pivot = 30;
// Texts this short cannot hold any supported date or time.
constexpr std::size_t min_text_length = 5;
// Fourteen and eight digits: the timestamp and DBF date forms.
constexpr std::size_t timestamp_length = 14;
constexpr std::size_t dbf_date_length = 8;

// Only the blank (code 32) is trimmed, as everywhere texts are trimmed in this system.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
constexpr long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The epoch as a day number of the calendar arithmetic below.
constexpr long long epoch_days = days_from_civil(epoch_year, epoch_month, epoch_day);

void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

bool valid_date(int y, int m, int d) {
    return y >= first_year && y <= last_year && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

bool valid_time(int h, int mi, int s) { return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60; }

// A scanf-like reader over a text that does not extend past it: each conversion behaves as
// the C library's "%d" (with an optional width) and "%s", a format blank as format blanks do.
class c_scanner {
public:
    explicit c_scanner(std::string_view text) : t_(text) {}

    // "%d", "%hd" or "%<width>d": blanks, optional sign, at least one digit. Without
    // `signed_ok` a sign ends the scan instead.
    bool integer(std::size_t width, long long& value, bool signed_ok = true) {
        skip_space();
        std::size_t i = i_;
        const std::size_t end = width == 0 ? t_.size() : std::min(t_.size(), i_ + width);
        bool negative = false;
        if (signed_ok && i < end && (t_[i] == '+' || t_[i] == '-')) {
            negative = t_[i] == '-';
            ++i;
        }
        long long v = 0;
        const std::size_t digits_start = i;
        for (; i < end && is_digit(t_[i]); ++i) {
            if (v < std::numeric_limits<int>::max()) v = v * 10 + (t_[i] - '0');
        }
        if (i == digits_start) return false;
        i_ = i;
        value = negative ? -v : v;
        return true;
    }
    // A literal character of the format must match the next character exactly.
    bool literal(char c) {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // A blank in the format matches any run of blanks, also none.
    void blank() { skip_space(); }
    // "%s": blanks, then at least one non-blank character.
    bool word(std::string_view& out) {
        skip_space();
        const std::size_t start = i_;
        while (i_ < t_.size() && !ole_is_c_space(t_[i_])) ++i_;
        out = t_.substr(start, i_ - start);
        return i_ > start;
    }

private:
    void skip_space() {
        while (i_ < t_.size() && ole_is_c_space(t_[i_])) ++i_;
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

// Values stored into the record keep their low 16 bits, as a store into the record's fields
// does in the C formats the text forms come from.
std::uint16_t field(long long v) { return static_cast<std::uint16_t>(static_cast<unsigned long long>(v)); }

int saturate_to_int(double x) {
    if (!(x == x)) return 0;  // NaN
    if (x >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (x <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(x);
}

// Seconds written with an optional fraction: the second is truncated, the milliseconds
// truncated too, and half a second or more rounds the second up (never into the minute).
void set_seconds(std::string_view text, ole_systemtime& st) {
    TK_TRACE(1, "Got row sec: '%s'", std::string(text).c_str());
    const double x = ole_atof(text);
    // 64-bit, so that rounding up a second saturated at the 32-bit limit cannot overflow.
    long long sec = saturate_to_int(x);
    const int msec = saturate_to_int((x - static_cast<double>(sec)) * 1000);
    TK_TRACE(1, "Got sec: %lld", sec);
    TK_TRACE(1, "Got msec: %d", msec);
    if (msec >= 500) ++sec;
    st.second = field(sec);
    st.milliseconds = field(msec);
}

// ---- The locale spellings: what a platform date parser in US English reads --------------

// A piece of the text: a run of digits, a run of letters, or one separator character (a run
// of blanks is one ' ').
struct date_token {
    enum kind_type { number, word, separator } kind;
    std::string_view text;
};

bool tokenize(std::string_view s, std::vector<date_token>& out) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char c = s[i];
        if (is_digit(c)) {
            while (i < s.size() && is_digit(s[i])) ++i;
            out.push_back({date_token::number, s.substr(start, i - start)});
        } else if (is_alpha(c)) {
            while (i < s.size() && is_alpha(s[i])) ++i;
            out.push_back({date_token::word, s.substr(start, i - start)});
        } else if (ole_is_c_space(c)) {
            while (i < s.size() && ole_is_c_space(s[i])) ++i;
            out.push_back({date_token::separator, " "});
        } else if (c == '-' || c == '/' || c == '.' || c == ',' || c == ':') {
            ++i;
            out.push_back({date_token::separator, s.substr(start, 1)});
        } else {
            return false;
        }
    }
    return true;
}

bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// 1 to 12 for an English month name or its three-letter (or "Sept") abbreviation, else 0.
int month_from_name(std::string_view w) {
    static constexpr std::array<std::string_view, 12> names = {
        "january", "february", "march", "april", "may", "june",
        "july", "august", "september", "october", "november", "december"};
    for (std::size_t m = 0; m < names.size(); ++m) {
        if (equals_nocase(w, names[m]) || equals_nocase(w, names[m].substr(0, 3))) return static_cast<int>(m + 1);
    }
    if (equals_nocase(w, "sept")) return 9;
    return 0;
}

bool is_weekday_name(std::string_view w) {
    static constexpr std::array<std::string_view, 7> names = {"monday", "tuesday", "wednesday", "thursday",
                                                               "friday", "saturday", "sunday"};
    for (std::string_view n : names) {
        if (equals_nocase(w, n) || equals_nocase(w, n.substr(0, 3))) return true;
    }
    return false;
}

class spelled_date_parser {
public:
    explicit spelled_date_parser(const std::vector<date_token>& tokens) : tk_(tokens) {}

    bool parse(ole_systemtime& st) {
        int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
        if (at_word() && is_weekday_name(tk_[i_].text)) {
            ++i_;
            skip_separators(", ");
        }
        const std::size_t start = i_;
        bool has_date = year_first(y, m, d);
        if (!has_date) i_ = start, has_date = numeric_month_first(y, m, d);
        if (!has_date) i_ = start, has_date = day_then_month_name(y, m, d);
        if (!has_date) i_ = start, has_date = month_name_then_day(y, m, d);
        if (!has_date) i_ = start;
        bool has_time = false;
        if (has_date && i_ < tk_.size()) {
            // A blank or the letter T separates the date from the time of day.
            if (at_separator(' ') || (at_word() && equals_nocase(tk_[i_].text, "t"))) ++i_;
            else return false;
        }
        if (i_ < tk_.size()) {
            if (!time_of_day(h, mi, s)) return false;
            has_time = true;
        }
        if (i_ != tk_.size() || (!has_date && !has_time)) return false;
        if (has_date && !valid_date(y, m, d)) return false;
        if (!valid_time(h, mi, s)) return false;
        st = ole_systemtime{};
        if (has_date) {
            st.year = field(y);
            st.month = field(m);
            st.day = field(d);
        }
        st.hour = field(h);
        st.minute = field(mi);
        st.second = field(s);
        return true;
    }

private:
    bool at_word() const { return i_ < tk_.size() && tk_[i_].kind == date_token::word; }
    bool at_separator(char c) const {
        return i_ < tk_.size() && tk_[i_].kind == date_token::separator && tk_[i_].text[0] == c;
    }
    bool number(std::size_t min_digits, std::size_t max_digits, int& v) {
        if (i_ >= tk_.size() || tk_[i_].kind != date_token::number) return false;
        const std::string_view t = tk_[i_].text;
        if (t.size() < min_digits || t.size() > max_digits) return false;
        v = 0;
        for (char c : t) v = v * 10 + (c - '0');
        ++i_;
        return true;
    }
    void skip_separators(std::string_view allowed) {
        while (i_ < tk_.size() && tk_[i_].kind == date_token::separator &&
               allowed.find(tk_[i_].text[0]) != std::string_view::npos) {
            ++i_;
        }
    }
    bool date_separator(char& sep) {
        if (i_ >= tk_.size() || tk_[i_].kind != date_token::separator) return false;
        sep = tk_[i_].text[0];
        if (sep != '-' && sep != '/' && sep != '.') return false;
        ++i_;
        return true;
    }
    bool month_name(int& m) {
        if (!at_word()) return false;
        m = month_from_name(tk_[i_].text);
        if (m == 0) return false;
        ++i_;
        return true;
    }
    static int full_year(int y, std::size_t digits) {
        if (digits > 2) return y;
        return y < two_digit_year_pivot ? 2000 + y : 1900 + y;
    }
    bool year(int& y) {
        const std::size_t at = i_;
        if (!number(2, 4, y)) return false;
        y = full_year(y, tk_[at].text.size());
        return true;
    }

    // 2005-06-15, 2005/6/15, 2005.06.15
    bool year_first(int& y, int& m, int& d) {
        char s1 = 0, s2 = 0;
        return number(3, 4, y) && date_separator(s1) && number(1, 2, m) && date_separator(s2) && s1 == s2 &&
               number(1, 2, d);
    }
    // 6/15/2005 in the US order; a first number above 12 cannot be a month, so 15/6/2005 is
    // read day first.
    bool numeric_month_first(int& y, int& m, int& d) {
        char s1 = 0, s2 = 0;
        if (!(number(1, 2, m) && date_separator(s1) && number(1, 2, d) && date_separator(s2) && s1 == s2 &&
              year(y))) {
            return false;
        }
        if (m > 12 && d <= 12) std::swap(m, d);
        return true;
    }
    // 15 June 2005, 15-Jun-2005
    bool day_then_month_name(int& y, int& m, int& d) {
        if (!number(1, 2, d)) return false;
        skip_separators(" -/.");
        if (!month_name(m)) return false;
        skip_separators(" -/.,");
        return year(y);
    }
    // June 15, 2005
    bool month_name_then_day(int& y, int& m, int& d) {
        if (!month_name(m)) return false;
        skip_separators(" -/.");
        if (!number(1, 2, d)) return false;
        skip_separators(" -/.,");
        return year(y);
    }
    // 14:30 or 14:30:15
    bool time_of_day(int& h, int& mi, int& s) {
        if (!(number(1, 2, h) && at_separator(':'))) return false;
        ++i_;
        if (!number(2, 2, mi)) return false;
        if (at_separator(':')) {
            ++i_;
            if (!number(2, 2, s)) return false;
        }
        return true;
    }

    const std::vector<date_token>& tk_;
    std::size_t i_ = 0;
};

bool parse_spelled_date(std::string_view text, ole_systemtime& st) {
    std::vector<date_token> tokens;
    if (!tokenize(text, tokens)) return false;
    return spelled_date_parser(tokens).parse(st);
}

}  // namespace

bool ole_systemtime_to_variant_time(const ole_systemtime& st, double& date) noexcept {
    if (!valid_date(st.year, st.month, st.day) || !valid_time(st.hour, st.minute, st.second)) return false;
    const long long days = days_from_civil(st.year, st.month, st.day) - epoch_days;
    const double fraction = (st.hour * 3600.0 + st.minute * 60.0 + st.second) / seconds_per_day;
    // Before the epoch the sign covers the whole value while the time still counts forward.
    date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return true;
}

bool ole_variant_time_to_systemtime(double date, ole_systemtime& st) noexcept {
    const double min_date = static_cast<double>(days_from_civil(first_year, 1, 1) -
                                                epoch_days);
    const double max_date = static_cast<double>(days_from_civil(last_year, 12, 31) -
                                                epoch_days) + 1.0;
    if (!(date > min_date - 1.0 && date < max_date)) return false;
    const double whole = std::trunc(date);
    long long days = static_cast<long long>(whole);
    long long secs = std::llround(std::fabs(date - whole) * seconds_per_day);
    if (secs >= seconds_per_day) {
        secs -= seconds_per_day;
        ++days;
    }
    int y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days + epoch_days, y, m, d);
    if (y < first_year || y > last_year) return false;
    st = ole_systemtime{};
    st.year = field(y);
    st.month = field(m);
    st.day = field(d);
    st.hour = field(secs / 3600);
    st.minute = field(secs % 3600 / 60);
    st.second = field(secs % 60);
    return true;
}

ole_date::ole_date(const ole_systemtime& st) : st_(st) {
    TK_TRACE(2, "ole_date::ole_date(SYSTEMTIME)");
    if (st_.year == 0 && st_.month == 0 && st_.day == 0) {
        kind_ = kind_time;
    } else if (st_.hour == 0 && st_.minute == 0 && st_.second == 0 && st_.year != 0 && st_.month != 0 &&
               st_.day != 0) {
        kind_ = kind_date;
    } else {
        kind_ = kind_date_time;
    }
}

ole_date::ole_date(std::string_view input) {
    // Texts are read up to their first zero byte, as every text of a value is.
    input = input.substr(0, input.find('\0'));
    TK_TRACE(2, "ole_date::ole_date('%s')", std::string(input).c_str());
    std::string_view text = trim_blanks(input);
    TK_TRACE(1, "After tk_trim: %s", std::string(text).c_str());
    // The first place of each day-half mark, found in one pass (every date field comes here).
    enum { mark_am, mark_pm, mark_am_lower, mark_pm_lower, mark_count };
    std::size_t marks[mark_count] = {std::string_view::npos, std::string_view::npos, std::string_view::npos,
                                     std::string_view::npos};
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const char a = text[i];
        const char b = text[i + 1];
        int k = -1;
        if (b == 'M') k = a == 'A' ? mark_am : a == 'P' ? mark_pm : -1;
        else if (b == 'm') k = a == 'a' ? mark_am_lower : a == 'p' ? mark_pm_lower : -1;
        if (k >= 0 && marks[k] == std::string_view::npos) marks[k] = i;
    }
    // The marks are tried in a fixed order, not by where they stand.
    for (std::size_t at : marks) {
        if (at != std::string_view::npos) {
            text = trim_blanks(text.substr(0, at));
            break;
        }
    }
    // Blanks cannot split a mark, so the trimmed text tells whether the whole input has one.
    const bool pm = marks[mark_pm] != std::string_view::npos || marks[mark_pm_lower] != std::string_view::npos;
    TK_TRACE(1, "Again buf1=%s", std::string(text).c_str());
    if (text.size() < min_text_length) {
        TK_TRACE(2, "Invalid date/time format: '%s'", std::string(text).c_str());
        return;
    }
    import_from_string(text);
    if (kind_ == kind_invalid) return;
    // A day-first date (15-06-2005) scans as year 15, day 2005.
    if ((kind_ == kind_date_time || kind_ == kind_date) && st_.day > 100 && st_.year < 100) {
        std::swap(st_.day, st_.year);
    }
    // The afternoon mark counts from the whole input; 12 PM is already noon and 12 AM stays 12.
    if (pm && st_.hour < 12) st_.hour = static_cast<std::uint16_t>(st_.hour + 12);
}

void ole_date::classify_from_record() {
    if (st_.year == 0 && st_.month == 0 && st_.day == 0) {
        kind_ = kind_time;
    } else if (st_.hour == 0 && st_.minute == 0 && st_.second == 0) {
        kind_ = kind_date;
    } else {
        kind_ = kind_date_time;
    }
}

void ole_date::import_from_string(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    TK_TRACE(1, "ole_date::import_from_string");
    kind_ = kind_invalid;
    st_ = ole_systemtime{};
    long long v[6] = {};
    std::string_view sec;

    // The digit forms take no signs: read with signs, a separated date such as 2005-6-1 would
    // pass as month -6 and day -1 instead of reaching the steps that read separators.
    if (text.size() == timestamp_length) {
        TK_TRACE(1, "Trying timestamp format (1)...");
        c_scanner sc(text);
        if (sc.integer(4, v[0], false) && sc.integer(2, v[1], false) && sc.integer(2, v[2], false) &&
            sc.integer(2, v[3], false) && sc.integer(2, v[4], false) && sc.integer(2, v[5], false)) {
            st_.year = field(v[0]);
            st_.month = field(v[1]);
            st_.day = field(v[2]);
            st_.hour = field(v[3]);
            st_.minute = field(v[4]);
            st_.second = field(v[5]);
            kind_ = kind_date_time;
            return;
        }
    }
    if (text.size() == dbf_date_length) {
        TK_TRACE(1, "Trying timestamp format (2)...");
        c_scanner sc(text);
        if (sc.integer(4, v[0], false) && sc.integer(2, v[1], false) && sc.integer(2, v[2], false)) {
            st_.year = field(v[0]);
            st_.month = field(v[1]);
            st_.day = field(v[2]);
            kind_ = kind_date;
            return;
        }
    }
    TK_TRACE(1, "Trying pure time format...");
    {
        c_scanner sc(text);
        if (sc.integer(0, v[0]) && sc.literal(':') && sc.integer(0, v[1]) && sc.literal(':') && sc.word(sec)) {
            st_.hour = field(static_cast<std::int16_t>(v[0]));
            st_.minute = field(static_cast<std::int16_t>(v[1]));
            set_seconds(sec, st_);
            kind_ = kind_time;
            return;
        }
    }
    {
        ole_systemtime st;
        if (parse_spelled_date(text, st)) {
            st_ = st;
            classify_from_record();
            return;
        }
    }
    static constexpr std::array<char, 3> separators = {'-', '/', '.'};
    for (std::size_t f = 0; f < separators.size(); ++f) {
        TK_TRACE(1, "Trying datetime format #%d", static_cast<int>(f));
        const char s = separators[f];
        c_scanner sc(text);
        int count = 0;
        if (sc.integer(0, v[0])) ++count;
        if (count == 1 && sc.literal(s) && sc.integer(0, v[1])) ++count;
        if (count == 2 && sc.literal(s) && sc.integer(0, v[2])) ++count;
        if (count == 3) {
            sc.blank();
            if (sc.integer(0, v[3])) ++count;
        }
        if (count == 4 && sc.literal(':') && sc.integer(0, v[4])) ++count;
        if (count == 5 && sc.literal(':') && sc.word(sec)) ++count;
        if (count != 3 && count != 6) continue;
        // "%hd" conversions: each number keeps the 16 bits of a short.
        st_.year = field(static_cast<std::int16_t>(v[0]));
        st_.month = field(static_cast<std::int16_t>(v[1]));
        st_.day = field(static_cast<std::int16_t>(v[2]));
        if (count == 3) {
            kind_ = kind_date;
            return;
        }
        st_.hour = field(static_cast<std::int16_t>(v[3]));
        st_.minute = field(static_cast<std::int16_t>(v[4]));
        set_seconds(sec, st_);
        classify_from_record();
        return;
    }
    TK_TRACE(2, "Invalid date/time format: '%s'", std::string(text).c_str());
}

namespace {

// "%0<width>d" of a record field into `p`: at least `width` digits, zero-padded; returns the
// end. Written by hand because every date of every record passes through here.
char* put_padded(char* p, unsigned value, int width) {
    // The usual fields fill exactly their width: no loop, no reversal.
    if (width == 2 && value < 100) {
        p[0] = static_cast<char>('0' + value / 10);
        p[1] = static_cast<char>('0' + value % 10);
        return p + 2;
    }
    if (width == 4 && value < 10000) {
        p[0] = static_cast<char>('0' + value / 1000);
        p[1] = static_cast<char>('0' + value / 100 % 10);
        p[2] = static_cast<char>('0' + value / 10 % 10);
        p[3] = static_cast<char>('0' + value % 10);
        return p + 4;
    }
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) *p++ = digits[--n];
    return p;
}

char* put_date(char* p, const ole_systemtime& st) {
    constexpr unsigned year_limit = 10000;
    constexpr unsigned two_digit_limit = 100;
    if (st.year < year_limit && st.month < two_digit_limit && st.day < two_digit_limit) {
        // Every real date: ten characters at fixed places, no calls.
        const unsigned y = st.year;
        const char text[10] = {char('0' + y / 1000), char('0' + y / 100 % 10), char('0' + y / 10 % 10),
                               char('0' + y % 10),   '-',
                               char('0' + st.month / 10), char('0' + st.month % 10), '-',
                               char('0' + st.day / 10),   char('0' + st.day % 10)};
        std::memcpy(p, text, sizeof text);
        return p + sizeof text;
    }
    p = put_padded(p, st.year, 4);
    *p++ = '-';
    p = put_padded(p, st.month, 2);
    *p++ = '-';
    return put_padded(p, st.day, 2);
}

char* put_time(char* p, const ole_systemtime& st) {
    p = put_padded(p, st.hour, 2);
    *p++ = ':';
    p = put_padded(p, st.minute, 2);
    *p++ = ':';
    return put_padded(p, st.second, 2);
}

}  // namespace

std::string ole_date::to_string() const {
    std::string out;
    append_to(out);
    return out;
}

void ole_date::append_to(std::string& out) const {
    TK_TRACE(1, "ole_date::to_string");  // the one printing operation, whichever form is asked
    char buf[48];  // five-digit fields at most: far below this
    char* p = buf;
    switch (kind_) {
        case kind_date_time:
            p = put_date(p, st_);
            if (st_.hour != 0 || st_.minute != 0 || st_.second != 0) {
                *p++ = ' ';
                p = put_time(p, st_);
            }
            break;
        case kind_date:
            p = put_date(p, st_);
            break;
        case kind_time:
            for (char c : std::string_view("0000-00-00 ")) *p++ = c;
            p = put_time(p, st_);
            break;
        default:
            break;
    }
    out.append(buf, static_cast<std::size_t>(p - buf));
}
