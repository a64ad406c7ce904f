// What the user meets while a conversion runs: recoverable errors asked about (and silenced),
// the finish page's list, Cancel in the middle of a long conversion; the dialogs themselves;
// the start-up check and where the password goes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QThread>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/dbf_builder.h"
#include "toolkit/tk_exception.h"
#include "support/test_folder.h"
#include "wizard/wizard_dialogs.h"
#include "wizard/wizard_finish_page.h"
#include "wizard/wizard_password.h"
#include "wizard/wizard_program.h"
#include "wizard/wizard_progress_page.h"
#include "wizard/wizard_tables_page.h"
#include "wizard_driver.h"

using namespace wizard_test;
using strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// The last line of the finish page after a run that did not go through.
const std::string retry_hint = "Click 'Back' to change the settings and convert again,\nor 'Finish' to exit the wizard.";

// A table whose every record holds text that is not valid in its code page: one recoverable
// error per record.
void write_bad_text_table(const fs::path& folder, int records) {
    // Builds a table with one character field four wide, where every record holds the same value.
    // Each of the `records` rows therefore brings exactly one recoverable error: 25 records give
    // 25 errors, 3 give 3.
    tbm_test::dbf_builder table;
    table.field("TXT", 'C', 4);
    for (int i = 0; i < records; ++i) table.record({"a\xFF"});
    table.write(folder / "web.dbf");
    // The side file beside web.dbf gives the table's code page as UTF-8. Each value is checked
    // against that code page, and the 0xFF byte is not valid UTF-8.
    tbm_test::write_file(folder / "web.cpg", std::string_view("UTF-8"));
}

// Runs the dump scenario over `source` with every table chosen, up to the progress page.
void start_dump(wizard_run& run, const fs::path& source, const std::string& dump) {
    // The flag is passed to to_source_page unchanged. The tables page then gets the source folder
    // and the dump path, Add All chooses every table found there, and Next starts the run on the
    // progress page.
    run.to_source_page(false);
    run.to_tables_page(source.string(), dump);
    // An ASSERT in a void helper returns only from this helper, and the calling test goes on.
    // Callers therefore check the page or the finish again afterwards.
    ASSERT_EQ(run.current(), page_tables);
    run.current_page().control<QPushButton>(sel_tables_page::add_all_button)->click();
    run.next();
}

// Answers continue-or-abort dialogs by ticking "Do not show again" (when asked) and
// continuing; other boxes get their default.
std::function<int(QDialog&)> continue_and(bool b_dont_show_again) {
    return [b_dont_show_again](QDialog& dialog) {
        // Any box that is not the continue-or-abort question, such as a confirmation or an error
        // box, gets whatever default_answer returns for it.
        if (qobject_cast<dlg_error_continue*>(&dialog) == nullptr) return default_answer(dialog);
        // The tick is the dialog's check box child named 1222. It is clicked before the result is
        // returned, so the dialog is read with the tick set.
        if (b_dont_show_again) dialog.findChild<QCheckBox*>("1222")->click();
        // Rejected is this dialog's Continue, as Escape also shows in the dialogs test below.
        // Abort has its own result, dlg_error_continue::abort_result.
        return int(QDialog::Rejected);  // Continue
    };
}

// Holds the password in memory in place of a secret store. With b_answers false, every write fails
// and leaves `kept` as it was, so a test can see both a store that takes the password and one that
// refuses it.
class fake_password_store : public wizard_password_store {
public:
    // Gives back what the last accepted write kept, or nullopt when no write was accepted.
    std::optional<std::string> read() override { return kept; }
    bool write(const std::string& password) override {
        if (!b_answers) return false;
        kept = password;
        return true;
    }
    std::optional<std::string> kept;
    bool b_answers = true;
};

}  // namespace

