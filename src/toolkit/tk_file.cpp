/*
 * Implements the file layer over POSIX descriptors: path probes through stat and access checks, a
 * base class that makes the name absolute and checks readability, a descriptor-backed file and a
 * memory-backed file. Both concrete classes open with system_open_flags. tk_stdio_file keeps its
 * descriptor and moves data with pread and pwrite at explicit offsets. tk_memory_file reads the
 * whole file at construction, closes the descriptor and opens the file again by name only to
 * flush. Reads in both pass check_range first, so a short file fails rather than yielding partial
 * data.
 */
#include "toolkit/tk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "toolkit/tk_coding.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"

namespace {

// Permissions of a file this program creates; the process's umask narrows them.
constexpr mode_t new_file_permissions = 0666;
// The largest offset the system's file interface can address.
constexpr std::uint64_t max_file_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
// One read or write call moves at most this much; larger transfers loop.
constexpr std::uint64_t max_transfer = std::uint64_t{1} << 30;

// Every file failure is a level-1 tk_exception carrying only one of the four fixed messages; errno
// is not reported.
[[noreturn]] void fail(const char* message) { throw tk_exception(message, tk_level_fatal); }

// Reads exactly length bytes at offset, or fails with "Error reading from file".
void read_fully(int fd, std::uint64_t offset, void* dest, std::uint64_t length) {
    auto* p = static_cast<unsigned char*>(dest);
    while (length > 0) {
        // Positioned I/O leaves the descriptor's own offset untouched; each call is capped at
        // max_transfer, so a 3 GiB read takes at least three calls.
        const ssize_t n =
            ::pread(fd, p, static_cast<std::size_t>(std::min(length, max_transfer)), static_cast<off_t>(offset));
        // A call interrupted by a signal before moving any data is simply retried.
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 means the end of the file came before length bytes; it fails like an error
        // instead of returning a short buffer.
        if (n <= 0) fail(tk_msg_read_error);
        p += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
}

// Writes exactly length bytes at offset, or fails with "Cannot write into file".
void write_fully(int fd, std::uint64_t offset, const void* src, std::uint64_t length) {
    const auto* p = static_cast<const unsigned char*>(src);
    while (length > 0) {
        const ssize_t n =
            ::pwrite(fd, p, static_cast<std::size_t>(std::min(length, max_transfer)), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written is treated as failure, otherwise the loop could spin forever without
        // progress.
        if (n <= 0) fail(tk_msg_write_error);
        p += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
}

std::uint64_t size_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) fail(tk_msg_read_error);
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

tk_path_kind tk_path_kind_of(const std::string& path) {
    struct stat info {};
    // An embedded NUL would make c_str name a shorter, different path, so such a path is reported
    // as missing instead of probed.
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0)
        return tk_path_kind::missing;
    if (S_ISREG(info.st_mode)) return tk_path_kind::regular;
    if (S_ISDIR(info.st_mode)) return tk_path_kind::folder;
    return tk_path_kind::other;
}

bool tk_may_write(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    // The effective ids, as open(2) would check them.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::optional<tk_file_identity> tk_identity_of(const std::string& path) {
    struct stat info {};
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    // Device and inode together identify the file; the inode alone can repeat across file systems.
    return tk_file_identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// ---- tk_file ----

tk_file::tk_file(const std::string& file_name, std::uint8_t open_mode) : open_mode_(open_mode) {
    if (file_name.empty()) throw tk_mail_assertion(__FILE__, __LINE__);
    // The name is made absolute once, here, so the later open and flush both use the same file.
    file_name_ = tk_fname(file_name).full_name();
    tk_trace(1, "Canonized file name: %s", file_name_.c_str());
    // Writable modes skip this check: create makes the file, and a missing file in write mode
    // fails later at open with "Error opening file".
    if (!is_writable() && !tk_is_file_exist(file_name_, tk_access_read)) fail(tk_msg_bad_path);
}

tk_file::~tk_file() { close_descriptor(); }

void tk_file::close_descriptor() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second call harmless, as when initialize has closed the descriptor
    // and the destructor runs.
    fd_ = -1;
}

int tk_file::system_open_flags() const {
    // Create is tested first because its bits include the writable bit.
    if (is_create()) return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
    if (is_writable()) return O_RDWR | O_CLOEXEC;
    return O_RDONLY | O_CLOEXEC;
}

void tk_file::check_range(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    // Written as a subtraction so that a huge offset or length cannot wrap past the check.
    if (offset <= size && length <= size - offset) return;
    tk_trace(2, "Reading out of range: offset=%" PRIu64 ", length=%" PRIu64 ", file size=%" PRIu64, offset, length,
             size);
    fail(tk_msg_read_error);
}

std::uint8_t tk_file::read_u8(std::uint64_t offset) {
    std::uint8_t b[1] = {};
    // These base readers go through the virtual get_at, so the range check applies; tk_memory_file
    // overrides them to read in place without a copy.
    get_at(offset, b, sizeof b);
    return b[0];
}

std::uint16_t tk_file::read_u16(std::uint64_t offset) {
    std::uint8_t b[2] = {};
    get_at(offset, b, sizeof b);
    return tk_decode_le16(b);
}

std::uint32_t tk_file::read_u32(std::uint64_t offset) {
    std::uint8_t b[4] = {};
    get_at(offset, b, sizeof b);
    return tk_decode_le32(b);
}

// ---- tk_stdio_file ----

tk_stdio_file::tk_stdio_file(const std::string& file_name, std::uint8_t open_mode) : tk_file(file_name, open_mode) {
    fd_ = ::open(file_name_.c_str(), system_open_flags(), new_file_permissions);
    if (fd_ < 0) fail(tk_msg_open_error);
}

tk_stdio_file::~tk_stdio_file() = default;

std::uint64_t tk_stdio_file::current_size() {
    // Only a read-only file caches its size; a writable one is asked each time because put_at may
    // have grown it.
    if (size_known_) return size_;
    const std::uint64_t size = size_of(fd_);
    if (!is_writable()) {
        size_ = size;
        size_known_ = true;
    }
    return size;
}

std::uint64_t tk_stdio_file::get_length() {
    const std::uint64_t size = current_size();
    TK_TRACE(1, "Got file size: %" PRIu64, size);
    return size;
}

void tk_stdio_file::get_at(std::uint64_t offset, void* dest, std::uint64_t length) {
    check_range(offset, length, current_size());
    // A zero length at offset equal to the size passes check_range and reads nothing, so dest may
    // then be null.
    if (length == 0) return;
    TK_ASSERT(dest != nullptr);
    read_fully(fd_, offset, dest, length);
}

void tk_stdio_file::put_at(std::uint64_t offset, const void* src, std::uint64_t length) {
    TK_ASSERT(src != nullptr || length == 0);
    // Keeps offset + length within off_t, so the casts in pwrite and ftruncate never turn
    // negative.
    if (offset > max_file_offset || length > max_file_offset - offset) fail(tk_msg_write_error);
    // With a 100-byte file, writing 4 bytes at 120 first truncates up to 120 (bytes 100 to 119
    // become zero), then writes 120 to 123.
    if (offset > current_size()) {
        tk_trace(1, "padding with nulls...");
        // Extending the file fills the gap with zero bytes.
        if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) fail(tk_msg_write_error);
    }
    write_fully(fd_, offset, src, length);
}

// ---- tk_memory_file ----

tk_memory_file::tk_memory_file(const std::string& file_name, std::uint8_t open_mode) : tk_file(file_name, open_mode) {
    initialize();
}

tk_memory_file::~tk_memory_file() {
    // A read-only file has nothing to write back; a writable one is rewritten even when nothing
    // changed.
    if (!is_writable()) return;
    try {
        flush();
    } catch (const std::exception& e) {
        tk_trace(3, "tk_memory_file::dtor: %s: %s", file_name_.c_str(), e.what());
    }
}

void tk_memory_file::initialize() {
    fd_ = ::open(file_name_.c_str(), system_open_flags(), new_file_permissions);
    if (fd_ < 0) fail(tk_msg_open_error);
    const std::uint64_t size = size_of(fd_);
    // An oversize file or a failed allocation is reported as a read error rather than escaping as
    // std::bad_alloc.
    if (size > content_.max_size()) fail(tk_msg_read_error);
    try {
        content_.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        fail(tk_msg_read_error);
    }
    read_fully(fd_, 0, content_.data(), size);
    close_descriptor();
}

void tk_memory_file::get_at(std::uint64_t offset, void* dest, std::uint64_t length) {
    const std::uint8_t* bytes = get_at(offset, length);
    // The range is checked before this early return, so a zero length beyond the end still fails.
    if (length == 0) return;
    TK_ASSERT(dest != nullptr);
    std::memcpy(dest, bytes, static_cast<std::size_t>(length));
}

const std::uint8_t* tk_memory_file::get_at(std::uint64_t offset, std::uint64_t length) {
    check_range(offset, length, content_.size());
    // The pointer refers into content_ and becomes invalid when set_size resizes it.
    return content_.data() + offset;
}

std::uint8_t tk_memory_file::read_u8(std::uint64_t offset) { return *get_at(offset, 1); }

std::uint16_t tk_memory_file::read_u16(std::uint64_t offset) { return tk_decode_le16(get_at(offset, 2)); }

std::uint32_t tk_memory_file::read_u32(std::uint64_t offset) { return tk_decode_le32(get_at(offset, 4)); }

void tk_memory_file::put_at(std::uint64_t offset, const void* src, std::uint64_t length) {
    TK_ASSERT(src != nullptr || length == 0);
    if (offset > max_file_offset || length > max_file_offset - offset) fail(tk_msg_write_error);
    // With 10 bytes held, writing 3 at 12 grows content_ to 15; bytes 10 and 11 become zero
    // through resize.
    if (offset + length > content_.size()) set_size(offset + length);
    if (length > 0) std::memcpy(content_.data() + offset, src, static_cast<std::size_t>(length));
}

std::uint64_t tk_memory_file::get_length() { return content_.size(); }

void tk_memory_file::set_size(std::uint64_t size) {
    if (size > max_file_offset || size > content_.max_size()) fail(tk_msg_write_error);
    try {
        content_.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        fail(tk_msg_write_error);
    }
}

void tk_memory_file::flush() {
    TK_ASSERT(is_writable());
    // O_TRUNC followed by writing all of content_ makes the file on disk exactly as long as the
    // content, shorter if set_size shrank it.
    const int fd = ::open(file_name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_file_permissions);
    if (fd < 0) fail(tk_msg_open_error);
    try {
        write_fully(fd, 0, content_.data(), content_.size());
    } catch (...) {
        ::close(fd);
        throw;
    }
    // A failed close can be the first news of a write the system could not complete.
    if (::close(fd) != 0) fail(tk_msg_write_error);
}
