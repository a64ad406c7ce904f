#include "wizard/wizard_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_pictures.h"

namespace {

// The test's stand-in for a person; empty when dialogs run for real. Only the GUI thread
// reads or writes it.
wizard_shell::modal_hook& installed_hook() {
    static wizard_shell::modal_hook hook;
    return hook;
}

// One message box with an OK button (or Yes/No), shown through exec_modal so a test can answer.
int show_box(QMessageBox::Icon icon, const char* kind, const std::string& text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, wizard_shell::caption(kind), QString::fromStdString(text), buttons,
                    wizard_shell::dialog_owner());
    box.setDefaultButton(default_button);
    return wizard_shell::exec_modal(box);
}
}  // namespace

wizard_shell::wizard_shell(std::string title) : title_(std::move(title)) {
    setWindowTitle(QString::fromStdString(title_));
    // A main window of its own, with a taskbar entry: not a dialog made transient for an
    // invisible one.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWizardStyle(QWizard::ModernStyle);
    // Every page has the Help button; the finish page decides whether it offers Back.
    setOptions(QWizard::HaveHelpButton | QWizard::DisabledBackButtonOnLastPage | QWizard::NoBackButtonOnStartPage);
    setPixmap(QWizard::LogoPixmap, wizard_header_picture(devicePixelRatio()));
    setWindowIcon(wizard_icon());
    // Room for the longest page without scrolling, well inside a 1280x720 screen.
    resize(default_width, default_height);

    // Next and Back ask the current page before moving, so Qt's own moves are replaced.
    for (const WizardButton which : {NextButton, BackButton}) disconnect(button(which), &QAbstractButton::clicked, this, nullptr);
    connect(button(NextButton), &QAbstractButton::clicked, this, &wizard_shell::go_next);
    connect(button(BackButton), &QAbstractButton::clicked, this, &wizard_shell::go_back);
    connect(this, &QWizard::currentIdChanged, this, &wizard_shell::on_page_changed);
    connect(this, &QWizard::helpRequested, this, &wizard_shell::on_help_requested);
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, &wizard_shell::on_help_requested);
    connect(&timer_, &QTimer::timeout, this, &wizard_shell::on_tick);
}

wizard_shell::~wizard_shell() noexcept {
    TK_TRACE(1, "wizard_shell::dtor");
    // A conversion still running uses the shell (its timer, its list): it ends first.
    for (const int id : sheet_order_) {
        if (wizard_page* owned = page_by_id(id)) owned->on_sheet_closing();
    }
    b_initialized_ = false;
    timer_.stop();
    const std::lock_guard<std::mutex> lock(errors_mutex_);
    errors_.clear();
}

void wizard_shell::add_page(wizard_page* page) {
    setPage(page->id(), page);
    // The sheet starts at the first page added, not at the smallest dialog number.
    if (sheet_order_.empty()) setStartId(page->id());
    sheet_order_.push_back(page->id());
}

wizard_page* wizard_shell::page_by_id(int id) const { return qobject_cast<wizard_page*>(page(id)); }

wizard_page* wizard_shell::current_wizard_page() const { return page_by_id(currentId()); }

bool wizard_shell::is_initialized() {
    TK_TRACE(1, "wizard_shell::is_initialized");
    const wizard_shell* shell = raw_instance();
    if (shell == nullptr) {
        TK_TRACE(1, "Before return false");
        return false;
    }
    TK_TRACE(1, "Here we go");
    return shell->b_initialized_;
}

std::string wizard_shell::current_title() {
    return is_initialized() ? raw_instance()->title_ : std::string();
}

QString wizard_shell::caption(const char* kind) {
    if (!is_initialized()) return QString::fromUtf8(kind);
    return QString::fromStdString(raw_instance()->title_ + " " + kind);
}

QWidget* wizard_shell::dialog_owner() { return is_initialized() ? raw_instance() : nullptr; }

void wizard_shell::error(const std::string& text) {
    TK_TRACE(1, "wizard_shell::error(%s)", text.c_str());
    on_gui_thread([&] {
        show_box(QMessageBox::Critical, "Error", text, QMessageBox::Ok, QMessageBox::Ok);
    });
    TK_TRACE(3, "%s", text.c_str());
}

