// The services behind the wizard's dialogs: the bug report's mail link, the clipboard, the
// help window, and the pictures.
#include <gtest/gtest.h>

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
    moment.tm_isdst = -1;
    const t_bug_report report = make_bug_report("Tablomat 2.1 ", "Internal error: \ncode=a&b?c=d", std::mktime(&moment));
    EXPECT_EQ(report.subject, "Bug report on Tablomat 2.1 ");
    EXPECT_EQ(report.body, "Internal error: \ncode=a&b?c=d");
    EXPECT_EQ(report.date, "2026/1/5 9:7");  // no leading zeros

    const QUrl url = bug_report_url("support@example.org", report);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "support@example.org");
    const QUrlQuery query(url);
    // The "&" and "?" of the message stay inside the body instead of starting fields.
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Bug report on Tablomat 2.1 ");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "Internal error: \ncode=a&b?c=d\n\n2026/1/5 9:7");

    EXPECT_EQ(bug_report_url("", report).path(), "");
    EXPECT_EQ(make_bug_report("", "m", std::time_t(-1)).date, "");
}

TEST(wizard_bug_report, copy_to_clipboard_keeps_line_breaks) {
    tk_copy_to_clipboard("Internal error: \ncode=ab12\r\nend");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Internal error: \ncode=ab12\r\nend");
}

TEST(wizard_help, missing_help_is_reported_and_a_present_topic_opens) {
    temp_folder folder;
    {
        scoped_env dir(wizard_help_dir_variable, folder.path().string() + "/none");
        QString shown;
        scoped_modal_hook hook([&](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) shown = box->text();
            return int(QMessageBox::Ok);
        });
        wizard_shell::display_help(1018);
        EXPECT_EQ(shown, "Help file does not exist. Reinstall the program.");
        EXPECT_EQ(open_help_window(), nullptr);
    }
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
    browser->close();
}

TEST(wizard_pictures, are_drawn_at_their_sizes_and_pixel_ratio) {
    const QPixmap watermark = wizard_watermark(2.0);
    EXPECT_EQ(watermark.width(), 2 * wizard_watermark_width);
    EXPECT_EQ(watermark.height(), 2 * wizard_watermark_height);
    EXPECT_EQ(wizard_header_picture().size(), QSize(wizard_header_size, wizard_header_size));
    // Not a blank canvas: the motif's colours are there.
    const QImage header = wizard_header_picture().toImage();
    int opaque = 0;
    for (int y = 0; y < header.height(); ++y)
        for (int x = 0; x < header.width(); ++x) opaque += qAlpha(header.pixel(x, y)) > 0;
    EXPECT_GT(opaque, header.width() * header.height() / 4);
    EXPECT_FALSE(wizard_icon().availableSizes().isEmpty());
}
