#include "toolkit/tk_command_line.h"

#include <cstring>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

tk_cmdli::tk_cmdli(int argc, const char* const* argv, const tk_cmdli_option* table)
    : table_(table), position_(argv), remaining_(argc > 1 ? argc - 1 : 0) {
    tk_trace(2, "tk_cmdli::ctor(%d)", argc);
    TK_ASSERT(table != nullptr);
    TK_ASSERT(argv != nullptr || remaining_ == 0);
    if (remaining_ == 0) return;
    ++position_;  // argv[0] is the program's name
    classify();
}

bool tk_cmdli::has_more() const { return remaining_ > 0; }

void tk_cmdli::next() {
    TK_ASSERT(has_more());
    ++position_;
    --remaining_;
    if (has_more()) classify();
}

const std::string& tk_cmdli::current_value() const {
    TK_ASSERT(has_more());
    return current_value_;
}

void tk_cmdli::classify() {
    TK_ASSERT(has_more());
    // A null argument (impossible from the system, possible from a caller) reads as empty.
    const std::string argument = *position_ != nullptr ? *position_ : "";
    const tk_cmdli_option* entry = table_;
    // First prefix in table order wins; the terminating empty prefix matches everything.
    while (entry->prefix != nullptr && *entry->prefix != '\0' && argument.rfind(entry->prefix, 0) != 0) ++entry;
    const std::size_t prefix_length = entry->prefix != nullptr ? std::strlen(entry->prefix) : 0;
    current_value_ = argument.substr(prefix_length);
    if (prefix_length != 0) {
        current_identifier_ = entry->identifier;
        return;
    }
    current_identifier_ = unrecognised_id;
    ++unrecognised_count_;
    if (unrecognised_.size() < max_kept_unrecognised) unrecognised_.push_back(argument);
}
