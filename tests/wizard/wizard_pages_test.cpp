// The wizard driven as a user drives it: the page sequence of both scenarios, the checks of
// the source page, the table lists, the dump scenario end to end, errors during a conversion,
// Cancel, and a screenshot of every page.
#include <gtest/gtest.h>

#include <regex>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QGroupBox>
#include <map>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <set>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>

#include <QPushButton>

#include "support/dbf_builder.h"
#include "support/silent_server.h"
#include "support/test_folder.h"
#include "toolkit/tk_path_lock.h"
#include "mysql/sql_engine.h"
#include "wizard/wizard_dialogs.h"
#include "wizard/wizard_dump_page.h"
#include "wizard/wizard_finish_page.h"
#include "wizard/wizard_progress_page.h"
#include "wizard/wizard_source_page.h"
#include "wizard/wizard_tables_page.h"
#include "wizard_driver.h"

using namespace wizard_test;
using strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// The record line the modal hook produces for the exit confirmation, expected by both cancel
// tests.
constexpr const char* exit_question = "question: Are you sure you want to exit the wizard?";

// A folder of tables the test writes: `count` small tables named t1, t2, ...
void write_tables(const fs::path& folder, int count) {
    // Each table has one character field NAME of width 8 and one record. For example, count 3
    // writes t1.dbf, t2.dbf and t3.dbf holding row1, row2 and row3; a count of 0 writes nothing.
    for (int i = 1; i <= count; ++i)
        tbm_test::dbf_builder().field("NAME", 'C', 8).record({"row" + std::to_string(i)}).write(folder / ("t" + std::to_string(i) + ".dbf"));
}

// The entries are taken top to bottom, so a comparison checks their order as well as their names.
QStringList items(QListWidget* list) {
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    return names;
}

}  // namespace

// The welcome page must not offer a usable Back button; the check allows Back to be hidden or
// disabled.
TEST(wizard_sequence, both_scenarios_take_their_own_pages_and_back_retraces_them) {
    wizard_run run;
    EXPECT_EQ(run.current(), page_welcome);
    EXPECT_EQ(run.shell->windowTitle(), "Tablomat 2.1") << "no blank trails the empty edition text";
    EXPECT_EQ(wizard_shell::caption("Error"), "Tablomat 2.1 Error");
    EXPECT_FALSE(run.shell->button(QWizard::BackButton)->isVisible() && run.shell->button(QWizard::BackButton)->isEnabled());

    struct path_case {
        bool b_direct;
        int step1;
        const char* subtitle;
    };
    // Each case gives the radio button to click on the welcome page, the page Next must reach and
    // that page's subtitle. Only the dump case goes on to the source page.
    for (const path_case& c : {path_case{false, page_dump, "MySQL dump file settings"},
                               path_case{true, page_connection, "Connect to MySQL server"}}) {
        SCOPED_TRACE(c.b_direct ? "direct" : "dump");
        run.current_page().control<QRadioButton>(c.b_direct ? 1329 : 1330)->click();
        run.next();
        ASSERT_EQ(run.current(), c.step1);
        EXPECT_EQ(run.current_page().title(), "Step 1 of 4");
        EXPECT_EQ(run.current_page().subTitle(), c.subtitle);
        EXPECT_EQ(run.converter.b_direct, c.b_direct);
        if (c.b_direct) {
            // No server here: step 2 is reached only through a connection, so only Back is tried.
            run.back();
            EXPECT_EQ(run.current(), page_welcome);
            continue;
        }
        run.next();
        ASSERT_EQ(run.current(), page_source);
        EXPECT_EQ(run.current_page().control<QLabel>(1311)->text(), "&Destination dump file name:");
        EXPECT_TRUE(run.current_page().control<QWidget>(1104)->isVisible());
        // A dump is one file, written one table after another.
        EXPECT_FALSE(run.current_page().findChild<QWidget*>(sel_file_page::jobs_field)->isVisible());
        run.back();
        EXPECT_EQ(run.current(), page_dump) << "Back from step 2 returns to the dump settings";
        run.back();
        EXPECT_EQ(run.current(), page_welcome);
    }
    // The text after << is built only when the expectation fails, so front() is read only when
    // shown is not empty.
    EXPECT_TRUE(run.shown.empty()) << run.shown.front();
}

// No dialog answer is set, so the exit question gets its default button. The wizard staying open
// shows that this default is No.
TEST(wizard_sequence, cancel_asks_with_no_preselected_and_no_keeps_the_page) {
    wizard_run run;
    run.to_source_page(false);
    run.current_page().control<QLineEdit>(1003)->setText("/typed/folder");
    run.shell->reject();  // Cancel, Escape and closing the window all come here
    // Exactly one record: the question, with no further box after the No.
    EXPECT_EQ(run.shown, strings{exit_question});
    EXPECT_TRUE(run.shell->isVisible());
    EXPECT_EQ(run.current(), page_source);
    EXPECT_EQ(run.current_page().control<QLineEdit>(1003)->text(), "/typed/folder");

    // With Yes the same reject closes the wizard, and its result is Rejected.
    run.answer = [](QDialog&) { return int(QMessageBox::Yes); };
    run.shell->reject();
    EXPECT_FALSE(run.shell->isVisible());
    EXPECT_EQ(run.shell->result(), QDialog::Rejected);
}

