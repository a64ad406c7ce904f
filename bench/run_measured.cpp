// Runs one command and measures it, so two converters can be compared in the same run on the
// same machine without depending on GNU time: wall seconds from start to exit, the child's
// user and system CPU seconds, and its peak resident memory, all from wait4.
// Usage: run_measured [--out=<file>] [--label=<text>] -- <program> [arguments...]
// The command's standard output goes to <file> (default /dev/null) and its standard error
// passes through. Prints one line on standard output,
//   <label> seconds=<s> user=<s> sys=<s> peak_kib=<KiB> status=<n>
// and exits with the command's status (128 + signal number when a signal ended it), so a
// failing converter fails the benchmark script instead of producing a figure.
// The peak memory includes what the kernel carries over from this runner at exec (its copied
// anonymous pages, a few hundred KiB): a floor shared by every measured command.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Exit statuses of the runner itself, apart from the command's own.
constexpr int status_usage = 2;
constexpr int status_exec_failed = 127;  // what a shell reports for a command it cannot run
constexpr int status_signal_base = 128;  // a shell's convention for "ended by signal n"

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s [--out=<file>] [--label=<text>] -- <program> [arguments...]\n", self);
    return status_usage;
}

double seconds_of(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = "/dev/null";
    std::string label;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg.rfind("--out=", 0) == 0)
            out = arg.substr(6);
        else if (arg.rfind("--label=", 0) == 0)
            label = arg.substr(8);
        else
            return usage(argv[0]);
    }
    if (first >= argc) return usage(argv[0]);
    if (label.empty()) label = argv[first];

    // Opened here rather than in the child so a bad path is reported once, before timing starts.
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) {
        std::fprintf(stderr, "run_measured: cannot open %s: %s\n", out.c_str(), std::strerror(errno));
        return status_exec_failed;
    }
    std::vector<char*> child_argv(argv + first, argv + argc);
    child_argv.push_back(nullptr);

    std::fflush(nullptr);  // nothing buffered may be written twice by the child
    const double start = monotonic_seconds();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "run_measured: fork: %s\n", std::strerror(errno));
        return status_exec_failed;
    }
    if (pid == 0) {
        if (dup2(out_fd, STDOUT_FILENO) < 0) _exit(status_exec_failed);
        execvp(child_argv[0], child_argv.data());
        // Only async-signal-safe calls between fork and _exit.
        const char* why = std::strerror(errno);
        const char prefix[] = "run_measured: cannot run ";
        [[maybe_unused]] ssize_t w = write(STDERR_FILENO, prefix, sizeof prefix - 1);
        w = write(STDERR_FILENO, child_argv[0], std::strlen(child_argv[0]));
        w = write(STDERR_FILENO, ": ", 2);
        w = write(STDERR_FILENO, why, std::strlen(why));
        w = write(STDERR_FILENO, "\n", 1);
        _exit(status_exec_failed);
    }
    close(out_fd);

    int wstatus = 0;
    rusage usage{};
    pid_t waited;
    do {
        waited = wait4(pid, &wstatus, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const double seconds = monotonic_seconds() - start;
    if (waited < 0) {
        std::fprintf(stderr, "run_measured: wait4: %s\n", std::strerror(errno));
        return status_exec_failed;
    }
    int status;
    if (WIFEXITED(wstatus))
        status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        status = status_signal_base + WTERMSIG(wstatus);
    else
        status = status_exec_failed;

    // ru_maxrss is in KiB on Linux.
    std::printf("%s seconds=%.3f user=%.3f sys=%.3f peak_kib=%ld status=%d\n", label.c_str(), seconds,
                seconds_of(usage.ru_utime), seconds_of(usage.ru_stime), usage.ru_maxrss, status);
    return status;
}