void wizard_shell::message(const std::string& text) {
    TK_TRACE(1, "wizard_shell::message(%s)", text.c_str());
    on_gui_thread([&] {
        show_box(QMessageBox::Information, "Message", text, QMessageBox::Ok, QMessageBox::Ok);
    });
    TK_TRACE(3, "%s", text.c_str());
}

bool wizard_shell::question(const std::string& text) {
    bool b_yes = false;
    on_gui_thread([&] {
        b_yes = show_box(QMessageBox::Question, "Question", text, QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::No) == QMessageBox::Yes;
    });
    return b_yes;
}

int wizard_shell::exec_modal(QDialog& dialog) {
    // A box blocks the wizard it belongs to, not the whole program: the help window stays
    // usable while a dialog asks for an answer.
    if (dialog.parentWidget() != nullptr) dialog.setWindowModality(Qt::WindowModal);
    if (const modal_hook& hook = installed_hook()) return hook(dialog);
    return dialog.exec();
}

void wizard_shell::set_modal_hook(modal_hook hook) { installed_hook() = std::move(hook); }

void wizard_shell::on_gui_thread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    // An exception must not cross into Qt's event loop: it is carried back to the caller.
    std::exception_ptr raised;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                work();
            } catch (...) {
                raised = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (raised) std::rethrow_exception(raised);
}

void wizard_shell::off_gui_thread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    wizard_shell* shell = raw_instance();
    // The page asked is busy: moving on or back meanwhile would start a second check.
    bool b_back = false;
    bool b_next = false;
    if (shell != nullptr) {
        b_back = shell->button(BackButton)->isEnabled();
        b_next = shell->button(NextButton)->isEnabled();
        shell->button(BackButton)->setEnabled(false);
        shell->button(NextButton)->setEnabled(false);
    }
    QEventLoop waiting;
    std::exception_ptr raised;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            raised = std::current_exception();
        }
        // Queued: delivered when the GUI thread next serves events, even before exec() runs.
        QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
    });
    waiting.exec();
    worker.join();
    if (shell != nullptr) {
        shell->button(BackButton)->setEnabled(b_back);
        shell->button(NextButton)->setEnabled(b_next);
    }
    if (raised) std::rethrow_exception(raised);
}

void wizard_shell::first_activation() {
    if (b_initialized_) return;
    setWindowTitle(QString::fromStdString(title_));
    setWindowIcon(wizard_icon());
    // On a small or highly scaled screen the window shrinks to the screen (the pages scroll),
    // so that Back, Next and Cancel stay within reach.
    if (screen() != nullptr) {
        const QRect free = screen()->availableGeometry();
        resize(std::min(width(), free.width() - window_frame_allowance),
               std::min(height(), free.height() - window_frame_allowance));
    }
    const QRect area = parentWidget() != nullptr ? parentWidget()->frameGeometry()
                                                 : (screen() != nullptr ? screen()->availableGeometry() : QRect());
    if (area.isValid()) move(area.center() - rect().center());
    b_initialized_ = true;
}

void wizard_shell::start_timer(int milliseconds) {
    on_gui_thread([&] {
        if (timer_.isActive()) throw tk_mail_assertion(__FILE__, __LINE__);
        timer_.start(milliseconds);
        if (!timer_.isActive()) throw tk_mail_assertion(__FILE__, __LINE__);
    });
}

void wizard_shell::stop_timer() {
    on_gui_thread([&] { timer_.stop(); });
}

void wizard_shell::on_tick() {
    if (wizard_page* current = current_wizard_page()) current->on_timer(progress_timer_id);
}

void wizard_shell::enable_button(QWizard::WizardButton which, bool b_on) {
    QAbstractButton* target = button(which);
    TK_TRACE(2, "wizard_shell::enable_button(%08X)", static_cast<unsigned>(which));
    target->setEnabled(b_on);
}

void wizard_shell::append_error(const std::string& message) {
    const std::lock_guard<std::mutex> lock(errors_mutex_);
    if (errors_.size() < max_listed_errors) errors_.push_back(message);
}

std::vector<std::string> wizard_shell::errors() const {
    const std::lock_guard<std::mutex> lock(errors_mutex_);
    return errors_;
}

void wizard_shell::append_notice(const std::string& message) {
    const std::lock_guard<std::mutex> lock(errors_mutex_);
    // As many as the finish page lists: a table of a thousand such notices must not grow the
    // window's list without end.
    if (notices_.size() < max_listed_errors) notices_.push_back(message);
}

