// Reads a table through the DBF driver the way the conversion does: every record, and the
// text of every value (to_string, what the writers put into SQL). Prints the records per
// second and the peak resident memory, which must not grow with the table: the reader
// streams records and reads memos in blocks.
// Usage: bench_dbf_read <table.dbf> [repeats]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "dbf/dbf_recordset.h"
#include "toolkit/tk_exception.h"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

struct totals {
    std::uint64_t records = 0;
    std::uint64_t values = 0;
    std::uint64_t text_bytes = 0;  // printed, so the work cannot be optimised away
    std::uint64_t failed = 0;
};

void read_all(const std::string& path, totals& t) {
    dbf_recordset rs(path, 1);
    for (; !rs.is_eof(); rs.move_next()) {
        try {
            const udb_record* record = rs.get_item();
            for (const auto& field : record->fields()) {
                t.text_bytes += field->to_string().size();
                ++t.values;
            }
            ++t.records;
        } catch (const tk_exception&) {
            ++t.failed;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <table.dbf> [repeats]\n", argv[0]);
        return 2;
    }
    const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 1;
    totals t;
    const auto start = std::chrono::steady_clock::now();
    try {
        for (int i = 0; i < repeats; ++i) read_all(argv[1], t);
    } catch (const tk_exception& e) {
        std::fprintf(stderr, "bench_dbf_read: %s: %s\n", argv[1], e.message.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_dbf_read: %s: %s\n", argv[1], e.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %llu records, %llu values, %llu failed, %.3f s, %.0f records/s, %.0f values/s, "
                "text %llu bytes, peak memory %ld KiB\n",
                argv[1], static_cast<unsigned long long>(t.records), static_cast<unsigned long long>(t.values),
                static_cast<unsigned long long>(t.failed), seconds, t.records / seconds, t.values / seconds,
                static_cast<unsigned long long>(t.text_bytes), peak_rss_kib());
    return t.failed == 0 ? 0 : 1;
}