// Twenty-five bad records, with the tick set on the first question. The run asks once and then
// stays silent, the shell keeps only max_listed_errors of the errors, and the finish text still
// counts all 25.
TEST(wizard_conversion_errors, do_not_show_again_silences_later_questions_and_the_list_keeps_twenty) {
    tbm_test::temp_folder source;
    write_bad_text_table(source.path(), 25);
    tbm_test::temp_folder out;
    wizard_run run(continue_and(true));
    start_dump(run, source.path(), out.file("web.sql"));
    ASSERT_TRUE(run.wait_for_finish());
    ASSERT_EQ(run.shown.size(), 1u) << "one question, then silence";
    // rfind with position 0 can only match at the start, so a result of 0 is a starts-with check
    // on the dialog's description.
    EXPECT_EQ(run.shown.front().rfind("continue: web, record #1: Field TXT holds text", 0), 0u) << run.shown.front();
    // The shell's list is capped at max_listed_errors, which the finish text gives as 20, although
    // 25 errors happened.
    EXPECT_EQ(run.shell->errors().size(), wizard_shell::max_listed_errors);

    wizard_page& finish = run.current_page();
    EXPECT_EQ(finish.control<QLabel>(gui_finish_page::text_label)->text().toStdString(),
              "There were 25 errors while converting the database (the first 20 are listed).\nThe dump file: " +
                  out.file("web.sql") + "\nClick 'Finish' to exit the wizard.");
    auto* box = finish.control<QPlainTextEdit>(gui_finish_page::error_box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isReadOnly());
    // Listed errors are separated by blank lines. SkipEmptyParts drops any empty piece a trailing
    // separator leaves, so the count is the number of errors shown.
    const QStringList paragraphs = box->toPlainText().split("\n\n", Qt::SkipEmptyParts);
    ASSERT_EQ(paragraphs.size(), 20);
    // The first 20 in record order are kept, not the last 20: record #1 opens the list and #20
    // closes it, while #21 to #25 are only counted.
    EXPECT_TRUE(paragraphs.front().startsWith("web, record #1: "));
    EXPECT_TRUE(paragraphs.back().startsWith("web, record #20: "));
    run.screenshot("finish_with_errors");
    // All 25 records are in the dump nevertheless, their bad bytes replaced.
    const std::string dump = text_of_file(out.file("web.sql"));
    // Each search starts one character after the last match, so every occurrence of the quoted
    // value with its replaced byte is counted once. Twenty-five matches mean no record was dropped
    // because of its error.
    std::size_t replaced = 0;
    for (std::size_t at = dump.find("'a\xEF\xBF\xBD'"); at != std::string::npos; at = dump.find("'a\xEF\xBF\xBD'", at + 1))
        ++replaced;
    EXPECT_EQ(replaced, 25u) << dump;
}

// Three bad records. Without the tick, each record brings its own question. A second wizard
// answering Abort sees only the first question and writes no row.
TEST(wizard_conversion_errors, abort_stops_the_conversion_and_without_the_tick_each_error_is_asked) {
    tbm_test::temp_folder source;
    write_bad_text_table(source.path(), 3);
    tbm_test::temp_folder out;
    {
        // This first wizard lives only inside the braces and is destroyed before the second one is
        // built.
        wizard_run run(continue_and(false));
        start_dump(run, source.path(), out.file("web.sql"));
        ASSERT_TRUE(run.wait_for_finish());
        // One question per bad record: Continue without the tick leaves the later questions on.
        EXPECT_EQ(run.shown.size(), 3u);
    }
    wizard_run run([](QDialog& dialog) {
        // abort_result is the dialog's own code for Abort, distinct from Rejected, which means
        // Continue here.
        return qobject_cast<dlg_error_continue*>(&dialog) != nullptr ? dlg_error_continue::abort_result
                                                                     : default_answer(dialog);
    });
    start_dump(run, source.path(), out.file("web2.sql"));
    ASSERT_TRUE(run.wait_for_finish());
    EXPECT_EQ(run.shown.size(), 1u);
    // Not one INSERT: the abort at record #1 of web, the only table, came before any of its rows
    // was written.
    EXPECT_EQ(text_of_file(out.file("web2.sql")).find("INSERT"), std::string::npos) << "nothing after the abort";
    // The finish page tells of the abort, not of a completed conversion.
    wizard_page& finish = run.current_page();
    EXPECT_EQ(finish.control<QLabel>(gui_finish_page::title_label)->text(), "Conversion is Aborted");
    EXPECT_EQ(finish.control<QLabel>(gui_finish_page::text_label)->text().toStdString(),
              "You aborted the conversion at an error in table 'web'.\nThe dump file " + out.file("web2.sql") +
                  " holds no table converted before 'web';\n'web' is incomplete.\n\n" + retry_hint);
}

