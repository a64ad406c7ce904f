#include "wizard/wizard_finish_page.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/error_handler.h"
#include "engine/run_summary.h"
#include "engine/tablomat_converter.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_shell.h"

namespace {
constexpr const char* finish_hint = "Click 'Finish' to exit the wizard.";
// After a run that did not go through the user may correct the entries and start again.
constexpr const char* retry_hint = "Click 'Back' to change the settings and convert again,\nor 'Finish' to exit the wizard.";

std::string quoted(const std::string& name) { return "'" + name + "'"; }

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a conversion that ended early left behind: the tables before the one in work are
// there, that one only in part, the ones after it not at all.
std::string what_is_left(const t_run_facts& facts, const std::string& table, std::uint32_t done,
                         std::uint32_t total, const std::vector<std::string>& also_at_work = {}) {
    const std::string where = facts.b_direct ? "The database " + quoted(facts.destination)
                                             : "The dump file " + facts.destination;
    if (table.empty()) return where + " holds no table of this run.";
    const std::uint32_t at_work = 1 + static_cast<std::uint32_t>(also_at_work.size());
    const std::uint32_t after = total > done + at_work ? total - done - at_work : 0;
    // Tables side by side: every one at work is incomplete.
    std::string incomplete = quoted(table);
    for (std::size_t i = 0; i < also_at_work.size(); ++i)
        incomplete += (i + 1 == also_at_work.size() ? " and " : ", ") + quoted(also_at_work[i]);
    std::string text = where + (done == 0 ? " holds no table" : " holds the " + count_of(done, "table", "tables")) +
                       " converted before " + quoted(table) + ";\n" + incomplete +
                       (at_work == 1 ? " is incomplete" : " are incomplete");
    if (after != 0)
        text += ", and the " + count_of(after, "table", "tables") +
                (at_work == 1 ? " after it" : " after them") + (after == 1 ? " was" : " were") + " not converted";
    text += ".";
    return text;
}
}  // namespace

t_finish_text wizard_finish_text(const t_run_facts& facts) {
    const t_user_stop& stop = facts.user_stop;
    switch (stop.kind) {
    case t_user_stop::t_kind::aborted:
        return {"Conversion is Aborted",
                "You aborted the conversion at an error in table " + quoted(stop.table) + ".\n" +
                    what_is_left(facts, stop.table, stop.tables_done, stop.tables_total, stop.also_at_work) +
                    "\n\n" + retry_hint,
                true};
    case t_user_stop::t_kind::cancelled: {
        const std::string during = stop.table.empty() ? "." : " during table " + quoted(stop.table) + ".";
        return {"Conversion is Cancelled",
                "You cancelled the conversion" + during + "\n" +
                    what_is_left(facts, stop.table, stop.tables_done, stop.tables_total, stop.also_at_work) +
                    "\n\n" + retry_hint,
                true};
    }
    case t_user_stop::t_kind::none:
        break;
    }
    if (facts.b_stopped_by_error) {
        std::string text = "The conversion stopped at an error";
        text += facts.table.empty() || facts.tables_total == 0 ? ".\n"
                                                               : " in table " + quoted(facts.table) + ".\n" +
                                                                     what_is_left(facts, facts.table, facts.tables_done,
                                                                                  facts.tables_total, facts.also_at_work) +
                                                                     "\n";
        return {"Conversion has Failed", text + "\n" + retry_hint, true};
    }
    const std::string dump_line = facts.b_direct ? std::string() : "The dump file: " + facts.destination + "\n";
    if (facts.error_count == 0 && facts.notice_count != 0) {
        const std::string notices = facts.notice_count == 1 ? "1 notice" : std::to_string(facts.notice_count) + " notices";
        return {gui_finish_page::completed_title, "Wizard has converted your DBF file successfully, with " + notices +
                                                      " listed below.\n" + dump_line + finish_hint};
    }
    if (facts.error_count == 0) {
        if (facts.b_direct) return {gui_finish_page::completed_title, gui_finish_page::success_text};
        return {gui_finish_page::completed_title,
                "Wizard has converted your DBF file into\na MySQL dump file successfully.\n" + dump_line + "\n" + finish_hint};
    }
    std::string text = facts.error_count == 1 ? "There was 1 error while converting the database"
                                              : "There were " + std::to_string(facts.error_count) +
                                                    " errors while converting the database";
    if (facts.error_count > wizard_shell::max_listed_errors)
        text += " (the first " + std::to_string(wizard_shell::max_listed_errors) + " are listed)";
    return {gui_finish_page::completed_title, text + ".\n" + dump_line + finish_hint};
}

gui_finish_page::gui_finish_page(QWidget* parent) : wizard_page(page_finish, t_buttons::finish_only, help_finish) {
    TK_TRACE(2, "gui_finish_page::ctor");
    setParent(parent);
    auto* layout = new QVBoxLayout(content());
    // The texts come in lines of their own. Wrapped labels would make the page's height depend
    // on its width, and the page would then take the lists' full preferred heights and scroll
    // a little inside the window instead of shrinking the lists.
    add_label(layout, completed_title, title_label)->setWordWrap(false);
    add_label(layout, QString(), text_label)->setWordWrap(false);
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
    // Help stays: the page has a topic of its own (what each ending means).
    show_summary();
    const std::vector<std::string> errors = shell.errors();

    const tablomat_converter& converter = tablomat_converter::instance();
    t_run_facts facts;
    facts.user_stop = shell.user_stop();
    // A run that went through clears its table count; one still holding it left its loop early.
    facts.b_stopped_by_error = converter.ended_by_error() || converter.tables_total != 0;
    facts.table = converter.get_current_table();
    facts.tables_done = converter.tables_done;
    facts.tables_total = converter.tables_total;
    // Tables side by side that the error stopped too: begun after it, cut short.
    bool b_after = false;
    for (const t_table_summary& entry : converter.summary().tables()) {
        if (b_after && entry.read != 0 &&
            (entry.outcome == t_table_outcome::failed || entry.outcome == t_table_outcome::stopped))
            facts.also_at_work.push_back(entry.name);
        if (entry.name == facts.table) b_after = true;
    }
    const error_handler* handler = error_handler::raw_instance();
    facts.error_count = handler != nullptr ? handler->reported_errors() : errors.size();
    facts.notice_count = handler != nullptr ? handler->reported_notices() : 0;
    facts.b_direct = converter.b_direct;
    facts.destination = converter.destination_name;
    const t_finish_text shown = wizard_finish_text(facts);
    control<QLabel>(title_label)->setText(QString::fromStdString(shown.title));
    control<QLabel>(text_label)->setText(QString::fromStdString(shown.text));
    // The option keeps the sheet's own button updates from undoing the choice.
    shell.setOption(QWizard::DisabledBackButtonOnLastPage, !shown.b_offers_back);
    shell.enable_button(QWizard::BackButton, shown.b_offers_back);

    // The page may be shown again after another run: nothing of the earlier one stays.
    b_first_focus_ = true;
    auto* box = control<QPlainTextEdit>(error_box);
    box->clear();
    box->setVisible(!errors.empty());
    // With the list shown, it takes the room the texts leave; without, the texts stay on top.
    if (auto* column = qobject_cast<QBoxLayout*>(content()->layout()))
        column->setStretch(column->count() - 1, errors.empty() ? 1 : 0);
    if (errors.empty()) {
        TK_TRACE(2, "Display success-message");
        return;
    }
    TK_TRACE(2, "Display errors");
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
    if (box == nullptr) return;
    box->hide();
    if (converter == nullptr || !converter->summary().b_started) return;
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
