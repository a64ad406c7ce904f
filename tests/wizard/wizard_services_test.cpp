// The services behind the wizard's dialogs: the bug report's mail link, the clipboard, the
// help window, and the pictures.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <memory>

#include "wizard/wizard_dialogs.h"
#include "wizard_driver.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTextBrowser>
#include <QUrlQuery>

#include "support/scoped_env.h"
#include "support/test_folder.h"
#include "wizard/wizard_bug_report.h"
#include "wizard/wizard_help.h"
#include "wizard/wizard_pictures.h"
#include "wizard/modal_answer.h"
#include "wizard/wizard_shell.h"

using namespace tbm_test;

namespace {
// Returns the first visible QTextBrowser among the application's top-level widgets. This lets the
// tests find the help window without a handle from display_help. A closed browser is not visible,
// so it counts as no window, and nullptr means no help is showing.
QTextBrowser* open_help_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* browser = qobject_cast<QTextBrowser*>(widget); browser != nullptr && browser->isVisible())
            return browser;
    }
    return nullptr;
}
}  // namespace

TEST(wizard_bug_report, texts_and_mail_link) {
    std::tm moment{};
    moment.tm_year = 2026 - 1900;
    moment.tm_mon = 0;
    moment.tm_mday = 5;
    moment.tm_hour = 9;
    moment.tm_min = 7;
    // A tm_isdst of -1 lets mktime decide daylight saving itself, so the local time read back
    // keeps the hour and minute set above.
    moment.tm_isdst = -1;
    // The product has a trailing space and the message holds a line break, "&", "?" and "=", so
    // the checks show both pass into subject and body unchanged.
    const t_bug_report report = make_bug_report("Tablomat 2.1 ", "Internal error: \ncode=a&b?c=d", std::mktime(&moment));
    EXPECT_EQ(report.subject, "Bug report on Tablomat 2.1 ");
    EXPECT_EQ(report.body, "Internal error: \ncode=a&b?c=d");
    EXPECT_EQ(report.date, "2026/1/5 9:7");  // no leading zeros

    // The address becomes the mailto path, and subject and body are the only query fields.
    const QUrl url = bug_report_url("support@example.org", report);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "support@example.org");
    const QUrlQuery query(url);
    // The "&" and "?" of the message stay inside the body instead of starting fields.
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Bug report on Tablomat 2.1 ");
    // The body in the link is the message, two line breaks, and then the report's date string.
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "Internal error: \ncode=a&b?c=d\n\n2026/1/5 9:7");

    // An empty address gives an empty path rather than an invalid result. mktime's failure value
    // of -1 gives an empty date.
    EXPECT_EQ(bug_report_url("", report).path(), "");
    EXPECT_EQ(make_bug_report("", "m", std::time_t(-1)).date, "");
}

TEST(wizard_bug_report, copy_to_clipboard_keeps_line_breaks) {
    // Both "\n" and "\r\n" are in the text, so the check shows that neither is rewritten on the
    // way to the clipboard.
    tk_copy_to_clipboard("Internal error: \ncode=ab12\r\nend");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Internal error: \ncode=ab12\r\nend");
}

TEST(wizard_help, missing_help_is_reported_and_a_present_topic_opens) {
    temp_folder folder;
    {
        // The folder "none" is never created, so display_help finds no help file there.
        scoped_env dir(wizard_help_dir_variable, folder.path().string() + "/none");
        QString shown;
        // The hook stands in for the modal loop: it records the box's text and answers Ok, so no
        // real box waits for input.
        scoped_modal_hook hook([&](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) shown = box->text();
            return int(QMessageBox::Ok);
        });
        wizard_shell::display_help(1018);
        EXPECT_EQ(shown, "Help file does not exist. Reinstall the program.");
        EXPECT_EQ(open_help_window(), nullptr);
    }
    // Topic 1018 is looked up as "1018.html", and display_help without a number opens index.html.
    write_file(folder.path() / "index.html", std::string_view("<html><body><h1>Start</h1></body></html>"));
    write_file(folder.path() / "1018.html", std::string_view("<html><body><h1>Welcome topic</h1></body></html>"));
    scoped_env dir(wizard_help_dir_variable, folder.path().string());
    EXPECT_EQ(wizard_help_folder(), folder.path().string());
    wizard_shell::display_help(1018);
    QTextBrowser* browser = open_help_window();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("Welcome topic"));
    wizard_shell::display_help();  // the same window, now at the first page
    EXPECT_EQ(open_help_window(), browser);
    EXPECT_TRUE(browser->toPlainText().contains("Start"));
    // Closed here so that later tests start with no visible help window.
    browser->close();
}

TEST(wizard_pictures, are_drawn_at_their_sizes_and_pixel_ratio) {
    const QPixmap watermark = wizard_watermark(2.0);
    // At pixel ratio 2.0 the pixmap has twice the logical size in device pixels.
    EXPECT_EQ(watermark.width(), 2 * wizard_watermark_width);
    EXPECT_EQ(watermark.height(), 2 * wizard_watermark_height);
    EXPECT_EQ(wizard_header_picture().size(), QSize(wizard_header_size, wizard_header_size));
    // Not a blank canvas: the motif's colours are there.
    const QImage header = wizard_header_picture().toImage();
    // Counts the pixels with any alpha. More than a quarter of the header must be painted.
    int opaque = 0;
    for (int y = 0; y < header.height(); ++y)
        for (int x = 0; x < header.width(); ++x) opaque += qAlpha(header.pixel(x, y)) > 0;
    EXPECT_GT(opaque, header.width() * header.height() / 4);
    EXPECT_FALSE(wizard_icon().availableSizes().isEmpty());
}

