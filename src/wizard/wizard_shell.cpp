#include "wizard/wizard_shell.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QThread>
#include <utility>

#include "toolkit/tk_trace.h"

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
}

wizard_shell::~wizard_shell() noexcept {
    TK_TRACE(1, "wizard_shell::dtor");
    b_initialized_ = false;
}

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
    QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}
