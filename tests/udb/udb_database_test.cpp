/*
 * Tests the udb base classes through minimal subclasses. memory_recordset records the size of each
 * appended record; memory_database keeps its tables only as names in the base's list and counts
 * deletions; file_engine makes memory databases while keeping the base's file-based existence
 * check and deletion. The database tests cover case-dependent table lookup and its trace, the
 * lookup staying in step as tables are created and deleted, first-match deletion, and the base's
 * defaults. The custom-conversion tests treat the registry as a single instance whose static
 * queries ask its rules in registration order, the first accepting rule answering. Trace lines are
 * read through trace_capture, and every registry lives only inside its test's scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_folder.h"
#include "toolkit/tk_exception.h"
#include "udb/udb_custom_conversion.h"
#include "udb/udb_database.h"
#include "udb_test_trace.h"

namespace {

using names = std::vector<std::string>;

// The smallest recordset: it only records what it was asked to append and keeps the base reading.
class memory_recordset : public udb_recordset {
public:
    explicit memory_recordset(const std::string& name) : udb_recordset(name) {}
    // Only the record's size is kept, which is enough to see that a call happened and with how
    // many fields.
    void append_record(const udb_record& record) override { appended.push_back(record.size()); }
    std::vector<std::size_t> appended;
};

// A database whose tables exist only as names; delete_tab removes its "table" then calls the base.
class memory_database : public udb_database {
public:
    // table_names_ belongs to the base and is filled in the body, after the base constructor has
    // run.
    memory_database(const std::string& name, std::int32_t open_mode, bool b_case_sensitive, names tables)
        : udb_database(name, open_mode, b_case_sensitive) {
        table_names_ = std::move(tables);
    }
    // Appends the name straight to the base's list. The lookup tests therefore expect
    // is_table_exist to notice names added this way.
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override {
        auto rs = std::make_unique<memory_recordset>(name);
        rs->schema() = schema;
        rs->indexes() = indexes;
        table_names_.push_back(name);
        return rs;
    }
    // Counts every call, including ones the base then rejects, and leaves the actual removal to
    // the base.
    bool delete_tab(const std::string& name) override {
        ++dropped;
        return udb_database::delete_tab(name);
    }
    // The open mode is ignored; every table comes back as an empty recordset.
    std::unique_ptr<udb_recordset> get_table(const std::string& name, std::int32_t) override {
        return std::make_unique<memory_recordset>(name);
    }
    int dropped = 0;
};

// An engine of single-file databases: it keeps the base deletion and existence check.
class file_engine : public udb_engine {
public:
    // create_db always reports udb_open_created, open_db passes the given mode through, and both
    // start without tables.
    std::unique_ptr<udb_database> create_db(const std::string& name) override {
        return std::make_unique<memory_database>(name, udb_open_created, false, names{});
    }
    std::unique_ptr<udb_database> open_db(const std::string& name, std::int32_t open_mode) override {
        return std::make_unique<memory_database>(name, open_mode, false, names{});
    }
};

// The same two names are checked under both case rules. blind matches names regardless of case,
// exact only with identical case, and a prefix or an empty name never matches.
TEST(udb_database, is_table_exist_follows_the_case_flag) {
    const memory_database blind("db", udb_open_append, false, {"Orders", "items"});
    const memory_database exact("db", udb_open_append, true, {"Orders", "items"});
    struct exist_case {
        const char* name;
        bool blind, exact;
    };
    const exist_case cases[] = {
        {"Orders", true, true}, {"orders", true, false}, {"ORDERS", true, false},
        {"ITEMS", true, false}, {"order", false, false}, {"", false, false},
    };
    for (const exist_case& c : cases) {
        EXPECT_EQ(blind.is_table_exist(c.name), c.blind) << c.name;
        EXPECT_EQ(exact.is_table_exist(c.name), c.exact) << c.name;
    }

    // While the capture is active, the trace shows each name compared in list order and stops at
    // the first match. "items" is the last name here, so both comparisons appear.
    udb_test::trace_capture trace;
    blind.is_table_exist("ITEMS");
    EXPECT_EQ(trace.lines(), (names{"udb_database::is_table_exist(ITEMS)", "Compare with Orders", "Compare with items",
                                    "table exists"}));
}

// The lookup is indexed while the trace is dormant: the index must follow every name added
// and removed, duplicates under the case rule included.
TEST(udb_database, is_table_exist_follows_tables_created_and_deleted) {
    memory_database db("db", udb_open_append, false, {"Orders"});
    udb_database& base = db;
    const auto exists = [&](const char* name) { return base.is_table_exist(name); };
    EXPECT_TRUE(exists("orders"));
    EXPECT_FALSE(exists("people"));
    base.create_table("People", udb_schema(), udb_indexes());
    EXPECT_TRUE(exists("PEOPLE"));
    // "ORDERS" now sits beside "Orders", so the case-blind list holds two names that match
    // "orders".
    base.create_table("ORDERS", udb_schema(), udb_indexes());
    EXPECT_TRUE(base.delete_tab("orders"));  // one of the two spellings goes, the other stays
    EXPECT_TRUE(exists("Orders"));
    EXPECT_TRUE(base.delete_tab("orders"));
    EXPECT_FALSE(exists("Orders"));
    EXPECT_TRUE(base.delete_tab("people"));
    base.create_table("items", udb_schema(), udb_indexes());  // as many names as before the deletion
    // The list is back to two names but with different contents. A lookup that judged staleness by
    // the number of names alone would still report "people" here.
    EXPECT_FALSE(exists("people"));
    EXPECT_TRUE(exists("ITEMS"));
}

// Deletion removes the first case-blind match, "Orders" at position 1, and leaves every other name
// in its place. The later "ORDERS" goes on the second call, and a third call finds nothing and
// throws.
TEST(udb_database, delete_tab_removes_the_first_match_and_keeps_the_order) {
    memory_database db("db", udb_open_append, false, {"a", "Orders", "b", "ORDERS", "c"});
    udb_database& base = db;
    EXPECT_TRUE(base.delete_tab("orders"));
    EXPECT_EQ(db.dropped, 1);
    EXPECT_EQ(db.table_names(), (names{"a", "b", "ORDERS", "c"}));
    EXPECT_TRUE(base.delete_tab("orders"));
    EXPECT_EQ(db.table_names(), (names{"a", "b", "c"}));
    // A name the database does not list is an internal error, and nothing changes.
    EXPECT_THROW(base.delete_tab("orders"), tk_mail_assertion);
    EXPECT_EQ(db.table_names(), (names{"a", "b", "c"}));

    // With case sensitivity, "orders" does not match "Orders", so the delete is refused and only
    // the exact spelling succeeds.
    memory_database exact("db", udb_open_append, true, {"Orders"});
    EXPECT_THROW(exact.delete_tab("orders"), tk_mail_assertion);
    EXPECT_TRUE(exact.delete_tab("Orders"));
}

TEST(udb_database, base_operations_and_state) {
    memory_database db("shop", udb_open_overwrite, false, {});
    udb_database& base = db;
    EXPECT_EQ(base.get_name(), "shop");
    EXPECT_EQ(base.get_open_mode(), udb_open_overwrite);
    EXPECT_FALSE(base.is_case_sensitive());
    // The base has no query support and treats a call as an internal error.
    EXPECT_THROW(base.query("SELECT 1"), tk_mail_assertion);
    base.create_relationships(udb_relationships());  // accepted and ignored

    udb_schema schema;
    schema.add_field(t_ftd(10, "name", VT_BSTR, false, false, ole_variant(), 0));
    udb_indexes indexes;
    indexes.add(udb_index("ix", false, false, {"name"}));
    std::unique_ptr<udb_recordset> rs = base.create_table("People", schema, indexes);
    EXPECT_TRUE(base.is_table_exist("people"));
    EXPECT_EQ(rs->schema().size(), 1u);
    EXPECT_EQ(rs->indexes().size(), 1u);
    rs->append_record(udb_record(schema));
    // The record built from the one-field schema has size 1, so exactly one append of one field
    // was seen.
    EXPECT_EQ(static_cast<memory_recordset&>(*rs).appended, (std::vector<std::size_t>{1}));

    // The table map turns "People" into "people_", and with case sensitivity off, "PEOPLE" finds
    // the same entry.
    base.names_map().table_map().add("People", "people_");
    EXPECT_EQ(base.names_map().get_tn_mapped_name("PEOPLE", base.is_case_sensitive()), "people_");
}

TEST(udb_database, traces_its_construction_and_destruction) {
    udb_test::trace_capture trace;
    { memory_database db("C:/data", udb_open_read, false, {}); }
    // The constructor's trace line carries the database name; the destructor writes one line.
    EXPECT_EQ(trace.lines(), (names{"udb_database::ctor(C:/data)", "udb_database::dtor"}));
}

// The base recordset has no rows. Moving in any direction is a no-op, so it stays at its end with
// no item and a count of 0.
TEST(udb_recordset, the_base_is_always_at_its_end) {
    memory_recordset rs("t");
    udb_recordset& base = rs;
    EXPECT_TRUE(base.is_eof());
    EXPECT_EQ(base.get_item(), nullptr);
    base.move_first();
    base.move_next();
    base.move_prev();
    EXPECT_TRUE(base.is_eof());
    EXPECT_EQ(base.get_item(), nullptr);
    EXPECT_EQ(base.get_name(), "t");
    EXPECT_EQ(base.get_record_count(), 0u);
    EXPECT_TRUE(base.schema().owns_fields());
}

// The base engine treats a database as a single regular file: is_db_exist looks for it and
// db_delete removes it.
TEST(udb_engine, base_treats_databases_as_single_files) {
    tbm_test::temp_folder folder;
    const std::string path = folder.file("dump.sql");
    file_engine engine;
    udb_engine& base = engine;
    EXPECT_FALSE(base.is_db_exist(path));
    tbm_test::write_file(path, std::string("-- dump"));
    EXPECT_TRUE(base.is_db_exist(path));
    EXPECT_TRUE(base.db_delete(path));
    EXPECT_FALSE(std::filesystem::exists(path));

    // Deleting what is not there reports the system's error as a level-1 failure.
    try {
        base.db_delete(path);
        // Reached only if db_delete did not throw.
        ADD_FAILURE() << "no exception";
    } catch (const tk_exception_ex& e) {
        EXPECT_EQ(e.level, 1);
        EXPECT_NE(e.error_number, 0);
    }
    // A folder is never a database file: it is neither found nor removed.
    const std::string sub = folder.file("sub");
    // A folder exists at the path, yet the base reports no database and refuses to delete it.
    std::filesystem::create_directory(sub);
    EXPECT_FALSE(base.is_db_exist(sub));
    EXPECT_THROW(base.db_delete(sub), tk_exception_ex);
    EXPECT_TRUE(std::filesystem::is_directory(sub));

    std::unique_ptr<udb_database> db = base.create_db("x");
    EXPECT_EQ(db->get_open_mode(), udb_open_created);
}

// set_mode stores any value, including 7, which matches none of the named modes, and traces the
// call.
TEST(udb_converter, mode_starts_at_zero_and_is_stored_unchecked) {
    udb_converter conv;
    EXPECT_EQ(conv.get_mode(), udb_mode_overwrite_db);
    udb_test::trace_capture trace;
    for (std::int32_t mode : {udb_mode_overwrite_tables, udb_mode_skip_tables, udb_mode_merge, 7}) {
        conv.set_mode(mode);
        EXPECT_EQ(conv.get_mode(), mode);
    }
    EXPECT_TRUE(trace.contains("udb_converter::set_mode(7)"));
    conv.set_current_table("orders");
    EXPECT_EQ(conv.get_current_table(), "orders");
}

// The logical-field rule as a converter registers it: ENUM columns and 'T'/'F' literals.
class bool_rule : public udb_custom_rule {
public:
    // Accepts by kind: VT_BOOL values and VT_BOOL columns. Values become 'T' or 'F' literals, and
    // columns become an ENUM of the two.
    bool is_acceptable2(const ole_variant& value) override { return value.get_vt() == VT_BOOL; }
    bool is_acceptable1(const t_ftd& ftd) override { return ftd.vartype == VT_BOOL; }
    std::string handle2(const ole_variant& value) override { return value.to_bool() ? "'T'" : "'F'"; }
    std::string handle1(const t_ftd&) override { return "ENUM('T','F')"; }
};

// Accepts everything and answers with its tag, so the order of the rules shows.
class tag_rule : public udb_custom_rule {
public:
    // Pushes its tag into released on destruction, so the test sees the order in which the
    // registry frees its rules. The vector must outlive the rule.
    tag_rule(std::string tag, std::vector<std::string>& released) : tag_(std::move(tag)), released_(released) {}
    ~tag_rule() override { released_.push_back(tag_); }
    bool is_acceptable2(const ole_variant&) override { return true; }
    bool is_acceptable1(const t_ftd&) override { return true; }
    std::string handle2(const ole_variant&) override { return tag_; }
    std::string handle1(const t_ftd&) override { return tag_; }

private:
    std::string tag_;
    std::vector<std::string>& released_;
};

// The two columns differ in kind, VT_BOOL against VT_I4, which is what bool_rule checks.
const t_ftd bool_column(1, "paid", VT_BOOL, false, false, ole_variant(), 1);
const t_ftd int_column(4, "qty", VT_I4, false, false, ole_variant(), 0);

// With no registry alive, every static query answers false or an empty string instead of failing.
TEST(udb_custom_conversion, without_a_registry_every_query_is_negative) {
    ASSERT_EQ(udb_custom_conversion::raw_instance(), nullptr);
    EXPECT_FALSE(udb_custom_conversion::is_acceptable1(bool_column));
    EXPECT_FALSE(udb_custom_conversion::is_acceptable2(ole_variant(true)));
    EXPECT_EQ(udb_custom_conversion::handle1(bool_column), "");
    EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(true)), "");

    udb_custom_conversion empty;  // a registry without rules answers the same
    EXPECT_FALSE(udb_custom_conversion::is_acceptable1(bool_column));
    EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(true)), "");
    std::string out;
    // The false answer comes with out left unchanged.
    EXPECT_FALSE(udb_custom_conversion::append_handled2(ole_variant(true), out));
    EXPECT_EQ(out, "");
}

TEST(udb_custom_conversion, the_bool_rule_takes_over_logical_fields_only) {
    udb_custom_conversion registry;
    registry.add_rule(std::make_unique<bool_rule>());
    EXPECT_TRUE(udb_custom_conversion::is_acceptable1(bool_column));
    EXPECT_FALSE(udb_custom_conversion::is_acceptable1(int_column));
    EXPECT_EQ(udb_custom_conversion::handle1(bool_column), "ENUM('T','F')");
    EXPECT_TRUE(udb_custom_conversion::is_acceptable2(ole_variant(false)));
    EXPECT_FALSE(udb_custom_conversion::is_acceptable2(ole_variant(1)));
    EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(true)), "'T'");
    EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(false)), "'F'");
    // Asking and handling in one call appends the rule's text, or leaves the text alone.
    std::string out = "VALUES(";
    EXPECT_TRUE(udb_custom_conversion::append_handled2(ole_variant(true), out));
    // An integer value is not VT_BOOL, so bool_rule refuses and out keeps "VALUES('T'".
    EXPECT_FALSE(udb_custom_conversion::append_handled2(ole_variant(1), out));
    EXPECT_EQ(out, "VALUES('T'");
    // Outside the contract, but harmless: no rule accepts, nothing is returned.
    EXPECT_EQ(udb_custom_conversion::handle1(int_column), "");
}

// bool_rule is asked first and takes the bool column. For the int column and the integer value it
// refuses, so "first" answers and "second" is never reached.
TEST(udb_custom_conversion, first_rule_wins_and_rules_are_released_in_order) {
    std::vector<std::string> released;
    {
        udb_custom_conversion registry;
        registry.add_rule(std::make_unique<bool_rule>());
        registry.add_rule(std::make_unique<tag_rule>("first", released));
        registry.add_rule(std::make_unique<tag_rule>("second", released));
        EXPECT_EQ(udb_custom_conversion::handle1(bool_column), "ENUM('T','F')");
        EXPECT_EQ(udb_custom_conversion::handle1(int_column), "first");
        EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(3)), "first");
        EXPECT_EQ(registry.rule_count(), 3u);
    }
    // bool_rule records nothing, so only the two tag rules show up, released in the order they
    // were added.
    EXPECT_EQ(released, (names{"first", "second"}));
    EXPECT_EQ(udb_custom_conversion::raw_instance(), nullptr);
}

// The same rule declaring that it accepts logical values only, as the converter's rule does.
class bound_bool_rule : public bool_rule {
public:
    // Declaring a single kind lets the registry skip this rule for values of any other kind
    // without asking it.
    ole_vartype only_kind2() const override { return VT_BOOL; }
};

TEST(udb_custom_conversion, rules_bound_to_one_kind_are_skipped_only_for_other_kinds) {
    // Declared before the registry so it is still alive when the registry destroys the tag rule.
    std::vector<std::string> released;
    udb_custom_conversion registry;
    registry.add_rule(std::make_unique<bound_bool_rule>());
    std::string out;
    EXPECT_TRUE(udb_custom_conversion::append_handled2(ole_variant(false), out));
    EXPECT_FALSE(udb_custom_conversion::append_handled2(ole_variant(1), out));
    // A string "T" is not VT_BOOL either, so it too is skipped.
    EXPECT_FALSE(udb_custom_conversion::append_handled2(ole_variant("T"), out));
    EXPECT_EQ(out, "'F'");
    // A rule without a kind of its own must be asked about every value again.
    registry.add_rule(std::make_unique<tag_rule>("any", released));
    // The integer value skips the bound rule and "any" takes it. The true value still reaches the
    // bound rule first, so out grows from "'F'" to "'F'any'T'".
    EXPECT_TRUE(udb_custom_conversion::append_handled2(ole_variant(1), out));
    EXPECT_TRUE(udb_custom_conversion::append_handled2(ole_variant(true), out));
    EXPECT_EQ(out, "'F'any'T'");
}

TEST(udb_custom_conversion, a_second_registry_is_an_internal_error) {
    udb_custom_conversion registry;
    // The second registry is refused during construction, and the first stays registered.
    EXPECT_THROW(udb_custom_conversion second, tk_mail_assertion);
    EXPECT_EQ(udb_custom_conversion::raw_instance(), &registry);
}

}  // namespace