TEST(wizard_help, every_page_and_dialog_opens_its_own_topic_in_a_window_beside_the_wizard) {
    scoped_env dir(wizard_help_dir_variable, TBM_HELP_DIR);
    wizard_test::wizard_run run;
    // The wizard is an ordinary window, and a box it raises blocks only the wizard: the help
    // window, a window of its own, keeps taking input.
    EXPECT_EQ(run.shell->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_FALSE(run.shell->isModal());

    // Gives the file name of the help window's current source, or an empty string when no help
    // window is visible.
    const auto shown_topic = [] {
        QTextBrowser* browser = open_help_window();
        return browser == nullptr ? QString() : browser->source().fileName();
    };
    struct page_topic {
        int page;
        const char* file;
    };
    // Each page's on_help must show its own numbered topic file.
    for (const page_topic& c : {page_topic{page_welcome, "1018.html"}, page_topic{page_dump, "1014.html"},
                                page_topic{page_connection, "1017.html"}, page_topic{page_source, "1020.html"},
                                page_topic{page_tables, "1015.html"}, page_topic{page_progress, "1016.html"},
                                page_topic{page_finish, "1019.html"}}) {
        run.shell->page_by_id(c.page)->on_help();
        EXPECT_EQ(shown_topic(), c.file) << c.page;
        ASSERT_NE(open_help_window(), nullptr);
        // A help window without a parent is a top-level window, so a box that blocks the wizard
        // does not block it.
        EXPECT_EQ(open_help_window()->parentWidget(), nullptr);
    }
    // The message is built only when the check fails, so front() is read only when shown holds an
    // entry.
    EXPECT_TRUE(run.shown.empty()) << run.shown.front();

    // In the dialogs F1 and the Help button (with its mnemonic) open the dialog's topic and
    // leave it open; the dialog is modal to the wizard only.
    struct dialog_topic {
        std::function<std::unique_ptr<QDialog>()> make;
        const char* file;
    };
    for (const dialog_topic& c :
         {dialog_topic{[] { return std::make_unique<overwrite_dlg2>(help_overwrite, "exists"); }, "1013.html"},
          dialog_topic{[] { return std::make_unique<dlg_error_continue>("t, record #1: x"); }, "1021.html"}}) {
        for (const bool b_key : {false, true}) {
            // Closes the window left by the previous topic, so the topic checked after the dialog
            // can only come from this dialog.
            open_help_window()->close();
            std::unique_ptr<QDialog> dialog = c.make();
            Qt::WindowModality modality = Qt::NonModal;
            // This hook replaces the modal loop. It records the modality and shows the dialog so
            // it can take keys. It then presses Help, either by F1 or by a click, checks that the
            // dialog is still open, and rejects it.
            const scoped_modal_hook hook([&](QDialog& shown) {
                modality = shown.windowModality();
                shown.show();
                // The dialogs' Help button is found by its object name "9".
                auto* help = shown.findChild<QPushButton*>("9");
                EXPECT_NE(help, nullptr);
                if (help == nullptr) return int(QDialog::Rejected);
                EXPECT_EQ(help->text(), "&Help");
                if (b_key) {
                    // F1 goes to the active window, so the dialog is made active before the key is
                    // sent.
                    QApplication::setActiveWindow(&shown);
                    QTest::keyClick(&shown, Qt::Key_F1);
                } else {
                    help->click();
                }
                EXPECT_TRUE(shown.isVisible()) << "the dialog stays open";
                return int(QDialog::Rejected);
            });
            wizard_shell::exec_modal(*dialog);
            // WindowModal blocks only the dialog's parent window, not the help window.
            EXPECT_EQ(modality, Qt::WindowModal);
            EXPECT_EQ(shown_topic(), c.file) << (b_key ? "F1" : "Help");
        }
    }
    if (QTextBrowser* browser = open_help_window()) browser->close();
}

TEST(wizard_help, the_help_window_goes_beside_the_wizard_where_the_screen_has_room) {
    const QSize help(640, 520);
    struct place_case {
        QRect area;
        QRect wizard;
        QPoint at;
    };
    // Help is 640x520. Case one: the wizard ends at 100+760=860, and 860+640=1500 fits in 1920.
    // Case two: 1860+640 does not fit, so the window goes on the left at 1100-640=460. Case three:
    // 1020+640>1280 and 260-640<0, so it goes to the right edge at 1280-640=640. Case four:
    // 700+520>1080, so y is 1080-520=560.
    for (const place_case& c : {
             place_case{{0, 0, 1920, 1080}, {100, 100, 760, 560}, {860, 100}},  // room on the right
             place_case{{0, 0, 1920, 1080}, {1100, 100, 760, 560}, {460, 100}}, // only on the left
             place_case{{0, 0, 1280, 800}, {260, 120, 760, 560}, {640, 120}},   // neither: the right edge
             place_case{{0, 0, 1920, 1080}, {100, 700, 760, 560}, {860, 560}},  // kept on the screen
         }) {
        EXPECT_EQ(wizard_help_position(c.area, c.wizard, help), c.at) << c.wizard.x() << "," << c.wizard.y();
    }
}
