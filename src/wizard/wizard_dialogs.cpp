/*
 * Builds and runs the wizard's three modal dialogs from a few shared helpers in the anonymous
 * namespace. icon_and_text must come first: it installs the dialog's top-level vertical layout,
 * which button_row then takes from dialog.layout() to append the button row. Each control gets its
 * resource number as its object name, so overwrite_dlg2::accept finds its radio buttons again with
 * findChild. Button clicks end in QDialog::accept or reject, and callers read the answer from the
 * result and from mode() or dont_show_again().
 */
#include "wizard/wizard_dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_bug_report.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_shell.h"

namespace {
// Object name of the message label that icon_and_text creates, so the text can be found among the
// dialog's children.
constexpr int text_label = 1320;
// Buttons by their resource numbers.
constexpr int ok_button = 1;
constexpr int cancel_button = 2;
constexpr int help_button = 9;
constexpr int send_bug_button = 1112;
constexpr int copy_button = 1108;
constexpr int dont_show_box = 1222;
// The overwrite modes' radio buttons, in mode order.
constexpr int mode_radios[] = {1329, 1330, 1331, 1332};
constexpr const char* mode_texts[] = {"&Overwrite the entire database", "Overwrite existing &tables only",
                                      "&Skip existing tables", "&Merge"};

// The icon beside a dialog's text and the text itself; returns the column the rest goes into.
QVBoxLayout* icon_and_text(QDialog& dialog, QStyle::StandardPixmap icon, const std::string& text) {
    // Parenting the layout to the dialog makes it the dialog's layout, which button_row depends
    // on.
    auto* outer = new QVBoxLayout(&dialog);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(&dialog);
    const int size = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
    picture->setPixmap(dialog.style()->standardIcon(icon, nullptr, &dialog).pixmap(size, size));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
    auto* column = new QVBoxLayout;
    auto* label = new QLabel(QString::fromStdString(text), &dialog);
    label->setObjectName(QString::number(text_label));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(label);
    top->addLayout(column, 1);
    outer->addLayout(top);
    return column;
}

QPushButton* add_button(QDialog& dialog, QHBoxLayout* row, int number, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), &dialog);
    button->setObjectName(QString::number(number));
    // With auto-default off, Enter does not move to whichever button has focus; only the button
    // given setDefault answers it.
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

QHBoxLayout* button_row(QDialog& dialog) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Appends below the icon and text; this cast holds only because icon_and_text already gave the
    // dialog a QVBoxLayout.
    static_cast<QBoxLayout*>(dialog.layout())->addLayout(row);
    return row;
}

// The Help button (with its mnemonic) and F1 anywhere in the dialog open `topic`; the dialog
// stays open.
void add_help(QDialog& dialog, QHBoxLayout* row, int topic) {
    // The topic is captured by value, so the button and the F1 shortcut keep working after the
    // caller's argument is gone.
    const auto show = [topic] { wizard_shell::display_help(topic); };
    QObject::connect(add_button(dialog, row, help_button, "&Help"), &QPushButton::clicked, &dialog, show);
    auto* f1 = new QShortcut(QKeySequence::HelpContents, &dialog);
    QObject::connect(f1, &QShortcut::activated, &dialog, show);
}

// Centred on the screen (or the owner) and on top, as a dialog that needs an answer.
void bring_forward(QDialog& dialog) {
    // Sizes the dialog to its final content before it is raised and activated.
    dialog.adjustSize();
    dialog.raise();
    dialog.activateWindow();
}
}  // namespace

overwrite_dlg2::overwrite_dlg2(int help_topic, const std::string& text) : help_topic_(help_topic) {
    TK_TRACE(1, "overwrite_dlg2::overwrite_dlg2");
    TK_TRACE(1, "overwrite_dlg2::on_init");
    setParent(wizard_shell::dialog_owner(), windowFlags() | Qt::Dialog);
    setWindowTitle(wizard_shell::caption("Warning"));
    QVBoxLayout* column = icon_and_text(*this, QStyle::SP_MessageBoxWarning, text);
    // Radios that share this dialog as parent are auto-exclusive, and checking only the first
    // means exactly one is checked when the dialog opens.
    for (std::size_t i = 0; i < std::size(mode_radios); ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(mode_texts[i]), this);
        radio->setObjectName(QString::number(mode_radios[i]));
        radio->setChecked(i == 0);
        column->addWidget(radio);
    }
    QHBoxLayout* row = button_row(*this);
    QPushButton* ok = add_button(*this, row, ok_button, "OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(add_button(*this, row, cancel_button, "Cancel"), &QPushButton::clicked, this, &QDialog::reject);
    add_help(*this, row, help_topic_);
}

