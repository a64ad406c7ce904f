#include "dbf/dbf_exception.h"

namespace {
const char* const k_no_memo_text = "Memo file not found";
}

dbf_exception::dbf_exception(const std::string& text, int level) : tk_exception(text, level) {}

dbf_no_memo_exception::dbf_no_memo_exception() : dbf_exception(k_no_memo_text, 0) {}

dbf_no_memo_exception::dbf_no_memo_exception(const std::string& text, int level)
    : dbf_exception(text, level) {}
