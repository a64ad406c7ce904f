#pragma once
// The wizard's sheet: the QWizard that holds the seven pages, forwards the progress timer and
// help requests to the current page, and the message boxes every page and dialog uses. One
// instance lives for the whole run (a single instance); the program's entry function owns it.
// The message boxes and dialogs work without a shell too, so errors raised before the sheet
// exists can still be shown.
#include <QString>
#include <QWizard>
#include <functional>
#include <string>

#include "toolkit/tk_singleton.h"

class QDialog;

class wizard_shell : public QWizard, public tk_singleton<wizard_shell> {
    Q_OBJECT
public:
    explicit wizard_shell(std::string title);
    ~wizard_shell() noexcept override;

    // Whether a shell exists and its window has been set up (its first page was shown).
    static bool is_initialized();
    // The window title of an initialized shell; empty otherwise.
    static std::string current_title();
    // A box's or dialog's caption: the title followed by a blank and `kind` ("Error",
    // "Message", "Question", "Warning") when the shell is initialized, else `kind` alone.
    static QString caption(const char* kind);
    // The window a modal box or dialog belongs to: the initialized shell, else none.
    static QWidget* dialog_owner();

    // The three message boxes: error and information with an OK button, and a Yes/No question
    // with No preselected (true for Yes). Callable from any thread: a caller off the GUI
    // thread waits while the GUI thread shows the box.
    static void error(const std::string& text);
    static void message(const std::string& text);
    static bool question(const std::string& text);

    // Opens the help at its first page, or at the page of a topic number; a missing help
    // folder gives the error "Help file does not exist. Reinstall the program.".
    static void display_help();
    static void display_help(int topic);

    // Runs a modal dialog (message boxes included) and returns its result. A test installs a
    // hook that answers in place of a person: it receives the dialog set up but not shown, may
    // work its controls, and returns the result the dialog ends with. An empty hook restores
    // the real exec(). Called on the GUI thread only.
    using modal_hook = std::function<int(QDialog&)>;
    static int exec_modal(QDialog& dialog);
    static void set_modal_hook(modal_hook hook);

    // Runs `work` on the GUI thread and returns when it has run: directly when called there,
    // else through a blocking queued call. Worker threads reach widgets only through this.
    static void on_gui_thread(const std::function<void()>& work);

private:
    std::string title_;
    bool b_initialized_ = false;
};
