// The conversion driver end to end on the dump path, and its table and record logic against a
// destination that already holds tables: modes, naming, definitions only, deleted records, the
// logical-field rule, the three error guards and the progress it publishes.
#include "engine/tablomat_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/error_handler.h"
#include "engine_doubles.h"
#include "support/cdx_builder.h"
#include "support/dbf_builder.h"
#include "mysql/sql_engine.h"
#include "mysql/sql_exception.h"
#include "toolkit/tk_error_converter.h"
#include "toolkit/tk_exception.h"
#include "udb/udb_custom_conversion.h"

namespace fs = std::filesystem;

namespace {

using engine_test::recording_listener;
using engine_test::recording_reporter;
using strings = std::vector<std::string>;

// Copies the file's bytes unchanged into a string, so the "\r\n" line ends stay in place and the
// expectations can compare the dump byte for byte.
std::string text_of(const fs::path& path) {
    const auto bytes = tbm_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// A people table: a number, a name and a logical field; Bob's record is marked as deleted.
void write_people(const fs::path& path) {
    // The third record's logical value "?" is neither T nor F; the expectations show it written as
    // 'F', or as 0 under the standard mapping. Its name holds an apostrophe, which the dump
    // escapes as \'.
    tbm_test::dbf_builder()
        .field("ID", 'N', 4)
        .field("NAME", 'C', 10)
        .field("OK", 'L', 1)
        .record({"1", "Ann", "T"})
        .record({"2", "Bob", "F"}, true)
        .record({"3", "O'Neil", "?"})
        .write(path);
}

// One dump conversion with the console's reporter and a listener; the handler is made before
// the converter and goes after it, as the programs do.
struct dump_run {
    // The dump goes next to the source folder, not into it, under the folder's name plus ".sql":
    // for a folder /tmp/x the dump is /tmp/x.sql. Keeping it outside means it is never picked up
    // as a source table. With b_direct cleared, destination_name names this file. Turning
    // dmp_ins_com off is what keeps the comment lines out of the expected text.
    explicit dump_run(const tbm_test::temp_folder& source, bool b_console = true)
        : reporter(b_console), dump_file(source.path().parent_path() / (source.path().filename().string() + ".sql")) {
        conv.b_direct = false;
        conv.source_path = source.path().string();
        conv.destination_name = dump_file.string();
        conv.dump_settings().dmp_ins_com = false;
        conv.set_listener(&listener);
    }
    // Removes the dump beside the folder after each run; fs::remove returns false without throwing
    // when no dump was ever written.
    ~dump_run() { fs::remove(dump_file); }
    std::string dump() const { return text_of(dump_file); }

    engine_test::private_store store;
    recording_reporter reporter;
    // The handler keeps the reporter it is given, so the reporter must be declared above it;
    // members are built in declaration order and destroyed in reverse.
    error_handler handler{reporter};
    tablomat_converter conv{t_settings_use::dump_read_only};
    recording_listener listener;
    fs::path dump_file;
};

// The dump of the people table as the old form writes it (names bare, "TYPE=MyISAM"), with the
// comment lines off and the settings' other defaults.
const std::string people_head =
    "DROP TABLE IF EXISTS people;\r\n"
    "CREATE TABLE people (\r\n"
    "  ID SMALLINT,\r\n"
    "  NAME VARCHAR(10),\r\n"
    "  OK ENUM('T','F')\r\n"
    ") TYPE=MyISAM;\r\n"
    "LOCK TABLES people WRITE;\r\n";

// Two tables: one with rows and one with a layout only. The empty one still gets its CREATE and
// its LOCK/UNLOCK pair, with no INSERT between them.
TEST(conversion_driver, converts_a_folder_into_a_dump_end_to_end) {
    tbm_test::temp_folder source;
    write_people(source.path() / "people.dbf");
    tbm_test::dbf_builder().field("CODE", 'C', 3).write(source.path() / "empty.dbf");
    dump_run run(source);
    run.conv.b_empty_list_means_all = true;
    // b_skip_del is left at its default, so the deleted second record is still written, as the
    // expected dump shows.
    run.conv();

    EXPECT_EQ(run.dump(),
              "DROP TABLE IF EXISTS empty;\r\n"
              "CREATE TABLE empty (\r\n"
              "  CODE VARCHAR(3)\r\n"
              ") TYPE=MyISAM;\r\n"
              "LOCK TABLES empty WRITE;\r\n"
              "UNLOCK TABLES;\r\n" +
                  people_head +
                  "INSERT INTO people VALUES(1, 'Ann', 'T');\r\n"
                  "INSERT INTO people VALUES(2, 'Bob', 'F');\r\n"
                  "INSERT INTO people VALUES(3, 'O\\'Neil', 'F');\r\n"
                  "UNLOCK TABLES;\r\n");
    EXPECT_TRUE(run.reporter.events.empty());
    // The database event carries the table count, and each table event carries its record count;
    // the empty table reports 0.
    EXPECT_EQ(run.listener.events, (strings{"database " + source.path().string() + " 2", "table empty 0",
                                            "table people 3"}));
    EXPECT_TRUE(run.conv.b_finished);
    // After a normal end both table counters read zero again. When the outer guard ends a run,
    // they keep their last values, as the wizard test shows.
    EXPECT_EQ(run.conv.tables_total, 0u);
    EXPECT_EQ(run.conv.tables_done, 0u);
    EXPECT_EQ(run.conv.get_current_table(), "people") << "the last name stays";
    EXPECT_EQ(run.conv.records_done, 3u);
    EXPECT_EQ(run.handler.context(), "");
    EXPECT_EQ(run.conv.dump_settings().creator, "Tablomat 2.1 ");
    // Everything a conversion opened is gone: a second conversion runs the same way.
    EXPECT_EQ(udb_custom_conversion::raw_instance(), nullptr);
    const std::string first = run.dump();
    // The same converter object runs again. An equal dump shows that the file is rewritten rather
    // than appended to, and that no state from the first run leaks into the second.
    run.conv();
    EXPECT_EQ(run.dump(), first);
}

// Because the destination is a fresh dump, no table exists beforehand; the four modes then differ
// in nothing and must give identical text.
TEST(conversion_driver, a_dump_holds_no_tables_before_so_every_mode_writes_the_same) {
    tbm_test::temp_folder source;
    write_people(source.path() / "people.dbf");
    tbm_test::dbf_builder()
        .version(0x83)
        .field("WHEN", 'D', 8)
        .field("PRICE", 'N', 8, 2)
        .field("NOTE", 'M', 10)
        .record({"20050301", "   12.50", "         1"})
        .write(source.path() / "dates.dbf");
    // The memo file sits beside dates.dbf under the same base name, which is how the table's memo
    // field finds its text.
    tbm_test::dbt3_memo_builder().next_free(2).memo(1, "a memo").write(source.path() / "dates.dbt");
    std::string first;
    // overwrite_db comes first in this list, so `first` is filled before any comparison; with
    // another order, each dump would be compared with an empty string.
    for (const std::int32_t mode : {udb_mode_overwrite_db, udb_mode_overwrite_tables, udb_mode_skip_tables, udb_mode_merge}) {
        dump_run run(source);
        run.conv.set_mode(mode);
        run.conv.table_list() = {"people", "dates"};
        run.conv();
        EXPECT_TRUE(run.reporter.events.empty()) << "mode " << mode;
        if (mode == udb_mode_overwrite_db)
            first = run.dump();
        else
            EXPECT_EQ(run.dump(), first) << "mode " << mode;
    }
    // Proves that the compared dumps really hold the second table's rows, so the equality is not
    // between two empty or truncated dumps.
    EXPECT_NE(first.find("INSERT INTO dates VALUES("), std::string::npos) << first;
}

// Each row sets three switches and gives the expected OK column line and INSERT statements.
// b_skip_del drops only the deleted record. Clearing b_bool_dbf turns the logical field into BIT
// with 1 and 0. b_tab_def writes the table definition and no rows.
TEST(conversion_driver, record_options_shape_the_rows_and_columns) {
    struct case_row {
        const char* what;
        bool b_skip_del, b_bool_dbf, b_tab_def;
        std::string column;  // the OK column's line
        strings inserts;
    };
    const std::vector<case_row> cases = {
        {"deleted records skipped", true, true, false, "  OK ENUM('T','F')\r\n",
         {"INSERT INTO people VALUES(1, 'Ann', 'T');", "INSERT INTO people VALUES(3, 'O\\'Neil', 'F');"}},
        {"logical fields by the standard mapping", false, false, false, "  OK BIT\r\n",
         {"INSERT INTO people VALUES(1, 'Ann', 1);", "INSERT INTO people VALUES(2, 'Bob', 0);",
          "INSERT INTO people VALUES(3, 'O\\'Neil', 0);"}},
        {"definitions only", false, true, true, "  OK ENUM('T','F')\r\n", {}},
    };
    for (const auto& row : cases) {
        tbm_test::temp_folder source;
        write_people(source.path() / "people.dbf");
        dump_run run(source);
        run.conv.b_skip_del = row.b_skip_del;
        run.conv.b_bool_dbf = row.b_bool_dbf;
        run.conv.b_tab_def = row.b_tab_def;
        run.conv.table_list() = {"people"};
        run.conv();
        const std::string dump = run.dump();
        EXPECT_NE(dump.find(row.column), std::string::npos) << row.what << "\n" << dump;
        strings inserts;
        // Collects every statement from "INSERT" up to its line end, so row.inserts lists whole
        // statements such as "INSERT INTO people VALUES(1, 'Ann', 'T');" without the "\r\n".
        for (std::size_t at = dump.find("INSERT"); at != std::string::npos; at = dump.find("INSERT", at + 1))
            inserts.push_back(dump.substr(at, dump.find("\r\n", at) - at));
        EXPECT_EQ(inserts, row.inserts) << row.what;
        // The record count is the source's in every case; skipped records count as done.
        EXPECT_EQ(run.listener.events.back(), "table people 3") << row.what;
        // With definitions only no record is converted, yet the listener still heard the source
        // count of 3 before the rows were dropped.
        EXPECT_EQ(run.conv.records_done, row.b_tab_def ? 0u : 3u) << row.what;
    }
}

// An empty table list is a valid request: the run finishes, the listener hears of a database with
// 0 tables and the dump holds nothing.
TEST(conversion_driver, an_empty_list_converts_nothing_unless_it_means_every_table) {
    tbm_test::temp_folder source;
    write_people(source.path() / "people.dbf");
    {
        dump_run run(source, false);
        run.conv();
        EXPECT_EQ(run.dump(), "");
        EXPECT_EQ(run.listener.events, strings{"database " + source.path().string() + " 0"});
        EXPECT_TRUE(run.conv.b_finished);
    }
    {
        dump_run run(source);
        run.conv.b_empty_list_means_all = true;
        run.conv();
        // The flag makes the converter fill the table list in place with the folder's tables, so
        // callers can read back what was converted.
        EXPECT_EQ(run.conv.table_list(), strings{"people"});
        EXPECT_NE(run.dump().find("INSERT INTO people"), std::string::npos);
    }
}

// The list passed in is overwritten rather than extended: "stale" disappears. People.DBF comes
// back as "people", and the expected list puts "codes" ahead of it although People.DBF was written
// first.
TEST(conversion_driver, get_all_tables_replaces_the_list_with_the_folder_and_run_converts_once) {
    tbm_test::temp_folder source;
    write_people(source.path() / "People.DBF");
    tbm_test::dbf_builder().field("CODE", 'C', 3).write(source.path() / "codes.dbf");
    dump_run run(source, false);
    strings tables = {"stale"};
    run.conv.get_all_tables(tables);
    EXPECT_EQ(tables, (strings{"codes", "people"}));
    // A worker thread calls run: one conversion of the tables handed over.
    run.conv.table_list() = tables;
    // run() takes the list as set; unlike operator() with b_empty_list_means_all, it does not fill
    // the list itself here.
    run.conv.run();
    EXPECT_TRUE(run.conv.b_finished);
    EXPECT_EQ(run.listener.events, (strings{"database " + source.path().string() + " 2", "table codes 0",
                                            "table people 3"}));
}

// The source lookup finds people.dbf for both "people" and "PEOPLE", but the destination must
// never receive one table twice. A repeat gets a generated name: the base name followed by a
// five-digit counter. The first repeat gets PEOPLE00000 and the next one people00001. "ghost" has
// no file: it is counted in the 4 tables but only produces a "missing" event.
TEST(conversion_driver, a_name_used_twice_goes_to_a_generated_table_never_into_the_first) {
    tbm_test::temp_folder source;
    write_people(source.path() / "people.dbf");
    dump_run run(source);
    engine_test::trace_capture trace;
    run.conv.table_list() = {"people", "PEOPLE", "ghost", "people"};
    run.conv();
    const std::string dump = run.dump();
    EXPECT_NE(dump.find("CREATE TABLE people ("), std::string::npos);
    EXPECT_NE(dump.find("CREATE TABLE PEOPLE00000 ("), std::string::npos) << dump;
    EXPECT_NE(dump.find("CREATE TABLE people00001 ("), std::string::npos) << dump;
    EXPECT_TRUE(trace.contains("Store generated table name 'PEOPLE00000'\r\n"));
    EXPECT_EQ(run.listener.events,
              (strings{"database " + source.path().string() + " 4", "table people 3", "table PEOPLE 3", "missing ghost",
                       "table people 3"}));
    EXPECT_TRUE(run.reporter.events.empty()) << "a missing table is only the listener's news";
}

// Once the engine is told the server is 3.23.44, the '+' in the table name is replaced by '_' and
// the name is written in backquotes, unlike the bare names of the default dumps. The trace records
// the name that was generated.
TEST(conversion_driver, a_name_new_servers_refuse_becomes_its_safe_name) {
    tbm_test::temp_folder source;
    write_people(source.path() / "sales+2004.dbf");
    dump_run run(source);
    engine_test::trace_capture trace;
    run.conv.engine().set_server_version(sql_make_version(3, 23, 44));
    run.conv.table_list() = {"sales+2004"};
    run.conv();
    EXPECT_NE(run.dump().find("CREATE TABLE `sales_2004` ("), std::string::npos) << run.dump();
    EXPECT_TRUE(trace.contains("Store generated table name 'sales_2004'\r\n"));
    EXPECT_EQ(run.listener.events.back(), "table sales+2004 3") << "the console names the source table";
}

// b.dbf is too short to hold a header. The report names the table without its path, and the run
// moves on to c. The database event still counts b among 3 tables, but b gets no table event.
TEST(conversion_driver, a_damaged_table_is_reported_with_its_name_and_the_others_convert) {
    tbm_test::temp_folder source;
    write_people(source.path() / "a.dbf");
    tbm_test::write_file(source.path() / "b.dbf", std::string_view("not a table at all, too short"));
    write_people(source.path() / "c.dbf");
    dump_run run(source);
    run.conv.b_empty_list_means_all = true;
    run.conv();
    EXPECT_EQ(run.reporter.events, strings{"ask: b: File does not comply with DBF format"});
    const std::string dump = run.dump();
    EXPECT_NE(dump.find("INSERT INTO a VALUES(3"), std::string::npos);
    EXPECT_NE(dump.find("INSERT INTO c VALUES(3"), std::string::npos);
    EXPECT_EQ(dump.find("TABLE b"), std::string::npos);
    EXPECT_EQ(run.listener.events, (strings{"database " + source.path().string() + " 3", "table a 3", "table c 3"}));
}

// With the memo file absent, the report carries the full path of the table file rather than the
// table name. The memo value is written as NULL and the record itself still arrives.
TEST(conversion_driver, a_missing_memo_file_is_reported_with_the_table_file_and_the_table_converts) {
    tbm_test::temp_folder source;
    tbm_test::dbf_builder().version(0x83).field("ID", 'N', 2).field("NOTES", 'M', 10).record({"7", "         1"})
        .write(source.path() / "notes.dbf");
    dump_run run(source);
    run.conv.table_list() = {"notes"};
    run.conv();
    EXPECT_EQ(run.reporter.events, strings{"ask: " + (source.path() / "notes.dbf").string() + ": Memo file not found"});
    EXPECT_NE(run.dump().find("INSERT INTO notes VALUES(7, NULL);"), std::string::npos) << run.dump();
}

// An in-memory destination that may already hold tables (with their columns), for the modes a
// dump file cannot show. It logs what the driver asks of it.
class fake_database : public udb_database {
public:
    // The number a failure hears for the work after a table's rows: no append reaches it.
    static constexpr std::uint32_t after_rows = 1000000;
    using failure = std::function<void(const std::string& table, std::uint32_t append_number)>;

    // table_names_ starts as the keys of the map, so in the map's sorted order; tables created
    // later are added to it.
    fake_database(std::map<std::string, udb_schema> existing, strings& log, failure fail)
        : udb_database("fake", udb_open_append, false), existing_(std::move(existing)), log_(log), fail_(std::move(fail)) {
        for (const auto& entry : existing_) table_names_.push_back(entry.first);
    }

    // The index argument is ignored. An existing table is opened with the schema it already has,
    // not the source's, so a layout check by the driver sees any difference. A new table first
    // consults the failure with number 0, so a refused creation throws before "create" is logged.
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes&) override {
        auto table = std::make_unique<recordset>(name, log_, fail_);
        const auto found = existing_.find(name);
        if (found != existing_.end()) {
            log_.push_back("open " + name);
            table->schema() = found->second;
        } else {
            fail_(name, 0);
            log_.push_back("create " + name);
            table->schema() = schema;
            table_names_.push_back(name);
        }
        return table;
    }
    // The table is removed from existing_ as well as from the base, so a following create_table
    // for the same name takes the create branch. That gives the "drop a", "create a" pair under
    // overwrite_tables.
    bool delete_tab(const std::string& name) override {
        log_.push_back("drop " + name);
        existing_.erase(name);
        return udb_database::delete_tab(name);
    }
    // Any call by the driver throws at once, which makes it visible if a mode starts reading
    // tables from the destination.
    std::unique_ptr<udb_recordset> get_table(const std::string&, std::int32_t) override {
        throw tk_mail_assertion(__FILE__, __LINE__);
    }

private:
    class recordset : public udb_recordset {
    public:
        // Keeps references into the owning fake_database, so a recordset must not outlive the
        // database that made it.
        recordset(const std::string& name, strings& log, failure& fail) : udb_recordset(name), log_(log), fail_(fail) {}
        void append_record(const udb_record& record) override {
            // appends_ is raised before the call, so the first record is number 1 and 0 stays free
            // for creation. The failure runs before logging, so a refused append leaves no
            // "append" line, and the count goes on past it: the next record is number 3.
            fail_(get_name(), ++appends_);
            // record[0] is the ID column, so for the people table the log line ends in the
            // record's number, 1 to 3.
            log_.push_back("append " + get_name() + " " + record[0].to_string());
        }
        // The work left for after the rows (a server's keys) fails as the failure says.
        void complete_table() override { fail_(get_name(), after_rows); }

    private:
        strings& log_;
        failure& fail_;
        std::uint32_t appends_ = 0;
    };

    // Each database gets its own copy of the map handed to make, so a drop in one conversion is
    // not seen by the next.
    std::map<std::string, udb_schema> existing_;
    strings& log_;
    failure fail_;
};

// Replaces the destination the driver would open with whatever make returns; make must be set
// before the converter runs, because an empty std::function throws when called.
class fake_destination_converter : public tablomat_converter {
public:
    fake_destination_converter() : tablomat_converter(t_settings_use::dump_read_only) {}
    std::unique_ptr<udb_database> open_destination() override { return make(); }
    std::function<std::unique_ptr<udb_database>()> make;
};

// Two source tables, a and b, each the people table; the destination is a fake_database.
struct fake_run {
    // Both tables come from the same people file, so a and b each bring three records. The default
    // failure never throws.
    explicit fake_run(std::map<std::string, udb_schema> existing, bool b_console = true,
                      fake_database::failure fail = [](const std::string&, std::uint32_t) {})
        : reporter(b_console) {
        write_people(source.path() / "a.dbf");
        write_people(source.path() / "b.dbf");
        conv.source_path = source.path().string();
        conv.table_list() = {"a", "b"};
        conv.set_listener(&listener);
        // The lambda captures this in order to reach log, so a fake_run must stay where it was
        // built. existing is moved into the capture once and copied again for every open.
        conv.make = [this, existing = std::move(existing), fail]() {
            return std::make_unique<fake_database>(existing, log, fail);
        };
    }

