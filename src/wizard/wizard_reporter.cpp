#include "wizard/wizard_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "engine/tablomat_converter.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_dialogs.h"
#include "wizard/wizard_progress_page.h"
#include "wizard/wizard_shell.h"

namespace {
// Whether the user has asked the running conversion to stop: no more questions then.
bool stop_asked() {
    const tablomat_converter* converter = tablomat_converter::raw_instance();
    return converter != nullptr && converter->stop_requested();
}
}  // namespace

void wizard_reporter::show_internal_error(const std::string& text) {
    wizard_shell::on_gui_thread([&] {
        dlg_error_ex dialog(text);
        wizard_shell::exec_modal(dialog);
    });
}

void wizard_reporter::show_error(const std::string& message) {
    if (stop_asked()) return;
    wizard_shell::error(message);
}

t_continue_answer wizard_reporter::ask_continue(const std::string& message) {
    t_continue_answer answer;
    wizard_shell::on_gui_thread([&] {
        // Checked on the GUI thread: a Cancel answered while this call waited counts.
        if (stop_asked()) {
            answer.b_abort = true;
            return;
        }
        dlg_error_continue dialog(message);
        answer.b_abort = wizard_shell::exec_modal(dialog) == dlg_error_continue::abort_result;
        answer.b_dont_show_again = dialog.dont_show_again();
        // The finish page tells of the abort and of what it left behind.
        const tablomat_converter* converter = tablomat_converter::raw_instance();
        if (answer.b_abort && converter != nullptr && wizard_shell::raw_instance() != nullptr)
            wizard_shell::raw_instance()->note_user_stop(wizard_user_stop(t_user_stop::t_kind::aborted, *converter));
    });
    return answer;
}

void wizard_reporter::show_warning(const std::string& message) {
    if (wizard_shell* shell = wizard_shell::raw_instance()) shell->append_notice(message);
}

void wizard_reporter::keep_error(const std::string& message) {
    if (!wizard_shell::is_initialized()) return;
    wizard_shell::instance().append_error(message);
}

void wizard_reporter::show_unexpected_error(const std::string& text) { wizard_shell::error(text); }

void wizard_reporter::on_conversion_start() {
    if (wizard_shell* shell = wizard_shell::raw_instance()) shell->start_timer(progress_page::tick_milliseconds);
}

void wizard_reporter::end_process(int status) {
    if (before_exit_) {
        try {
            wizard_shell::on_gui_thread(before_exit_);
        } catch (const std::exception& error) {
            tk_trace(3, "ERROR:\n%s", error.what());
        }
    }
    std::fflush(nullptr);
    // Not exit(): another thread may be inside the toolkit, whose static objects exit would
    // destroy under it.
    std::_Exit(status);
}