// Checks wizard_finish_text alone, without a run. Each case gives the facts of how a run ended and
// the title, the text and the Back offer expected for them.
TEST(wizard_finish_page, tells_how_the_conversion_ended_and_what_it_left) {
    using kind = t_user_stop::t_kind;
    struct finish_case {
        t_run_facts facts;
        std::string title;
        std::string text;
        // false by default, so only the cases that did not go through set it.
        bool b_back = false;  // a run that did not go through offers Back
    };
    // Fills the fields every case sets. b_direct picks a database name as the destination,
    // otherwise a dump path, and the expected texts follow it with "The database 'shop'" or "The
    // dump file /data/shop.sql".
    const auto facts = [](t_user_stop stop, bool b_failed, std::size_t errors, bool b_direct) {
        t_run_facts f;
        f.user_stop = std::move(stop);
        f.b_stopped_by_error = b_failed;
        f.error_count = errors;
        f.b_direct = b_direct;
        f.destination = b_direct ? "shop" : "/data/shop.sql";
        return f;
    };
    // Failed inside 'orders' with 1 of 3 tables done. The text's count of tables after it is total
    // minus done minus the tables at work: 3 - 1 - 1 = 1.
    t_run_facts failed_in_table = facts({}, true, 1, true);
    failed_in_table.table = "orders";
    failed_in_table.tables_done = 1;
    failed_in_table.tables_total = 3;
    // The same failure with 5 tables and 'items' also at work: 5 - 1 - 2 = 2 tables after them,
    // and both tables named as incomplete.
    t_run_facts failed_side_by_side = failed_in_table;
    failed_side_by_side.tables_total = 5;
    failed_side_by_side.also_at_work = {"items"};
    // As the cases read, a stop gives kind, table, tables done, tables total and the other tables
    // at work. The count after is 6 - 1 - 3 = 2 for 'a', 'b' and 'c'; when that count is 0 the
    // clause is left out, as for 'big' and for 'a' with 'b'. Completed runs offer no Back, and an
    // error count above the listed twenty adds the note about the first 20.
    const std::vector<finish_case> cases = {
        {facts({}, false, 0, true), "Conversion is Completed", gui_finish_page::success_text},
        {facts({}, false, 0, false), "Conversion is Completed",
         "Wizard has converted your DBF file into\na MySQL dump file successfully.\nThe dump file: /data/shop.sql\n\n"
         "Click 'Finish' to exit the wizard."},
        {facts({}, false, 1, true), "Conversion is Completed",
         "There was 1 error while converting the database.\nClick 'Finish' to exit the wizard."},
        {facts({}, false, 25, false), "Conversion is Completed",
         "There were 25 errors while converting the database (the first 20 are listed).\nThe dump file: "
         "/data/shop.sql\nClick 'Finish' to exit the wizard."},
        {facts({kind::aborted, "orders", 1, 4, {}}, false, 2, true), "Conversion is Aborted",
         "You aborted the conversion at an error in table 'orders'.\nThe database 'shop' holds the 1 table converted "
         "before 'orders';\n'orders' is incomplete, and the 2 tables after it were not converted.\n\n" + retry_hint,
         true},
        // A Cancel outranks the error stop its own stop may look like.
        {facts({kind::cancelled, "big", 0, 1, {}}, true, 0, false), "Conversion is Cancelled",
         "You cancelled the conversion during table 'big'.\nThe dump file /data/shop.sql holds no table converted "
         "before 'big';\n'big' is incomplete.\n\n" + retry_hint, true},
        // Tables side by side: every one at work is incomplete.
        {facts({kind::cancelled, "a", 1, 6, {"b", "c"}}, false, 0, true), "Conversion is Cancelled",
         "You cancelled the conversion during table 'a'.\nThe database 'shop' holds the 1 table converted "
         "before 'a';\n'a', 'b' and 'c' are incomplete, and the 2 tables after them were not converted.\n\n" +
             retry_hint,
         true},
        {facts({kind::aborted, "a", 0, 2, {"b"}}, false, 1, true), "Conversion is Aborted",
         "You aborted the conversion at an error in table 'a'.\nThe database 'shop' holds no table converted "
         "before 'a';\n'a' and 'b' are incomplete.\n\n" + retry_hint,
         true},
        {facts({kind::cancelled, "", 0, 0, {}}, false, 0, true), "Conversion is Cancelled",
         "You cancelled the conversion.\nThe database 'shop' holds no table of this run.\n\n" + retry_hint, true},
        // The destination could not be opened: nothing was converted.
        {facts({}, true, 1, false), "Conversion has Failed",
         "The conversion stopped at an error.\n\n" + retry_hint, true},
        {failed_in_table, "Conversion has Failed",
         "The conversion stopped at an error in table 'orders'.\nThe database 'shop' holds the 1 table converted before "
         "'orders';\n'orders' is incomplete, and the 1 table after it was not converted.\n\n" + retry_hint, true},
        {failed_side_by_side, "Conversion has Failed",
         "The conversion stopped at an error in table 'orders'.\nThe database 'shop' holds the 1 table converted before "
         "'orders';\n'orders' and 'items' are incomplete, and the 2 tables after them were not converted.\n\n" +
             retry_hint,
         true},
    };
    // c.text is streamed with the title and Back checks, so a failure names the case it came from.
    for (const finish_case& c : cases) {
        const t_finish_text shown = wizard_finish_text(c.facts);
        EXPECT_EQ(shown.title, c.title) << c.text;
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.b_offers_back, c.b_back) << c.text;
    }
}

