#pragma once
// The wizard's three small modal dialogs: how to treat a destination database that exists
// (overwrite_dlg2), an internal error to mail or copy (dlg_error_ex), and an error after which
// the conversion may go on (dlg_error_continue). Each is made on its caller's stack for one
// showing and run through wizard_shell::exec_modal; controls carry their resource numbers as
// object names.
#include <QDialog>
#include <cstdint>
#include <string>

class QBoxLayout;
class QPushButton;

class overwrite_dlg2 : public QDialog {
    Q_OBJECT
public:
    overwrite_dlg2(int help_topic, const std::string& text);
    // The chosen mode (0 overwrite the entire database, 1 existing tables only, 2 skip
    // existing tables, 3 merge); set by OK, unchanged by Cancel.
    std::int32_t mode() const { return mode_; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int help_topic_;
    std::int32_t mode_ = 0;
};

class dlg_error_ex : public QDialog {
    Q_OBJECT
public:
    explicit dlg_error_ex(const std::string& message);

private:
    std::string message_;
};

class dlg_error_continue : public QDialog {
    Q_OBJECT
public:
    explicit dlg_error_continue(const std::string& message);
    // "&Do not show this dialog box again" as it was when the dialog closed.
    bool dont_show_again() const { return b_dont_show_again_; }

    // The result of "Abort"; "Continue" and Escape give QDialog::Rejected.
    static constexpr int abort_result = QDialog::Accepted;

private:
    bool b_dont_show_again_ = false;
};