TEST(wizard_sequence, a_help_request_opens_the_topic_of_the_current_page) {
    // Without help files the request is reported, which shows that it was made.
    tbm_test::temp_folder empty;
    // The help folder is set before the wizard is built and stays set for the whole test, so both
    // requests find no help file.
    tbm_test::scoped_env help("TABLOMAT_HELP_DIR", empty.path().string());
    wizard_run run;
    run.shell->button(QWizard::HelpButton)->click();
    // The window must be active for the F1 key press to reach it. The key goes to the focused
    // widget, or to the shell when nothing has focus.
    QApplication::setActiveWindow(run.shell.get());
    QTest::keyClick(run.shell->focusWidget() != nullptr ? run.shell->focusWidget() : run.shell.get(), Qt::Key_F1);
    // Two identical records: one from the Help button and one from F1.
    EXPECT_EQ(run.shown, strings(2, "error: Help file does not exist. Reinstall the program."));
}

TEST(wizard_dump_page, create_table_governs_create_database_and_the_version_is_checked) {
    wizard_run run;
    // The dump settings page is reached by going to the source page and back again.
    run.to_source_page(false);
    run.back();
    wizard_page& page = run.current_page();
    auto* create_db = page.control<QCheckBox>(1203);
    create_db->click();
    // The mark is read after the click, whatever state it started in, so the later checks hold
    // either way.
    const bool b_mark = create_db->isChecked();
    page.control<QCheckBox>(1204)->click();  // CREATE TABLE off
    EXPECT_FALSE(create_db->isEnabled());
    EXPECT_EQ(create_db->isChecked(), b_mark) << "disabling keeps the mark";
    page.control<QRadioButton>(1331)->click();

    auto* version = page.findChild<QLineEdit*>(sql_dump_page::version_field);
    EXPECT_EQ(version->text(), wizard_default_dump_version) << "a current server unless told otherwise";
    // shown is cleared before each attempt, so the size check counts only the report of that one
    // version. Its wording is not checked.
    for (const char* wrong : {"3.23.5", "ten", "10.11"}) {
        run.shown.clear();
        version->setText(wrong);
        run.next();
        EXPECT_EQ(run.current(), page_dump) << wrong;
        EXPECT_EQ(run.shown.size(), 1u) << wrong;
    }
    // The accepted text reaches the engine as the packed version sql_make_version(5, 7, 44).
    version->setText("5.7.44");
    run.next();
    ASSERT_EQ(run.current(), page_source);
    EXPECT_EQ(run.converter.engine().server_version(), sql_make_version(5, 7, 44));
    EXPECT_FALSE(run.converter.dump_settings().dmp_ins_tab);
    EXPECT_EQ(run.converter.dump_settings().dmp_ins_db, b_mark);
    EXPECT_EQ(run.converter.dump_settings().dmp_line_br, 0) << "Windows line breaks";

    // Back from the source page and then Next again with 1330 chosen replaces the typed version
    // with wizard_old_dump_version.
    run.back();
    run.current_page().control<QRadioButton>(1330)->click();  // old servers
    run.next();
    EXPECT_EQ(run.converter.engine().server_version(), wizard_old_dump_version);
}

TEST(wizard_source_page, default_destinations_follow_the_source) {
    struct rule_case {
        const char* based_on;
        bool b_direct;
        const char* expected;
    };
    // Traced cases: "/data/shop" gives the name "shop" for direct, or "/data/shop.sql" for a dump.
    // A trailing slash leaves an empty last part, so "" or "/data/shop/.sql". "shop.old" loses its
    // extension, and "/x/out.txt" has its extension replaced by ".sql".
    for (const rule_case& c : {rule_case{"/data/shop", true, "shop"}, rule_case{"/data/shop", false, "/data/shop.sql"},
                               rule_case{"/data/shop/", true, ""}, rule_case{"/data/shop/", false, "/data/shop/.sql"},
                               rule_case{"shop.old", true, "shop"}, rule_case{"/x/out.txt", false, "/x/out.sql"}}) {
        EXPECT_EQ(wizard_default_destination(c.based_on, c.b_direct), c.expected) << c.based_on;
    }
    // A typed dump name without an extension gets ".sql". "/x/x.sql.txt" is kept as it is, and
    // "/x/y.txt" gets ".sql" appended.
    for (const auto& [typed, expected] : {std::pair{"/x/dump", "/x/dump.sql"}, std::pair{"/x/x.sql.txt", "/x/x.sql.txt"},
                                          std::pair{"/x/y.txt", "/x/y.txt.sql"}}) {
        EXPECT_EQ(wizard_dump_file_name(typed), expected);
    }

    wizard_run run;
    // With a stored source and no stored destination, the source page fills the destination field
    // with the dump default for that source.
    run.converter.source_path = "/data/shop";
    run.converter.destination_name.clear();
    run.to_source_page(false);
    EXPECT_EQ(run.current_page().control<QLineEdit>(1004)->text(), "/data/shop.sql");
}

