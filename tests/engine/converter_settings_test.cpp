// The converter's settings: the seventeen defaults, the round trip through the settings store,
// the console's read-only use of the six dump values, the password that never reaches the store
// or the trace, and the connection settings' checks that need no server.
#include "engine/tablomat_converter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_doubles.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_regk.h"

namespace fs = std::filesystem;

namespace {

using engine_test::private_store;

// Reads the whole key file as text, so a test can compare or search exactly what the store wrote.
std::string text_of(const std::string& path) {
    const auto bytes = tbm_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_key(const private_store& store, std::string_view text) {
    // Makes the key file's folder before writing, because the private store may not have one yet;
    // create_directories does nothing if the folder already exists.
    fs::create_directories(fs::path(store.key_file()).parent_path());
    tbm_test::write_file(store.key_file(), text);
}

// Lists every value a converter holds when nothing was read from the store. It is called before
// and after a failed read to show that the failed read overwrote nothing.
void expect_defaults(const tablomat_converter& conv) {
    EXPECT_TRUE(conv.source_path.empty());
    EXPECT_TRUE(conv.destination_name.empty());
    EXPECT_EQ(conv.get_mode(), 0);
    EXPECT_TRUE(conv.table_list().empty());
    EXPECT_FALSE(conv.b_tab_def);
    EXPECT_FALSE(conv.b_skip_idx);
    EXPECT_EQ(conv.dump_settings().dmp_line_br, 0);
    EXPECT_TRUE(conv.dump_settings().dmp_new_ver);
    EXPECT_TRUE(conv.dump_settings().dmp_loc_wri);
    EXPECT_TRUE(conv.dump_settings().dmp_ins_com);
    EXPECT_FALSE(conv.dump_settings().dmp_ins_db);
    EXPECT_TRUE(conv.dump_settings().dmp_ins_tab);
    EXPECT_TRUE(conv.dump_settings().creator.empty());
    EXPECT_TRUE(conv.host().empty());
    EXPECT_EQ(conv.port(), "3306");
    EXPECT_TRUE(conv.user().empty());
    EXPECT_TRUE(conv.password().empty());
    EXPECT_TRUE(conv.b_bool_dbf);
    EXPECT_TRUE(conv.b_direct);
    EXPECT_FALSE(conv.b_skip_del);
    EXPECT_TRUE(conv.code_page.empty()) << "each table's own code page";
    EXPECT_EQ(conv.table_engine, "MyISAM");
    EXPECT_EQ(conv.engine().io_timeout_seconds, 600u) << "a silent server is given ten minutes per statement";
}

TEST(converter_settings, a_first_run_has_every_default_and_reports_the_missing_values) {
    // Both kinds of settings use must start from the same values. Here serialize(false) reads from
    // an empty store, so it returns false and leaves every value as built.
    for (const auto use : {t_settings_use::all_saved_at_exit, t_settings_use::dump_read_only}) {
        private_store store;
        tablomat_converter conv(use);
        expect_defaults(conv);
        EXPECT_FALSE(conv.serialize(false));
        expect_defaults(conv);
    }
}

TEST(converter_settings, every_value_survives_a_run_except_the_password) {
    private_store store;
    {
        // The default settings use is the one that saves at destruction, so leaving this block
        // writes every value below to the key file.
        tablomat_converter conv;
        conv.source_path = "/data/shop";
        conv.destination_name = "shop";
        conv.b_tab_def = true;
        conv.b_skip_idx = true;
        // Fields in declaration order: line_br 1, new_ver, loc_wri and ins_com false, ins_db true,
        // ins_tab false, then creator. Each checked value is the opposite of its default, so the
        // reload can only have taken it from the store.
        conv.dump_settings() = dmp_settings{1, false, false, false, true, false, "ignored"};
        // Arguments are host, user, password, port.
        conv.store_mysql_settings("db.example", "ann", "s3cret pass", "3307");
        conv.b_bool_dbf = false;
        conv.b_direct = false;
        conv.b_skip_del = true;
        conv.code_page = "866";
        conv.engine().rows_per_statement = 250;
        conv.table_engine = "InnoDB";
        conv.engine().io_timeout_seconds = 45;
    }  // the wizard's converter saves at destruction
    // The first converter is gone by now, so the file holds what it saved.
    const std::string stored = text_of(store.key_file());
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << stored;
    EXPECT_NE(stored.find("s:pswd=\n"), std::string::npos) << "the value is there, empty: " << stored;

    // A second converter on the same private store reads back what the first one saved.
    tablomat_converter conv;
    EXPECT_TRUE(conv.serialize(false)) << "every value is present";
    EXPECT_EQ(conv.source_path, "/data/shop");
    EXPECT_EQ(conv.destination_name, "shop");
    EXPECT_TRUE(conv.b_tab_def);
    EXPECT_TRUE(conv.b_skip_idx);
    EXPECT_EQ(conv.dump_settings().dmp_line_br, 1);
    EXPECT_FALSE(conv.dump_settings().dmp_new_ver);
    EXPECT_FALSE(conv.dump_settings().dmp_loc_wri);
    EXPECT_FALSE(conv.dump_settings().dmp_ins_com);
    EXPECT_TRUE(conv.dump_settings().dmp_ins_db);
    EXPECT_FALSE(conv.dump_settings().dmp_ins_tab);
    EXPECT_EQ(conv.host(), "db.example");
    EXPECT_EQ(conv.port(), "3307");
    EXPECT_EQ(conv.user(), "ann");
    EXPECT_EQ(conv.password(), "");
    EXPECT_FALSE(conv.b_bool_dbf);
    EXPECT_FALSE(conv.b_direct);
    EXPECT_TRUE(conv.b_skip_del);
    EXPECT_EQ(conv.code_page, "866");
    EXPECT_EQ(conv.engine().rows_per_statement, 250u);
    EXPECT_EQ(conv.table_engine, "InnoDB");
    EXPECT_EQ(conv.engine().io_timeout_seconds, 45u);
    EXPECT_EQ(conv.get_mode(), 0) << "the mode is not stored";
}

TEST(converter_settings, the_console_reads_only_the_dump_values_and_writes_nothing) {
    private_store store;
    // Every dump value here differs from its default, and so do the other values. This makes any
    // value the console reads beyond the six dump values show up below.
    const std::string saved_by_wizard =
        "i:bool_dbf=0\ns:code_page=1251\ns:dest=shop\ni:direct=0\ni:dmp_line_br=1\ni:dmp_new_ver=0\n"
        "i:dmp_loc_wri=0\ni:dmp_ins_com=0\ni:dmp_ins_db=1\ni:dmp_ins_tab=0\ns:engine=Aria\ns:host=h\ns:port=3307\n"
        "s:pswd=\n"
        "i:skip_del=1\n"
        "i:skip_idx=1\ns:src=/data\ni:tab_def=1\ns:user=u\n";
    write_key(store, saved_by_wizard);
    {
        tablomat_converter conv(t_settings_use::dump_read_only);
        EXPECT_EQ(conv.dump_settings().dmp_line_br, 1);
        EXPECT_FALSE(conv.dump_settings().dmp_new_ver);
        EXPECT_FALSE(conv.dump_settings().dmp_loc_wri);
        EXPECT_FALSE(conv.dump_settings().dmp_ins_com);
        EXPECT_TRUE(conv.dump_settings().dmp_ins_db);
        EXPECT_FALSE(conv.dump_settings().dmp_ins_tab);
        // Everything else keeps the console's start values.
        EXPECT_TRUE(conv.b_bool_dbf);
        EXPECT_TRUE(conv.b_direct);
        EXPECT_FALSE(conv.b_skip_del);
        EXPECT_FALSE(conv.b_tab_def);
        EXPECT_FALSE(conv.b_skip_idx);
        EXPECT_TRUE(conv.code_page.empty());
        EXPECT_EQ(conv.table_engine, "MyISAM");
        EXPECT_TRUE(conv.source_path.empty());
        EXPECT_TRUE(conv.destination_name.empty());
        EXPECT_EQ(conv.port(), "3306");
        EXPECT_TRUE(conv.host().empty());
        // These changes must not reach the store. The comparison after the block expects the file
        // to be byte for byte the text written above.
        conv.b_direct = false;
        conv.source_path = "/elsewhere";
    }
    EXPECT_EQ(text_of(store.key_file()), saved_by_wizard);
}

TEST(converter_settings, a_store_that_cannot_be_opened_changes_nothing) {
    private_store store;
    // With a folder where the file should be, opening fails in both directions. The values set
    // before the read stay as they were.
    fs::create_directories(store.key_file());  // a folder where the key's file should be
    tablomat_converter conv;
    conv.b_direct = false;
    conv.destination_name = "kept";
    EXPECT_FALSE(conv.serialize(false));
    EXPECT_FALSE(conv.b_direct);
    EXPECT_EQ(conv.destination_name, "kept");
    EXPECT_FALSE(conv.serialize(true));
}

TEST(converter_settings, a_value_of_the_wrong_kind_is_an_internal_error) {
    private_store store;
    // direct is stored with the kind letter of a text value. The converter reads the store while
    // it is being built, so the constructor itself throws.
    write_key(store, "s:direct=ab\n");
    EXPECT_THROW(tablomat_converter conv, tk_mail_assertion);
}

TEST(converter_settings, serialize_traces_its_direction) {
    private_store store;
    engine_test::trace_capture trace;
    tablomat_converter conv(t_settings_use::dump_read_only);
    // This is the only explicit call, and it writes. The read traced as direction 0 therefore
    // comes from construction, which the ctor line also shows.
    conv.serialize(true);
    EXPECT_TRUE(trace.contains("serialize( 0 )\r\n"));
    EXPECT_TRUE(trace.contains("serialize( 1 )\r\n"));
    EXPECT_TRUE(trace.contains("tablomat_converter::ctor\r\n"));
}

TEST(mysql_settings, store_keeps_the_port_when_none_is_given_and_masks_the_password) {
    private_store store;
    engine_test::trace_capture trace;
    tablomat_converter conv(t_settings_use::dump_read_only);
    conv.store_mysql_settings("db", "ann", "hunter2", "3307");
    // An empty port keeps 3307, but an empty host does replace db, so only the port has this
    // fallback.
    conv.store_mysql_settings("", "bob", "hunter2", "");
    EXPECT_EQ(conv.host(), "");
    EXPECT_EQ(conv.user(), "bob");
    EXPECT_EQ(conv.password(), "hunter2");
    EXPECT_EQ(conv.port(), "3307");
    // Any non-empty password is traced as eight asterisks whatever its length: hunter2 has seven
    // characters and still shows eight.
    EXPECT_TRUE(trace.contains("mysql_converter_impl::store_mysql_settings(db,ann,********,3307)\r\n"));
    EXPECT_TRUE(trace.contains("mysql_converter_impl::store_mysql_settings(,bob,********,)\r\n"));
    conv.store_mysql_settings("db", "ann", "", "3307");
    // An empty password is traced as nothing at all, yet has_password stays true.
    EXPECT_TRUE(trace.contains("mysql_converter_impl::store_mysql_settings(db,ann,,3307)\r\n"));
    EXPECT_TRUE(conv.has_password()) << "an empty password is still a password";
    EXPECT_EQ(trace.text().find("hunter2"), std::string::npos);
}

// Without a password the client library is left to find one; a later one given counts again.
TEST(mysql_settings, no_password_is_not_an_empty_password) {
    private_store store;
    engine_test::trace_capture trace;
    tablomat_converter conv(t_settings_use::dump_read_only);
    // std::nullopt means no password was given. password() still reads as empty, and the trace
    // line matches the one for an empty password, so only has_password tells the two apart.
    conv.store_mysql_settings("db", "ann", std::nullopt, "3307");
    EXPECT_FALSE(conv.has_password());
    EXPECT_EQ(conv.password(), "");
    EXPECT_TRUE(trace.contains("mysql_converter_impl::store_mysql_settings(db,ann,,3307)\r\n"));
    // Giving a password after none was given makes has_password true again.
    conv.store_mysql_settings("db", "ann", "pw", "3307");
    EXPECT_TRUE(conv.has_password());
    EXPECT_EQ(conv.password(), "pw");
}

TEST(mysql_settings, port_text_reads_like_atoi) {
    // Leading blanks and a plus sign are skipped, anything after the digits is ignored, and text
    // with no digits gives 0. A value too large for an int comes out as 0, not as a clamped
    // number.
    const std::vector<std::pair<std::string, int>> cases = {
        {"3306", 3306}, {"  3306", 3306}, {"+3306", 3306}, {"3306abc", 3306}, {"\t42", 42},
        {"0", 0},       {"", 0},          {"abc", 0},      {"-5", -5},        {"99999999999", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(mysql_converter_impl::port_number(text), expected) << '"' << text << '"';
}

TEST(mysql_settings, an_unusable_port_fails_before_any_connection_attempt) {
    private_store store;
    // 0, "abc" and "" all read as 0, -5 is negative, and 70000 is above 65535, the largest TCP
    // port.
    for (const char* port : {"0", "abc", "-5", "70000", ""}) {
        // An empty port cannot come through store_mysql_settings; it can come from the store.
        write_key(store, std::string("s:port=") + port + "\n");
        tablomat_converter conv;
        // The stored text reaches port() unchanged. The refusal happens only when connecting.
        ASSERT_EQ(conv.port(), port);
        try {
            conv.connect_mysql_server();
            ADD_FAILURE() << "port " << port << " was accepted";
        } catch (const tk_exception& error) {
            EXPECT_EQ(error.message, "Invalid port number") << port;
            EXPECT_EQ(error.level, tk_level_fatal) << port;
        }
        // The port is checked before any connection attempt, so the engine is still unconnected
        // after the refusal.
        EXPECT_FALSE(conv.engine().is_connected()) << port;
    }
}

// A dump cannot ask a server which engines there are; whatever the store or a front end holds,
// only a plain name reaches the statements.
TEST(tablomat_converter, table_engine_is_checked_before_it_reaches_the_engine) {
    private_store store;
    tablomat_converter conv(t_settings_use::dump_read_only);
    conv.b_direct = false;
    conv.table_engine = "Aria";
    // A name that passes is copied into the engine. Before this call, the engine's name is not
    // asserted.
    conv.check_table_engine();
    EXPECT_EQ(conv.engine().table_engine, "Aria");
    // Refused names: an empty one, one with a space and option text, and one with a backquote,
    // semicolons and a comment mark.
    for (const char* name : {"", "InnoDB ROW_FORMAT=x", "x`; DROP DATABASE y; -- "}) {
        conv.table_engine = name;
        try {
            conv.check_table_engine();
            ADD_FAILURE() << "accepted: " << name;
        } catch (const tk_exception& error) {
            EXPECT_EQ(error.message, std::string("Invalid table engine name '") + name +
                                         "': a table engine is named by letters, digits and underscores "
                                         "(MyISAM, InnoDB, Aria ...)");
            EXPECT_EQ(error.level, tk_level_fatal);
        }
        // A refused name throws before the copy, so the engine keeps Aria from the first check.
        EXPECT_EQ(conv.engine().table_engine, "Aria") << "the last good name stays";
    }
}

TEST(tablomat_converter, is_a_single_instance) {
    private_store store;
    tablomat_converter conv(t_settings_use::dump_read_only);
    // While one converter is alive, building a second throws. Each test therefore keeps at most
    // one alive at a time.
    EXPECT_THROW(tablomat_converter second(t_settings_use::dump_read_only), tk_mail_assertion);
    // instance() returns the converter that is alive, not a new one.
    EXPECT_EQ(&tablomat_converter::instance(), &conv);
}

}  // namespace
