/*
 * Constructors of the DBF driver's exceptions, each handing its text and level to tk_exception; a
 * field warning also keeps its record number, field and reason beside the text it builds from
 * them.
 */
#include "dbf/dbf_exception.h"

#include <utility>

namespace {
const char* const k_no_memo_text = "Memo file not found";
}

dbf_exception::dbf_exception(const std::string& text, int level) : tk_exception(text, level) {}

dbf_index_warning::dbf_index_warning(const std::string& text) : dbf_exception(text, 0) {}

// Record 7 and field NAME give the text "record #7, field NAME: " followed by the reason.
dbf_field_warning::dbf_field_warning(std::uint64_t record_number, std::string field_name, std::string reason_text)
    : dbf_exception("record #" + std::to_string(record_number) + ", field " + field_name + ": " + reason_text),
      record(record_number),
      field(std::move(field_name)),
      reason(std::move(reason_text)) {}

dbf_no_memo_exception::dbf_no_memo_exception() : dbf_exception(k_no_memo_text, 0) {}

dbf_no_memo_exception::dbf_no_memo_exception(const std::string& text, int level)
    : dbf_exception(text, level) {}
