// The dump of one folder written with the records read on the writing thread and on a thread
// of their own, alternating, best of N each: wall time and CPU time (both threads). Used to
// choose the table size from which a second thread pays (tablomat_converter::
// read_ahead_min_records) and to see what it gains on a large table.
//   bench_dump_threads <source folder> <dump file> [repeats, default 5] [server version, default 10.11.0]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "engine/error_handler.h"
#include "engine/error_reporter.h"
#include "engine/tablomat_converter.h"
#include "mysql/sql_engine.h"

namespace {

// Prints what the conversion reports and never asks: a benchmark must run through.
class bench_reporter : public error_reporter {
public:
    bool ends_run_on_error() const override { return false; }
    void show_internal_error(const std::string& text) override { std::fprintf(stderr, "internal: %s\n", text.c_str()); }
    void show_error(const std::string& message) override { std::fprintf(stderr, "error: %s\n", message.c_str()); }
    t_continue_answer ask_continue(const std::string& message) override {
        std::fprintf(stderr, "warning: %s\n", message.c_str());
        return {};
    }
    void show_unexpected_error(const std::string& text) override { std::fprintf(stderr, "unexpected: %s\n", text.c_str()); }
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s <source folder> <dump file> [repeats] [server version]\n", argv[0]);
        return 2;
    }
    const int repeats = argc >= 4 ? std::atoi(argv[3]) : 5;
    const auto version = sql_parse_server_version(argc >= 5 ? argv[4] : "10.11.0");
    if (repeats < 1 || !version) {
        std::fprintf(stderr, "repeats must be at least 1 and the version like 10.11.0\n");
        return 2;
    }
    // The user's settings must not change what is measured: the dump options are set here.
    bench_reporter reporter;
    error_handler handler(reporter);
    tablomat_converter conv(t_settings_use::dump_read_only);
    conv.b_direct = false;
    conv.b_empty_list_means_all = true;
    conv.source_path = argv[1];
    conv.destination_name = argv[2];
    conv.dump_settings() = dmp_settings();
    conv.engine().set_server_version(*version);

    using t_threads = tablomat_converter::t_dump_threads;
    const t_threads modes[] = {t_threads::one, t_threads::two};
    double best_wall[2] = {1e30, 1e30};
    double best_cpu[2] = {1e30, 1e30};
    for (int run = 0; run < repeats; ++run) {
        for (int m = 0; m < 2; ++m) {
            std::filesystem::remove(argv[2]);
            conv.table_list().clear();
            conv.dump_threads = modes[m];
            const double cpu_start = cpu_seconds();
            const auto start = std::chrono::steady_clock::now();
            conv();
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double cpu = cpu_seconds() - cpu_start;
            if (conv.ended_by_error() || handler.reported_errors() != 0) {
                std::fprintf(stderr, "the conversion reported errors\n");
                return 1;
            }
            if (wall < best_wall[m]) best_wall[m] = wall;
            if (cpu < best_cpu[m]) best_cpu[m] = cpu;
        }
    }
    std::printf("one thread   %8.4f s   CPU %8.4f s\n", best_wall[0], best_cpu[0]);
    std::printf("two threads  %8.4f s   CPU %8.4f s   wall %.2f x, CPU %.2f x one thread\n", best_wall[1],
                best_cpu[1], best_wall[1] / best_wall[0], best_cpu[1] / best_cpu[0]);
    return 0;
}
