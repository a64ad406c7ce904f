#include "dump/dmp_stream.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_folder.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_file.h"

namespace {

// Expects `action` to raise tk_exception with this message and level.
template <class F>
void expect_tk_error(F action, const std::string& message, std::int32_t level) {
    try {
        action();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.message, message);
        EXPECT_EQ(e.level, level);
    }
}

TEST(dmp_stream, pieces_of_every_size_reach_the_file_unchanged_and_in_order) {
    tbm_test::temp_folder folder;
    const std::string file = folder.file("out.sql");
    tbm_test::write_file(file, std::string(5000, 'x'));  // an existing file is truncated

    const std::size_t b = dmp_stream::buffer_size;
    const std::size_t f = dmp_stream::first_buffer_size;
    // First the small buffer growing while it holds bytes (each growth must keep them); then
    // around the full buffer's edges: filling it exactly, crossing it, and pieces of half its
    // size or more, which bypass it after what it holds.
    const std::vector<std::size_t> sizes = {0,     1, f - 2,     2,         f + 1,     3 * f, 0, b / 2 - 1, b / 2 - 1, 1,
                                            3,     b, 1,         3 * b + 5, 7,         b / 2, b / 2 - 1, b / 2 + 1, 2 * b};
    std::string expected;
    {
        dmp_stream stream(file);
        unsigned char next = 0;
        for (std::size_t size : sizes) {
            std::string piece;
            // Every byte value, zero bytes, line breaks and Ctrl-Z included.
            for (std::size_t i = 0; i < size; ++i) piece += static_cast<char>(next++);
            next = static_cast<unsigned char>(next + 101);
            stream.write(piece);
            expected += piece;
        }
        stream.close();
        EXPECT_FALSE(stream.is_open());
        stream.close();  // a second close does nothing
    }
    const std::vector<std::uint8_t> bytes = tbm_test::read_file(file);
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin(),
                           [](std::uint8_t a, char c) { return a == static_cast<unsigned char>(c); }));
}

TEST(dmp_stream, destruction_writes_out_what_is_buffered) {
    tbm_test::temp_folder folder;
    const std::string file = folder.file("out.sql");
    {
        dmp_stream stream(file);
        stream.write("INSERT INTO t VALUES(1);\n");
    }
    const std::vector<std::uint8_t> bytes = tbm_test::read_file(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "INSERT INTO t VALUES(1);\n");
}

TEST(dmp_stream, write_failures_are_reported_never_swallowed) {
    // A full device: buffered bytes fail when they are handed over at close.
    {
        dmp_stream stream("/dev/full");
        stream.write("DROP TABLE IF EXISTS t;\n");
        expect_tk_error([&] { stream.close(); }, tk_msg_write_error, tk_level_fatal);
    }
    // More than a buffer fails in the write itself, and so does every later write.
    {
        dmp_stream stream("/dev/full");
        const std::string big(dmp_stream::buffer_size + 1, 'v');
        expect_tk_error([&] { stream.write(big); }, tk_msg_write_error, tk_level_fatal);
        expect_tk_error([&] { stream.write(big); }, tk_msg_write_error, tk_level_fatal);
    }  // destruction after a failure neither raises nor hangs
    // Writing after close is refused rather than lost.
    tbm_test::temp_folder folder;
    dmp_stream stream(folder.file("closed.sql"));
    stream.close();
    expect_tk_error([&] { stream.write("x"); }, tk_msg_write_error, tk_level_fatal);
}

TEST(dmp_stream, a_file_that_cannot_be_created_fails_at_once) {
    tbm_test::temp_folder folder;
    expect_tk_error([&] { dmp_stream stream(folder.file("no/such/folder/out.sql")); }, tk_msg_open_error,
                    tk_level_fatal);
    expect_tk_error([&] { dmp_stream stream(folder.path().string()); }, tk_msg_open_error, tk_level_fatal);
}

}  // namespace
