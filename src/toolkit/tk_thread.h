#pragma once
// What a worker thread runs (tk_runnable), and the conversion base every converter shares
// (tk_converter): the finished flag a display polls, the source and the destination. The
// thread that runs a runnable borrows it; converters are owned by their program's entry.
#include <atomic>
#include <string>

class tk_runnable {
public:
    tk_runnable() = default;
    virtual ~tk_runnable();
    tk_runnable(const tk_runnable&) = delete;
    tk_runnable& operator=(const tk_runnable&) = delete;

    // The work of one thread: by default, step until done, then finish. A runnable that does
    // one piece of work replaces run with it.
    virtual void run();
    virtual bool is_done();
    // By default idles for a tenth of a second, so a plain runnable waits without spinning.
    virtual void step();
    virtual void on_finish();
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