TEST(wizard_source_page, each_wrong_entry_is_reported_and_keeps_the_page) {
    tbm_test::temp_folder folder;
    const fs::path source = folder.path() / "db";
    fs::create_directory(source);
    write_tables(source, 1);
    tbm_test::write_file(folder.path() / "file.dbf", std::string_view("x"));
    tbm_test::write_file(folder.path() / "locked.sql", std::string_view("keep"));
    // A read-only file. Its case is added only when access confirms that writing is refused, since
    // root may write it anyway.
    chmod((folder.path() / "locked.sql").c_str(), 0444);
    const bool b_root_writes_anyway = access((folder.path() / "locked.sql").c_str(), W_OK) == 0;
    const fs::path empty = folder.path() / "empty";
    fs::create_directory(empty);
    tbm_test::write_file(empty / "notes.txt", std::string_view("no table here"));
    const fs::path closed = folder.path() / "closed";
    fs::create_directory(closed);
    // A folder without write permission, used when the current user cannot write into it.
    chmod(closed.c_str(), 0555);
    // Root writes into any folder of its own; sysfs refuses new files even to root.
    const fs::path unwritable = access(closed.c_str(), W_OK) != 0 ? closed : fs::path("/sys");
    // A dump over the table it converts, even under another name, is refused before the
    // overwrite question, which would delete the table on Yes.
    const fs::path table = source / "t1.dbf";
    const std::vector<std::uint8_t> table_bytes = tbm_test::read_file(table);
    // link.sql is a symbolic link to t1.dbf, so it names the table file under a different name.
    fs::create_symlink(table, folder.path() / "link.sql");
    const std::string over_table = "error: Destination name specifies a file of the DBF database (" +
                                   table.string() + ").\nPlease choose another dump file name.";

    struct entry_case {
        std::string source;
        std::string destination;
        std::string report;
    };
    // Each case sets both fields and expects the page to stay with exactly one record, the given
    // report.
    std::vector<entry_case> cases = {
        {"", "x.sql", "message: You should enter path to DBF database"},
        {source.string(), "", "message: You should enter MySQL dump file name"},
        {(folder.path() / "file.dbf").string(), "x.sql", "error: You should enter path to DBF database, not a file name"},
        {(folder.path() / "none").string(), "x.sql",
         "error: Path to DBF database does not exist.\nPlease verify the correct path was given."},
        {source.string(), (folder.path() / "none" / "x.sql").string(),
         "error: Destination path does not exist.\nPlease verify the correct path was given."},
        {source.string(), folder.path().string(), "error: Destination name should specify a file, not folder."},
        {empty.string(), "x.sql", "error: The folder holds no DBF tables"},
        // A folder the user may not write into is refused here, with the file and the reason.
        {source.string(), (unwritable / "x.sql").string(),
         "error: Error opening file \"" + (unwritable / "x.sql").string() + "\": Permission denied"},
        {source.string(), table.string(), over_table},
        {source.string(), (folder.path() / "link.sql").string(), over_table},
    };
    if (!b_root_writes_anyway)
        cases.push_back({source.string(), (folder.path() / "locked.sql").string(),
                         "error: Destination name specifies an existing read-only file"});
    wizard_run run;
    run.to_source_page(false);
    // to_tables_page rewrites both fields on each pass, so no entry carries over from the case
    // before it.
    for (const entry_case& c : cases) {
        run.shown.clear();
        run.to_tables_page(c.source, c.destination);
        EXPECT_EQ(run.current(), page_source) << c.report;
        EXPECT_EQ(run.shown, strings{c.report});
    }
    // The closed folder must still be empty, which shows that the writability check left no probe
    // file behind. When /sys is used instead, the folder is checked all the same.
    EXPECT_TRUE(fs::is_empty(closed)) << "nothing is left behind by the check";
    EXPECT_TRUE(fs::exists(empty / "notes.txt"));
    EXPECT_EQ(tbm_test::read_file(table), table_bytes);

    // An unknown code page would stop the conversion at once: it is caught here.
    run.shown.clear();
    // The code page is checked when Next is pressed. Its report arrives even though the source and
    // destination are valid.
    run.current_page().findChild<QLineEdit*>(sel_file_page::code_page_field)->setText("klingon");
    run.to_tables_page(source.string(), (folder.path() / "out.sql").string());
    EXPECT_EQ(run.shown, strings{"error: Unknown code page: klingon"});
    run.current_page().findChild<QLineEdit*>(sel_file_page::code_page_field)->setText("866");

    // A table engine that is no plain name cannot reach a CREATE TABLE: caught here too.
    auto* engine = run.current_page().findChild<QComboBox*>(sel_file_page::engine_field);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->currentText(), "MyISAM");  // the default
    run.shown.clear();
    // Text with parentheses, spaces and a semicolon is refused, and the report names the accepted
    // characters.
    engine->setCurrentText("InnoDB) ; DROP");
    run.to_tables_page(source.string(), (folder.path() / "out.sql").string());
    EXPECT_EQ(run.current(), page_source);
    EXPECT_EQ(run.shown, strings{"error: Invalid table engine name 'InnoDB) ; DROP': a table engine is named by "
                                 "letters, digits and underscores (MyISAM, InnoDB, Aria ...)"});
    engine->setCurrentText("InnoDB");

    // The file for refused records may not be a folder, lie in a missing one, or take the place
    // of the dump or of a table being converted.
    auto* rejects = run.current_page().findChild<QLineEdit*>(sel_file_page::rejects_field);
    ASSERT_NE(rejects, nullptr);
    const std::string dump = (folder.path() / "out.sql").string();
    // Each name is a folder, a file in a missing folder, the dump itself or a table of the source.
    // Each is refused with its own report while the source and dump stay valid.
    const std::vector<std::pair<std::string, std::string>> reject_cases = {
        {folder.path().string(), "error: The file for refused records should be a file, not a folder."},
        {(folder.path() / "none" / "r.sql").string(), "error: The folder of the file for refused records does not exist."},
        {dump, "error: The file for refused records would overwrite the dump file."},
        {table.string(), "error: The file for refused records would overwrite a file of the DBF database."},
    };
    for (const auto& [name, report] : reject_cases) {
        run.shown.clear();
        rejects->setText(QString::fromStdString(name));
        run.to_tables_page(source.string(), dump);
        EXPECT_EQ(run.current(), page_source) << name;
        EXPECT_EQ(run.shown, strings{report});
    }
    // Nor may it be a file another conversion is writing now (here the test holds its lock, as
    // a run does): after the wait the page stays, and that run's file is left to it.
    {
        const std::string busy = folder.file("busy.sql");
        tbm_test::write_file(busy, std::string_view("the other run's records"));
        // A zero wait makes acquire succeed only if the lock is free right away. The test then
        // holds it until the end of the block.
        const auto busy_lock = tk_path_lock::acquire(busy, std::chrono::milliseconds(0));
        ASSERT_NE(busy_lock, nullptr);
        const unsigned int wait = run.converter.engine().lock_wait_seconds;
        // The wait is cut to one second so that the check gives up quickly. It is restored right
        // after the attempt so later steps use the original value, and the 1 in the expected
        // message matches this wait.
        run.converter.engine().lock_wait_seconds = 1;
        run.shown.clear();
        rejects->setText(QString::fromStdString(busy));
        run.to_tables_page(source.string(), dump);
        run.converter.engine().lock_wait_seconds = wait;
        EXPECT_EQ(run.current(), page_source);
        EXPECT_EQ(run.shown, strings{"error: " + sql_another_run_message("file " + busy, 1)});
        // The held file keeps its contents, so the refused check did not truncate it.
        const std::vector<std::uint8_t> kept = tbm_test::read_file(busy);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the other run's records");
    }
    EXPECT_EQ(tbm_test::read_file(table), table_bytes);
    rejects->setText(QString::fromStdString(" " + folder.file("refused.sql") + " "));

    // An existing dump file: No keeps it and the page, Yes deletes it at once.
    const fs::path existing = folder.path() / "old.sql";
    tbm_test::write_file(existing, std::string_view("old"));
    run.shown.clear();
    // The default answer to the overwrite question keeps both the page and the old file.
    run.to_tables_page(source.string(), existing.string());
    EXPECT_EQ(run.shown, strings{"question: Destination file already exists. Overwrite?"});
    EXPECT_EQ(run.current(), page_source);
    EXPECT_TRUE(fs::exists(existing));
    run.answer = [](QDialog&) { return int(QMessageBox::Yes); };
    // The fields still hold the same source and destination, so only Next is needed. With Yes, the
    // file is deleted before the tables page appears.
    run.next();
    EXPECT_EQ(run.current(), page_tables);
    EXPECT_FALSE(fs::exists(existing));
    EXPECT_EQ(run.converter.code_page, "866");
    EXPECT_EQ(run.converter.table_engine, "InnoDB");
    EXPECT_EQ(run.converter.rejects_path, folder.file("refused.sql"));
}

