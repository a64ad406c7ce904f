// The error handler: the message it builds, how it reacts by level on the console and in the
// wizard (through a recording reporter), the end list, and the conversion's start and end lines.
#include "engine/error_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "engine_doubles.h"
#include "toolkit/tk_error_converter.h"
#include "toolkit/tk_exception.h"

namespace {

using engine_test::process_ended;
using engine_test::recording_reporter;
using strings = std::vector<std::string>;

// Builds a tk_exception of the given text and level, then sets error_number afterwards, because
// the constructor used here takes only the text and the level; a number of 0 leaves no number for
// the handler to look up.
tk_exception error_of(const std::string& text, std::int32_t level, std::int32_t number = 0) {
    tk_exception error(text, level);
    error.error_number = number;
    return error;
}

// Each row goes through a console reporter at the continuable level, so the built message comes
// back as exactly one "ask:" event. A non-empty context is joined to the text with ": ", a listed
// number swaps in the table's friendly text, and an unlisted number keeps the exception's own
// text. In the last row "one\r\ntwo\nthree" becomes "one\r two three": each line feed becomes a
// blank and the carriage return is left in place.
TEST(error_handler, message_is_context_then_friendly_text_or_own_text) {
    struct case_row {
        const char* what;
        std::string context;
        std::int32_t number;
        std::string text;
        std::string expected;
    };
    const std::vector<case_row> cases = {
        {"no context, no number", "", 0, "File not found", "File not found"},
        {"record context and a listed MySQL number", "orders, record #7", tk_mysql_error_base + 1062,
         "Duplicate entry '1' for key 'PRIMARY'",
         "orders, record #7: Duplicate field values being used for an unique index were found. "
         "See 'Troubleshooting' article of the product documentation for solution."},
        {"a number the table does not list", "orders", tk_mysql_error_base + 1146, "Table 'x' doesn't exist",
         "orders: Table 'x' doesn't exist"},
        {"line feeds become blanks, carriage returns stay", "t", 0, "one\r\ntwo\nthree", "t: one\r two three"},
    };
    for (const auto& row : cases) {
        // A fresh reporter and handler for each row, so the events hold only that row's message
        // and the handler's context starts empty.
        recording_reporter reporter(true);
        error_handler handler(reporter);
        handler.set_context(row.context);
        handler.handle(error_of(row.text, tk_level_continuable, row.number), false);
        EXPECT_EQ(reporter.events, strings{"ask: " + row.expected}) << row.what;
    }
}

TEST(error_handler, record_context_names_table_and_record) {
    recording_reporter reporter(true);
    error_handler handler(reporter);
    // Given a record number, the context becomes "<table>, record #<n>", here "orders, record #7".
    handler.set_context("orders", 7);
    EXPECT_EQ(handler.context(), "orders, record #7");
    // handle leaves the context alone: it stays until the next set.
    handler.handle(error_of("bad value", tk_level_continuable), false);
    EXPECT_EQ(handler.context(), "orders, record #7");
}

TEST(error_handler, console_reactions_by_level) {
    {
        recording_reporter reporter(true);
        error_handler handler(reporter);
        // On the console a continuable error asks whether to go on, whether or not the call is the
        // outermost one.
        handler.handle(error_of("recoverable", tk_level_continuable), false);
        handler.handle(error_of("again", tk_level_continuable), true);
        EXPECT_EQ(reporter.events, (strings{"ask: recoverable", "ask: again"}));
    }
    // A fatal error takes the same path at both nesting levels: it shows the error with its
    // context, then ends the process with -1, which the reporter double turns into a thrown
    // process_ended.
    for (const bool b_outermost : {false, true}) {
        recording_reporter reporter(true);
        error_handler handler(reporter);
        handler.set_context("orders");
        try {
            handler.handle(error_of("Invalid port number", tk_level_fatal), b_outermost);
            // Reached only if handle returns instead of ending the process.
            ADD_FAILURE() << "a level-1 error must end the console run";
        } catch (const process_ended& end) {
            EXPECT_EQ(end.status, -1);
        }
        EXPECT_EQ(reporter.events, (strings{"error: orders: Invalid port number", "end: -1"}));
    }
    {
        recording_reporter reporter(true);
        error_handler handler(reporter);
        handler.set_context("orders");
        // An assertion is an internal error: it ends the console run just as a fatal error does.
        EXPECT_THROW(handler.handle(tk_mail_assertion("sql_dump", 94), false), process_ended);
        // The internal error shows the exception's own text, without the context.
        ASSERT_EQ(reporter.events.size(), 2u);
        EXPECT_EQ(reporter.events[0], "internal: " + std::string(tk_mail_assertion("sql_dump", 94).what()));
        EXPECT_EQ(reporter.events[1], "end: -1");
        // Nothing goes to the end list in this case.
        EXPECT_TRUE(reporter.kept.empty());
    }
}

TEST(error_handler, wizard_level1_shows_the_box_and_stops_unless_outermost) {
    // A false console flag makes ends_run_on_error return false, which is the wizard side of the
    // handler.
    recording_reporter reporter(false);
    error_handler handler(reporter);
    // Inside the conversion a fatal error shows its box, goes to the end list, and then stops the
    // conversion with tk_final_exception. At the outermost level it only shows and keeps the
    // error.
    EXPECT_THROW(handler.handle(error_of("cannot create", tk_level_fatal), false), tk_final_exception);
    EXPECT_NO_THROW(handler.handle(error_of("cannot open", tk_level_fatal), true));
    EXPECT_EQ(reporter.events, (strings{"error: cannot create", "error: cannot open"}));
    EXPECT_EQ(reporter.kept, (strings{"cannot create", "cannot open"}));
}

TEST(error_handler, wizard_level0_abort_stops_only_inside_the_conversion) {
    recording_reporter reporter(false);
    error_handler handler(reporter);
    // The answer this test treats as an abort, returned for every question the reporter is asked.
    reporter.answer = {true, true};
    EXPECT_THROW(handler.handle(error_of("record failed", tk_level_continuable), false), tk_final_exception);
    EXPECT_FALSE(handler.ignore_level0()) << "an abort does not keep the box's state";
    EXPECT_NO_THROW(handler.handle(error_of("outermost", tk_level_continuable), true));
    EXPECT_TRUE(handler.ignore_level0()) << "at the outermost level the answer is taken as continue";
}

TEST(error_handler, wizard_do_not_show_again_silences_level0_but_not_the_list_or_level1) {
    recording_reporter reporter(false);
    error_handler handler(reporter);
    // The answer this test treats as "do not show again", returned for every question.
    reporter.answer = {false, true};
    handler.handle(error_of("first", tk_level_continuable), false);
    EXPECT_TRUE(handler.ignore_level0());
    // Handles "error 2" to "error 25", 24 more errors and 25 in all.
    for (int i = 2; i <= 25; ++i) handler.handle(error_of("error " + std::to_string(i), tk_level_continuable), false);
    EXPECT_EQ(reporter.events, strings{"ask: first"}) << "later level-0 errors show nothing";
    // The end list keeps "first" plus "error 2" to "error 20", 20 entries; errors 21 to 25 are
    // dropped even though each one was handled.
    ASSERT_EQ(reporter.kept.size(), error_handler::max_kept_errors);
    EXPECT_EQ(reporter.kept.back(), "error 20") << "the 21st and later are not listed";
    // A level-1 error with the flag set shows no box, yet still stops the conversion.
    EXPECT_THROW(handler.handle(error_of("fatal", tk_level_fatal), false), tk_final_exception);
    EXPECT_EQ(reporter.events, strings{"ask: first"});
}

TEST(error_handler, unexpected_exceptions_are_shown_and_traced) {
    // Created before the handler so that the trace line written by report_unexpected lands in the
    // captured file.
    engine_test::trace_capture trace;
    recording_reporter reporter(true);
    error_handler handler(reporter);
    handler.report_unexpected(std::runtime_error("bad_alloc somewhere"));
    EXPECT_EQ(reporter.events, strings{"unexpected: bad_alloc somewhere"});
    EXPECT_TRUE(trace.contains("ERROR:\nbad_alloc somewhere\r\n"));
}

TEST(error_handler, is_a_single_instance) {
    recording_reporter reporter(true);
    error_handler handler(reporter);
    // A second handler may not be built while one lives; its constructor throws, and instance()
    // still points at the first handler.
    EXPECT_THROW(error_handler second(reporter), tk_mail_assertion);
    EXPECT_EQ(&error_handler::instance(), &handler);
}

// Today's date as the trace writes it: day first.
std::string today() {
    // tm_mon counts from 0 and tm_year counts from 1900, hence the +1 and +1900, which give the
    // day/month/year form the trace uses.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

TEST(init_conversion, traces_start_and_end_and_marks_finished_however_it_ends) {
    // The day is read both before and after the run, so a run that crosses midnight still matches
    // one of the two days.
    const std::string day_before = today();
    engine_test::trace_capture trace;
    std::atomic<bool> b_finished{false};
    try {
        // Scoped inside the try block, so the destructor runs during unwinding, before the catch,
        // and must mark the conversion finished even though it ends by an exception.
        init_conversion conversion(b_finished);
        EXPECT_FALSE(b_finished);
        throw tk_final_exception();
    } catch (const tk_final_exception&) {
    }
    EXPECT_TRUE(b_finished);
    const std::string text = trace.text();
    // Other lines (the exception's own trace) may come between the two pairs.
    const std::regex lines(
        "init_conversion::ctor\r\n"
        "Conversion started on [0-3][0-9]/[01][0-9]/[0-9]{4} at [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n\r\n"
        "(.*\r\n)*"
        "init_conversion::dtor\r\n"
        "Conversion ended on [0-3][0-9]/[01][0-9]/[0-9]{4} at [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n\r\n");
    // Each started and ended line carries its own line feed before the trace's "\r\n". The
    // "(.*\r\n)*" part lets other trace lines come between the two pairs.
    EXPECT_TRUE(std::regex_search(text, lines)) << text;
    const std::string day_after = today();
    EXPECT_TRUE(text.find("started on " + day_before) != std::string::npos ||
                text.find("started on " + day_after) != std::string::npos)
        << "day, month, year in that order: " << text;
}

}  // namespace
