#pragma once
// The internal-error dialog's two ways out: a bug report handed to the desktop's mail program
// as a mailto: address, and the message copied to the clipboard. Both fail silently (the trace
// tells), as the dialog closes either way.
#include <QUrl>
#include <ctime>
#include <string>

// The texts of one report.
struct t_bug_report {
    std::string subject;  // "Bug report on " + the wizard's title
    std::string body;     // the message
    std::string date;     // "%d/%d/%d %d:%d" (year, month, day, hour, minute), or empty
};

// Settings-store value (under the program's key) holding the address reports go to. There is
// no built-in address: without one the mail program opens with the recipient left blank.
inline constexpr const char* bug_report_address_value = "bug_report_address";

t_bug_report make_bug_report(const std::string& title, const std::string& message, std::time_t now);
// The mailto: address of a report: recipient (may be empty), subject, and the body followed by
// the date on a line of its own, since a mail link cannot carry a date of its own.
QUrl bug_report_url(const std::string& recipient, const t_bug_report& report);

// Opens the desktop's mail program with the report, addressed to the stored address.
void tk_send_bug_report(const std::string& title, const std::string& message);
// Places the text on the clipboard as plain text.
void tk_copy_to_clipboard(const std::string& text);