TEST(wizard_tables_page, lists_move_names_and_an_empty_choice_is_confirmed) {
    tbm_test::temp_folder folder;
    write_tables(folder.path(), 3);
    wizard_run run;
    run.to_source_page(false);
    run.to_tables_page(folder.path().string(), folder.file("out.sql"));
    ASSERT_EQ(run.current(), page_tables);
    wizard_page& page = run.current_page();
    auto* available = page.control<QListWidget>(sel_tables_page::available_list);
    auto* selected = page.control<QListWidget>(sel_tables_page::selected_list);
    EXPECT_EQ(items(available), (QStringList{"t1", "t2", "t3"}));
    // The first available entry starts as the current one, so Add works without a click first.
    EXPECT_EQ(available->currentRow(), 0);

    run.next();  // none chosen: asked, No keeps the page
    EXPECT_EQ(run.shown, strings{"question: There are no tables selected. Continue anyway?"});
    EXPECT_EQ(run.current(), page_tables);

    // Adding t3 from row 2 leaves t1 and t2. The current row moves to 1, the last one, because no
    // entry now takes position 2.
    available->setCurrentRow(2);
    page.control<QPushButton>(sel_tables_page::add_button)->click();
    EXPECT_EQ(items(selected), QStringList{"t3"});
    EXPECT_EQ(available->currentRow(), 1) << "the entry now at the position, or the last";
    // By keyboard: the moved name is chosen in its new list, and the name left in its place in
    // the old one, so Remove (or Add) acts without a Space first.
    ASSERT_NE(selected->currentItem(), nullptr);
    EXPECT_TRUE(selected->currentItem()->isSelected());
    EXPECT_TRUE(available->currentItem()->isSelected());
    // Focus is moved to the selected list so that Remove acts on its current entry. t3 goes back
    // into its sorted place rather than to the end.
    selected->setFocus();
    page.control<QPushButton>(sel_tables_page::remove_button)->click();
    EXPECT_EQ(items(available), (QStringList{"t1", "t2", "t3"}));
    EXPECT_TRUE(available->currentItem() != nullptr && available->currentItem()->isSelected());
    available->setCurrentRow(2);
    page.control<QPushButton>(sel_tables_page::add_button)->click();
    EXPECT_EQ(items(selected), QStringList{"t3"});
    const QPoint first = available->visualItemRect(available->item(0)).center();
    // A click and then a double click on the first entry move t1. It lands before t3, so the
    // selected list is kept in name order too.
    QTest::mouseClick(available->viewport(), Qt::LeftButton, {}, first);
    QTest::mouseDClick(available->viewport(), Qt::LeftButton, {}, first);
    EXPECT_EQ(items(selected), (QStringList{"t1", "t3"}));
    page.control<QPushButton>(sel_tables_page::remove_all_button)->click();
    EXPECT_EQ(items(available), (QStringList{"t1", "t2", "t3"}));
    page.control<QPushButton>(sel_tables_page::add_all_button)->click();
    EXPECT_EQ(available->count(), 0);
    EXPECT_EQ(selected->currentRow(), 0);
    // Three Removes empty the selected list, because after each one the next remaining name
    // becomes current.
    for (int i = 0; i < 3; ++i) page.control<QPushButton>(sel_tables_page::remove_button)->click();
    EXPECT_EQ(selected->count(), 0);
    EXPECT_EQ(available->currentRow(), 0) << "the last removal returns to the first available entry";

    // Back and forward again: everything available, nothing chosen.
    page.control<QPushButton>(sel_tables_page::add_all_button)->click();
    run.back();
    run.next();
    EXPECT_EQ(run.current(), page_tables);
    EXPECT_EQ(available->count(), 3);
    EXPECT_EQ(selected->count(), 0);
}

