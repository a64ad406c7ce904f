#pragma once
// A write-only byte stream onto one file, with a large buffer of its own so that a dump of
// millions of rows costs one system call per buffer. Owned by the dump database that writes
// the file; its recordsets borrow it.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class dmp_stream {
public:
    // Bytes gathered before one write(2): large enough that the system calls vanish from the
    // profile, small enough to keep the dump's memory flat whatever the table size.
    static constexpr std::size_t buffer_size = std::size_t{1} << 20;
    // The buffer starts this small and doubles as the dump grows, so the dump of a small table
    // never sets up a megabyte it does not use. It only ever grows, and only writes out once it is full, so a large dump makes
    // the same system calls as with a full-sized buffer from the start.
    static constexpr std::size_t first_buffer_size = std::size_t{1} << 16;

    // Creates or truncates the file; a file that cannot be created raises "Error opening file"
    // (level 1) at once, rather than losing every later write.
    explicit dmp_stream(const std::string& file_name);
    // Writes out what is still buffered and closes the file when close() was not called; a
    // failure here can only be traced, so writers that must know call close() first.
    ~dmp_stream();
    dmp_stream(const dmp_stream&) = delete;
    dmp_stream& operator=(const dmp_stream&) = delete;

    // Appends the bytes exactly as given (no translation of line breaks or zero bytes). A
    // failing write raises "Cannot write into file" (level 1); so does writing after close().
    void write(const char* data, std::size_t length);
    void write(std::string_view text) { write(text.data(), text.size()); }
    // Hands the buffered bytes to the file.
    void flush();
    // Flushes and closes; raises "Cannot write into file" when the bytes or the close fail.
    // Closing a closed stream does nothing.
    void close();

    bool is_open() const { return fd_ >= 0; }
    const std::string& file_name() const { return file_name_; }

private:
    void write_out(const char* data, std::size_t length);
    // Makes room for `needed` bytes in all (at most buffer_size), keeping what is buffered.
    void grow(std::size_t needed);
    [[noreturn]] void fail(int system_error);

    std::string file_name_;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};
