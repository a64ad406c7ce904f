#include "toolkit/tk_thread.h"

#include <chrono>
#include <thread>

namespace {
// How long the default step idles.
constexpr std::chrono::milliseconds idle_step{100};
}  // namespace

tk_runnable::~tk_runnable() = default;

void tk_runnable::run() {
    while (!is_done()) step();
    on_finish();
}

bool tk_runnable::is_done() { return false; }

void tk_runnable::step() { std::this_thread::sleep_for(idle_step); }

void tk_runnable::on_finish() {}