// The dump's folder exists when the tables page is reached and is removed before Next. The failure
// then comes when the dump file is opened, not in the settings check.
TEST(wizard_finish_page, a_dump_that_cannot_be_created_is_a_failure_with_the_file_and_the_reason) {
    tbm_test::temp_folder source;
    write_bad_text_table(source.path(), 1);
    tbm_test::temp_folder out;
    const std::string dump = out.file("gone/web.sql");
    fs::create_directory(out.path() / "gone");
    wizard_run run;
    run.to_source_page(false);
    run.to_tables_page(source.path().string(), dump);
    ASSERT_EQ(run.current(), page_tables);
    // The folder goes between the check and the start.
    fs::remove(out.path() / "gone");
    run.current_page().control<QPushButton>(sel_tables_page::add_all_button)->click();
    run.next();
    ASSERT_TRUE(run.wait_for_finish());
    // The only dialog is the error giving the path and the system's reason. The bad record of web
    // brings no question, because the run stops before it.
    EXPECT_EQ(run.shown, strings{"error: Error opening file \"" + dump + "\": No such file or directory"});
    wizard_page& finish = run.current_page();
    EXPECT_EQ(finish.control<QLabel>(gui_finish_page::title_label)->text(), "Conversion has Failed");
    // The error box is shown for a failed run as well as for one with recoverable errors.
    EXPECT_TRUE(finish.control<QPlainTextEdit>(gui_finish_page::error_box)->isVisible());
}

TEST(wizard_run_again, back_from_a_run_that_did_not_go_through_leads_to_a_fresh_second_run) {
    // Two tables: one whose header promises a missing index (a notice), one with three records
    // of bad text (an error each, answered Continue in the second run).
    tbm_test::temp_folder source;
    constexpr std::uint8_t has_structural_index = 0x01;
    // Table a: its header flag makes the run report the missing index as a notice, which is listed
    // and not asked. It has one record.
    tbm_test::dbf_builder().table_flags(has_structural_index).field("NAME", 'C', 8).record({"x"}).write(
        source.path() / "a.dbf");
    write_bad_text_table(source.path(), 3);
    struct first_run_case {
        const char* ending;
        bool b_folder_vanishes;  // else the first error is answered Abort
        const char* title;
    };
    // Two ways a first run can end without going through. Each must leave Back enabled, and the
    // second run must then report only itself.
    for (const first_run_case& c : {first_run_case{"destination gone at the start", true, "Conversion has Failed"},
                                    first_run_case{"abort at an error", false, "Conversion is Aborted"}}) {
        SCOPED_TRACE(c.ending);
        tbm_test::temp_folder out;
        fs::create_directory(out.path() / "gone");
        // Only the case where the folder vanishes puts the first dump inside the folder that is
        // removed.
        const std::string first_dump = c.b_folder_vanishes ? out.file("gone/first.sql") : out.file("first.sql");
        const std::string second_dump = out.file("second.sql");
        bool b_second_run = false;
        // The answer lambda is built before `run` exists. It reads run.shown through this pointer,
        // which is set right after construction and holds for every dialog that follows.
        const wizard_run* running = nullptr;
        const auto run_shown_count = [&running] { return running->shown.size(); };
        wizard_run run([&](QDialog& dialog) {
            if (qobject_cast<dlg_error_continue*>(&dialog) == nullptr) return default_answer(dialog);
            // First run in the abort case: the first question is answered Abort, so that run ends
            // after exactly one dialog.
            if (!b_second_run && !c.b_folder_vanishes) return dlg_error_continue::abort_result;
            // The second run's first question is read for a few progress ticks: the run is
            // still going then, whatever the first run left behind.
            if (b_second_run && run_shown_count() == 1) QTest::qWait(3 * progress_page::tick_milliseconds);
            return default_answer(dialog);
        });
        running = &run;
        run.to_source_page(false);
        run.to_tables_page(source.path().string(), first_dump);
        ASSERT_EQ(run.current(), page_tables);
        // Removed after the check on the tables page, so the first run fails when it opens the
        // dump.
        if (c.b_folder_vanishes) fs::remove(out.path() / "gone");
        run.current_page().control<QPushButton>(sel_tables_page::add_all_button)->click();
        run.next();
        ASSERT_TRUE(run.wait_for_finish());
        ASSERT_EQ(run.current_page().control<QLabel>(gui_finish_page::title_label)->text(), c.title);
        // One dialog in either ending: the error opening the file, or the question answered Abort.
        ASSERT_EQ(run.shown.size(), 1u);
        ASSERT_TRUE(run.shell->button(QWizard::BackButton)->isEnabled());
        // The longer text of such an ending shrinks the lists; the page itself does not scroll.
        QCoreApplication::processEvents();
        // A maximum of 0 on the page's vertical scroll bar means its content fits without
        // scrolling.
        EXPECT_EQ(run.current_page().findChild<QScrollArea*>()->verticalScrollBar()->maximum(), 0);

        // Back leads past the progress page (which must not start another run) to the tables.
        run.back();
        ASSERT_EQ(run.current(), page_tables);
        EXPECT_EQ(run.shown.size(), 1u) << "no second run started on the way: " << run.shown.back();
        // Cancel is enabled again once the wizard is back on the tables page.
        EXPECT_TRUE(run.shell->button(QWizard::CancelButton)->isEnabled());
        run.back();
        ASSERT_EQ(run.current(), page_source);
        // Cleared so that only the second run's dialogs are counted below.
        run.shown.clear();
        b_second_run = true;
        run.to_tables_page(source.path().string(), second_dump);
        ASSERT_EQ(run.current(), page_tables);
        run.current_page().control<QPushButton>(sel_tables_page::add_all_button)->click();
        run.next();
        ASSERT_TRUE(run.wait_for_finish());

        // Only the second run is told: its three questions, its notice, its counts, its tables.
        EXPECT_EQ(run.shown.size(), 3u);
        // The notice list belongs to the progress page, which is reused. It must hold only table
        // a's notice from this run.
        auto* notices = run.page<progress_page>(page_progress)->control<QListWidget>(progress_page::notice_list);
        EXPECT_EQ(notices->count(), 1);
        wizard_page& finish = run.current_page();
        EXPECT_EQ(finish.control<QLabel>(gui_finish_page::title_label)->text(), "Conversion is Completed");
        EXPECT_EQ(finish.control<QLabel>(gui_finish_page::text_label)->text().toStdString(),
                  "There were 3 errors while converting the database.\nThe dump file: " + second_dump +
                      "\nClick 'Finish' to exit the wizard.");
        const QStringList listed =
            finish.control<QPlainTextEdit>(gui_finish_page::error_box)->toPlainText().split("\n\n", Qt::SkipEmptyParts);
        // Four entries: a's notice first, then the three errors of web in record order.
        ASSERT_EQ(listed.size(), 4) << listed.join(" | ").toStdString();
        EXPECT_TRUE(listed[0].endsWith("the table is converted without its keys")) << listed[0].toStdString();
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(listed[i].startsWith(QString("web, record #%1: ").arg(i))) << listed[i].toStdString();
        const std::string summary =
            finish.findChild<QPlainTextEdit*>(gui_finish_page::summary_box)->toPlainText().toStdString();
        // Each summary row is a name followed by counts separated by spaces. Only the first two
        // counts are nonzero: 1 for a, 3 for web and 4 in the Total row (1 + 3).
        EXPECT_TRUE(std::regex_search(summary, std::regex("\na +1 +1 +0 +0 "))) << summary;
        EXPECT_TRUE(std::regex_search(summary, std::regex("\nweb +3 +3 +0 +0 "))) << summary;
        EXPECT_TRUE(std::regex_search(summary, std::regex("\nTotal +4 +4 +0 +0 "))) << summary;
        EXPECT_NE(summary.find("Errors: 3\n"), std::string::npos) << summary;
        // After a run that went through, Back stays disabled, unlike after the first run's ending
        // above.
        EXPECT_FALSE(run.shell->button(QWizard::BackButton)->isEnabled()) << "a run that went through ends here";
        EXPECT_NE(text_of_file(second_dump).find("INSERT INTO `web`"), std::string::npos);
    }
}

