#include "toolkit/tk_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Restores errno on scope exit: tracing between a failed system call and the exception that
// reports it must not change the error being reported.
class errno_keeper {
public:
    errno_keeper() : saved_(errno) {}
    ~errno_keeper() { errno = saved_; }

private:
    int saved_;
};

// Writes all of text; the trace drops what it cannot write.
void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string absolute(const std::string& name) {
    if (name.empty() || name.front() == '/') return name;
    // The trace must not follow later changes of the current directory (tk_temp_chdir).
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return name;
    std::string full = cwd;
    std::free(cwd);
    if (full.empty() || full.back() != '/') full.push_back('/');
    return full + name;
}

// A whole decimal number, optionally signed, fitting in 32 bits.
bool parse_level(const std::string& text, std::int32_t& level) {
    if (text.empty()) return false;
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size() || text.size() - i > 9) return false;
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    level = static_cast<std::int32_t>(std::stol(text));
    return true;
}

}  // namespace

void tk_trace(std::int32_t level, const char* format, ...) {
    tk_tracer* sink = tk_tracer::raw_instance();
    if (sink == nullptr || !sink->enabled_) return;
    errno_keeper keep_errno;
    // The first call of the process that gets this far empties the file, so the trace file
    // holds the latest run only, and it happens even when this line is below the threshold.
    if (!sink->truncated_.exchange(true)) {
        const int fd = ::open(sink->file_name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
    }
    if (level < sink->threshold_ || format == nullptr) return;
    va_list args;
    va_start(args, format);
    sink->write_line(level, format, args);
    va_end(args);
}

bool tk_trace_active(std::int32_t level) noexcept {
    const tk_tracer* sink = tk_tracer::raw_instance();
    return sink != nullptr && sink->enabled() && level >= sink->threshold();
}

tk_tracer::tk_tracer(std::string file_name, std::int32_t threshold, bool line_break, bool time_stamp, bool enabled)
    : file_name_(absolute(file_name)),
      threshold_(threshold),
      line_break_(line_break),
      enabled_(enabled),
      time_stamp_(time_stamp) {}

tk_tracer::~tk_tracer() = default;

std::unique_ptr<tk_tracer> tk_tracer::from_environment() { return from_setting(std::getenv(environment_variable)); }

std::unique_ptr<tk_tracer> tk_tracer::from_setting(const char* setting) {
    if (setting == nullptr || *setting == '\0') return nullptr;
    std::string file = setting;
    std::int32_t threshold = default_threshold;
    // Only a number after the last colon is a level: file names may contain colons.
    const auto colon = file.rfind(':');
    if (colon != std::string::npos && parse_level(file.substr(colon + 1), threshold)) file.erase(colon);
    else if (colon != std::string::npos && colon + 1 == file.size()) file.erase(colon);
    if (file.empty()) return nullptr;
    return std::make_unique<tk_tracer>(file, threshold, true, true, true);
}

void tk_tracer::write_line(std::int32_t, const char* format, va_list args) {
    // The whole line goes out in one write, so lines of two threads never interleave.
    std::string line;
    if (time_stamp_) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        if (::localtime_r(&now, &local) != nullptr) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
            line = stamp;
        }
    }
    char small[512];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed >= 0) {
        if (static_cast<std::size_t>(needed) < sizeof small) {
            line.append(small, static_cast<std::size_t>(needed));
        } else {
            std::string big(static_cast<std::size_t>(needed) + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, again);
            big.resize(static_cast<std::size_t>(needed));
            line += big;
        }
    }
    va_end(again);
    if (line_break_) line += "\r\n";
    const int fd = ::open(file_name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;  // the line is lost; the trace never reports its own failures
    write_all(fd, line);
    ::close(fd);
}
