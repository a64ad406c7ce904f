/*
 * Builds the texts and the mailto: address of a bug report, opens that address with the desktop's
 * mail program, and puts text on the clipboard. tk_send_bug_report chains the helpers:
 * stored_recipient reads the address, make_bug_report fills subject, body and date, and
 * bug_report_url joins them, percent-encoded.
 */
#include "wizard/wizard_bug_report.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <cstdio>

#include "engine/tablomat_converter.h"
#include "toolkit/tk_regk.h"
#include "toolkit/tk_trace.h"

namespace {
// Stays empty when the program's settings key cannot be opened or created; the mail program then
// opens with a blank recipient.
std::string stored_recipient() {
    tk_regk key(tablomat_converter::settings_key);
    std::string recipient;
    if (key.create(tk_regk_current_user) == 0) key.transfer(bug_report_address_value, recipient, false);
    return recipient;
}
}  // namespace

t_bug_report make_bug_report(const std::string& title, const std::string& message, std::time_t now) {
    t_bug_report report{"Bug report on " + title, message, {}};
    std::tm local{};
    // A failed std::time returns -1, and then the date stays empty, so bug_report_url adds no date
    // line; fields are unpadded, so hour 9 and minute 5 print as 9:5.
    if (now != std::time_t(-1) && localtime_r(&now, &local) != nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "%d/%d/%d %d:%d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min);
        report.date = text;
    }
    return report;
}

QUrl bug_report_url(const std::string& recipient, const t_bug_report& report) {
    std::string body = report.body;
    if (!report.date.empty()) body += "\n\n" + report.date;
    // Every reserved character is escaped, so a message holding "&" or "?" cannot add fields.
    const auto encoded = [](const std::string& text, const QByteArray& keep = {}) {
        return QUrl::toPercentEncoding(QString::fromStdString(text), keep);
    };
    return QUrl::fromEncoded("mailto:" + encoded(recipient, "@") + "?subject=" + encoded(report.subject) +
                             "&body=" + encoded(body), QUrl::StrictMode);
}

void tk_send_bug_report(const std::string& title, const std::string& message) {
    const QUrl url = bug_report_url(stored_recipient(), make_bug_report(title, message, std::time(nullptr)));
    // The result is only traced: the dialog closes whether or not a mail program opened.
    const bool b_opened = QDesktopServices::openUrl(url);
    TK_TRACE(2, "tk_send_bug_report: mail program %s", b_opened ? "opened" : "not available");
}

void tk_copy_to_clipboard(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard the text is dropped, and only the trace records it.
    if (clipboard == nullptr) {
        TK_TRACE(1, "tk_copy_to_clipboard: no clipboard");
        return;
    }
    clipboard->setText(QString::fromStdString(text));
}
