#pragma once
// Random-access byte files: tk_file is the interface, tk_stdio_file reads and writes the file
// in place on every call, tk_memory_file holds the whole file in memory and writes it back on
// flush. Each object owns its open file; whoever constructs the object owns it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Open modes, a byte of flags: bit 0 writable, bits 0 and 1 together create (truncate).
constexpr std::uint8_t tk_file_read = 0x00;    // existing file, read only
constexpr std::uint8_t tk_file_write = 0x01;   // existing file, read and write
constexpr std::uint8_t tk_file_create = 0x03;  // new or emptied file, read and write

// The four messages every file failure carries (level 1).
constexpr const char* tk_msg_bad_path = "Bad path or busy with another process";
constexpr const char* tk_msg_open_error = "Error opening file";
constexpr const char* tk_msg_read_error = "Error reading from file";
constexpr const char* tk_msg_write_error = "Cannot write into file";

// What a path names, symbolic links followed.
enum class tk_path_kind { missing, regular, folder, other };

// The kind of file a path names, learnt without opening it: opening a FIFO makes the opener
// one of its ends (a reader already waiting on it would take the probe for its writer and see
// the end of the data when the probe closes), and opening a device may act on it.
tk_path_kind tk_path_kind_of(const std::string& path);

// Whether this process may write into the existing file at `path` (its permissions, a
// read-only file system), asked without opening it.
bool tk_may_write(const std::string& path);

// The file a path names, symbolic links followed: two paths name one file exactly when their
// identities are equal, whatever their spelling (hard links, symbolic links, "." and "..").
struct tk_file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const tk_file_identity&, const tk_file_identity&) = default;
};
// Nothing when the path names nothing (or a link to nothing).
std::optional<tk_file_identity> tk_identity_of(const std::string& path);

class tk_file {
public:
    // An empty name is an internal error. The name is made absolute. Without write access
    // the file must already exist and be readable ("Bad path or busy with another process").
    tk_file(const std::string& file_name, std::uint8_t open_mode);
    virtual ~tk_file();
    tk_file(const tk_file&) = delete;
    tk_file& operator=(const tk_file&) = delete;

    // Copies length bytes found at offset into dest; reaching past the end of the file is
    // "Error reading from file".
    virtual void get_at(std::uint64_t offset, void* dest, std::uint64_t length) = 0;
    // Little-endian readers built on get_at.
    virtual std::uint8_t read_u8(std::uint64_t offset);
    virtual std::uint16_t read_u16(std::uint64_t offset);
    virtual std::uint32_t read_u32(std::uint64_t offset);
    // Writes length bytes at offset; an offset beyond the end first fills the gap with zeros.
    virtual void put_at(std::uint64_t offset, const void* src, std::uint64_t length) = 0;
    virtual std::uint64_t get_length() = 0;

    const std::string& file_name() const { return file_name_; }
    std::uint8_t open_mode() const { return open_mode_; }
    bool is_writable() const { return (open_mode_ & tk_file_write) != 0; }
    bool is_create() const { return (open_mode_ & tk_file_create) == tk_file_create; }

protected:
    // open(2) flags for the open mode: "w+b", "r+b" or "rb" in C stream terms.
    int system_open_flags() const;
    // Raises "Error reading from file" (with its trace) unless [offset, offset + length)
    // lies inside a file of the given size; safe against wrap-around.
    static void check_range(std::uint64_t offset, std::uint64_t length, std::uint64_t size);
    void close_descriptor() noexcept;

    int fd_ = -1;  // the open file, or -1
    std::uint8_t open_mode_;
    std::string file_name_;  // absolute once constructed
};

class tk_stdio_file : public tk_file {
public:
    // Opens the file with the mode; failure is "Error opening file". It stays open until the
    // object is destroyed.
    tk_stdio_file(const std::string& file_name, std::uint8_t open_mode);
    ~tk_stdio_file() override;

    void get_at(std::uint64_t offset, void* dest, std::uint64_t length) override;
    void put_at(std::uint64_t offset, const void* src, std::uint64_t length) override;
    std::uint64_t get_length() override;

private:
    std::uint64_t current_size();
    // A read-only file keeps its size from the first query: the reader checks every record
    // against it, and nobody else may change a table while it is converted.
    bool size_known_ = false;
    std::uint64_t size_ = 0;
};

class tk_memory_file : public tk_file {
public:
    // Loads the whole file (a file opened for creation starts empty); the file is not held
    // open afterwards.
    tk_memory_file(const std::string& file_name, std::uint8_t open_mode);
    // A writable file is written back here; a failure then can only be traced, so callers
    // that must know call flush() first.
    ~tk_memory_file() override;

    void get_at(std::uint64_t offset, void* dest, std::uint64_t length) override;
    // The bytes in place, valid until the next put_at or set_size.
    const std::uint8_t* get_at(std::uint64_t offset, std::uint64_t length);
    std::uint8_t read_u8(std::uint64_t offset) override;
    std::uint16_t read_u16(std::uint64_t offset) override;
    std::uint32_t read_u32(std::uint64_t offset) override;
    void put_at(std::uint64_t offset, const void* src, std::uint64_t length) override;
    std::uint64_t get_length() override;

    // Growing fills with zeros; shrinking drops the bytes past the new size.
    void set_size(std::uint64_t size);
    // Writes the content back; only for a writable file (otherwise an internal error).
    void flush();

private:
    void initialize();
    std::vector<std::uint8_t> content_;
};
