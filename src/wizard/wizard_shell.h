#pragma once
// The wizard's sheet: the QWizard that holds the seven pages, steers Next and Back by what the
// pages answer, forwards the progress timer and help requests to the current page, keeps the
// conversion's error list for the finish page, and the message boxes every page and dialog
// uses. One instance lives for the whole run (a single instance); the program's entry function
// owns it, Qt owns the pages added to it. The message boxes and dialogs work without a shell
// too, so errors raised before the sheet exists can still be shown.
#include <QString>
#include <QTimer>
#include <QWizard>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/tk_singleton.h"
#include "udb/udb_database.h"

class QDialog;
class wizard_page;

// A conversion the user ended before it ran through: Abort in the continue-or-abort dialog,
// or Cancel confirmed while it ran. Where it stood is taken when the user chose, because the
// driver clears its counters when it stops on request.
struct t_user_stop {
    enum class t_kind { none, aborted, cancelled };
    t_kind kind = t_kind::none;
    std::string table;  // the table in work; empty when none had started
    std::uint32_t tables_done = 0;
    std::uint32_t tables_total = 0;
    // The other tables at work side by side, which the stop left incomplete too.
    std::vector<std::string> also_at_work;
};

// Where the conversion stood when the user stopped it (`kind`).
t_user_stop wizard_user_stop(t_user_stop::t_kind kind, const udb_converter& converter);

class wizard_shell : public QWizard, public tk_singleton<wizard_shell> {
    Q_OBJECT
public:
    // The identifier of the progress timer, as pages receive it with each tick.
    static constexpr int progress_timer_id = 65536;
    // The finish page lists at most this many errors; later ones are not kept.
    static constexpr std::size_t max_listed_errors = 20;
    // The window's size when it opens.
    static constexpr int default_width = 760;
    static constexpr int default_height = 560;
    // Room left for the window manager's title bar and borders when the window is fitted to
    // the screen.
    static constexpr int window_frame_allowance = 48;

    explicit wizard_shell(std::string title);
    ~wizard_shell() noexcept override;

    // Adds a page under its dialog number; the order of adding is the sheet order that a
    // page's "go on" answer (0) follows. Qt owns the page from then on.
    void add_page(wizard_page* page);
    wizard_page* page_by_id(int id) const;
    wizard_page* current_wizard_page() const;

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
    // else through a blocking queued call. Worker threads reach widgets only through this. An
    // exception `work` raises is raised again on the calling thread.
    static void on_gui_thread(const std::function<void()>& work);
    // Runs `work` on a thread of its own and returns when it has run, the GUI thread serving
    // its events meanwhile: a call that waits on a server leaves the window answering and
    // Cancel working. Next and Back are off while it runs. An exception `work` raises is raised
    // again here. Called on the GUI thread; elsewhere it simply runs `work`.
    static void off_gui_thread(const std::function<void()>& work);
    // Whether the window was closed (Cancel answered Yes) while off_gui_thread waited.
    bool is_closed() const { return b_closed_; }

    // Called by every page's activation; sets the window up once: title, icon, centred on its
    // owner or the screen.
    void first_activation();

    // The progress timer: every tick goes to the current page's on_timer with
    // progress_timer_id. Starting it while it runs is an internal error. Callable from any
    // thread (the conversion starts it from the worker).
    void start_timer(int milliseconds);
    void stop_timer();
    bool is_timer_running() const { return timer_.isActive(); }

    // Enables or disables one of the sheet's own buttons.
    void enable_button(QWizard::WizardButton which, bool b_on);

    // The conversion's errors for the finish page, at most max_listed_errors of them. Safe to
    // append from the worker thread.
    void append_error(const std::string& message);
    std::vector<std::string> errors() const;
    // Notices of the running conversion (nothing to answer), for the progress page's list.
    // Any thread.
    void append_notice(const std::string& message);
    std::vector<std::string> notices() const;
    // The user's stop of the running conversion, for the finish page; the first one noted
    // counts (an Abort answered while a Cancel waits is still the Cancel). Any thread.
    void note_user_stop(const t_user_stop& stop);
    t_user_stop user_stop() const;
    // Forgets the errors, notices and user stop of an earlier conversion: a run started again
    // after Back from the finish page reports only its own.
    void begin_run();

    // Moves to a page without asking the current one (the progress page's switch to the
    // finish page).
    void switch_to(int id);
    // What Next and Back do: ask the current page, then move or stay.
    void go_next();
    void go_back();

    // The result of a page's on_next or on_back that keeps the current page.
    static constexpr int stay = -1;
    // The result that moves to the neighbouring page in sheet order.
    static constexpr int go_on = 0;

    int nextId() const override;
    bool validateCurrentPage() override;

public slots:
    // Cancel, Escape and closing the window: the current page decides (it asks first).
    void reject() override;

private:
    void on_page_changed(int id);
    void on_help_requested();
    void on_tick();
    int neighbour_after(int id) const;

    std::string title_;
    bool b_initialized_ = false;
    QTimer timer_;
    std::vector<int> sheet_order_;
    // The page Next goes to while a move asked for by a page is under way; -1 otherwise.
    mutable int pending_next_ = -1;
    // The page Back is retracing to; the pages passed on the way are not set up (the progress
    // page would start a conversion). -1 otherwise.
    int retrace_target_ = -1;
    mutable std::mutex errors_mutex_;
    std::vector<std::string> errors_;
    t_user_stop user_stop_;
    std::vector<std::string> notices_;
    bool b_closed_ = false;
};
