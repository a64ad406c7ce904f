#include "dump/dmp_stream.h"

#include <fcntl.h>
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

}  // namespace

dmp_stream::dmp_stream(const std::string& file_name) : file_name_(file_name) {
    tk_trace(1, "dmp_stream::dmp_stream(%s)", file_name.c_str());
    fd_ = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, dump_file_permissions);
    if (fd_ < 0) {
        const int error = errno;
        tk_trace(3, "Cannot create dump file %s: %s", file_name.c_str(), std::strerror(error));
        throw tk_exception(tk_msg_open_error, tk_level_fatal);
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
    if (fd_ < 0) fail(EBADF);
    if (length == 0) return;  // the buffer may not exist yet
    // A statement of many rows or a huge memo is a buffer's worth of its own: it goes straight
    // to the file after what is buffered, rather than being copied once more.
    if (length >= buffer_size / 2) {
        flush();
        write_out(data, length);
        return;
    }
    if (length > buffer_size - used_) flush();
    if (length > capacity_ - used_) grow(used_ + length);
    std::memcpy(buffer_.get() + used_, data, length);
    used_ += length;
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
    if (fd_ < 0) fail(EBADF);
    if (used_ == 0) return;
    write_out(buffer_.get(), used_);
    used_ = 0;
}

void dmp_stream::close() {
    if (fd_ < 0) return;
    flush();
    const int fd = fd_;
    fd_ = -1;
    // close(2) is where some file systems report a delayed write error.
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
}

void dmp_stream::write_out(const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd_, data, std::min(length, max_transfer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : ENOSPC);
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void dmp_stream::fail(int system_error) {
    tk_trace(3, "dmp_stream: writing %s failed: %s", file_name_.c_str(), std::strerror(system_error));
    throw tk_exception(tk_msg_write_error, tk_level_fatal);
}