// The base show runs first, so the window exists before it is raised and activated; the beep then
// marks the warning.
void overwrite_dlg2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    bring_forward(*this);
    QApplication::beep();
}

void overwrite_dlg2::accept() {
    for (std::size_t i = 0; i < std::size(mode_radios); ++i) {
        // The index of the checked radio becomes the mode; with "&Skip existing tables" checked, i
        // is 2 and mode() returns 2.
        if (findChild<QRadioButton*>(QString::number(mode_radios[i]))->isChecked()) {
            mode_ = static_cast<std::int32_t>(i);
            QDialog::accept();
            return;
        }
    }
    // Reached only when no radio is checked, and then mode_ keeps its earlier value.
    throw tk_mail_assertion(__FILE__, __LINE__);
}

dlg_error_ex::dlg_error_ex(const std::string& message) : message_(message) {
    TK_TRACE(1, "dlg_error_ex::ctor");
    TK_TRACE(1, "dlg_error_ex::on_init");
    setParent(wizard_shell::dialog_owner(), windowFlags() | Qt::Dialog);
    setWindowTitle(wizard_shell::caption("Error"));
    icon_and_text(*this, QStyle::SP_MessageBoxCritical, message_);
    QHBoxLayout* row = button_row(*this);
    // All three buttons close the dialog through accept, so the result does not say which one was
    // used.
    QPushButton* send = add_button(*this, row, send_bug_button, "Send bug");
    send->setDefault(true);
    connect(send, &QPushButton::clicked, this, [this] {
        tk_send_bug_report(wizard_shell::current_title(), message_);
        accept();
    });
    connect(add_button(*this, row, ok_button, "OK"), &QPushButton::clicked, this, &QDialog::accept);
    connect(add_button(*this, row, copy_button, "Copy to clipboard"), &QPushButton::clicked, this, [this] {
        tk_copy_to_clipboard(message_);
        accept();
    });
}

dlg_error_continue::dlg_error_continue(const std::string& message) {
    TK_TRACE(1, "dlg_error_continue::ctor");
    TK_TRACE(1, "dlg_error_continue::on_init");
    setParent(wizard_shell::dialog_owner(), windowFlags() | Qt::Dialog);
    setWindowTitle(wizard_shell::caption("Error"));
    QVBoxLayout* column = icon_and_text(*this, QStyle::SP_MessageBoxCritical, message);
    auto* dont_show = new wizard_check_box("&Do not show this dialog box again", this);
    dont_show->setObjectName(QString::number(dont_show_box));
    // b_dont_show_again_ takes the box's state as this handler leaves it, so it is what
    // dont_show_again() reports once the dialog has closed.
    connect(dont_show, &QAbstractButton::clicked, this, [this, dont_show] {
        dont_show->setChecked(!dont_show->isChecked());
        b_dont_show_again_ = dont_show->isChecked();
    });
    column->addWidget(dont_show);
    QHBoxLayout* row = button_row(*this);
    // "Continue" carries the cancel number and rejects, so Continue and Escape give the same
    // result.
    QPushButton* go_on = add_button(*this, row, cancel_button, "Continue");
    go_on->setDefault(true);
    connect(go_on, &QPushButton::clicked, this, &QDialog::reject);
    // "Abort" carries the OK number and accepts, which is why abort_result equals
    // QDialog::Accepted.
    connect(add_button(*this, row, ok_button, "Abort"), &QPushButton::clicked, this, &QDialog::accept);
    // What the errors mean and what each answer leaves behind.
    add_help(*this, row, help_errors);
}