TEST(wizard_progress, bar_position_by_tables_and_records) {
    struct bar_case {
        std::uint32_t tables_total, tables_done, records_total, records_done, position;
    };
    // Traced cases: no tables gives 0. For 4 tables with 1 done, that table is 25 percent, and 50
    // of 200 records of the next quarter adds 6.25, so 31. 2 tables with 1 done gives 50, and 1
    // table with 1 of 3 records gives 33.
    for (const bar_case& c : {bar_case{0, 0, 10, 5, 0}, bar_case{4, 1, 200, 50, 31}, bar_case{2, 1, 0, 0, 50},
                              bar_case{3, 3, 0, 0, 100}, bar_case{1, 0, 3, 1, 33}}) {
        EXPECT_EQ(progress_position(c.tables_total, c.tables_done, c.records_total, c.records_done), c.position)
            << c.tables_total << " " << c.tables_done << " " << c.records_total << " " << c.records_done;
    }
    // Tables side by side each fill their share.
    EXPECT_EQ(progress_position(4, 1, {{"a", 50, 200}, {"b", 100, 100}, {"c", 0, 0}}), 25u + 6u + 25u);
}

TEST(wizard_conversion, the_dump_scenario_converts_the_samples_and_every_page_is_photographed) {
    tbm_test::temp_folder folder;
    const std::string dump = folder.file("samples.sql");
    wizard_run run;
    run.screenshot("welcome");
    // 1330 on the welcome page chooses the dump scenario, as to_source_page does for b_direct
    // false.
    run.current_page().control<QRadioButton>(1330)->click();
    run.next();
    run.screenshot("dump_settings");
    run.next();
    run.to_tables_page(TBM_SAMPLES_DIR, dump);
    // On failure the first record, usually the report that kept the source page, is printed.
    ASSERT_EQ(run.current(), page_tables) << (run.shown.empty() ? "" : run.shown.front());
    // Add moves the current entry and the screenshot shows both lists filled. Add All then moves
    // the rest.
    run.current_page().control<QPushButton>(sel_tables_page::add_button)->click();
    run.screenshot("table_selection");
    run.current_page().control<QPushButton>(sel_tables_page::add_all_button)->click();
    run.next();
    EXPECT_EQ(run.current(), page_progress);
    run.screenshot("progress");
    // While the conversion runs, neither Back nor Next can be pressed.
    EXPECT_FALSE(run.shell->button(QWizard::BackButton)->isEnabled());
    EXPECT_FALSE(run.shell->button(QWizard::NextButton)->isEnabled());
    // The default wait of 120 seconds applies.
    ASSERT_TRUE(run.wait_for_finish());
    run.screenshot("finish");
    EXPECT_TRUE(run.shown.empty()) << run.shown.front();
    wizard_page& finish = run.current_page();
    EXPECT_EQ(finish.control<QLabel>(1313)->text(), "Conversion is Completed");
    // A dump is named, not called a data source.
    EXPECT_EQ(finish.control<QLabel>(1314)->text().toStdString(),
              "Wizard has converted your DBF file into\na MySQL dump file successfully.\nThe dump file: " + dump +
                  "\n\nClick 'Finish' to exit the wizard.");
    EXPECT_FALSE(finish.control<QPlainTextEdit>(1016)->isVisible());
    // The summary: a line per table with what was read and converted.
    auto* summary = finish.findChild<QPlainTextEdit*>(gui_finish_page::summary_box);
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isVisible());
    const std::string summary_text = summary->toPlainText().toStdString();
    // Each sample table must show 5 records read and 5 converted, followed by two zero columns.
    // The four tables add up to the Total of 20 and 20.
    for (const char* table : {"customers", "orders", "products", "regions"})
        EXPECT_TRUE(std::regex_search(summary_text, std::regex(std::string("\n") + table + " +5 +5 +0 +0 ")))
            << table << "\n" << summary_text;
    EXPECT_TRUE(std::regex_search(summary_text, std::regex("\nTotal +20 +20 +0 +0 "))) << summary_text;
    // On the finish page Cancel is disabled, leaving Finish as the way out.
    EXPECT_FALSE(run.shell->button(QWizard::CancelButton)->isEnabled());
    const std::string text = text_of_file(dump);
    // The dump must create each sample table and hold data rows, checked for orders.
    for (const char* table : {"customers", "orders", "products", "regions"})
        EXPECT_NE(text.find(std::string("CREATE TABLE `") + table + "`"), std::string::npos) << table;
    EXPECT_NE(text.find("INSERT INTO `orders`"), std::string::npos);

    QAbstractButton* finish_button = run.shell->button(QWizard::FinishButton);
    ASSERT_TRUE(finish_button->isVisible() && finish_button->isEnabled());
    finish_button->click();
    EXPECT_FALSE(run.shell->isVisible());
    EXPECT_EQ(run.shell->result(), QDialog::Accepted);
}