TEST(wizard_conversion_errors, a_missing_index_file_is_listed_not_asked) {
    tbm_test::temp_folder source;
    // Two tables whose headers promise a structural index that is not there.
    constexpr std::uint8_t has_structural_index = 0x01;
    // Both tables set the same header flag and have no index file beside them. Each yields one
    // notice and no dialog.
    for (const char* name : {"a.dbf", "b.dbf"})
        tbm_test::dbf_builder().table_flags(has_structural_index).field("NAME", 'C', 8).record({"x"}).write(
            source.path() / name);
    tbm_test::temp_folder out;
    wizard_run run;
    start_dump(run, source.path(), out.file("keys.sql"));
    ASSERT_TRUE(run.wait_for_finish());
    EXPECT_TRUE(run.shown.empty()) << "no dialog: " << run.shown.front();
    const QStringList expected = {
        QString::fromStdString((source.path() / "a.dbf").string()) +
            ": The table's index file is missing; the table is converted without its keys",
        QString::fromStdString((source.path() / "b.dbf").string()) +
            ": The table's index file is missing; the table is converted without its keys"};
    // On the progress page's list while the run went on, and on the finish page.
    auto* list = run.page<progress_page>(page_progress)->control<QListWidget>(progress_page::notice_list);
    QStringList listed;
    // The progress page's list is read after the run, item by item, in the order the notices came.
    for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
    EXPECT_EQ(listed, expected);
    wizard_page& finish = run.current_page();
    EXPECT_EQ(finish.control<QLabel>(gui_finish_page::title_label)->text(), "Conversion is Completed");
    EXPECT_EQ(finish.control<QLabel>(gui_finish_page::text_label)->text().toStdString(),
              "Wizard has converted your DBF file successfully, with 2 notices listed below.\nThe dump file: " +
                  out.file("keys.sql") + "\nClick 'Finish' to exit the wizard.");
    // The same two lines fill the finish page's error box, separated there by blank lines.
    EXPECT_EQ(finish.control<QPlainTextEdit>(gui_finish_page::error_box)->toPlainText().split("\n\n", Qt::SkipEmptyParts),
              expected);
    // Table a is still converted, only without its keys.
    EXPECT_EQ(text_of_file(out.file("keys.sql")).find("INSERT INTO `a`") != std::string::npos, true);
}

