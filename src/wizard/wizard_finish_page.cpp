#include "wizard/wizard_finish_page.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/run_summary.h"
#include "engine/tablomat_converter.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_shell.h"

gui_finish_page::gui_finish_page(QWidget* parent) : wizard_page(page_finish, t_buttons::finish_only, help_default) {
    TK_TRACE(2, "gui_finish_page::ctor");
    setParent(parent);
    auto* layout = new QVBoxLayout(this);
    add_label(layout, "Conversion is Completed", title_label);
    add_label(layout, QString(), text_label);
    auto* errors = new QPlainTextEdit(this);
    errors->setObjectName(QString::number(error_box));
    errors->setReadOnly(true);
    errors->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    errors->hide();
    errors->installEventFilter(this);
    layout->addWidget(errors, 1);
    auto* summary = new QPlainTextEdit(this);
    summary->setObjectName(summary_box);
    summary->setReadOnly(true);
    summary->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The columns of numbers line up only in a font of one width.
    summary->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    summary->hide();
    layout->addWidget(summary, 1);
    // Without the list the texts stay at the top.
    layout->addStretch(1);
}

void gui_finish_page::page_init() {
    TK_TRACE(2, "gui_finish_page::page_init");
    set_title_font(title_label);
    wizard_shell& shell = wizard_shell::instance();
    shell.enable_button(QWizard::CancelButton, false);
    shell.enable_button(QWizard::HelpButton, false);
    show_summary();
    const std::vector<std::string> errors = shell.errors();
    auto* box = control<QPlainTextEdit>(error_box);
    if (errors.empty()) {
        TK_TRACE(2, "Display success-message");
        control<QLabel>(text_label)->setText(success_text);
        return;
    }
    TK_TRACE(2, "Display errors");
    control<QLabel>(text_label)->setText(error_text);
    box->show();
    // The list takes the room the texts leave.
    if (auto* column = qobject_cast<QBoxLayout*>(layout())) column->setStretch(column->count() - 1, 0);
    QString text;
    for (std::string message : errors) {
        std::replace(message.begin(), message.end(), '\n', ' ');
        // Each message a paragraph of its own, an empty line after it.
        text += QString::fromStdString(message) + "\n\n";
    }
    box->setPlainText(text);
    box->setReadOnly(true);
}

void gui_finish_page::show_summary() {
    auto* box = findChild<QPlainTextEdit*>(summary_box);
    const tablomat_converter* converter = tablomat_converter::raw_instance();
    if (box == nullptr || converter == nullptr || !converter->summary().b_started) return;
    box->setPlainText(QString::fromStdString(run_summary_text(converter->summary())));
    box->show();
}

bool gui_finish_page::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched == findChild<QPlainTextEdit*>(QString::number(error_box)))
        on_eb_focus();
    return wizard_page::eventFilter(watched, event);
}

void gui_finish_page::on_eb_focus() {
    TK_TRACE(1, "gui_finish_page::on_eb_focus");
    if (!b_first_focus_) return;
    b_first_focus_ = false;
    auto* box = control<QPlainTextEdit>(error_box);
    QTextCursor cursor = box->textCursor();
    cursor.clearSelection();
    box->setTextCursor(cursor);
    box->ensureCursorVisible();
    if (wizard_shell* shell = wizard_shell::raw_instance()) shell->button(QWizard::FinishButton)->setFocus();
}
