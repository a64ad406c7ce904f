#include "dump/dmp_stream.h"

#include <sys/resource.h>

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
    // Around the buffer's edges: filling it exactly, crossing it, and pieces of half its size
    // or more, which bypass it after what it holds.
    const std::vector<std::size_t> sizes = {0,         1, b / 2 - 1, b / 2 - 1, 1,         3, b, 1, 3 * b + 5,
                                            7,         b / 2, b / 2 - 1, b / 2 + 1, 2 * b};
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
    // A full device: buffered bytes fail when they are handed over at close. A device cannot
    // be cut back, so the message says nothing about where the file ends.
    const std::string full = "Cannot write into file /dev/full: No space left on device.";
    {
        dmp_stream stream("/dev/full");
        stream.write("DROP TABLE IF EXISTS t;\n");
        expect_tk_error([&] { stream.close(); }, full, tk_level_fatal);
    }
    // More than a buffer fails in the write itself, and so does every later write.
    {
        dmp_stream stream("/dev/full");
        const std::string big(dmp_stream::buffer_size + 1, 'v');
        expect_tk_error([&] { stream.write(big); }, full, tk_level_fatal);
        expect_tk_error([&] { stream.write("x"); }, full, tk_level_fatal);
        expect_tk_error([&] { stream.flush(); }, full, tk_level_fatal);
    }  // destruction after a failure neither raises nor hangs
    // Writing after close is refused rather than lost.
    tbm_test::temp_folder folder;
    const std::string closed = folder.file("closed.sql");
    dmp_stream stream(closed);
    stream.close();
    expect_tk_error([&] { stream.write("x"); }, "Cannot write into file " + closed + ": Bad file descriptor.",
                    tk_level_fatal);
}

// Lowers the process's file size limit for as long as it lives.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~file_size_limit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

// A file that stops taking bytes part way (a file size limit here; a full disk behaves the
// same) keeps every piece it took whole and nothing of the piece it was cut in, wherever that
// falls: among buffered pieces, in a piece that bypasses the buffer, past a buffer already
// written out, or on a piece's very end.
TEST(dmp_stream, a_file_cut_short_keeps_its_whole_pieces_only) {
    const std::size_t b = dmp_stream::buffer_size;
    // `count` statements of exactly `size` bytes each, numbered so that a shift shows.
    const auto statements = [](std::size_t count, std::size_t size) {
        std::vector<std::string> pieces;
        for (std::size_t i = 0; i < count; ++i) {
            std::string piece = "INSERT INTO t VALUES(" + std::to_string(i) + ");";
            piece.resize(size - 1, ' ');
            pieces.push_back(piece + "\n");
        }
        return pieces;
    };
    struct cut_case {
        const char* name;
        std::vector<std::string> pieces;
        rlim_t limit;
    };
    std::vector<cut_case> cases = {
        {"inside the tenth of twenty buffered pieces", statements(20, 100), 950},
        {"on the end of the tenth piece", statements(20, 100), 1000},
        {"inside the first piece", statements(3, 100), 50},
        {"past one buffer written out whole", statements(b / 100 + 50, 100), b + 1234},
    };
    {
        std::vector<std::string> big = statements(3, 100);
        big.push_back("INSERT INTO t VALUES('" + std::string(b, 'm') + "');\n");
        big.push_back("UNLOCK TABLES;\n");
        cases.push_back({"inside a piece that bypasses the buffer", big, 300 + b / 4});
    }
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        tbm_test::temp_folder folder;
        const std::string file = folder.file("out.sql");
        std::string expected;
        for (const std::string& piece : c.pieces) {
            if (expected.size() + piece.size() > c.limit) break;
            expected += piece;
        }
        std::string message;
        {
            dmp_stream stream(file);
            const file_size_limit limit(c.limit);
            ASSERT_TRUE(limit.ok());
            try {
                for (const std::string& piece : c.pieces) stream.write(piece);
                stream.close();
                ADD_FAILURE() << "the limit was never reached";
            } catch (const tk_exception& e) {
                message = e.message;
                EXPECT_EQ(e.level, tk_level_fatal);
            }
            // The stream stays failed: nothing more reaches the file, not even at destruction.
            expect_tk_error([&] { stream.write("UNLOCK TABLES;\n"); }, message, tk_level_fatal);
        }
        EXPECT_EQ(message, "Cannot write into file " + file +
                               ": File too large.\nThe file ends after the last whole statement written.");
        const std::vector<std::uint8_t> bytes = tbm_test::read_file(file);
        const std::string got(bytes.begin(), bytes.end());
        // Megabytes of text: the lengths and the file's last bytes tell enough on a failure.
        EXPECT_EQ(got.size(), expected.size()) << "ends with: " << got.substr(got.size() - std::min<std::size_t>(got.size(), 60));
        EXPECT_TRUE(got == expected);
    }
}

TEST(dmp_stream, a_file_that_cannot_be_created_fails_at_once) {
    tbm_test::temp_folder folder;
    expect_tk_error([&] { dmp_stream stream(folder.file("no/such/folder/out.sql")); }, tk_msg_open_error,
                    tk_level_fatal);
    expect_tk_error([&] { dmp_stream stream(folder.path().string()); }, tk_msg_open_error, tk_level_fatal);
}

}  // namespace