TEST(wizard_progress, time_left_is_told_once_enough_is_done) {
    struct left_case {
        double fraction;
        double elapsed;
        const char* text;
    };
    // The cases fit left = elapsed / fraction - elapsed. 0.5 done in 30 s gives 60 - 30 = 30 s;
    // 0.25 in 60 s gives 240 - 60 = 180 s, told as 3 min; 0.1 in 900 s gives 9000 - 900 = 8100 s,
    // told as 2 h 15 min. Too small a fraction (0.005) or too short a time (1 s) gives an empty
    // text.
    for (const left_case& c : {left_case{0.5, 30, "About 30 s left"}, left_case{0.25, 60, "About 3 min left"},
                               left_case{0.1, 900, "About 2 h 15 min left"}, left_case{1.0, 40, "About 0 s left"},
                               left_case{0.005, 100, ""}, left_case{0.5, 1, ""}}) {
        EXPECT_EQ(wizard_time_left_text(c.fraction, c.elapsed), c.text) << c.fraction << " " << c.elapsed;
    }
}

// A table long enough that a conversion of it is still running when the test acts.
constexpr int long_table_records = 300000;
void write_long_table(const fs::path& folder) {
    tbm_test::dbf_builder table;
    table.field("NAME", 'C', 40).field("NOTE", 'C', 200);
    // Each record holds a numbered name and 150 'x' in a 200-wide field, so the dump is large.
    for (int i = 0; i < long_table_records; ++i) table.record({"name " + std::to_string(i), std::string(150, 'x')});
    table.write(folder / "big.dbf");
}

TEST(wizard_conversion_cancel, cancel_stops_a_long_conversion_and_leaves_whole_statements) {
    tbm_test::temp_folder source;
    write_long_table(source.path());
    constexpr int records = long_table_records;
    tbm_test::temp_folder out;
    const std::string dump = out.file("big.sql");

    wizard_run run;
    // One row per INSERT statement, so the statements follow the records one by one, and a
    // statement cut in the middle would show at the end of the file.
    run.converter.engine().rows_per_statement = 1;
    start_dump(run, source.path(), dump);
    ASSERT_EQ(run.current(), page_progress);
    // Wait until the worker is inside the records, then Cancel and answer Yes.
    while (run.converter.records_done < 100 && !run.converter.b_finished) QTest::qWait(5);
    ASSERT_FALSE(run.converter.b_finished) << "the table is too small to be cancelled in the middle";
    // Yes is the answer to the exit confirmation that the Cancel brings.
    run.answer = [](QDialog&) { return int(QMessageBox::Yes); };
    // reject is the dialog slot that Cancel calls. Here it first asks, and after Yes the wizard
    // goes on to the finish page instead of closing.
    run.shell->reject();
    EXPECT_EQ(run.shown, strings{"question: Are you sure you want to exit the wizard?"});
    // The window stays and says what the cancel left, instead of vanishing without a word.
    EXPECT_TRUE(run.shell->isVisible());
    ASSERT_EQ(run.current(), page_finish);
    EXPECT_EQ(run.current_page().control<QLabel>(gui_finish_page::title_label)->text(), "Conversion is Cancelled");
    EXPECT_EQ(run.current_page().control<QLabel>(gui_finish_page::text_label)->text().toStdString(),
              "You cancelled the conversion during table 'big'.\nThe dump file " + dump +
                  " holds no table converted before 'big';\n'big' is incomplete.\n\n" + retry_hint);
    auto* progress = run.page<progress_page>(page_progress);
    // The progress page's worker, the converter and the shell's progress timer have all stopped
    // once the finish page is shown.
    EXPECT_FALSE(progress->is_running()) << "the worker has ended";
    EXPECT_TRUE(run.converter.b_finished);
    EXPECT_FALSE(run.shell->is_timer_running());
    EXPECT_LT(run.converter.records_done, static_cast<std::uint32_t>(records));

    const std::string text = text_of_file(dump);
    // Counts every INSERT INTO in the dump, each search starting one character past the last
    // match.
    const std::size_t inserts = [&] {
        std::size_t n = 0;
        for (std::size_t at = text.find("INSERT INTO"); at != std::string::npos; at = text.find("INSERT INTO", at + 1)) ++n;
        return n;
    }();
    EXPECT_GT(inserts, 0u);
    // At least one statement was written and fewer statements than records, since there is one row
    // per statement and the cancel came in the middle of the table.
    EXPECT_LT(inserts, static_cast<std::size_t>(records));
    // Every statement is whole: the file ends with the end of one.
    const std::size_t last = text.find_last_not_of("\r\n");
    ASSERT_NE(last, std::string::npos);
    // On failure, the last 200 characters are shown, or the whole file when it is shorter.
    EXPECT_EQ(text[last], ';') << text.substr(text.size() > 200 ? text.size() - 200 : 0);
}

