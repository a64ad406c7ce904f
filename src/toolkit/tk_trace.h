#pragma once
// The diagnostic trace: tk_trace writes one line to the optional sink tk_tracer, and does
// nothing at all while no sink exists. The sink is a single instance owned by whoever creates
// it (normally a front end's entry function, through tk_tracer::from_environment).
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/tk_singleton.h"

// Levels: 1 entry into an operation and fine detail, 2 construction, destruction and
// intermediate values, 3 milestones and errors. Never throws, never reports its own failures.
void tk_trace(std::int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Whether a line of this level would be written: lets callers skip preparing costly arguments.
bool tk_trace_active(std::int32_t level) noexcept;

class tk_tracer : public tk_singleton<tk_tracer> {
public:
    // The environment variable that switches the trace on: "<file>[:<level>]".
    static constexpr const char* environment_variable = "TBM_TRACE";
    static constexpr std::int32_t default_threshold = 1;

    tk_tracer(std::string file_name, std::int32_t threshold, bool line_break = true, bool time_stamp = true,
              bool enabled = true);
    ~tk_tracer();
    tk_tracer(const tk_tracer&) = delete;
    tk_tracer& operator=(const tk_tracer&) = delete;

    // A sink configured from TBM_TRACE (time stamps and "\r\n" line breaks on), or null when
    // the variable is unset or empty. A level that is not a whole number keeps the default.
    static std::unique_ptr<tk_tracer> from_environment();
    // The same parsing applied to a given value of the variable (null or empty: no sink).
    // Like any construction of the sink, an internal error while another sink exists.
    static std::unique_ptr<tk_tracer> from_setting(const char* setting);

    const std::string& file_name() const { return file_name_; }
    std::int32_t threshold() const { return threshold_; }
    bool line_break() const { return line_break_; }
    bool enabled() const { return enabled_; }
    bool time_stamp() const { return time_stamp_; }
    bool truncated() const { return truncated_.load(std::memory_order_relaxed); }

private:
    friend void tk_trace(std::int32_t level, const char* format, ...);
    void write_line(std::int32_t level, const char* format, va_list args);

    std::string file_name_;
    std::int32_t threshold_;
    bool line_break_;
    bool enabled_;
    // Set by whichever thread first gets past the enabled check; that thread empties the file.
    std::atomic<bool> truncated_{false};
    bool time_stamp_;
};

// Whether a sink exists and is enabled: one load and one branch, inlined. The hot paths of a
// conversion (every record, every value) trace through TK_TRACE, so a dormant trace costs them
// nothing, not even the evaluation of a line's arguments.
inline bool tk_trace_on() noexcept {
    const tk_tracer* sink = tk_tracer::raw_instance();
    return sink != nullptr && sink->enabled();
}

#define TK_TRACE(...)                                \
    do {                                             \
        if (tk_trace_on()) tk_trace(__VA_ARGS__);    \
    } while (0)
