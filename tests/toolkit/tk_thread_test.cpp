// The runnable's default work loop, the worker thread's states and misuse checks, its
// cooperative stop, and the loader's version probe.
#include "toolkit/tk_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "toolkit/tk_dll_version.h"
#include "toolkit/tk_exception.h"

namespace {

// counting_runnable reports done once three steps have run and counts its on_finish calls. This
// lets the test observe the default run() loop from outside: how many times step() ran and whether
// on_finish came once.
class counting_runnable : public tk_runnable {
public:
    // The check is an exact comparison with 3. The expected count of 3 shows that is_done is
    // consulted before each step, and that the loop stops as soon as it returns true.
    bool is_done() override { return steps == 3; }
    void step() override { ++steps; }
    void on_finish() override { ++finishes; }
    int steps = 0;
    int finishes = 0;
};

// run() is called directly on the test's thread, so the default loop is checked without any
// tk_thread.
TEST(tk_runnable, run_steps_until_done_then_finishes_once) {
    counting_runnable runnable;
    runnable.run();
    EXPECT_EQ(runnable.steps, 3);
    EXPECT_EQ(runnable.finishes, 1);
}

TEST(tk_converter, starts_unfinished_with_no_source_or_destination) {
    tk_converter converter;
    EXPECT_FALSE(converter.b_finished);
    EXPECT_TRUE(converter.source_path.empty());
    EXPECT_TRUE(converter.destination_name.empty());
}

// Counts its runs; each run ends by itself, or waits for a stop when told to.
class one_shot_runnable : public tk_runnable {
public:
    // Replaces the step loop entirely. When b_wait_for_stop is set, it polls stop_requested every
    // millisecond, so the run ends only once terminate or the destructor asks it to stop.
    void run() override {
        ++runs;
        while (b_wait_for_stop && !stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Atomic because the worker thread increments it while the test thread reads it.
    std::atomic<int> runs{0};
    // Written only before start, so the worker reads a value that no longer changes.
    bool b_wait_for_stop = false;
};

class borrowing_thread : public tk_thread {
public:
    explicit borrowing_thread(tk_runnable* lent) : lent_(lent) {}

protected:
    // Hands back the same test-owned object on every start, so the counters of all runs of one
    // test add up on it.
    tk_runnable* create_runnable() override { return lent_; }

private:
    tk_runnable* lent_;
};

// Polls without a timeout, so a runnable that never ends would hang the test here.
void wait_until_finished(const tk_thread& thread) {
    while (thread.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(tk_thread, a_finished_run_starts_again_and_runs_the_runnable_again) {
    one_shot_runnable work;
    borrowing_thread thread(&work);
    EXPECT_FALSE(thread.is_running());
    thread.start();
    wait_until_finished(thread);
    EXPECT_TRUE(thread.is_finished());
    thread.start();  // cleans the finished run up first
    wait_until_finished(thread);
    thread.clean_up();
    EXPECT_EQ(work.runs, 2);
    // After clean_up the thread is back to its idle state: neither finished nor holding a
    // runnable.
    EXPECT_FALSE(thread.is_finished());
    EXPECT_EQ(thread.runnable(), nullptr);
}

TEST(tk_thread, misuse_is_an_internal_error) {
    one_shot_runnable work;
    work.b_wait_for_stop = true;
    borrowing_thread thread(&work);
    // Nothing has been started yet, so there is nothing to terminate.
    EXPECT_THROW(thread.terminate(), tk_mail_assertion) << "nothing runs";
    thread.start();
    EXPECT_THROW(thread.start(), tk_mail_assertion) << "already running";
    EXPECT_THROW(thread.clean_up(), tk_mail_assertion) << "still running";
    // work waits for a stop request, so it is still running at this point and only terminate ends
    // it.
    thread.terminate();
    EXPECT_FALSE(thread.is_running());

    // create_runnable returns null, which start rejects.
    borrowing_thread without(nullptr);
    EXPECT_THROW(without.start(), tk_mail_assertion) << "no runnable";
}

TEST(tk_thread, stopping_asks_the_runnable_and_waits_for_it_serving_the_caller_meanwhile) {
    one_shot_runnable work;
    work.b_wait_for_stop = true;
    {
        borrowing_thread thread(&work);
        thread.start();
        int served = 0;
        // The callback runs while terminate waits for the worker. Because work blocks until the
        // stop request, terminate has to wait, and the callback is served at least once.
        thread.terminate([&served] { ++served; });
        EXPECT_TRUE(work.stop_requested());
        EXPECT_GE(served, 1);
        EXPECT_EQ(thread.runnable(), nullptr);
        // A new start forgets the earlier request.
        thread.start();
        EXPECT_FALSE(work.stop_requested());
    }  // destroying a running thread stops it and waits
    // The destructor asked the second run to stop, and the two starts account for runs == 2.
    EXPECT_TRUE(work.stop_requested());
    EXPECT_EQ(work.runs, 2);

    // The default runnable idles until it is stopped.
    tk_thread idle;
    idle.start();
    EXPECT_TRUE(idle.is_running());
    idle.terminate();
    EXPECT_FALSE(idle.is_running());
}

TEST(get_dll_version, reads_the_version_function_and_gives_0_for_what_is_missing) {
    struct library_case {
        const char* library;
        const char* function;
        bool b_found;
    };
    // zlib: present wherever the client library is, and its version text has the same form.
    for (const library_case& c : {library_case{"libz.so.1", "zlibVersion", true},
                                  library_case{"libm.so.6", "zlibVersion", false},
                                  library_case{"libno-such-library.so.1", "zlibVersion", false}}) {
        const std::uint32_t version = get_dll_version(c.library, c.function);
        if (c.b_found) {
            EXPECT_GE(version, tk_make_dll_version(1, 0)) << c.library;
            EXPECT_LT(version, tk_make_dll_version(2, 0)) << c.library;
        } else {
            // Both a library that lacks the function and a library that cannot be loaded give 0.
            EXPECT_EQ(version, 0u) << c.library;
        }
    }
    struct text_case {
        const char* text;
        std::uint32_t version;
    };
    // In the table, "6.4.2" gives 0x60004: 6 in the upper 16 bits, 4 in the lower, and the third
    // part ignored. "5.80" gives 5*65536+80 = 327760. A missing minor part, a non-digit, empty
    // text and a first part above 65535 all give 0.
    for (const text_case& c : {text_case{"6.4.2", 0x60004}, text_case{"5.80", 327760}, text_case{"5.72", 327752},
                               text_case{"6", 0}, text_case{"x.1", 0}, text_case{"", 0}, text_case{"123456.1", 0}}) {
        EXPECT_EQ(tk_parse_dll_version(c.text), c.version) << c.text;
    }
    EXPECT_EQ(tk_parse_dll_version(nullptr), 0u);
}

}  // namespace
