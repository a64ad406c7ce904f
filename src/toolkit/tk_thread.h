#pragma once
// What a worker thread runs (tk_runnable), the conversion base every converter shares
// (tk_converter): the finished flag a display polls, the source and the destination, and the
// worker thread itself (tk_thread). The thread that runs a runnable borrows it unless it made
// the runnable itself; converters are owned by their program's entry.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class tk_runnable {
public:
    tk_runnable() = default;
    virtual ~tk_runnable();
    tk_runnable(const tk_runnable&) = delete;
    tk_runnable& operator=(const tk_runnable&) = delete;

    // The work of one thread: by default, step until done or asked to stop, then finish. A
    // runnable that does one piece of work replaces run with it and checks stop_requested at
    // points where stopping leaves its output whole.
    virtual void run();
    virtual bool is_done();
    // By default idles for a tenth of a second, so a plain runnable waits without spinning.
    virtual void step();
    virtual void on_finish();

    // Asks the work to end at its next safe point; callable from any thread. A thread is never
    // killed from outside: a killed thread can leave half-written output and held locks.
    void request_stop() { b_stop_requested_ = true; }
    bool stop_requested() const { return b_stop_requested_; }
    // Forgets an earlier request, so the runnable can be run again.
    void clear_stop() { b_stop_requested_ = false; }

private:
    std::atomic<bool> b_stop_requested_{false};
};

class tk_converter : public tk_runnable {
public:
    tk_converter() = default;

    // Set when a conversion has ended, however it ended; read by another thread while the
    // conversion runs, hence atomic.
    std::atomic<bool> b_finished{false};
    std::string source_path;       // the folder of DBF tables
    std::string destination_name;  // the MySQL database name or the dump file's path
};

// One worker thread running one runnable. States: idle (nothing started or cleaned up),
// running (started, run not yet returned), finished (run returned, not yet cleaned up).
// Driven from one thread; only the runnable runs on the worker. Misuse (starting twice,
// stopping an idle thread, cleaning up a running one, no runnable) is an internal error.
class tk_thread {
public:
    tk_thread();
    // Stops a running worker (cooperatively, waiting for it), then cleans up.
    virtual ~tk_thread();
    tk_thread(const tk_thread&) = delete;
    tk_thread& operator=(const tk_thread&) = delete;

    // Cleans up a finished run first, then runs the runnable from create_runnable on a new
    // thread.
    void start();
    // Asks the runnable to stop and waits for its thread to end, then cleans up. `while_waiting`
    // runs every few milliseconds meanwhile: a GUI thread keeps serving the calls the worker
    // may be waiting on.
    void terminate(const std::function<void()>& while_waiting = {});
    // Joins a finished thread and forgets the runnable (deleting it when it was made here).
    void clean_up();

    bool is_running() const { return thread_.joinable() && b_running_; }
    bool is_finished() const { return thread_.joinable() && !b_running_; }
    tk_runnable* runnable() const { return runnable_; }

protected:
    // The runnable the next start runs, borrowed for the run. The default makes a plain
    // runnable that idles until it is stopped, and owns it.
    virtual tk_runnable* create_runnable();

private:
    static void entry(tk_runnable* runnable, std::atomic<bool>* b_running);

    std::thread thread_;
    std::atomic<bool> b_running_{false};
    std::unique_ptr<tk_runnable> owned_;
    tk_runnable* runnable_ = nullptr;
};
