// The runnable's default work loop: steps until done, then finishes once.
#include "toolkit/tk_thread.h"

#include <gtest/gtest.h>

namespace {

class counting_runnable : public tk_runnable {
public:
    bool is_done() override { return steps == 3; }
    void step() override { ++steps; }
    void on_finish() override { ++finishes; }
    int steps = 0;
    int finishes = 0;
};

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

}  // namespace