TEST(wizard_connection_page, a_port_that_is_no_number_stays_and_local_stores_no_host) {
    wizard_run run;
    // 1329 on the welcome page is the direct scenario, whose first step is the connection page.
    run.current_page().control<QRadioButton>(1329)->click();
    run.next();
    ASSERT_EQ(run.current(), page_connection);
    wizard_page& page = run.current_page();
    EXPECT_TRUE(page.control<QRadioButton>(1329)->isChecked()) << "no stored host: Local";
    EXPECT_FALSE(page.control<QLineEdit>(1014)->isEnabled());
    // Choosing 1330 on this page enables 1015, which stays disabled under 1329.
    page.control<QRadioButton>(1330)->click();
    EXPECT_TRUE(page.control<QLineEdit>(1015)->isEnabled());
    EXPECT_EQ(page.control<QLineEdit>(1013)->echoMode(), QLineEdit::Password);
    page.control<QLineEdit>(1014)->setText("db.example");
    // With "abc" in 1015, Next is refused with the port report and the page stays.
    page.control<QLineEdit>(1015)->setText("abc");
    run.next();
    EXPECT_EQ(run.shown, strings{"error: Invalid port number"});
    EXPECT_EQ(run.current(), page_connection);

    page.control<QRadioButton>(1329)->click();  // Local: whatever the fields hold
    // Back stores the choices. Under 1329 the typed host is dropped, and the port stays at 3306
    // despite the "abc" that was typed.
    run.back();
    EXPECT_EQ(run.current(), page_welcome);
    EXPECT_EQ(run.converter.host(), "");
    EXPECT_EQ(run.converter.port(), "3306");
}

