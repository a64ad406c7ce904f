#pragma once
// What the dump tests share: an engine (the statement forms follow its server version), a
// temporary folder for the dump files, and the small tables the cases write.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dump/dmp_database.h"
#include "mysql/sql_engine.h"
#include "support/test_folder.h"
#include "udb/udb_index.h"
#include "udb/udb_schema.h"

namespace dmp_test {

constexpr std::uint32_t old_version = 0;  // what the agent writes without a version
constexpr std::uint32_t v3_23_44 = sql_make_version(3, 23, 44);
constexpr std::uint32_t v10_11_0 = sql_make_version(10, 11, 0);

inline dmp_settings all_options(std::int32_t line_br = 1) {
    dmp_settings settings;
    settings.dmp_line_br = line_br;
    settings.dmp_new_ver = true;
    settings.dmp_loc_wri = true;
    settings.dmp_ins_com = true;
    settings.dmp_ins_db = true;
    settings.dmp_ins_tab = true;
    settings.creator = "Tablomat 2.1 ";
    return settings;
}

inline t_ftd column(std::string name, ole_vartype kind, std::uint32_t size = 0, bool b_not_null = false,
                    ole_variant default_value = ole_variant(), std::int32_t flags = 0) {
    return t_ftd(size, std::move(name), kind, b_not_null, false, std::move(default_value), flags);
}

// One row of values for `schema`, in column order.
inline udb_record row(const udb_schema& schema, std::vector<ole_variant> values) {
    udb_record record(schema);
    for (std::size_t i = 0; i < values.size(); ++i) record[i].set_value(values[i]);
    return record;
}

// The table of the worked example: ID (VT_I4, primary index) and NAME (VT_BSTR of 40).
struct people_table {
    people_table() {
        schema.add_field(column("ID", VT_I4, 4));
        schema.add_field(column("NAME", VT_BSTR, 40));
        indexes.add(udb_index("ID", true, true, {"ID"}));
    }
    udb_schema schema;
    udb_indexes indexes;
};

// "\n" line breaks turned into "\r\n".
inline std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The date of the second comment line, month first, as the dump prints today's local date.
inline std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

// The five comment lines of a dump's head, "\n" line breaks.
inline std::string head_comments(const std::string& path, const std::string& date) {
    return "# File name: " + path + "\n# Creation date: " + date +
           "\n# Created by Tablomat 2.1 \n"
           "# --------------------------------------------------\n"
           "# More conversion tools at https://www.zarvex.com/\n";
}

class dump_test : public ::testing::Test {
protected:
    void use_version(std::uint32_t version) { engine_->set_server_version(version); }
    std::string path(std::string_view name) const { return folder_.file(name); }
    std::string text_of(const std::string& file) const {
        const std::vector<std::uint8_t> bytes = tbm_test::read_file(file);
        return std::string(bytes.begin(), bytes.end());
    }
    // The head comments are the only lines that depend on the clock: a case that crosses
    // midnight while it runs may have printed either date.
    void expect_text(const std::string& actual, const std::string& expected_with_date_marker) const {
        const std::string marker = "<DATE>";
        std::string expected = expected_with_date_marker;
        const std::string before = date_before_;
        const std::size_t at = expected.find(marker);
        if (at == std::string::npos) {
            EXPECT_EQ(actual, expected);
            return;
        }
        std::string with_before = expected;
        with_before.replace(at, marker.size(), before);
        std::string with_after = expected;
        with_after.replace(at, marker.size(), today());
        if (actual == with_after) return;
        EXPECT_EQ(actual, with_before);
    }

    std::unique_ptr<sql_engine> engine_ = std::make_unique<sql_engine>();
    tbm_test::temp_folder folder_;
    std::string date_before_ = today();
};

}  // namespace dmp_test