std::vector<std::string> wizard_shell::notices() const {
    const std::lock_guard<std::mutex> lock(errors_mutex_);
    return notices_;
}

t_user_stop wizard_user_stop(t_user_stop::t_kind kind, const udb_converter& converter) {
    t_user_stop stop{kind, converter.get_current_table(), converter.tables_done, converter.tables_total, {}};
    for (const t_table_progress& table : converter.tables_at_work())
        if (table.name != stop.table) stop.also_at_work.push_back(table.name);
    return stop;
}

void wizard_shell::note_user_stop(const t_user_stop& stop) {
    const std::lock_guard<std::mutex> lock(errors_mutex_);
    if (user_stop_.kind == t_user_stop::t_kind::none) user_stop_ = stop;
}

t_user_stop wizard_shell::user_stop() const {
    const std::lock_guard<std::mutex> lock(errors_mutex_);
    return user_stop_;
}

void wizard_shell::begin_run() {
    const std::lock_guard<std::mutex> lock(errors_mutex_);
    errors_.clear();
    notices_.clear();
    user_stop_ = t_user_stop();
}

int wizard_shell::neighbour_after(int id) const {
    const auto at = std::find(sheet_order_.begin(), sheet_order_.end(), id);
    if (at == sheet_order_.end() || at + 1 == sheet_order_.end()) return -1;
    return *(at + 1);
}

int wizard_shell::nextId() const {
    // The move a page asked for is read once, by the move itself; while the new page is set
    // up, the sheet asks again to choose its buttons and must get that page's own answer.
    if (pending_next_ != -1) return std::exchange(pending_next_, -1);
    const wizard_page* current = current_wizard_page();
    if (current == nullptr || current->buttons() == wizard_page::t_buttons::finish_only) return -1;
    return neighbour_after(currentId());
}

bool wizard_shell::validateCurrentPage() {
    // A move a page asked for is already checked; otherwise this is Finish.
    if (pending_next_ != -1) return true;
    wizard_page* current = current_wizard_page();
    return current == nullptr || current->on_finish();
}

void wizard_shell::switch_to(int id) {
    pending_next_ = id;
    next();
    pending_next_ = -1;
}

void wizard_shell::go_next() {
    wizard_page* current = current_wizard_page();
    if (current == nullptr) return;
    const int answer = current->on_next();
    if (answer == stay) return;
    const int target = answer == go_on ? neighbour_after(currentId()) : answer;
    if (target != -1) switch_to(target);
}

void wizard_shell::go_back() {
    wizard_page* current = current_wizard_page();
    if (current == nullptr) return;
    const int answer = current->on_back();
    if (answer == stay) return;
    // Back retraces the pages visited, which is how each page's predecessor is known; a page
    // named by the answer is reached by retracing until it shows, without setting up the
    // pages passed on the way.
    if (answer == go_on) {
        back();
        return;
    }
    retrace_target_ = answer;
    while (currentId() != answer && visitedIds().size() > 1) back();
    retrace_target_ = -1;
    // The history ran out before the page named: the page reached is set up after all.
    if (currentId() != answer) on_page_changed(currentId());
}

void wizard_shell::reject() {
    wizard_page* current = current_wizard_page();
    if (current != nullptr && !current->on_cancel()) return;
    b_closed_ = true;
    QWizard::reject();
}

void wizard_shell::on_page_changed(int id) {
    wizard_page* current = page_by_id(id);
    if (current == nullptr || (retrace_target_ != -1 && id != retrace_target_)) return;
    // The buttons each kind of page offers; a page may disable more in its page_init, or
    // enable Back (the finish page after a run that did not go through).
    const wizard_page::t_buttons kind = current->buttons();
    button(BackButton)->setEnabled(kind == wizard_page::t_buttons::back_and_next);
    button(NextButton)->setEnabled(kind != wizard_page::t_buttons::finish_only);
    button(FinishButton)->setEnabled(kind == wizard_page::t_buttons::finish_only);
    // The finish page turns Cancel off; back from it, the pages offer it again.
    button(CancelButton)->setEnabled(true);
    first_activation();
    current->page_init();
}

void wizard_shell::on_help_requested() {
    if (wizard_page* current = current_wizard_page()) current->on_help();
}
