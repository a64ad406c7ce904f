// The bundled samples/ folder is what a new user converts first: every table must be listed,
// open with its memo file and read back the values it was written with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_database.h"
#include "toolkit/tk_exception.h"

namespace {

namespace fs = std::filesystem;

// The samples folder is found three levels above this source file (tests/dbf, then tests, then the
// root), so the path comes from where the file was compiled, not from the working directory.
fs::path samples_dir() { return fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples"; }

// One expected field of one record: kind is the expected variant type and text is what to_string
// must return; an empty field is VT_EMPTY with "".
struct sample_value {
    std::uint32_t record;
    std::string field;
    ole_vartype kind;
    std::string text;
};

// records counts every record, deleted ones included, and record indexes in values count the
// deleted record too.
struct sample_table {
    std::string name;
    std::uint32_t records;
    std::uint32_t deleted_record;  // the one record marked deleted; records when none
    std::vector<sample_value> values;
};

// Built once on the first call and kept as a function-local static.
const std::vector<sample_table>& samples() {
    static const std::vector<sample_table> tables = {
        {"customers", 5, 3,
         {{0, "NAME", VT_BSTR, "Harbour Lights Trading"},
          {0, "SINCE", VT_DATE, "1998-03-12"},
          {0, "CREDIT", VT_DECIMAL, "25000"},
          {0, "NOTES", VT_BSTR, "Key account since the first catalogue.\r\nInvoices go to the head office."},
          {1, "NOTES", VT_EMPTY, ""},
          {2, "SINCE", VT_EMPTY, ""},
          {2, "ACTIVE", VT_BOOL, "0"},
          {4, "CREDIT", VT_DECIMAL, "18250.75"}}},
        {"orders", 5, 3,
         {{0, "ORDER_NO", VT_I4, "50001"},
          {2, "SHIPPED", VT_EMPTY, ""},
          {2, "REMARKS", VT_BSTR, "Awaiting stock: ship in two parts if needed."},
          {4, "TOTAL", VT_DECIMAL, "4780.25"},
          {4, "RUSH", VT_BOOL, "1"}}},
        {"products", 5, 3,
         {{0, "PROD_ID", VT_I4, "1"},
          {0, "PRICE", VT_CY, "89.9"},
          {0, "WEIGHT_KG", VT_R8, "2.350000000000000e+001"},
          {1, "UPDATED", VT_DATE, "2024-02-01 14:05:45"},
          {1, "DESCRIPT", VT_EMPTY, ""},
          {2, "UPDATED", VT_EMPTY, ""},
          {4, "DESCRIPT", VT_BSTR, "Prints 4-inch labels; driver on the vendor site."}}},
        {"regions", 5, 5, {{0, "CODE", VT_BSTR, "NL"}, {4, "VAT_RATE", VT_DECIMAL, "25"}}},
    };
    return tables;
}

TEST(dbf_samples, every_table_is_listed) {
    dbf_database db(samples_dir().string(), 1);
    std::vector<std::string> names = db.table_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"customers", "orders", "products", "regions"}));
}

TEST(dbf_samples, tables_read_back_their_values) {
    dbf_database db(samples_dir().string(), 1);
    // Any open warning, such as a missing memo file, is recorded as a failure without stopping the
    // test.
    db.set_open_warning([](const std::string& table, const tk_exception& e) {
        ADD_FAILURE() << table << ": " << e.message;  // every memo file is shipped
    });
    for (const sample_table& s : samples()) {
        SCOPED_TRACE(s.name);
        auto rs = db.get_table(s.name, 1);
        // A failed ASSERT here returns from the whole test, so later tables in the list are not
        // checked.
        ASSERT_EQ(rs->get_record_count(), s.records);
        std::uint32_t i = 0;
        // i follows file order. For regions, deleted_record is 5, equal to records, so no record
        // may be marked deleted.
        for (; !rs->is_eof(); rs->move_next(), ++i) {
            const udb_record* r = rs->get_item();
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->is_deleted(), i == s.deleted_record) << "record " << i;
            for (const sample_value& v : s.values) {
                if (v.record != i) continue;
                // Field names are compared exactly, so case matters.
                const auto it = std::find_if(r->fields().begin(), r->fields().end(),
                                             [&](const auto& f) { return f->name == v.field; });
                ASSERT_NE(it, r->fields().end()) << v.field;
                EXPECT_EQ((*it)->get_vartype(), v.kind) << "record " << i << " " << v.field;
                EXPECT_EQ((*it)->to_string(), v.text) << "record " << i << " " << v.field;
            }
        }
        // The cursor must reach eof after exactly records moves, no fewer and no more.
        EXPECT_EQ(i, s.records);
    }
}

}  // namespace
