// The logical-field rule: which columns and values it takes over and what it writes for them,
// alone and through the registry a conversion sets up.
#include "engine/tablomat_bool_rule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "udb/udb_custom_conversion.h"
#include "udb/udb_schema.h"
#include "values/ole_variant.h"

namespace {

t_ftd column(ole_vartype vartype) { return t_ftd(1, "flag", vartype, false, false, ole_variant(), 0); }

TEST(tablomat_bool_rule, columns_logical_only_become_the_enumeration) {
    tablomat_bool_rule rule;
    const std::vector<ole_vartype> others = {VT_I1, VT_I2, VT_I4, VT_BSTR, VT_DATE, VT_DECIMAL, VT_R8, VT_EMPTY};
    EXPECT_TRUE(rule.is_acceptable1(column(VT_BOOL)));
    EXPECT_EQ(rule.handle1(column(VT_BOOL)), "ENUM('T','F')");
    for (const ole_vartype vartype : others) {
        EXPECT_FALSE(rule.is_acceptable1(column(vartype))) << vartype;
        EXPECT_EQ(rule.handle1(column(vartype)), "") << vartype;
    }
}

TEST(tablomat_bool_rule, values_true_and_false_become_quoted_letters) {
    tablomat_bool_rule rule;
    struct case_row {
        ole_variant value;
        bool b_accepted;
        std::string literal;
    };
    const std::vector<case_row> cases = {
        {ole_variant(true), true, "'T'"},
        {ole_variant(false), true, "'F'"},
        {ole_variant(std::int32_t(1)), false, ""},   // an integer 1 is not a logical value
        {ole_variant(std::string("T")), false, ""},  // nor is the text T
        {ole_variant(), false, ""},                  // an absent logical value stays NULL
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rule.is_acceptable2(cases[i].value), cases[i].b_accepted) << i;
        EXPECT_EQ(rule.handle2(cases[i].value), cases[i].literal) << i;
    }
}

TEST(tablomat_bool_rule, through_the_registry_only_while_registered) {
    EXPECT_FALSE(udb_custom_conversion::is_acceptable1(column(VT_BOOL)));
    {
        udb_custom_conversion registry;
        registry.add_rule(std::make_unique<tablomat_bool_rule>());
        EXPECT_TRUE(udb_custom_conversion::is_acceptable1(column(VT_BOOL)));
        EXPECT_FALSE(udb_custom_conversion::is_acceptable1(column(VT_I4)));
        EXPECT_EQ(udb_custom_conversion::handle1(column(VT_BOOL)), "ENUM('T','F')");
        EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(true)), "'T'");
    }
    EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(true)), "");
}

}  // namespace
