#include "wizard/wizard_progress_page.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <exception>

#include "engine/tablomat_converter.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_shell.h"

namespace {
constexpr int percent = 100;
}  // namespace

std::uint32_t progress_position(std::uint32_t tables_total, std::uint32_t tables_done, std::uint32_t records_total,
                                std::uint32_t records_done) {
    if (tables_total == 0) return 0;
    std::uint32_t position = tables_done * percent / tables_total;
    if (records_total != 0) position += (records_done * percent / records_total) / tables_total;
    return position;
}

progress_page::progress_page(QWidget* parent)
    : wizard_page(page_progress, t_buttons::back_and_next, help_progress, "Step 4 of 4",
                  "Database conversion is in progress") {
    setParent(parent);
    auto* layout = new QVBoxLayout(this);
    add_label(layout, "Database conversion is in progress. Please wait until wizard completes\nconverting your DBF "
                      "database into MySQL data source.");
    layout->addSpacing(12);
    auto* status = add_label(layout, QString(), status_label);
    status->setWordWrap(false);
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QString::number(progress_bar));
    bar->setRange(0, percent);
    layout->addWidget(bar);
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
    start();
}

void progress_page::on_timer(int timer_id) {
    if (timer_id != wizard_shell::progress_timer_id) return;
    TK_TRACE(1, "progress_page::on_timer");
    const tablomat_converter& converter = tablomat_converter::instance();
    control<QProgressBar>(progress_bar)
        ->setValue(static_cast<int>(progress_position(converter.tables_total, converter.tables_done,
                                                      converter.records_total, converter.records_done)));
    if (converter.b_finished) {
        wizard_shell& shell = wizard_shell::instance();
        shell.stop_timer();
        shell.switch_to(page_finish);
    }
    const std::string table = converter.get_current_table();
    control<QLabel>(status_label)
        ->setText(table.empty() ? QString() : QString("Processing table '%1'").arg(QString::fromStdString(table)));
}

bool progress_page::on_cancel() {
    if (!wizard_page::on_cancel()) return false;
    wizard_shell& shell = wizard_shell::instance();
    // The conversion may have ended while the question was open; the finish page is shown then.
    if (shell.currentId() != page_progress) return false;
    if (is_running()) {
        // Where it stood is taken now: the driver clears its counters when it stops.
        const tablomat_converter& converter = tablomat_converter::instance();
        shell.note_user_stop({t_user_stop::t_kind::cancelled, converter.get_current_table(), converter.tables_done,
                              converter.tables_total});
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
