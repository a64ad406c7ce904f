#pragma once
// The trace call of the value types. They run for every field of every record, so the check
// for a sink is inlined: a dormant trace costs one load and one branch per line, and the
// arguments of a line are not even computed.
#include "toolkit/tk_trace.h"

inline bool ole_trace_on() noexcept {
    const tk_tracer* sink = tk_tracer::raw_instance();
    return sink != nullptr && sink->enabled();
}

#define OLE_TRACE(...)                                \
    do {                                              \
        if (ole_trace_on()) tk_trace(__VA_ARGS__);    \
    } while (0)
