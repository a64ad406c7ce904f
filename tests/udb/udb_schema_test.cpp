/*
 * Checks the schema layer of the converter: how field descriptors decide whether one column fits
 * another, how they compare for equality, and the type predicates. It then covers schemas made of
 * such descriptors: matching column by column, finding columns by name, and owning or borrowing
 * their fields. It ends with records built from a schema or field by field. make_schema adds each
 * descriptor to an owning schema through add_field. trace_capture reads back the lines that
 * conform_to writes when a match fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/tk_exception.h"
#include "udb/udb_schema.h"
#include "udb_test_trace.h"

namespace {

// Varies only type, size and name, the parts that conform_to and == look at; both flags are false,
// the default is an empty variant and the flags word is 0.
t_ftd ftd(ole_vartype vt, std::uint32_t size = 0, const std::string& name = "f") {
    return t_ftd(size, name, vt, false, false, ole_variant(), 0);
}

// One row of the parameterised test: a source descriptor, a destination descriptor, and the result
// expected from asking whether the source fits the destination.
struct conform_case {
    ole_vartype src_vt;
    std::uint32_t src_size;
    ole_vartype dest_vt;
    std::uint32_t dest_size;
    bool expected;
};

// Lets gtest print a failing parameter as readable types and sizes instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const conform_case& c) {
    return os << "src(" << c.src_vt << "," << c.src_size << ") -> dest(" << c.dest_vt << "," << c.dest_size << ")";
}

class t_ftd_conform : public ::testing::TestWithParam<conform_case> {};

TEST_P(t_ftd_conform, follows_the_one_directional_rules) {
    const conform_case& c = GetParam();
    // The rule runs one way only: I1 fits I2, but I4 does not fit I2, so swapping the two
    // arguments can change the result.
    EXPECT_EQ(ftd(c.src_vt, c.src_size).conform_to(ftd(c.dest_vt, c.dest_size)), c.expected);
}

// A pair that holds both ways needs two rows, as DECIMAL and CY do. For text, BSTR 30 into BSTR 30
// holds and BSTR 30 into BSTR 29 fails, so the destination must be at least as long as the source.
INSTANTIATE_TEST_SUITE_P(
    cases, t_ftd_conform,
    ::testing::Values(
        // DECIMAL and CURRENCY are one type; DECIMAL fits the floats but not an I4.
        conform_case{VT_DECIMAL, 0, VT_CY, 0, true}, conform_case{VT_CY, 0, VT_DECIMAL, 0, true},
        conform_case{VT_DECIMAL, 0, VT_R8, 0, true}, conform_case{VT_DECIMAL, 0, VT_R4, 0, true},
        conform_case{VT_DECIMAL, 0, VT_I4, 0, false},
        // Text needs room in the destination; 0 means unlimited.
        conform_case{VT_BSTR, 30, VT_BSTR, 0, true}, conform_case{VT_BSTR, 30, VT_BSTR, 31, true},
        conform_case{VT_BSTR, 30, VT_BLOB, 30, false}, conform_case{VT_BLOB, 10, VT_BSTR, 10, false},
        conform_case{VT_BSTR, 30, VT_BSTR, 30, true}, conform_case{VT_BSTR, 30, VT_BSTR, 29, false},
        conform_case{VT_BSTR, 30, VT_BLOB, 0, true}, conform_case{VT_BSTR, 30, VT_BLOB, 20, false},
        conform_case{VT_BSTR, 30, VT_BLOB_OBJECT, 31, true}, conform_case{VT_BSTR, 30, VT_UI1_ARRAY, 0, true},
        conform_case{VT_BLOB, 10, VT_BSTR, 0, true}, conform_case{VT_UI1_ARRAY, 10, VT_BSTR, 5, false},
        // Two different binary codes never conform to each other.
        conform_case{VT_BLOB, 10, VT_BLOB_OBJECT, 0, false}, conform_case{VT_BLOB_OBJECT, 0, VT_UI1_ARRAY, 0, false},
        // The logical type is a small integer.
        conform_case{VT_BOOL, 0, VT_I1, 0, true}, conform_case{VT_BOOL, 0, VT_I2, 0, true},
        conform_case{VT_BOOL, 0, VT_I8, 0, true}, conform_case{VT_BOOL, 0, VT_UI8, 0, true},
        conform_case{VT_BOOL, 0, VT_R4, 0, true}, conform_case{VT_BOOL, 0, VT_R8, 0, true},
        conform_case{VT_BOOL, 0, VT_I4, 0, false},
        // Widening integers, never narrowing.
        conform_case{VT_I1, 0, VT_I2, 0, true}, conform_case{VT_UI1, 0, VT_I2, 0, true},
        conform_case{VT_UI2, 0, VT_I4, 0, true}, conform_case{VT_I2, 0, VT_I4, 0, true},
        conform_case{VT_I4, 0, VT_I8, 0, true}, conform_case{VT_I8, 0, VT_I4, 0, false},
        conform_case{VT_UI4, 0, VT_I4, 0, false}, conform_case{VT_I4, 0, VT_I2, 0, false},
        conform_case{VT_UI8, 0, VT_UI8, 0, true}, conform_case{VT_UI8, 0, VT_R8, 0, true},
        conform_case{VT_UI8, 0, VT_R4, 0, true}, conform_case{VT_UI8, 0, VT_I8, 0, false},
        conform_case{VT_I4, 0, VT_UI8, 0, true},
        // R8 fits only R8; R4 and the exact decimals fit each other.
        conform_case{VT_R8, 0, VT_R4, 0, false}, conform_case{VT_R4, 0, VT_CY, 0, true},
        conform_case{VT_CY, 0, VT_R4, 0, true}, conform_case{VT_R4, 0, VT_DECIMAL, 0, true},
        conform_case{VT_R8, 0, VT_DECIMAL, 0, false},
        // A date and its 19-character text form, both ways, and no other text size.
        conform_case{VT_DATE, 0, VT_BSTR, 19, true}, conform_case{VT_DATE, 0, VT_BSTR, 20, false},
        conform_case{VT_DATE, 0, VT_BSTR, 0, false}, conform_case{VT_BSTR, 19, VT_DATE, 0, true},
        conform_case{VT_BSTR, 18, VT_DATE, 0, false}, conform_case{VT_DATE, 0, VT_I4, 0, false}));

// a and b differ in name, both flags and default, yet compare equal. c differs from a only in
// size, 11 against 10, and compares unequal.
TEST(t_ftd, equality_compares_type_and_text_size_only) {
    const t_ftd a(10, "a", VT_BSTR, true, false, ole_variant(1), 3);
    const t_ftd b(10, "b", VT_BSTR, false, true, ole_variant(), 0);
    const t_ftd c(11, "a", VT_BSTR, true, false, ole_variant(1), 3);
    EXPECT_TRUE(a == b);   // names, flags and defaults do not count
    EXPECT_FALSE(a == c);  // text sizes do
    EXPECT_TRUE(ftd(VT_I4, 4) == ftd(VT_I4, 9));  // sizes count for text only
    EXPECT_TRUE(ftd(VT_DECIMAL) == ftd(VT_CY));
    EXPECT_FALSE(ftd(VT_I4) == ftd(VT_I2));
}

// The flags word, 12 * 256 + 2 = 3074, must come back exactly as it was passed; the constructor's
// argument order is size, name, type, not-null, auto-increment, default, flags.
TEST(t_ftd, keeps_its_seven_values) {
    const t_ftd f(12, "Price", VT_DECIMAL, true, true, ole_variant(std::string("1.5")), 12 * 256 + 2);
    EXPECT_EQ(f.size, 12u);
    EXPECT_EQ(f.name, "Price");
    EXPECT_EQ(f.vartype, VT_DECIMAL);
    EXPECT_TRUE(f.b_not_null);
    EXPECT_TRUE(f.b_auto_increment);
    EXPECT_EQ(f.default_value.to_string(), "1.5");
    EXPECT_EQ(f.flags, 12 * 256 + 2);
}

TEST(type_predicates, integer_numeric_and_quoted_kinds) {
    // VT_BOOL counts as an integer type here, as the schema conformance rows above also treat it.
    for (ole_vartype vt : {VT_BOOL, VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UI8}) {
        EXPECT_TRUE(is_integer(vt)) << vt;
        EXPECT_TRUE(is_numeric(vt)) << vt;
    }
    for (ole_vartype vt : {VT_R4, VT_R8, VT_DECIMAL, VT_CY}) {
        EXPECT_FALSE(is_integer(vt)) << vt;
        EXPECT_TRUE(is_numeric(vt)) << vt;
    }
    for (ole_vartype vt : {VT_EMPTY, VT_BSTR, VT_DATE, VT_BLOB, VT_UI1_ARRAY}) {
        EXPECT_FALSE(is_numeric(vt)) << vt;
    }
    // Sweeps every code from 0 to 99 so that no type other than BSTR and DATE may count as quoted;
    // VT_UI1_ARRAY is then checked on its own as well.
    for (ole_vartype vt = 0; vt < 100; ++vt)
        EXPECT_EQ(is_quoted_type(vt), vt == VT_BSTR || vt == VT_DATE) << vt;
    EXPECT_FALSE(is_quoted_type(VT_UI1_ARRAY));
}

// Builds an owning schema; such a schema accepts only add_field, not add_borrowed_field. It is
// returned by value, so the copy or move constructors tested below are in use.
udb_schema make_schema(const std::vector<t_ftd>& columns) {
    udb_schema schema(true);
    for (const t_ftd& c : columns)
        schema.add_field(c);
    return schema;
}

TEST(udb_schema, conform_matches_by_position_and_count) {
    // Two empty schemas conform, because there is no count mismatch and no column to fail.
    EXPECT_TRUE(make_schema({}).conform_to(make_schema({})));
    const udb_schema three = make_schema({ftd(VT_I4), ftd(VT_I4), ftd(VT_I4)});
    const udb_schema four = make_schema({ftd(VT_I4), ftd(VT_I4), ftd(VT_I4), ftd(VT_I4)});
    EXPECT_FALSE(three.conform_to(four));
    EXPECT_FALSE(four.conform_to(three));
    // Names play no part; the order of the types does.
    const udb_schema src = make_schema({ftd(VT_I2, 0, "a"), ftd(VT_BSTR, 10, "b")});
    // Conforms position by position: I2 widens to I4, and BSTR 10 fits into BSTR 20.
    EXPECT_TRUE(src.conform_to(make_schema({ftd(VT_I4, 0, "x"), ftd(VT_BSTR, 20, "y")})));
    EXPECT_FALSE(src.conform_to(make_schema({ftd(VT_BSTR, 20, "b"), ftd(VT_I4, 0, "a")})));
}

TEST(udb_schema, conform_traces_the_first_failing_column_one_based) {
    const udb_schema src = make_schema({ftd(VT_I4), ftd(VT_I4), ftd(VT_BSTR, 30), ftd(VT_R8)});
    // Column 2 passes because I4 widens to I8. Column 3 fails because 30 characters exceed 29.
    // Column 4, R8 into I2, also fails.
    const udb_schema dest = make_schema({ftd(VT_I4), ftd(VT_I8), ftd(VT_BSTR, 29), ftd(VT_I2)});
    {
        // The inner block ends the first capture, so the second capture starts with a trace file
        // of its own.
        udb_test::trace_capture trace;
        EXPECT_FALSE(src.conform_to(dest));
        EXPECT_TRUE(trace.contains("Column #3 doesn't conform (src_vt=8, src_size=30, dest_vt=8, dest_size=29)"));
        // Only the first failing column is traced, reported one-based as #3 for index 2; checking
        // stops there, so column 4 never reaches the trace.
        EXPECT_FALSE(trace.contains("Column #4 doesn't conform (src_vt=5, src_size=0, dest_vt=2, dest_size=0)"));
    }
    udb_test::trace_capture trace;
    EXPECT_FALSE(src.conform_to(make_schema({ftd(VT_I4)})));
    // When the counts differ, src_size and dest_size are column counts, 4 and 1, and no column is
    // traced.
    EXPECT_TRUE(trace.contains("Tables are not conformed: src_size=4, dest_size=1"));
}

// Names must match whole: "Pric" and "Prices" are refused even though one is a prefix of "Price"
// and the other contains it.
TEST(udb_schema, lookups_ignore_letter_case) {
    const udb_schema schema = make_schema({t_ftd(8, "Price", VT_DECIMAL, false, false, ole_variant(), 8 * 256 + 2),
                                           t_ftd(20, "Name", VT_BSTR, false, false, ole_variant(), 0)});
    EXPECT_TRUE(schema.find_field("PRICE"));
    EXPECT_TRUE(schema.find_field("price"));
    EXPECT_FALSE(schema.find_field("Pric"));
    EXPECT_FALSE(schema.find_field("Prices"));
    // get_field returns the stored column itself, the same object that index 1 gives, not a copy.
    EXPECT_EQ(&schema.get_field("NAME"), &schema[1]);
    EXPECT_EQ(schema.get_field_size("name"), 20u);
    EXPECT_EQ(schema.get_field_type("pRiCe"), VT_DECIMAL);
}

TEST(udb_schema, asking_for_a_missing_column_is_an_internal_error) {
    const udb_schema schema = make_schema({ftd(VT_I4, 0, "id")});
    // The unary plus turns each captureless lambda into a plain function pointer, so all three
    // share one type and fit in one initializer list.
    for (auto ask : {+[](const udb_schema& s) { (void)s.get_field("qty"); },
                     +[](const udb_schema& s) { (void)s.get_field_size("qty"); },
                     +[](const udb_schema& s) { (void)s.get_field_type("qty"); }}) {
        try {
            ask(schema);
            // Reached only when the lookup returns normally, which counts as a test failure.
            ADD_FAILURE() << "no exception";
        } catch (const tk_mail_assertion& e) {
            EXPECT_EQ(e.level, 2);
        }
    }
}

// A copy keeps the ownership of its source: an owning schema copies each field, and a borrowing
// schema copies only the references to the same field objects.
TEST(udb_schema, copies_own_or_borrow_like_the_original) {
    udb_schema owner = make_schema({ftd(VT_I4, 0, "a"), ftd(VT_BSTR, 5, "b")});
    udb_schema owned_copy(owner);
    ASSERT_EQ(owned_copy.size(), 2u);
    EXPECT_NE(&owned_copy[0], &owner[0]);  // a deep copy survives its original
    EXPECT_EQ(owned_copy[1].name, "b");

    // A non-owning schema: the field it holds lives in owner, so owner must outlive both borrower
    // and borrowed_copy.
    udb_schema borrower(false);
    borrower.add_borrowed_field(owner[1]);
    udb_schema borrowed_copy(borrower);
    EXPECT_FALSE(borrowed_copy.owns_fields());
    EXPECT_EQ(&borrowed_copy[0], &owner[1]);

    // Each kind accepts only its own way of adding.
    EXPECT_THROW(borrower.add_field(ftd(VT_I4)), tk_mail_assertion);
    EXPECT_THROW(owner.add_borrowed_field(owner[0]), tk_mail_assertion);

    udb_schema moved(std::move(owned_copy));
    EXPECT_EQ(moved.size(), 2u);
    // The move empties the source schema, leaving it with zero columns.
    EXPECT_EQ(owned_copy.size(), 0u);
}

TEST(udb_record, built_from_a_schema_and_refilled_in_place) {
    const udb_schema schema = make_schema({ftd(VT_I4, 11, "Id"), ftd(VT_BSTR, 20, "Name")});
    // The record takes each field's name and size from the schema; its values start empty, so
    // their type is VT_EMPTY.
    udb_record record(schema);
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].name, "Id");
    EXPECT_EQ(record[1].size, 20u);
    EXPECT_EQ(record[0].get_vartype(), VT_EMPTY);
    EXPECT_FALSE(record.is_deleted());

    const udb_field* first = &record[0];
    for (int i = 0; i < 3; ++i) {
        // set_value replaces only the value and its type, so a pointer to a field stays valid
        // while row after row is loaded.
        record[0].set_value(ole_variant(i));
        record[1].set_value(ole_variant(std::string("row") + std::to_string(i)));
        EXPECT_EQ(&record[0], first);  // the same field object, refilled
        EXPECT_EQ(record[0].name, "Id");
        EXPECT_EQ(record[0].get_vartype(), VT_I4);
        EXPECT_EQ(record[0].to_string(), std::to_string(i));
        EXPECT_EQ(record[1].to_string(), "row" + std::to_string(i));
    }
    record.set_deleted(true);
    EXPECT_TRUE(record.is_deleted());
}

TEST(udb_record, find_field_ignores_letter_case) {
    udb_record record;
    // A field's type follows its value: the double 2.5 gives VT_R8, and a field built without a
    // value keeps the size it was given.
    record.add_field(std::make_unique<udb_field>("Price", 8, ole_variant(2.5)));
    record.add_field(std::make_unique<udb_field>("Memo", 0));
    EXPECT_TRUE(record.find_field("PRICE"));
    EXPECT_TRUE(record.find_field("memo"));
    EXPECT_FALSE(record.find_field("Prices"));
    EXPECT_EQ(record[0].get_vartype(), VT_R8);
    EXPECT_EQ(record[1].size, 0u);
}

// A field class of a driver: the record deletes it through its virtual destructor.
struct counting_field : udb_field {
    // Holds a reference to a counter outside the record, so deletions remain countable after the
    // record is gone.
    counting_field(int& deleted) : udb_field("x", 1), deleted_(deleted) {}
    ~counting_field() override { ++deleted_; }
    // Always reports VT_I2, whatever value the field holds, so a VT_I2 answer proves the call went
    // through the override.
    ole_vartype get_vartype() const override { return VT_I2; }
    int& deleted_;
};

TEST(udb_record, owns_derived_fields_and_dispatches_their_type_query) {
    int deleted = 0;
    {
        udb_record record;
        record.add_field(std::make_unique<counting_field>(deleted));
        record.add_field(std::make_unique<counting_field>(deleted));
        const udb_field& base = record[0];
        EXPECT_EQ(base.get_vartype(), VT_I2);
    }
    // Leaving the block destroyed the record, which deleted each of its two fields exactly once
    // through the virtual destructor.
    EXPECT_EQ(deleted, 2);
}

}  // namespace
