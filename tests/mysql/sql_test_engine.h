#pragma once
// The engine every MySQL-target test needs: the type mapping, quoting and validators read the
// server version from it. Made per test, with no connection.
#include <memory>

#include <gtest/gtest.h>

#include "mysql/sql_engine.h"

namespace sql_test {

// Server versions the tests switch between.
constexpr std::uint32_t no_version = 0;
constexpr std::uint32_t v3_23_1 = sql_make_version(3, 23, 1);
constexpr std::uint32_t v3_23_5 = sql_make_version(3, 23, 5);
constexpr std::uint32_t v3_23_6 = sql_make_version(3, 23, 6);
constexpr std::uint32_t v3_23_44 = sql_make_version(3, 23, 44);
constexpr std::uint32_t v4_0_20 = sql_make_version(4, 0, 20);
constexpr std::uint32_t v10_11_0 = sql_make_version(10, 11, 0);

class engine_test : public ::testing::Test {
protected:
    void use_version(std::uint32_t version) { engine_->set_server_version(version); }
    sql_engine& engine() { return *engine_; }

    std::unique_ptr<sql_engine> engine_ = std::make_unique<sql_engine>();
};

}  // namespace sql_test