    tbm_test::temp_folder source;
    engine_test::private_store store;
    recording_reporter reporter;
    error_handler handler{reporter};
    fake_destination_converter conv;
    recording_listener listener;
    strings log;
};

// The layout the driver builds from the people table, as the tests rely on it: with this schema in
// place, merge accepts a as matching.
udb_schema people_schema() {
    udb_schema schema;
    schema.add_field(t_ftd(4, "ID", VT_I2, false, false, ole_variant(), 0));
    schema.add_field(t_ftd(10, "NAME", VT_BSTR, false, false, ole_variant(), 0));
    schema.add_field(t_ftd(1, "OK", VT_BOOL, false, false, ole_variant(), 1));
    return schema;
}

// A single date field, so it differs from the people layout in every respect and merge must refuse
// it.
udb_schema other_schema() {
    udb_schema schema;
    schema.add_field(t_ftd(8, "WHEN", VT_DATE, false, false, ole_variant(), 2));
    return schema;
}

const strings appends_of_a = {"append a 1", "append a 2", "append a 3"};
const strings appends_of_b = {"append b 1", "append b 2", "append b 3"};

// Concatenates the parts in the order given, which keeps the expected logs readable as "create"
// followed by that table's appends.
strings join(std::initializer_list<strings> parts) {
    strings all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// In the fake, overwrite_db and merge look the same: a is opened and appended to. overwrite_tables
// drops and recreates a. skip_tables leaves a untouched, and the listener hears nothing of it.
TEST(conversion_driver, modes_decide_what_happens_to_an_existing_table) {
    struct case_row {
        std::int32_t mode;
        strings log;
        strings listener;
    };
    // a exists in the destination with the same layout; b does not exist.
    const std::vector<case_row> cases = {
        {udb_mode_overwrite_db, join({{"open a"}, appends_of_a, {"create b"}, appends_of_b}), {"table a 3", "table b 3"}},
        {udb_mode_overwrite_tables, join({{"drop a", "create a"}, appends_of_a, {"create b"}, appends_of_b}),
         {"table a 3", "table b 3"}},
        {udb_mode_skip_tables, join({{"create b"}, appends_of_b}), {"table b 3"}},
        {udb_mode_merge, join({{"open a"}, appends_of_a, {"create b"}, appends_of_b}), {"table a 3", "table b 3"}},
    };
    for (const auto& row : cases) {
        fake_run run({{"a", people_schema()}});
        run.conv.set_mode(row.mode);
        run.conv();
        EXPECT_EQ(run.log, row.log) << "mode " << row.mode;
        // The first event is the database line with its path, which differs per run, so only the
        // table events are compared.
        EXPECT_EQ(strings(run.listener.events.begin() + 1, run.listener.events.end()), row.listener) << row.mode;
        EXPECT_TRUE(run.reporter.events.empty()) << row.mode;
    }
}

// Both existing tables are opened before the layout is compared, so "open a" is logged even though
// no record of a is appended.
TEST(conversion_driver, merge_refuses_only_the_table_whose_layout_differs) {
    fake_run run({{"a", other_schema()}, {"b", people_schema()}});
    run.conv.set_mode(udb_mode_merge);
    run.conv();
    EXPECT_EQ(run.reporter.events,
              strings{"ask: a: The structure of data source does not conform to the destination table."});
    EXPECT_EQ(run.log, join({{"open a", "open b"}, appends_of_b}));
}

// The second append of a throws with the duplicate-key error number, which the driver turns into
// its own wording with the record number. Records 1 and 3 of a and all of b still arrive.
TEST(conversion_driver, a_failed_record_costs_only_that_record) {
    fake_run run({}, true, [](const std::string& table, std::uint32_t number) {
        if (table == "a" && number == 2) {
            tk_exception duplicate("Duplicate entry '2' for key 'PRIMARY'", tk_level_continuable);
            duplicate.error_number = tk_mysql_error_base + 1062;
            throw duplicate;
        }
    });
    run.conv();
    EXPECT_EQ(run.reporter.events,
              strings{"ask: a, record #2: Duplicate field values being used for an unique index were found. "
                      "See 'Troubleshooting' article of the product documentation for solution."});
    EXPECT_EQ(run.log, join({{"create a", "append a 1", "append a 3", "create b"}, appends_of_b}));
}

// A table the destination refused or lost fails the run (destination_failed), one report per
// table; what the source or a single record did wrong does not. A table that vanished takes
// every later record with it: one report tells how many, and the next table goes on.
TEST(conversion_driver, tables_the_destination_refused_or_lost_fail_the_run) {
    // at selects where the failure strikes: 0 for creating a, 1 to 3 for an append, after_rows for
    // the work after the rows. Example: a has three records and vanishes at append 2, so records
    // #2 to #3 are lost and the report says 2 records; at append 3 it says 1. Denied creation and
    // a plain tk_exception at creation both leave no log for a. Only the first of those fails the
    // destination.
    struct failure_case {
        const char* name;
        std::uint32_t at;  // 0: creating table a, else the append of that number
        std::function<void()> raise;
        strings events;
        strings log_of_a;
        bool destination_failed;
    };
    const std::vector<failure_case> cases = {
        {"the table dropped meanwhile", 2,
         [] { throw sql_exception(1146, "Table 'fake.a' doesn't exist"); },
         {"ask: a: Table 'fake.a' doesn't exist: the table is gone from the destination; 2 records did not arrive "
          "(records #2 to #3)"},
         {"create a", "append a 1"},
         true},
        {"the database dropped meanwhile", 3,
         [] { throw sql_exception(1049, "Unknown database 'fake'"); },
         {"ask: a: Unknown database 'fake': the table is gone from the destination; 1 record did not arrive "
          "(records #3 to #3)"},
         {"create a", "append a 1", "append a 2"},
         true},
        {"no right to create the table", 0,
         [] { throw sql_exception(1142, "CREATE command denied to user 'u'@'h' for table 'a'"); },
         {"ask: a: CREATE command denied to user 'u'@'h' for table 'a'"},
         {},
         true},
        {"one record refused", 2,
         [] { throw sql_exception(1264, "Out of range value for column 'ID' at row 1"); },
         {"ask: a, record #2: Out of range value for column 'ID' at row 1"},
         {"create a", "append a 1", "append a 3"},
         false},
        {"the keys refused after the rows", fake_database::after_rows,
         [] { throw sql_exception(1114, "The keys of the table could not be built after its rows: The table 'a' is full"); },
         {"ask: a: The keys of the table could not be built after its rows: The table 'a' is full"},
         {"create a", "append a 1", "append a 2", "append a 3"},
         true},
        {"a table failing for another reason", 0,
         [] { throw tk_exception("cannot read", tk_level_continuable); },
         {"ask: a: cannot read"},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures the case by reference; the vector that holds it outlives every run in the loop.
        fake_run run({}, true, [&c](const std::string& table, std::uint32_t number) {
            if (table == "a" && number == c.at) c.raise();
        });
        run.conv();
        EXPECT_EQ(run.reporter.events, c.events);
        EXPECT_EQ(run.log, join({c.log_of_a, {"create b"}, appends_of_b}));
        EXPECT_EQ(run.conv.destination_failed(), c.destination_failed);
        // Even when the destination failed, the run itself is not ended by an error: b is
        // converted after a in every case.
        EXPECT_FALSE(run.conv.ended_by_error());
    }
}

// Where the driver stands when a listener hears of a table: "<done> of <total>".
class progress_listener : public recording_listener {
public:
    explicit progress_listener(const tablomat_converter& conv) : conv_(conv) {}
    void on_table(const std::string& name, std::uint32_t count) override {
        recording_listener::on_table(name, count);
        events.push_back(std::to_string(conv_.tables_done) + " of " + std::to_string(conv_.tables_total));
    }

private:
    const tablomat_converter& conv_;
};

// Expected: a fails on creation, ghost has no file, and b exists, so skip_tables passes it by.
// When c is announced, all three already count as done, giving "3 of 4". This listener replaces
// the fixture's own, so run.listener hears nothing. c.dbf is written after the fixture was built,
// but the list is then set explicitly to include c.
TEST(conversion_driver, every_table_counts_as_done_converted_skipped_missing_or_failed) {
    fake_run run({{"b", people_schema()}}, true, [](const std::string& table, std::uint32_t number) {
        if (table == "a" && number == 0) throw tk_exception("cannot create", tk_level_continuable);
    });
    progress_listener progress(run.conv);
    run.conv.set_listener(&progress);
    write_people(run.source.path() / "c.dbf");
    run.conv.set_mode(udb_mode_skip_tables);
    run.conv.table_list() = {"a", "ghost", "b", "c"};
    run.conv();
    // a failed, ghost is missing, b is skipped: c is the fourth table, three done before it.
    EXPECT_EQ(progress.events, (strings{"database " + run.source.path().string() + " 4", "missing ghost", "table c 3",
                                        "3 of 4"}));
    EXPECT_EQ(run.reporter.events, strings{"ask: a: cannot create"});
}

// With the console reporter, a fatal error is reported with its table and record, then the
// console's end with -1 follows, and engine_test::process_ended leaves the conversion. The failure
// strikes before the first append is logged, so only "create a" remains.
TEST(conversion_driver, a_level1_error_in_a_table_ends_the_console_run) {
    fake_run run({}, true, [](const std::string& table, std::uint32_t number) {
        if (table == "a" && number == 1) throw tk_exception("cannot go on", tk_level_fatal);
    });
    EXPECT_THROW(run.conv(), engine_test::process_ended);
    EXPECT_EQ(run.reporter.events, (strings{"error: a, record #1: cannot go on", "end: -1"}));
    EXPECT_EQ(run.log, strings{"create a"}) << "nothing after the error";
}

// Without the console, a fatal error is reported as "error" and stops the run. A continuable one
// is asked about, and the answer decides: abort stops as well. Either way only record 1 of a
// arrives, and b is never begun.
TEST(conversion_driver, the_wizard_stops_the_conversion_on_level1_or_abort_and_still_finishes_it) {
    struct case_row {
        const char* what;
        std::int32_t level;
        bool b_abort;
        strings events;
    };
    const std::vector<case_row> cases = {
        {"level 1", tk_level_fatal, false, {"error: a, record #2: stop"}},
        {"level 0 answered with abort", tk_level_continuable, true, {"ask: a, record #2: stop"}},
    };
    for (const auto& row : cases) {
        fake_run run({}, false, [&row](const std::string& table, std::uint32_t number) {
            if (table == "a" && number == 2) throw tk_exception("stop", row.level);
        });
        run.reporter.answer.b_abort = row.b_abort;
        engine_test::trace_capture trace;
        run.conv();
        EXPECT_EQ(run.reporter.events, row.events) << row.what;
        EXPECT_EQ(run.log, (strings{"create a", "append a 1"})) << row.what << ": no further record or table";
        EXPECT_TRUE(run.conv.b_finished) << row.what;
        EXPECT_TRUE(trace.contains("Conversion ended on ")) << row.what;
        // Ended by the outer guard: the counters keep their last values.
        EXPECT_EQ(run.conv.tables_total, 2u) << row.what;
        EXPECT_EQ(run.conv.tables_done, 0u) << row.what;
        EXPECT_EQ(run.conv.records_done, 1u) << row.what;
        EXPECT_EQ(udb_custom_conversion::raw_instance(), nullptr) << row.what;
    }
}

// Every case fails in open_destination, before a single table, so the log stays empty. The form of
// the report follows the exception: fatal gives "error", continuable gives "ask", and anything
// outside the tk family gives "unexpected". A tk_final_exception is neither reported nor counted
// as ending by error.
TEST(conversion_driver, failures_at_the_outermost_level_end_the_conversion_only) {
    struct case_row {
        const char* what;
        std::function<std::unique_ptr<udb_database>()> open;
        strings events;
        bool ended_by_error;  // a front end must not report the run as a success
    };
    const std::vector<case_row> cases = {
        {"a system error opening the destination",
         [] () -> std::unique_ptr<udb_database> { throw tk_exception("Error opening file", tk_level_fatal); },
         {"error: Error opening file"}, true},
        {"a server error opening the destination",
         [] () -> std::unique_ptr<udb_database> { throw tk_exception("Access denied", tk_level_continuable); },
         {"ask: Access denied"}, true},
        {"an exception outside the family",
         [] () -> std::unique_ptr<udb_database> { throw std::runtime_error("out of memory"); },
         {"unexpected: out of memory"}, true},
        // The user chose to stop, or the error that stopped it was reported and judged where it
        // arose.
        {"a stop already reported", [] () -> std::unique_ptr<udb_database> { throw tk_final_exception(); }, {},
         false},
    };
    for (const auto& row : cases) {
        fake_run run({}, false);
        run.conv.make = row.open;
        run.conv();
        EXPECT_EQ(run.conv.ended_by_error(), row.ended_by_error) << row.what;
        EXPECT_EQ(run.reporter.events, row.events) << row.what;
        EXPECT_TRUE(run.log.empty()) << row.what;
        EXPECT_TRUE(run.conv.b_finished) << row.what;
        EXPECT_EQ(udb_custom_conversion::raw_instance(), nullptr) << row.what;
    }
}

// The .cpg file declares UTF-8 for web.dbf. Each field value that does not decode is asked about
// once, so record 1 gives two reports and record 2 one.
TEST(conversion_driver, text_that_cannot_be_decoded_is_asked_about_once_per_value_and_abort_stops) {
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder()
        .field("TXT", 'C', 4)
        .field("MORE", 'C', 4)
        .record({"a\xFF", "b\xFE"})
        .record({"ok", "c\xFD"})
        .write(source.path() / "web.dbf");
    tbm_test::write_file(source.path() / "web.cpg", "UTF-8");
    const std::string message = ": Field %s holds text that is not valid in code page UTF-8 or that the server "
                                "cannot store; the characters in question were replaced by U+FFFD";
    // Builds the expected report: for instance, ask("2", "MORE") gives "ask: web, record #2: Field
    // MORE holds text …", with the field name put in place of %s.
    const auto ask = [&](const char* record, const char* field) {
        std::string text = std::string("ask: web, record #") + record + message;
        text.replace(text.find("%s"), 2, field);
        return text;
    };
    for (const bool b_abort : {false, true}) {
        dump_run run(source, false);
        run.conv.engine().set_server_version(sql_make_version(10, 11, 0));
        run.reporter.answer.b_abort = b_abort;
        run.conv.table_list() = {"web"};
        run.conv();
        // Abort on the first question stops before record 1 is written, so the dump holds no
        // INSERT at all.
        if (b_abort) {
            EXPECT_EQ(run.reporter.events, strings{ask("1", "TXT")});
            EXPECT_EQ(run.dump().find("INSERT"), std::string::npos) << run.dump();
        } else {
            EXPECT_EQ(run.reporter.events, (strings{ask("1", "TXT"), ask("1", "MORE"), ask("2", "MORE")}));
            // Each report flushes the rows before it, so every record here is a statement of its own.
            EXPECT_NE(run.dump().find("VALUES('a\uFFFD', 'b\uFFFD');"), std::string::npos) << run.dump();
            EXPECT_NE(run.dump().find("VALUES('ok', 'c\uFFFD');"), std::string::npos) << run.dump();
        }
    }
}

// An unknown code page name is found before the destination is opened: the only report is the
// error, and no dump file is created.
TEST(conversion_driver, an_unknown_code_page_setting_fails_before_anything_is_written) {
    const tbm_test::temp_folder source;
    write_people(source.path() / "people.dbf");
    dump_run run(source, false);
    run.conv.engine().set_server_version(sql_make_version(10, 11, 0));
    run.conv.code_page = "klingon";
    run.conv();
    EXPECT_EQ(run.reporter.events, strings{"error: Unknown code page: klingon"});
    EXPECT_FALSE(fs::exists(run.dump_file));
}

TEST(conversion_driver, a_dump_that_cannot_be_written_is_reported_not_passed_off_as_done) {
    // /dev/full is a Linux device whose writes fail with "No space left on device"; where it does
    // not exist, the test is skipped.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    tbm_test::temp_folder source;
    write_people(source.path() / "people.dbf");
    engine_test::private_store store;
    recording_reporter reporter(false);
    error_handler handler(reporter);
    tablomat_converter conv(t_settings_use::dump_read_only);
    conv.b_direct = false;
    conv.source_path = source.path().string();
    conv.destination_name = "/dev/full";
    conv.table_list() = {"people"};
    // The write failure is reported as an error; the conversion still counts as finished but ended
    // by error, so a front end will not report success.
    conv();
    EXPECT_EQ(reporter.events, strings{"error: Cannot write into file /dev/full: No space left on device."});
    EXPECT_TRUE(conv.b_finished);
    EXPECT_TRUE(conv.ended_by_error());
    // The next conversion starts with a clean slate.
    conv.destination_name = (source.path() / "people.sql").string();
    // The same converter run again against a writable file clears ended_by_error, so the flag
    // describes only the latest run.
    conv();
    EXPECT_FALSE(conv.ended_by_error());
}

}  // namespace

// Keys come from the tables' index files unless the settings say to skip them; skipped, a
// damaged index file is not even read, so the user hears nothing of it.
TEST(conversion_driver, skipping_indexes_leaves_index_files_unread) {
    // Both tables are built the same way and each has an index file with one entry on CODE.
    // b_damaged's index file is resized to 900 bytes, which the expectations show cannot be read.
    for (const bool b_skip_idx : {false, true}) {
        SCOPED_TRACE(b_skip_idx ? "skip" : "convert");
        tbm_test::temp_folder source;
        for (const char* table : {"a_keyed", "b_damaged"}) {
            tbm_test::dbf_builder()
                .version(0x30)
                .table_flags(0x01)
                .header_padding(263)
                .field("CODE", 'C', 4)
                .record({"A1"})
                .record({"B2"})
                .write(source.path() / (std::string(table) + ".dbf"));
        }
        tbm_test::cdx_image({{"CODE", "code", "", 0x64}}).write(source.path() / "a_keyed.cdx");
        tbm_test::cdx_image({{"CODE", "code", "", 0x64}}).resize(900).write(source.path() / "b_damaged.cdx");
        dump_run run(source, false);
        run.conv.b_skip_idx = b_skip_idx;
        run.conv.table_list() = {"a_keyed", "b_damaged"};
        run.conv();
        const std::string dump = run.dump();
        // The unique key on CODE appears only when indexes are converted; it comes from a_keyed's
        // index file.
        EXPECT_EQ(dump.find("UNIQUE CODE (CODE)") != std::string::npos, !b_skip_idx) << dump;
        // The damaged index costs only the key: b_damaged's rows are written in both modes.
        EXPECT_NE(dump.find("INSERT INTO b_damaged VALUES('B2');"), std::string::npos) << dump;
        // The reporter's kept messages are searched for the unreadable-index notice, which must
        // appear only when indexes are not skipped.
        const bool b_told = std::any_of(run.reporter.kept.begin(), run.reporter.kept.end(), [](const std::string& m) {
            return m.find("b_damaged.cdx cannot be read") != std::string::npos;
        });
        EXPECT_EQ(b_told, !b_skip_idx);
    }
}

// A stop asked for from another thread ends the conversion between records or tables: what
// was written stays whole, the dump is closed and the conversion counts as finished.
TEST(conversion_driver, a_requested_stop_ends_between_tables_and_leaves_the_dump_whole) {
    tbm_test::temp_folder source;
    write_people(source.path() / "a.dbf");
    write_people(source.path() / "b.dbf");
    dump_run run(source);
    run.conv.table_list() = {"a", "b"};
    // Asked while the first table is being created: its records are left out, b is never begun.
    struct stop_on_table : recording_listener {
        // Filled in before the listener is installed; on_table dereferences it without checking.
        tablomat_converter* conv = nullptr;
        void on_table(const std::string& name, std::uint32_t count) override {
            recording_listener::on_table(name, count);
            conv->request_stop();
        }
    } listener;
    listener.conv = &run.conv;
    run.conv.set_listener(&listener);
    run.conv();
    EXPECT_TRUE(run.conv.b_finished);
    EXPECT_FALSE(run.conv.ended_by_error());
    EXPECT_EQ(listener.events.back(), "table a 3") << "b is never begun";
    const std::string dump = run.dump();
    EXPECT_NE(dump.find("CREATE TABLE a"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("INSERT"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("CREATE TABLE b"), std::string::npos) << dump;
    EXPECT_EQ(dump.substr(dump.size() - std::string("UNLOCK TABLES;\r\n").size()), "UNLOCK TABLES;\r\n") << dump;
}
