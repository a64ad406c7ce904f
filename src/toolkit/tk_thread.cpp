/*
 * Runs one runnable on one worker thread and stops it only by request. start takes the runnable
 * from create_runnable, entry runs it and clears b_running_ when it returns or throws, terminate
 * asks for a stop and polls that flag, and clean_up joins the thread. The running flag is the only
 * state that both threads write.
 */
#include "toolkit/tk_thread.h"

#include <chrono>
#include <exception>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {
// How long the default step idles.
constexpr std::chrono::milliseconds idle_step{100};
// How often terminate looks whether the worker has ended.
constexpr std::chrono::milliseconds stop_poll{10};
}  // namespace

tk_runnable::~tk_runnable() = default;

void tk_runnable::run() {
    while (!is_done() && !stop_requested()) step();
    on_finish();
}

bool tk_runnable::is_done() { return false; }

void tk_runnable::step() { std::this_thread::sleep_for(idle_step); }

void tk_runnable::on_finish() {}

tk_thread::tk_thread() = default;

tk_thread::~tk_thread() {
    try {
        if (is_running())
            terminate();
        else
            clean_up();
    } catch (const std::exception& error) {
        tk_trace(3, "ERROR:\n%s", error.what());
    }
}

tk_runnable* tk_thread::create_runnable() {
    owned_ = std::make_unique<tk_runnable>();
    return owned_.get();
}

void tk_thread::start() {
    tk_trace(2, "tk_thread::start");
    if (is_running()) throw tk_mail_assertion(__FILE__, __LINE__);
    // Joins a finished earlier run and forgets its runnable before the new one is made.
    clean_up();
    if (runnable_ != nullptr) throw tk_mail_assertion(__FILE__, __LINE__);
    runnable_ = create_runnable();
    if (runnable_ == nullptr) throw tk_mail_assertion(__FILE__, __LINE__);
    // Without this, a runnable that was stopped in an earlier run would leave its loop at once.
    runnable_->clear_stop();
    // The flag is set before the thread exists, so the worker's final store of false cannot be
    // overwritten, and is_running is true as soon as thread_ is joinable.
    b_running_ = true;
    thread_ = std::thread(entry, runnable_, &b_running_);
}

void tk_thread::entry(tk_runnable* runnable, std::atomic<bool>* b_running) {
    // An exception leaving a thread would end the whole process: it is traced instead, and the
    // thread ends as if its work were done.
    try {
        if (runnable == nullptr) throw tk_mail_assertion(__FILE__, __LINE__);
        runnable->run();
    } catch (const std::exception& error) {
        tk_trace(3, "ERROR:\n%s", error.what());
    }
    *b_running = false;
}

void tk_thread::terminate(const std::function<void()>& while_waiting) {
    tk_trace(2, "tk_thread::terminate");
    if (!is_running()) throw tk_mail_assertion(__FILE__, __LINE__);
    runnable_->request_stop();
    while (b_running_) {
        if (while_waiting) while_waiting();
        std::this_thread::sleep_for(stop_poll);
    }
    clean_up();
}

void tk_thread::clean_up() {
    if (is_running()) throw tk_mail_assertion(__FILE__, __LINE__);
    if (thread_.joinable()) thread_.join();
    // Deletes the runnable only when the default create_runnable made it; a borrowed runnable is
    // left to its owner.
    owned_.reset();
    runnable_ = nullptr;
}