TEST(wizard_dialogs, overwrite_starts_at_mode_0_ok_reads_the_choice_cancel_keeps_it) {
    tbm_test::temp_folder empty;
    // Points the help folder at an empty folder, so the Help button can only report that the help
    // file is missing.
    tbm_test::scoped_env help("TABLOMAT_HELP_DIR", empty.path().string());
    struct mode_case {
        int radio;
        bool b_ok;
        std::int32_t mode;
    };
    // Radio 0 means no click. The cases show that 1330, 1331 and 1332 give modes 1, 2 and 3 on OK,
    // and that Cancel after choosing 1332 leaves mode 0.
    for (const mode_case& c : {mode_case{0, true, 0}, mode_case{1332, true, 3}, mode_case{1332, false, 0},
                               mode_case{1330, true, 1}, mode_case{1331, true, 2}}) {
        overwrite_dlg2 dialog(help_overwrite, "exists");
        // The radio named 1329 is the one checked when the dialog opens, matching mode 0.
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("1329")->isChecked());
        EXPECT_EQ(dialog.windowTitle(), "Warning");
        if (c.radio != 0) dialog.findChild<QRadioButton*>(QString::number(c.radio))->click();
        // As the expected results show, the button named 1 accepts the dialog and the one named 2
        // rejects it.
        dialog.findChild<QPushButton*>(c.b_ok ? "1" : "2")->click();
        EXPECT_EQ(dialog.result(), c.b_ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(dialog.mode(), c.mode) << c.radio;
    }
    // Help shows the topic (here: that the help is missing) and the dialog stays open.
    strings shown;
    // While the hook lives, every modal box is described into `shown` and answered Ok.
    scoped_modal_hook hook([&](QDialog& box) {
        shown.push_back(describe(box));
        return int(QMessageBox::Ok);
    });
    overwrite_dlg2 dialog(help_overwrite, "exists");
    dialog.show();
    // The button named 9 opens help. It reports the missing help in a box and does not close the
    // overwrite dialog.
    dialog.findChild<QPushButton*>("9")->click();
    EXPECT_EQ(shown, strings{"error: Help file does not exist. Reinstall the program."});
    EXPECT_TRUE(dialog.isVisible());
    dialog.close();
}

TEST(wizard_dialogs, continue_is_the_default_and_escape_and_the_tick_flips) {
    dlg_error_continue dialog("a, record #2: stop");
    // The message is shown unchanged in the label named 1320, including its record number.
    EXPECT_EQ(dialog.findChild<QLabel*>("1320")->text(), "a, record #2: stop");
    // The button named 2, Continue, is the default button, so Enter continues as well.
    EXPECT_TRUE(dialog.findChild<QPushButton*>("2")->isDefault());
    auto* tick = dialog.findChild<QCheckBox*>("1222");
    tick->click();
    EXPECT_TRUE(dialog.dont_show_again());
    tick->click();
    // The tick is a plain toggle: dont_show_again follows its current state.
    EXPECT_FALSE(dialog.dont_show_again()) << "ticked twice: off again";
    dialog.show();
    // Escape rejects the dialog, which this dialog reports as Continue.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "Escape continues";

    dlg_error_ex internal("Internal error: \ncode=ab12");
    internal.show();
    // The button named 1108 puts the whole message on the clipboard, line break included, and
    // closes the dialog. The button named 1112 is the default one.
    internal.findChild<QPushButton*>("1108")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Internal error: \ncode=ab12");
    EXPECT_FALSE(internal.isVisible());
    EXPECT_TRUE(internal.findChild<QPushButton*>("1112")->isDefault());
}

TEST(wizard_start, the_qt_runtime_must_be_the_one_built_against_or_newer) {
    const std::uint32_t required = wizard_required_qt_version();
    struct runtime_case {
        std::uint32_t version;
        int status;
    };
    // Versions compare as plain unsigned numbers. The required value and one above it pass with 0;
    // one below and 0 fail with wizard_start_failure and exactly one error box.
    for (const runtime_case& c : {runtime_case{required, 0}, runtime_case{required + 1, 0},
                                  runtime_case{required - 1, wizard_start_failure}, runtime_case{0, wizard_start_failure}}) {
        strings shown;
        scoped_modal_hook hook([&](QDialog& box) {
            shown.push_back(describe(box));
            return int(QMessageBox::Ok);
        });
        // A failing version is printed in hexadecimal.
        EXPECT_EQ(check_qt_runtime(c.version), c.status) << std::hex << c.version;
        EXPECT_EQ(shown.size(), c.status == 0 ? 0u : 1u);
        if (!shown.empty()) {
            EXPECT_EQ(shown.front().rfind("error: Incorrect version of the Qt library.", 0), 0u);
        }
    }
}

