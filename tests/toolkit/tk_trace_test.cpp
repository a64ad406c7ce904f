// The trace's line format, its threshold and truncation, how the sink is switched on, and the
// one-instance guard.
#include "toolkit/tk_trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/test_folder.h"
#include "toolkit/tk_singleton.h"

namespace {

// Reads the raw bytes, so the "\r\n" line ends are compared exactly as written.
std::string file_text(const std::string& path) {
    const auto bytes = tbm_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Builds the same "HH:MM:SS " prefix, trailing space included, that a time-stamped sink writes.
// The 16-byte buffer holds those 9 characters plus the terminator. localtime_r is the reentrant
// POSIX call, so it is fine to use while trace threads run.
std::string stamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The sink's arguments are file, threshold, line_break and time_stamp, as the other tests use
// them. Here the sink is destroyed before the second call, which must then be a no-op.
TEST(tk_trace, without_a_sink_nothing_is_written) {
    tbm_test::temp_folder dir;
    const std::string log = dir.file("trace.log");
    {
        tk_tracer sink(log, 1, true, false);
        tk_trace(3, "Error:\n%s", "first");
    }
    ASSERT_EQ(tk_tracer::raw_instance(), nullptr);
    EXPECT_FALSE(tk_trace_active(3));
    tk_trace(3, "Error:\n%s", "second");  // the sink is gone: must not reach the old file
    EXPECT_EQ(file_text(log), "Error:\nfirst\r\n");
}

// A sink made with enabled=false neither writes nor empties the file, so the earlier content
// survives and truncated() stays false.
TEST(tk_trace, a_disabled_sink_leaves_the_file_untouched) {
    tbm_test::temp_folder dir;
    const std::string log = dir.file("trace.log");
    tbm_test::write_file(log, std::string_view("earlier run\r\n"));
    tk_tracer sink(log, 1, true, false, /*enabled=*/false);
    tk_trace(3, "Error:\n%s", "text");
    EXPECT_EQ(file_text(log), "earlier run\r\n");
    EXPECT_FALSE(sink.truncated());
}

// A level equal to the threshold is kept. Level 1 and the negative level fall below 2 and are
// dropped.
TEST(tk_trace, threshold_drops_lower_levels) {
    tbm_test::temp_folder dir;
    const std::string log = dir.file("trace.log");
    tk_tracer sink(log, 2, true, false);
    tk_trace(1, "level %d", 1);
    tk_trace(2, "level %d", 2);
    tk_trace(3, "level %d", 3);
    tk_trace(-5, "negative levels are below every positive threshold");
    EXPECT_EQ(file_text(log), "level 2\r\nlevel 3\r\n");
    EXPECT_FALSE(tk_trace_active(1));
    EXPECT_TRUE(tk_trace_active(2));
    EXPECT_TRUE(tk_trace_active(3));
}

TEST(tk_trace, lines_of_two_threads_never_interleave) {
    tbm_test::temp_folder dir;
    const std::string log = dir.file("trace.log");
    // Time stamps are on, so each line must also begin with the stamp that the regex below
    // requires.
    tk_tracer sink(log, 1, true, true);
    // Each line is roughly 320 characters, so 600 long lines give the two threads many chances to
    // interleave if writes were split.
    const std::string long_text(300, 'y');
    auto writer = [&](char id) {
        for (int i = 0; i < 300; ++i) tk_trace(2, "%c %04d %s", id, i, long_text.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const std::string text = file_text(log);
    const std::regex line("\\d\\d:\\d\\d:\\d\\d [ab] \\d{4} y{300}\r\n");
    std::size_t lines = 0;
    // lines is counted once per complete line. An unterminated tail fails the npos assertion, and
    // the first malformed line stops the test.
    for (std::size_t pos = 0; pos < text.size(); ++lines) {
        const auto end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "unterminated line at " << pos;
        ASSERT_TRUE(std::regex_match(text.substr(pos, end + 2 - pos), line)) << text.substr(pos, end + 2 - pos);
        pos = end + 2;
    }
    EXPECT_EQ(lines, 600u);
}

// Rows show that line_break=false appends nothing, and that a trailing "\n" in the format is
// written and then still followed by "\r\n".
TEST(tk_trace, line_format_follows_the_flags) {
    struct row {
        bool line_break;
        const char* format;
        const char* expected;
    };
    const row rows[] = {
        {true, "Found file: %s", "Found file: A.DBF\r\n"},
        {false, "Found file: %s", "Found file: A.DBF"},
        // A format ending in "\n" keeps it, and the line break still follows.
        {true, "Found file: %s\n", "Found file: A.DBF\n\r\n"},
    };
    // Each row builds its sink inside the loop body, so the previous row's sink is already
    // destroyed before the next one is made.
    for (const auto& r : rows) {
        tbm_test::temp_folder dir;
        const std::string log = dir.file("trace.log");
        tk_tracer sink(log, 1, r.line_break, false);
        tk_trace(2, r.format, "A.DBF");
        EXPECT_EQ(file_text(log), r.expected) << r.format << " line_break=" << r.line_break;
    }
}

TEST(tk_trace, time_stamp_prefixes_the_local_time) {
    tbm_test::temp_folder dir;
    const std::string log = dir.file("trace.log");
    tk_tracer sink(log, 1, true, true);
    // Retry until the clock did not tick during the call, so the expected stamp is exact.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Removing the file before each attempt makes the expected text a single line. The test
        // thereby expects the write to recreate the file.
        std::remove(log.c_str());
        const std::string before = stamp_now();
        tk_trace(2, "Found file: %s", "A.DBF");
        // If the second changed during the call, the stamp actually written is unknown, so this
        // attempt is discarded. Five attempts make failure from clock ticks alone very unlikely.
        if (stamp_now() != before) continue;
        EXPECT_EQ(file_text(log), before + "Found file: A.DBF\r\n");
        return;
    }
    FAIL() << "the clock kept ticking during every attempt";
}

// Truncation is deferred until the first trace call and happens even when that call's level is
// below the threshold. Later calls then append.
TEST(tk_trace, first_call_empties_the_file_even_below_the_threshold) {
    tbm_test::temp_folder dir;
    const std::string log = dir.file("trace.log");
    tbm_test::write_file(log, std::string_view("earlier run\r\n"));
    tk_tracer sink(log, 3, true, false);
    EXPECT_EQ(file_text(log), "earlier run\r\n") << "construction alone must not empty the file";
    tk_trace(1, "below the threshold");
    EXPECT_TRUE(sink.truncated());
    EXPECT_EQ(file_text(log), "");
    tk_trace(3, "first");
    tk_trace(3, "second");
    EXPECT_EQ(file_text(log), "first\r\nsecond\r\n");
}

// 5000 characters checks that a long formatted line arrives whole, not cut off.
TEST(tk_trace, long_lines_are_written_whole) {
    tbm_test::temp_folder dir;
    const std::string log = dir.file("trace.log");
    tk_tracer sink(log, 1, true, false);
    const std::string big(5000, 'x');
    tk_trace(1, "<%s>", big.c_str());
    EXPECT_EQ(file_text(log), "<" + big + ">\r\n");
}

// Passing the folder's own path as the file makes every write fail. errno is set just before the
// call, so the equality shows the trace call left errno as it found it.
TEST(tk_trace, failures_are_silent_and_errno_survives) {
    tbm_test::temp_folder dir;
    // The sink's file is a folder: every line is lost, nothing is thrown.
    tk_tracer sink(dir.path().string(), 1, true, false);
    errno = ENOSPC;
    EXPECT_NO_THROW(tk_trace(3, "lost %d", 1));
    EXPECT_EQ(errno, ENOSPC);
}

// Rows show the setting is a file name optionally followed by ":level". Only the last colon
// counts, and only when a whole, possibly negative, number or nothing follows it; "t.log:" drops
// the colon and keeps the default threshold 1. An empty setting or an empty file name gives no
// sink.
TEST(tk_tracer, setting_names_the_file_and_the_level) {
    tbm_test::temp_folder dir;
    const std::string base = dir.path().string();
    struct row {
        std::string setting;
        std::string file;  // "" when no sink is made
        int threshold;
    };
    const row rows[] = {
        {base + "/t.log", base + "/t.log", 1},
        {base + "/t.log:3", base + "/t.log", 3},
        {base + "/t.log:-1", base + "/t.log", -1},
        {base + "/t.log:", base + "/t.log", 1},
        // A colon not followed by a whole number is part of the file name.
        {base + "/a:b.log", base + "/a:b.log", 1},
        {base + "/a:b:2", base + "/a:b", 2},
        {base + "/t.log:2x", base + "/t.log:2x", 1},
        {"", "", 0},
        {":2", "", 0},
    };
    // Each sink goes out of scope at the end of its iteration, so only one exists at a time.
    for (const auto& r : rows) {
        auto sink = tk_tracer::from_setting(r.setting.c_str());
        if (r.file.empty()) {
            EXPECT_EQ(sink, nullptr) << r.setting;
            continue;
        }
        ASSERT_NE(sink, nullptr) << r.setting;
        EXPECT_EQ(sink->file_name(), r.file) << r.setting;
        EXPECT_EQ(sink->threshold(), r.threshold) << r.setting;
        // Sinks made from a setting always have line breaks, time stamps and enabled turned on.
        EXPECT_TRUE(sink->line_break());
        EXPECT_TRUE(sink->time_stamp());
        EXPECT_TRUE(sink->enabled());
    }
    EXPECT_EQ(tk_tracer::from_setting(nullptr), nullptr);
}

// The working directory and the variable are restored right after from_environment and before any
// ASSERT. That way a failed check cannot leave the process in the temporary folder or with the
// variable set.
TEST(tk_tracer, environment_switches_the_trace_on_with_an_absolute_file) {
    tbm_test::temp_folder dir;
    const std::string saved_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    ::setenv(tk_tracer::environment_variable, "relative.log:2", 1);
    auto sink = tk_tracer::from_environment();
    ::unsetenv(tk_tracer::environment_variable);
    std::filesystem::current_path(saved_cwd);
    ASSERT_NE(sink, nullptr);
    // A relative name is fixed at start, so later changes of directory do not move the trace.
    EXPECT_EQ(sink->file_name(), std::filesystem::canonical(dir.path()).string() + "/relative.log");
    tk_trace(2, "here");
    // substr(9) skips the "HH:MM:SS " stamp so only the message is compared.
    EXPECT_EQ(file_text(sink->file_name()).substr(9), "here\r\n");
    // The variable was unset above, so a second call finds nothing.
    EXPECT_EQ(tk_tracer::from_environment(), nullptr) << "unset variable: no sink";
}

// ---- the one-instance guard ----

class guarded : public tk_singleton<guarded> {
public:
    // Records whether instance() already returned this object inside the derived constructor. That
    // is true only if the base registers itself before the derived constructor body runs.
    guarded() : seen_self_in_ctor(&instance() == this) {}
    bool seen_self_in_ctor;
};

// Runs the action and returns the tk_mail_assertion message, or an empty string if nothing was
// thrown. The parameter is a plain function pointer, so only capture-free lambdas fit.
std::string message_of(void (*action)()) {
    try {
        action();
    } catch (const tk_mail_assertion& e) {
        return e.message;
    }
    return {};
}

TEST(tk_singleton, registers_from_construction_to_destruction) {
    EXPECT_EQ(guarded::raw_instance(), nullptr);
    {
        guarded one;
        EXPECT_TRUE(one.seen_self_in_ctor) << "the derived constructor must already reach itself";
        EXPECT_EQ(&guarded::instance(), &one);
        EXPECT_EQ(guarded::instance_ptr(), &one);
        EXPECT_EQ(guarded::raw_instance(), &one);
    }
    EXPECT_EQ(guarded::raw_instance(), nullptr);
    guarded again;  // a new instance after the first is gone is fine
    EXPECT_EQ(guarded::raw_instance(), &again);
}

// Asking for a missing instance by reference, by pointer, and constructing a second instance must
// each fail at a check of its own. The messages are therefore compared pairwise as well as by
// their common prefix and location.
TEST(tk_singleton, misuse_is_an_internal_error_at_distinct_checks) {
    const std::string missing_ref = message_of([] { guarded::instance(); });
    const std::string missing_ptr = message_of([] { guarded::instance_ptr(); });
    guarded one;
    // The second instance is built and refused inside the lambda, while one stays registered.
    const std::string second = message_of([] { guarded two; });
    EXPECT_EQ(guarded::raw_instance(), &one) << "a refused second instance must not replace the first";

    for (const auto& m : {missing_ref, missing_ptr, second}) {
        EXPECT_EQ(m.rfind("Internal error: \ncode=", 0), 0u) << m;
        // The location names the guard's own header: "tk_singleton.h\" in hexadecimal.
        EXPECT_NE(m.find(tk_mail_assertion::encode_location("tk_singleton.h\\")), std::string::npos) << m;
    }
    EXPECT_NE(missing_ref, missing_ptr);
    EXPECT_NE(missing_ref, second);
    EXPECT_NE(missing_ptr, second);
}

}  // namespace
