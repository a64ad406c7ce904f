#include "dump/dmp_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_file.h"
#include "toolkit/tk_trace.h"

namespace {

// Permissions of a new dump file; the process's umask narrows them.
constexpr mode_t dump_file_permissions = 0666;
// One write(2) moves at most this much; larger pieces loop.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// Under a file size limit the write that crosses it raises SIGXFSZ, whose default action ends
// the process with half a statement in the file. Ignored, the write fails with EFBIG instead,
// which the stream reports like a full disk. Likewise SIGPIPE, raised when the reader of a
// pipe or FIFO quits: the run would end without a word; ignored, the write fails with EPIPE
// and the user is told the dump did not get through. A handler the program set itself is left
// alone.
void ignore_signal(int signal_number) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(signal_number, &ignore, nullptr);
}

}  // namespace

dmp_stream::dmp_stream(const std::string& file_name) : file_name_(file_name) {
    tk_trace(1, "dmp_stream::dmp_stream(%s)", file_name.c_str());
    ignore_signal(SIGXFSZ);
    ignore_signal(SIGPIPE);
    fd_ = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, dump_file_permissions);
    if (fd_ < 0) {
        const int error = errno;
        tk_trace(3, "Cannot create dump file %s: %s", file_name.c_str(), std::strerror(error));
        throw tk_exception(tk_open_error_message(file_name, error), tk_level_fatal);
    }
}

dmp_stream::~dmp_stream() {
    if (fd_ < 0) return;
    try {
        close();
    } catch (const tk_exception& e) {
        tk_trace(3, "dmp_stream::dtor: %s, the dump %s is incomplete", e.message.c_str(), file_name_.c_str());
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void dmp_stream::write(const char* data, std::size_t length) {
    if (fd_ < 0) fail(EBADF, written_);
    if (!failure_.empty()) raise_failure();
    if (length == 0) return;  // the buffer may not exist yet
    // A statement of many rows or a huge memo is a buffer's worth of its own: it goes straight
    // to the file after what is buffered, rather than being copied once more.
    if (length >= buffer_size / 2) {
        flush();
        write_out(data, length, {length});
        return;
    }
    if (length > buffer_size - used_) flush();
    if (length > capacity_ - used_) grow(used_ + length);
    std::memcpy(buffer_.get() + used_, data, length);
    used_ += length;
    piece_ends_.push_back(used_);
}

void dmp_stream::grow(std::size_t needed) {
    std::size_t capacity = capacity_ == 0 ? first_buffer_size : capacity_;
    while (capacity < needed) capacity *= 2;
    capacity = std::min(capacity, buffer_size);
    // Left unfilled: only the bytes written into it are ever read.
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ > 0) std::memcpy(bigger.get(), buffer_.get(), used_);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
}

void dmp_stream::flush() {
    if (fd_ < 0) fail(EBADF, written_);
    if (!failure_.empty()) raise_failure();
    if (used_ == 0) return;
    write_out(buffer_.get(), used_, piece_ends_);
    used_ = 0;
    piece_ends_.clear();
}

void dmp_stream::close() {
    if (fd_ < 0) return;
    if (!failure_.empty()) {
        ::close(fd_);
        fd_ = -1;
        raise_failure();
    }
    flush();
    const int fd = fd_;
    fd_ = -1;
    // close(2) is where some file systems report a delayed write error; what reached the file
    // is unknown then, so nothing is cut.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        failure_ = std::string(tk_msg_write_error) + " " + file_name_ + ": " + std::strerror(error) + ".";
        raise_failure();
    }
}

void dmp_stream::write_out(const char* data, std::size_t length, const std::vector<std::size_t>& piece_ends) {
    const std::uint64_t start = written_;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd_, data + done, std::min(length - done, max_transfer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // The last piece the file took whole; what it took of the next one goes.
            const auto whole = std::upper_bound(piece_ends.begin(), piece_ends.end(), done);
            const std::size_t kept = whole == piece_ends.begin() ? 0 : *(whole - 1);
            fail(error, start + kept);
        }
        done += static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
}

void dmp_stream::fail(int system_error, std::uint64_t whole_size) {
    tk_trace(3, "dmp_stream: writing %s failed: %s", file_name_.c_str(), std::strerror(system_error));
    std::string message = std::string(tk_msg_write_error) + " " + file_name_ + ": " + std::strerror(system_error) + ".";
    if (fd_ >= 0 && failure_.empty()) {
        // Only a file can be cut; a device or pipe keeps what went out as it went.
        struct stat info {};
        const bool b_file = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
        if (b_file && (whole_size == written_ || ::ftruncate(fd_, static_cast<off_t>(whole_size)) == 0)) {
            tk_trace(2, "dmp_stream: %s cut back to %llu bytes", file_name_.c_str(),
                     static_cast<unsigned long long>(whole_size));
            written_ = whole_size;
            message += "\nThe file ends after the last whole statement written.";
        }
        failure_ = message;
    }
    throw tk_exception(message, tk_level_fatal);
}

void dmp_stream::raise_failure() const { throw tk_exception(failure_, tk_level_fatal); }
