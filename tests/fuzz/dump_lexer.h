#pragma once
// A small lexer for the text the dump writer produces, independent of the writer: it splits a
// dump into comment lines and statements the way a MySQL client reads them (quotes, backquotes,
// backslash escapes, comment markers) and checks that every statement is one of the kinds the
// writer writes, whole and in its expected shape. Data that ended a literal or a name early, or
// a line break that let text escape a comment, shows up as a statement of another shape.
// Header-only, so the fuzz target and the unit tests share it without a library.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tbm_dump_lexer {

// The verdict: ok, or the first problem with the byte offset where it was found.
struct verdict {
    bool ok = true;
    std::string problem;
    std::size_t offset = 0;
};

// How comment lines start: "#" in a dump; "-- " in the file of refused records, which is
// replayed with the mariadb client and read by people who know that form.
enum class comment_style { hash, dashes };

// One comment line or statement the checker read: `begin` is its first byte; `end` is the line
// break after a comment (or the end of the text) and the byte after a statement's ";". For an
// INSERT, `first_row_end` is the byte after its first row's ")": the text up to it is the
// statement of that row alone.
struct piece {
    bool b_comment = false;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t first_row_end = 0;
};

namespace detail {

enum class kind { word, name, text, punct };

// The text is a view into the dump, or for a name with a doubled backquote into the checker's
// own copy of the unquoted name: a dump of thousands of values makes no string per token.
struct token {
    kind k;
    std::string_view text;  // word: as written; name: the unquoted name; text: the raw literal; punct: the character
};

inline bool is_space(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }
inline bool is_punct(char c) { return c == '(' || c == ')' || c == ',' || c == '='; }

// The characters of a name written without quotes (the old servers' rule).
inline bool is_bare_name(std::string_view w) {
    if (w.empty()) return false;
    for (const char c : w)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
    return true;
}

// A value written bare: a number, NULL, or a binary value in hexadecimal.
inline bool is_bare_value(std::string_view w) {
    if (w == "NULL") return true;
    if (w.size() > 2 && w[0] == '0' && w[1] == 'x') {
        for (std::size_t i = 2; i < w.size(); ++i)
            if (!std::isxdigit(static_cast<unsigned char>(w[i]))) return false;
        return true;
    }
    std::size_t i = 0;
    if (i < w.size() && (w[i] == '-' || w[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++digits;
    if (i < w.size() && w[i] == '.') {
        ++i;
        while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        ++i;
        if (i < w.size() && (w[i] == '-' || w[i] == '+')) ++i;
        std::size_t exponent = 0;
        while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == w.size();
}

class checker {
public:
    explicit checker(std::string_view text, comment_style style = comment_style::hash,
                     std::vector<piece>* pieces = nullptr, std::size_t max_statements = npos)
        : s_(text), style_(style), pieces_(pieces), statements_left_(max_statements) {}

    verdict run() {
        while (result_.ok) {
            while (i_ < s_.size() && (s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
            if (i_ >= s_.size()) break;
            if (starts_comment()) {
                if (i_ > 0 && s_[i_ - 1] != '\n') return fail("a comment that does not start a line");
                const std::size_t start = i_;
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                if (pieces_ != nullptr) pieces_->push_back({true, start, i_});
                continue;
            }
            if (s_[i_] == ' ' || s_[i_] == '\t') return fail("blank before a statement");
            const std::size_t start = i_;
            tokens_.clear();
            unquoted_.clear();
            first_row_end_ = 0;
            if (!read_statement(tokens_)) break;
            check_statement(tokens_, start);
            if (result_.ok && pieces_ != nullptr) pieces_->push_back({false, start, i_, first_row_end_});
            // Each statement ends its line: nothing follows the ";" but the line break.
            if (result_.ok && i_ < s_.size() && s_[i_] != '\n' && !(s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n'))
                return fail("text after a statement on its line");
            if (result_.ok && --statements_left_ == 0) break;
        }
        return result_;
    }

private:
    bool starts_comment() const {
        if (style_ == comment_style::hash) return s_[i_] == '#';
        return s_.substr(i_, 3) == "-- ";
    }

    verdict fail(const std::string& problem) { return fail_at(problem, i_); }
    verdict fail_at(const std::string& problem, std::size_t at) {
        if (result_.ok) {
            result_.ok = false;
            result_.problem = problem;
            result_.offset = at;
        }
        return result_;
    }

    // Tokens up to the ";" that ends the statement, which is consumed.
    bool read_statement(std::vector<token>& tokens) {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (is_space(c)) {
                ++i_;
            } else if (c == ';') {
                ++i_;
                return true;
            } else if (c == '#') {
                fail("a comment marker inside a statement");
                return false;
            } else if (c == '-' && i_ + 1 < s_.size() && s_[i_ + 1] == '-' &&
                       (i_ + 2 >= s_.size() || static_cast<unsigned char>(s_[i_ + 2]) <= ' ')) {
                fail("a comment marker inside a statement");
                return false;
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
                fail("a comment marker inside a statement");
                return false;
            } else if (c == '\'' || c == '"') {
                if (!read_quoted(c, kind::text, tokens)) return false;
            } else if (c == '`') {
                if (!read_quoted(c, kind::name, tokens)) return false;
            } else if (is_punct(c)) {
                tokens.push_back({kind::punct, s_.substr(i_, 1)});
                ++i_;
            } else {
                const std::size_t start = i_;
                while (i_ < s_.size() && !is_space(s_[i_]) && !is_punct(s_[i_]) && s_[i_] != ';' && s_[i_] != '\'' &&
                       s_[i_] != '"' && s_[i_] != '`' && s_[i_] != '#')
                    ++i_;
                tokens.push_back({kind::word, s_.substr(start, i_ - start)});
            }
        }
        fail("a statement without its \";\" at the end of the dump");
        return false;
    }

    // A literal in quotes (backslash escapes the next byte, a doubled quote stands for one) or
    // a name in backquotes (a doubled backquote stands for one).
    // Only the quote and, in a literal, the backslash stop the scan; each is looked up with
    // memchr and looked up again only once passed, so a long value costs neither a comparison
    // per byte (which the fuzzer's instrumentation makes expensive) nor a second pass.
    bool read_quoted(char quote, kind k, std::vector<token>& tokens) {
        const std::size_t start = i_++;
        bool doubled = false;
        std::size_t next_quote = find_byte(quote, i_);
        std::size_t next_backslash = k == kind::text ? find_byte('\\', i_) : npos;
        while (true) {
            if (next_quote < i_) next_quote = find_byte(quote, i_);
            if (next_backslash < i_) next_backslash = find_byte('\\', i_);
            i_ = std::min(next_quote, next_backslash);
            if (i_ == npos) break;
            if (i_ == next_backslash) {
                if (i_ + 1 >= s_.size()) break;
                i_ += 2;  // the escaped byte, a quote or a backslash included
            } else if (i_ + 1 < s_.size() && s_[i_ + 1] == quote) {
                doubled = true;
                i_ += 2;
            } else {
                ++i_;
                tokens.push_back({k, k == kind::text ? s_.substr(start, i_ - start)
                                                     : unquote(s_.substr(start + 1, i_ - start - 2), quote, doubled)});
                return true;
            }
        }
        i_ = s_.size();
        fail_at(k == kind::text ? "a literal that is never closed" : "a quoted name that is never closed", start);
        return false;
    }

    static constexpr std::size_t npos = std::string_view::npos;

    // The first `c` at or after `from`, or npos.
    std::size_t find_byte(char c, std::size_t from) const {
        if (from >= s_.size()) return npos;
        const void* at = std::memchr(s_.data() + from, c, s_.size() - from);
        return at == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(at) - s_.data());
    }

    // The name between the quotes, a doubled quote standing for one.
    std::string_view unquote(std::string_view inner, char quote, bool doubled) {
        if (!doubled) return inner;
        std::string& name = unquoted_.emplace_back();
        for (std::size_t j = 0; j < inner.size(); ++j) {
            name += inner[j];
            if (inner[j] == quote) ++j;
        }
        return name;
    }

    static bool is_word(const token& t, std::string_view w) { return t.k == kind::word && t.text == w; }
    static bool is_punct_token(const token& t, char c) { return t.k == kind::punct && t.text.size() == 1 && t.text[0] == c; }
    static bool is_name(const token& t) { return t.k == kind::name || (t.k == kind::word && is_bare_name(t.text)); }

    // Whether the tokens begin with these words.
    static bool starts(const std::vector<token>& t, std::initializer_list<std::string_view> words) {
        if (t.size() < words.size()) return false;
        std::size_t i = 0;
        for (const auto w : words)
            if (!is_word(t[i++], w)) return false;
        return true;
    }

    void check_statement(const std::vector<token>& t, std::size_t at) {
        const auto shape = [&](bool good) {
            if (!good) fail_at("a statement of an unexpected shape", at);
        };
        if (starts(t, {"SET", "NAMES"})) return shape(t.size() == 3 && is_bare_name(t[2].text));
        if (starts(t, {"SET", "SESSION"}))
            return shape(t.size() == 5 && is_word(t[2], "sql_mode") && is_punct_token(t[3], '=') && t[4].k == kind::text);
        if (starts(t, {"DROP", "DATABASE", "IF", "EXISTS"}) || starts(t, {"DROP", "TABLE", "IF", "EXISTS"}))
            return shape(t.size() == 5 && is_name(t[4]));
        if (starts(t, {"CREATE", "DATABASE"})) return shape(t.size() == 3 && is_name(t[2]));
        if (starts(t, {"USE"})) return shape(t.size() == 2 && is_name(t[1]));
        if (starts(t, {"LOCK", "TABLES"})) return shape(t.size() == 4 && is_name(t[2]) && is_word(t[3], "WRITE"));
        if (starts(t, {"UNLOCK", "TABLES"})) return shape(t.size() == 2);
        if (starts(t, {"CREATE", "TABLE"})) return check_create(t, at);
        if (starts(t, {"INSERT", "INTO"})) return check_insert(t, at);
        fail_at("a statement the dump writer does not write", at);
    }

    // CREATE TABLE name ( clause, ... ) TYPE=... | ENGINE=...: counts the column clauses.
    void check_create(const std::vector<token>& t, std::size_t at) {
        if (t.size() < 5 || !is_name(t[2]) || !is_punct_token(t[3], '('))
            return (void)fail_at("a CREATE TABLE of an unexpected shape", at);
        std::size_t i = 4;
        int depth = 1;
        std::size_t columns = 0;
        // A table without fields is written with no clauses at all: a whole statement still.
        bool clause_start = !is_punct_token(t[4], ')');
        for (; i < t.size() && depth > 0; ++i) {
            if (clause_start && depth == 1) {
                clause_start = false;
                // The index clauses the writer writes; bare names never take these words (they are
                // reserved on every server), while a column may be called FULLTEXT on the oldest.
                static const std::string_view index_words[] = {"PRIMARY", "UNIQUE", "INDEX"};
                bool index = false;
                for (const auto w : index_words) index = index || is_word(t[i], w);
                if (!index) {
                    if (!is_name(t[i]) || i + 1 >= t.size() || t[i + 1].k != kind::word)
                        return (void)fail_at("a column clause of an unexpected shape", at);
                    ++columns;
                }
            }
            if (is_punct_token(t[i], '(')) ++depth;
            if (is_punct_token(t[i], ')')) --depth;
            if (depth == 1 && is_punct_token(t[i], ',')) clause_start = true;
        }
        if (depth != 0) return (void)fail_at("a CREATE TABLE whose parentheses do not close", at);
        // The table type: TYPE=x or ENGINE=x, optionally followed by DEFAULT CHARSET=y, nothing else.
        const bool type_clause = i + 3 <= t.size() && (is_word(t[i], "TYPE") || is_word(t[i], "ENGINE")) &&
                                 is_punct_token(t[i + 1], '=') && is_bare_name(t[i + 2].text);
        const bool charset_clause = i + 7 == t.size() && is_word(t[i + 3], "DEFAULT") && is_word(t[i + 4], "CHARSET") &&
                                    is_punct_token(t[i + 5], '=') && is_bare_name(t[i + 6].text);
        if (!(type_clause && (i + 3 == t.size() || charset_clause)))
            return (void)fail_at("a CREATE TABLE with unexpected text after its columns", at);
        columns_[std::string(t[2].text)] = columns;
    }

    // INSERT INTO name VALUES(value, ...),(value, ...) with as many values in each row as the
    // table has columns. A refused row of a direct run whose record has other fields than its
    // table's columns names them: INSERT INTO name (column, ...) VALUES(...), a value per column.
    void check_insert(const std::vector<token>& t, std::size_t at) {
        if (t.size() < 4 || !is_name(t[2])) return (void)fail_at("an INSERT of an unexpected shape", at);
        std::size_t i = 3;
        std::size_t named = 0;
        if (is_punct_token(t[i], '(')) {
            for (++i; i < t.size() && is_name(t[i]); ++i) {
                ++named;
                if (i + 1 < t.size() && is_punct_token(t[i + 1], ',')) ++i;
                else break;
            }
            if (named == 0 || i + 1 >= t.size() || !is_name(t[i]) || !is_punct_token(t[i + 1], ')'))
                return (void)fail_at("an INSERT whose column list does not close", at);
            i += 2;
        }
        if (i + 3 > t.size() || !is_word(t[i], "VALUES") || !is_punct_token(t[i + 1], '(') ||
            !is_punct_token(t.back(), ')'))
            return (void)fail_at("an INSERT of an unexpected shape", at);
        const auto known = columns_.find(t[2].text);
        const std::size_t* const columns = named > 0 ? &named : known != columns_.end() ? &known->second : nullptr;
        ++i;
        while (true) {
            if (!is_punct_token(t[i], '(')) return (void)fail_at("an INSERT row that does not open", at);
            ++i;
            std::size_t values = 0;
            // An empty row (a table without fields) is whole; otherwise values and commas alternate.
            bool value_place = true;
            while (i < t.size() && !is_punct_token(t[i], ')')) {
                if (value_place) {
                    if (!(t[i].k == kind::text || (t[i].k == kind::word && is_bare_value(t[i].text))))
                        return (void)fail_at("an INSERT value that is neither a literal nor a number", at);
                    ++values;
                } else if (!is_punct_token(t[i], ',')) {
                    return (void)fail_at("INSERT values not separated by commas", at);
                }
                value_place = !value_place;
                ++i;
            }
            if (i == t.size()) return (void)fail_at("an INSERT row that does not close", at);
            if (values > 0 && value_place) return (void)fail_at("an INSERT whose value list ends in a comma", at);
            if (columns != nullptr && *columns != values)
                return (void)fail_at("an INSERT with " + std::to_string(values) + " values for " +
                                         std::to_string(*columns) + " columns",
                                     at);
            if (first_row_end_ == 0) first_row_end_ = static_cast<std::size_t>(t[i].text.data() - s_.data()) + 1;
            ++i;  // past the row's ')'
            if (i == t.size()) return;
            if (!is_punct_token(t[i], ',') || i + 1 == t.size())
                return (void)fail_at("INSERT rows not separated by commas", at);
            ++i;
        }
    }

    std::string_view s_;
    comment_style style_;
    std::vector<piece>* pieces_;
    std::size_t statements_left_;
    std::size_t first_row_end_ = 0;
    std::size_t i_ = 0;
    verdict result_;
    std::map<std::string, std::size_t, std::less<>> columns_;
    // The statement being checked: its tokens, and the names that had to be unquoted into a copy
    // (a deque, so the views into earlier ones stay valid as more are added).
    std::vector<token> tokens_;
    std::deque<std::string> unquoted_;
};

}  // namespace detail

// Checks a whole dump: comment lines (a "#" at the start of a line) and statements only, each
// statement ending its line, every literal and quoted name closed, and each statement one the
// writer writes: SET NAMES / SET SESSION sql_mode, DROP/CREATE DATABASE, USE, DROP TABLE,
// CREATE TABLE, LOCK/UNLOCK TABLES, and INSERT with one value per column of its table (or of
// its column list).
inline verdict check_dump(std::string_view text) { return detail::checker(text).run(); }

// The same checks with the comment lines of `style`; with `pieces`, also where each comment line
// and each statement read lies (complete up to the first problem). Stops after `max_statements`
// statements: a caller that wants the first few need not read a long dump to its end.
inline verdict check_statements(std::string_view text, comment_style style, std::vector<piece>* pieces,
                                std::size_t max_statements = std::string_view::npos) {
    return detail::checker(text, style, pieces, max_statements).run();
}

}  // namespace tbm_dump_lexer
