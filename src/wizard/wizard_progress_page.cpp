#include "wizard/wizard_progress_page.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QStringList>
#include <QVBoxLayout>
#include <exception>

#include "engine/error_handler.h"
#include "engine/tablomat_converter.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_shell.h"

namespace {
constexpr int percent = 100;
// Below this share of the work done, or this many seconds, an estimate would only guess.
constexpr double least_fraction_for_estimate = 0.01;
constexpr double least_seconds_for_estimate = 2.0;
constexpr long long seconds_per_minute = 60;
constexpr long long seconds_per_hour = 3600;
}  // namespace

std::string wizard_time_left_text(double fraction, double elapsed_seconds) {
    if (fraction < least_fraction_for_estimate || fraction > 1.0 || elapsed_seconds < least_seconds_for_estimate)
        return {};
    const auto left = static_cast<long long>(elapsed_seconds * (1.0 - fraction) / fraction + 0.5);
    if (left < seconds_per_minute) return "About " + std::to_string(left) + " s left";
    if (left < seconds_per_hour)
        return "About " + std::to_string((left + seconds_per_minute / 2) / seconds_per_minute) + " min left";
    const long long minutes = (left + seconds_per_minute / 2) / seconds_per_minute;
    return "About " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

std::uint32_t progress_position(std::uint32_t tables_total, std::uint32_t tables_done, std::uint32_t records_total,
                                std::uint32_t records_done) {
    return progress_position(tables_total, tables_done, {{std::string(), records_done, records_total}});
}

std::uint32_t progress_position(std::uint32_t tables_total, std::uint32_t tables_done,
                                const std::vector<t_table_progress>& at_work) {
    if (tables_total == 0) return 0;
    std::uint32_t position = tables_done * percent / tables_total;
    for (const t_table_progress& table : at_work)
        if (table.total != 0) position += (table.done * percent / table.total) / tables_total;
    return position;
}

namespace {

// The tables being filled: those side by side, or the current one.
std::vector<t_table_progress> tables_in_progress(const tablomat_converter& converter) {
    std::vector<t_table_progress> at_work = converter.tables_at_work();
    if (at_work.empty()) at_work.push_back({converter.get_current_table(), converter.records_done, converter.records_total});
    return at_work;
}

}  // namespace

progress_page::progress_page(QWidget* parent)
    : wizard_page(page_progress, t_buttons::back_and_next, help_progress, "Step 4 of 4",
                  "Database conversion is in progress") {
    setParent(parent);
    auto* layout = new QVBoxLayout(content());
    add_label(layout, "Database conversion is in progress. Please wait until wizard completes\nconverting your DBF "
                      "database into MySQL data source.");
    layout->addSpacing(12);
    auto* status = add_label(layout, QString(), status_label);
    status->setWordWrap(false);
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QString::number(progress_bar));
    bar->setRange(0, percent);
    layout->addWidget(bar);
    auto* records = add_label(layout, QString(), records_label);
    records->setWordWrap(false);
    layout->addSpacing(8);
    // Notices (a table converted without its keys) need no answer: they are listed here
    // instead of stopping the run with a dialog each.
    auto* notices = new QListWidget(this);
    notices->setObjectName(QString::number(notice_list));
    notices->setWordWrap(true);
    notices->hide();
    layout->addWidget(notices, 1);
    layout->addStretch(1);
}

progress_page::~progress_page() {
    try {
        if (is_running()) stop_conversion();
    } catch (const std::exception& error) {
        tk_trace(3, "ERROR:\n%s", error.what());
    }
}

tk_runnable* progress_page::create_runnable() { return tablomat_converter::instance_ptr(); }