TEST(wizard_connection_page, a_silent_server_leaves_the_window_answering_and_cancel_works) {
    tbm_test::silent_server server;
    // A zero port would mean the server could not listen, and the rest of the test would have
    // nothing to connect to.
    ASSERT_NE(server.port(), 0u);
    wizard_run run;
    // A one-second connection timeout keeps the attempt well inside the 5000 ms bound checked
    // below.
    run.converter.engine().set_connect_timeout(1);
    run.current_page().control<QRadioButton>(1329)->click();
    run.next();
    ASSERT_EQ(run.current(), page_connection);
    wizard_page& page = run.current_page();
    page.control<QRadioButton>(1330)->click();
    page.control<QLineEdit>(1014)->setText("127.0.0.1");
    page.control<QLineEdit>(1015)->setText(QString::number(server.port()));

    // While the connection waits, the GUI thread serves events and Next cannot be pressed twice.
    bool b_served = false;
    bool b_next_off = false;
    // The timer fires only if events are served while next() is still connecting. It records
    // whether Next was disabled at that moment.
    QTimer::singleShot(100, [&] {
        b_served = true;
        b_next_off = !run.shell->button(QWizard::NextButton)->isEnabled();
    });
    QElapsedTimer clock;
    clock.start();
    run.next();
    EXPECT_TRUE(b_served);
    EXPECT_TRUE(b_next_off);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(run.shown, strings{"error: The MySQL server does not answer. Check to verify that MySQL server\nis "
                                 "launched and the correct host/port values were given."});
    EXPECT_EQ(run.current(), page_connection);
    // After the failed attempt Next is enabled again, so the user can retry.
    EXPECT_TRUE(run.shell->button(QWizard::NextButton)->isEnabled());

    // Cancel while it waits closes the wizard, with no error about the abandoned attempt.
    run.shown.clear();
    // The second attempt is cancelled while it waits. Yes is set first so that the exit question
    // closes the wizard.
    QTimer::singleShot(100, [&] {
        run.answer = [](QDialog&) { return int(QMessageBox::Yes); };
        run.shell->reject();
    });
    run.next();
    // Only the exit question is recorded: no connection error follows the abandoned attempt.
    EXPECT_EQ(run.shown, strings{exit_question});
    EXPECT_FALSE(run.shell->isVisible());
    EXPECT_NE(run.current(), page_source) << "the closed wizard did not move on";
}

TEST(wizard_keyboard, tab_reaches_every_control_of_the_source_page_and_the_buttons) {
    wizard_run run;
    run.to_source_page(false);
    QApplication::setActiveWindow(run.shell.get());
    wizard_page& page = run.current_page();
    page.control<QLineEdit>(1003)->setFocus();
    std::set<QWidget*> reached;
    // Forty Tab presses are enough to go around the page and the sheet's buttons. reached is a
    // set, so a widget met more than once counts once.
    for (int i = 0; i < 40; ++i) {
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    std::vector<QWidget*> wanted = {page.control<QWidget>(1003), page.control<QWidget>(1107),
                                    page.control<QWidget>(1004), page.control<QWidget>(1104),
                                    page.control<QWidget>(1228), page.control<QWidget>(1204),
                                    page.control<QWidget>(1226), page.control<QWidget>(1202),
                                    page.findChild<QWidget*>(sel_file_page::code_page_field),
                                    page.findChild<QWidget*>(sel_file_page::rejects_field),
                                    run.shell->button(QWizard::BackButton), run.shell->button(QWizard::NextButton),
                                    run.shell->button(QWizard::CancelButton), run.shell->button(QWizard::HelpButton)};
    // Each wanted widget must appear in the set; its object name is printed on failure.
    for (QWidget* widget : wanted) EXPECT_EQ(reached.count(widget), 1u) << widget->objectName().toStdString();
    // The spin box and the editable engine list are reached through their edit fields.
    for (const char* name : {sel_file_page::rows_field, sel_file_page::engine_field}) {
        auto* control = page.findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(std::any_of(reached.begin(), reached.end(), [control](QWidget* widget) {
            return widget == control || control->isAncestorOf(widget);
        })) << name;
    }
}

namespace {
// The mnemonic letter of a caption ("D&BF" gives 'b'); 0 for none ("&&" is a literal "&").
QChar mnemonic_of(const QString& text) {
    // The loop stops one short of the end, because a trailing "&" has no letter after it.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        // "&&" is skipped as a pair, so "A&&B" gives no mnemonic.
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        // The letter is lowercased, so captions differing only in case count as the same key.
        return text[i + 1].toLower();
    }
    return QChar();
}

// Every mnemonic a user can type on the shown page: its visible controls and the sheet's
// visible buttons, each with the caption it came from.
std::multimap<QChar, QString> mnemonics_of_page(wizard_shell& shell) {
    // A multimap keeps every caption under its key, so a key owned by two captions shows up as a
    // count of 2.
    std::multimap<QChar, QString> found;
    const auto add = [&found](const QString& text) {
        if (const QChar key = mnemonic_of(text); !key.isNull()) found.emplace(key, text);
    };
    for (QWidget* widget : shell.currentPage()->findChildren<QWidget*>()) {
        // Controls hidden on the shown page are left out, since their keys cannot be typed.
        if (!widget->isVisibleTo(&shell)) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
        // Only labels with a buddy are counted, since a label without one has no key that moves
        // focus.
        if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && label->buddy() != nullptr) add(label->text());
        if (auto* group = qobject_cast<QGroupBox*>(widget)) add(group->title());
    }
    // The sheet's buttons share the keyboard with the page, so those that are visible are added
    // too.
    for (const QWizard::WizardButton which : {QWizard::BackButton, QWizard::NextButton, QWizard::CancelButton,
                                              QWizard::HelpButton, QWizard::FinishButton}) {
        if (shell.button(which)->isVisibleTo(&shell)) add(shell.button(which)->text());
    }
    return found;
}
}  // namespace

