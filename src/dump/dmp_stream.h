#pragma once
// A write-only byte stream onto one file, with a large buffer of its own so that a dump of
// millions of rows costs one system call per buffer. Every write is one whole piece (a
// statement, or comment lines): when the file stops taking bytes (a full disk, a file size
// limit) it is cut back to the end of the last whole piece it took, so a dump that could not
// be finished still ends on a whole statement. Owned by the dump database that writes the
// file; its recordsets borrow it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class dmp_stream {
public:
    // Bytes gathered before one write(2): large enough that the system calls vanish from the
    // profile, small enough to keep the dump's memory flat whatever the table size.
    static constexpr std::size_t buffer_size = std::size_t{1} << 20;
    // The buffer starts this small and doubles as the dump grows, so the dump of a small table
    // never sets up a megabyte it does not use. It only ever grows, and only writes out once
    // it is full, so a large dump makes the same system calls as with a full-sized buffer
    // from the start.
    static constexpr std::size_t first_buffer_size = std::size_t{1} << 16;

    // Creates or truncates the file; a file that cannot be created raises "Error opening file"
    // with the path and the system's reason (level 1) at once, rather than losing every later
    // write. A FIFO waits here for its reader, as any writer of one does. SIGXFSZ and SIGPIPE
    // are ignored from here on (unless the program handles them itself), so a file size limit
    // or a reader that quits shows as a failing write instead of killing the process in the
    // middle of a statement without a word.
    explicit dmp_stream(const std::string& file_name);
    // Writes out what is still buffered and closes the file when close() was not called; a
    // failure here can only be traced, so writers that must know call close() first.
    ~dmp_stream();
    dmp_stream(const dmp_stream&) = delete;
    dmp_stream& operator=(const dmp_stream&) = delete;

    // Appends the bytes, one whole piece, exactly as given (no translation of line breaks or
    // zero bytes). A failing write raises "Cannot write into file" with the file's name and
    // the system's reason (level 1), after cutting the file back to its last whole piece; every
    // later write, flush and close raises the same. Writing after close() raises too.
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
    // Makes room for `needed` bytes in all (at most buffer_size), keeping what is buffered.
    void grow(std::size_t needed);
    // Hands `length` bytes to the file; `piece_ends` are the ends of the whole pieces in them
    // (offsets from `data`, ascending, the last one `length`).
    void write_out(const char* data, std::size_t length, const std::vector<std::size_t>& piece_ends);
    // Cuts the file back to `whole_size` where it can, remembers the failure and raises it.
    [[noreturn]] void fail(int system_error, std::uint64_t whole_size);
    [[noreturn]] void raise_failure() const;

    std::string file_name_;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    // Ends of the pieces in the buffer, so a short write can keep the whole ones it took.
    std::vector<std::size_t> piece_ends_;
    // Bytes the file has taken.
    std::uint64_t written_ = 0;
    // The message of the failure that stopped the stream; empty while it works.
    std::string failure_;
};