TEST(wizard_start, the_password_goes_to_the_secret_store_never_to_the_settings_file) {
    tbm_test::temp_folder store_folder;
    // Settings written under XDG_CONFIG_HOME land in this temp folder, which the scan below
    // searches for the password.
    tbm_test::scoped_env store_env("XDG_CONFIG_HOME", store_folder.path().string());
    wizard_reporter reporter;
    error_handler handler(reporter);
    for (const bool b_store_answers : {true, false}) {
        fake_password_store passwords;
        passwords.b_answers = b_store_answers;
        {
            tablomat_converter converter;
            converter.store_mysql_settings("", "ann", std::string("s3cret"), "3306");
            keep_password(converter, passwords);
        }
        // A store that takes the password keeps it unchanged; a refusing store keeps nothing.
        EXPECT_EQ(passwords.kept, b_store_answers ? std::optional<std::string>("s3cret") : std::nullopt);
        // Whether the store took the password or not, no regular file under the config folder may
        // contain its text.
        for (const auto& entry : fs::recursive_directory_iterator(store_folder.path())) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(text_of_file(entry.path().string()).find("s3cret"), std::string::npos) << entry.path();
        }
    }
    // The secret store of this machine: a test environment has none, so nothing is kept; where
    // a desktop has one, the password goes there and comes back.
    keychain_password_store keychain;
    // On a desktop with a secret store, the password comes back as written, and an empty password
    // is written after it.
    if (keychain.write("p4ss")) {
        EXPECT_EQ(keychain.read(), std::optional<std::string>("p4ss"));
        EXPECT_TRUE(keychain.write(""));
    } else {
        EXPECT_EQ(keychain.read(), std::nullopt);
    }
}

TEST(wizard_reporter, a_question_from_the_worker_is_answered_on_the_gui_thread_unless_a_stop_was_asked) {
    wizard_run run([](QDialog& dialog) {
        // The answer runs on the application's thread, although ask_continue is called from a
        // worker thread.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        dialog.findChild<QCheckBox*>("1222")->click();
        return dlg_error_continue::abort_result;
    });
    run.shell->first_activation();
    const auto ask_from_worker = [&run] {
        t_continue_answer answer;
        // The worker only asks. wait(5) times out every 5 ms, so the test thread can process
        // events meanwhile, and the question is shown and answered there.
        std::unique_ptr<QThread> worker(QThread::create([&] { answer = run.reporter.ask_continue("t, record #1: x"); }));
        worker->start();
        while (!worker->wait(5)) QCoreApplication::processEvents();
        return answer;
    };
    t_continue_answer answer = ask_from_worker();
    // Both the Abort and the tick chosen in the dialog come back to the worker.
    EXPECT_TRUE(answer.b_abort);
    EXPECT_TRUE(answer.b_dont_show_again);
    EXPECT_EQ(run.shown, strings{"continue: t, record #1: x"});

    // After Cancel was answered the conversion is only waited for: no more questions.
    run.converter.request_stop();
    answer = ask_from_worker();
    // With a stop requested, the answer is Abort without the tick, and no dialog is shown: the
    // count stays 1.
    EXPECT_TRUE(answer.b_abort);
    EXPECT_FALSE(answer.b_dont_show_again);
    EXPECT_EQ(run.shown.size(), 1u);
    run.converter.clear_stop();

    // The progress timer starts once; a second start is an internal error, raised to the caller.
    run.reporter.on_conversion_start();
    EXPECT_TRUE(run.shell->is_timer_running());
    // A second start while the timer runs throws tk_mail_assertion to the caller of
    // on_conversion_start.
    EXPECT_THROW(run.reporter.on_conversion_start(), tk_mail_assertion);
    run.shell->stop_timer();
    EXPECT_FALSE(run.shell->is_timer_running());
}

TEST(wizard_conversion_cancel, closing_the_sheet_while_converting_ends_the_worker_first) {
    tbm_test::temp_folder source;
    write_long_table(source.path());
    tbm_test::temp_folder out;
    wizard_run run;
    run.converter.engine().rows_per_statement = 1;
    start_dump(run, source.path(), out.file("big.sql"));
    while (run.converter.records_done < 100 && !run.converter.b_finished) QTest::qWait(5);
    ASSERT_FALSE(run.converter.b_finished);
    // Destroying the shell while the worker runs waits for the worker. Afterwards the converter
    // has finished before the last record, and no box, not even a confirmation, was shown.
    run.shell.reset();  // as when the program ends with the window still converting
    EXPECT_TRUE(run.converter.b_finished);
    EXPECT_LT(run.converter.records_done, static_cast<std::uint32_t>(long_table_records));
    EXPECT_TRUE(run.shown.empty()) << run.shown.front();
}