TEST(wizard_keyboard, every_mnemonic_of_a_page_is_its_own) {
    tbm_test::temp_folder folder;
    write_tables(folder.path(), 2);
    for (const bool b_direct : {false, true}) {
        wizard_run run;
        const auto check = [&run](const char* step) {
            const std::multimap<QChar, QString> keys = mnemonics_of_page(*run.shell);
            // upper_bound jumps past all entries of the current key, so each distinct key is
            // visited once.
            for (auto at = keys.begin(); at != keys.end(); at = keys.upper_bound(at->first)) {
                if (keys.count(at->first) < 2) continue;
                QStringList owners;
                for (auto [from, to] = keys.equal_range(at->first); from != to; ++from) owners << from->second;
                ADD_FAILURE() << step << ": Alt+" << QString(at->first).toStdString() << " is shared by "
                              << owners.join(" | ").toStdString();
            }
        };
        check("welcome");
        run.current_page().control<QRadioButton>(b_direct ? 1329 : 1330)->click();
        if (b_direct) {
            // The pages of the direct scenario are shown without a server: only their captions count.
            run.shell->switch_to(page_connection);
            check("connection");
            run.shell->switch_to(page_source);
            check("source (direct)");
            continue;
        }
        run.next();
        check("dump settings");
        run.next();
        check("source (dump)");
        run.to_tables_page(folder.path().string(), folder.file("out.sql"));
        ASSERT_EQ(run.current(), page_tables);
        check("tables");
        run.current_page().control<QPushButton>(sel_tables_page::add_all_button)->click();
        run.next();
        // The finish page is reached only after the conversion ends, so it is checked after the
        // wait.
        ASSERT_TRUE(run.wait_for_finish());
        check("finish");
    }
}

TEST(wizard_layout, every_page_fits_a_1280x800_screen_at_scale_factor_2) {
    // 1280x800 device pixels at scale factor 2 are 640x400 for the window and its frame. What
    // decides the fit is the least size the window can take: the window manager never makes
    // it smaller, so a larger minimum leaves Back, Next and Cancel off the screen.
    const QSize screen_at_scale_2(640, 400);
    tbm_test::temp_folder folder;
    write_tables(folder.path(), 12);
    // Without a fixed size the window keeps the minimum that the sheet sets, which is the value
    // under test.
    wizard_run run({}, false);
    const auto check = [&](const char* step) {
        // Laid out as shown, then the least size the sheet set and the least its layout allows.
        QCoreApplication::processEvents();
        // least takes the larger of the set minimum and the layout's hint in each dimension.
        const QSize least = run.shell->minimumSize().expandedTo(run.shell->minimumSizeHint());
        // window_frame_allowance is added so that the frame counts against the 640x400 limit as
        // well.
        EXPECT_LE(least.width() + wizard_shell::window_frame_allowance, screen_at_scale_2.width())
            << step << ": " << least.width() << "x" << least.height();
        EXPECT_LE(least.height() + wizard_shell::window_frame_allowance, screen_at_scale_2.height())
            << step << ": " << least.width() << "x" << least.height();
    };
    check("welcome");
    run.current_page().control<QRadioButton>(1330)->click();
    run.next();
    check("dump settings");
    run.next();
    check("source");
    run.to_tables_page(folder.path().string(), folder.file("out.sql"));
    ASSERT_EQ(run.current(), page_tables);
    check("tables");
    run.current_page().control<QPushButton>(sel_tables_page::add_all_button)->click();
    run.next();
    check("progress");
    ASSERT_TRUE(run.wait_for_finish());
    check("finish");
    // The connection page is reached by switch_to, since Next would need a server.
    run.shell->switch_to(page_connection);
    check("connection");
}
