#pragma once
// How the error handler reaches the user: each front end implements it (console lines, or
// dialogs and the finish page's list) and lends it to the error handler, which outlives none
// of its reports. Nothing in the core prints except through this and the trace.
#include <string>

// The user's answer to the continue-or-abort question about a recoverable error.
struct t_continue_answer {
    bool b_abort = false;           // stop the conversion
    bool b_dont_show_again = false; // answer "continue" to every later question of this run
};

class error_reporter {
public:
    virtual ~error_reporter();

    // Whether an error that fails the operation (level 1) ends the whole program, as on the
    // console, rather than only the conversion, as in the wizard. A console also has no
    // questions to skip, so the handler then skips its ignore flag too.
    virtual bool ends_run_on_error() const = 0;

    // Level 2: shows the text of an internal error. The handler ends the process afterwards.
    virtual void show_internal_error(const std::string& text) = 0;
    // Level 1: shows the message of an error that fails the operation.
    virtual void show_error(const std::string& message) = 0;
    // Level 0: shows the message of a recoverable error and asks whether to go on. A console
    // prints it and goes on.
    virtual t_continue_answer ask_continue(const std::string& message) = 0;
    // Whether ask_continue may answer anything but "continue" (a console only prints): work
    // that depends on the answer then waits for it.
    virtual bool asks_questions() const { return true; }
    // A notice that needs no answer (a table converted without its keys). The default treats
    // it as a recoverable error the user is told of and that goes on; the wizard lists it
    // instead of asking.
    virtual void show_warning(const std::string& message);
    // Keeps the message of a level-0 or level-1 error for the list shown at the end. The
    // handler passes at most error_handler::max_kept_errors messages per run.
    virtual void keep_error(const std::string& message);
    // An exception from outside the system's family reached the conversion's outermost level
    // (a programming fault or an exhausted resource): shows its text.
    virtual void show_unexpected_error(const std::string& text) = 0;

    // A conversion starts (on the thread that runs it). The wizard starts its progress timer
    // here; a failure raised here is handled like any other error of the conversion.
    virtual void on_conversion_start();

    // Ends the process with this status. Never returns. The default flushes the standard
    // streams and exits; test doubles replace it so the test can observe the end.
    [[noreturn]] virtual void end_process(int status);
};