void progress_page::page_init() {
    TK_TRACE(1, "progress_page::page_init");
    if (wizard_shell* shell = wizard_shell::raw_instance()) {
        for (const QWizard::WizardButton which : {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton})
            shell->enable_button(which, false);
    }
    control<QProgressBar>(progress_bar)->setValue(0);
    control<QLabel>(status_label)->clear();
    control<QLabel>(records_label)->clear();
    auto* notices = control<QListWidget>(notice_list);
    notices->clear();
    notices->hide();
    // A run started again after Back from the finish page begins where the first one began:
    // the finished flag and the counters of the earlier run would otherwise end this one at
    // the first tick, and its errors, notices and stop would be told as this one's.
    tablomat_converter& converter = tablomat_converter::instance();
    converter.b_finished = false;
    converter.records_total = 0;
    converter.records_done = 0;
    converter.tables_total = 0;
    converter.tables_done = 0;
    converter.set_current_table(std::string());
    if (wizard_shell* shell = wizard_shell::raw_instance()) shell->begin_run();
    if (error_handler* handler = error_handler::raw_instance()) handler->start_run();
    clock_.start();
    start();
}

void progress_page::on_timer(int timer_id) {
    if (timer_id != wizard_shell::progress_timer_id) return;
    TK_TRACE(1, "progress_page::on_timer");
    const tablomat_converter& converter = tablomat_converter::instance();
    const std::vector<t_table_progress> at_work = tables_in_progress(converter);
    control<QProgressBar>(progress_bar)
        ->setValue(static_cast<int>(progress_position(converter.tables_total, converter.tables_done, at_work)));
    if (converter.b_finished) {
        wizard_shell& shell = wizard_shell::instance();
        shell.stop_timer();
        shell.switch_to(page_finish);
    }
    const std::string table = converter.get_current_table();
    QString status = table.empty() ? QString() : QString("Processing table '%1'").arg(QString::fromStdString(table));
    if (at_work.size() > 1) {
        QStringList names;
        for (const t_table_progress& entry : at_work) names << "'" + QString::fromStdString(entry.name) + "'";
        status = "Processing tables " + names.join(", ");
    }
    control<QLabel>(status_label)->setText(status);
    show_counts(at_work);
    show_notices();
}

void progress_page::show_counts(const std::vector<t_table_progress>& at_work) {
    const tablomat_converter& converter = tablomat_converter::instance();
    const std::uint32_t tables_total = converter.tables_total;
    const std::uint32_t records_total = converter.records_total;
    const std::uint32_t records_done = converter.records_done;
    if (tables_total == 0) {
        control<QLabel>(records_label)->clear();
        return;
    }
    const QLocale locale;
    QString text = QString("Record %1 of %2").arg(locale.toString(records_done), locale.toString(records_total));
    double fraction = static_cast<double>(converter.tables_done) / tables_total;
    for (const t_table_progress& table : at_work)
        if (table.total != 0) fraction += static_cast<double>(table.done) / table.total / tables_total;
    const std::string left = wizard_time_left_text(fraction, static_cast<double>(clock_.elapsed()) / 1000.0);
    if (!left.empty()) text += "    " + QString::fromStdString(left);
    control<QLabel>(records_label)->setText(text);
}

void progress_page::show_notices() {
    const std::vector<std::string> notices = wizard_shell::instance().notices();
    auto* list = control<QListWidget>(notice_list);
    for (std::size_t i = static_cast<std::size_t>(list->count()); i < notices.size(); ++i)
        list->addItem(QString::fromStdString(notices[i]));
    list->setVisible(list->count() != 0);
}

bool progress_page::on_cancel() {
    if (!wizard_page::on_cancel()) return false;
    wizard_shell& shell = wizard_shell::instance();
    // The conversion may have ended while the question was open; the finish page is shown then.
    if (shell.currentId() != page_progress) return false;
    if (is_running()) {
        // Where it stood is taken now: the driver clears its counters when it stops.
        const tablomat_converter& converter = tablomat_converter::instance();
        shell.note_user_stop(wizard_user_stop(t_user_stop::t_kind::cancelled, converter));
        stop_conversion();
    }
    // A stopped conversion leaves a part behind on the server or in the file: the finish page
    // says what, instead of the window vanishing without a word.
    if (shell.currentId() == page_progress) shell.switch_to(page_finish);
    return false;
}

void progress_page::on_sheet_closing() {
    if (is_running()) stop_conversion();
}

void progress_page::stop_conversion() {
    // While the worker ends it may wait on a box the GUI thread is to show: keep serving.
    terminate([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    if (wizard_shell* shell = wizard_shell::raw_instance()) shell->stop_timer();
}
