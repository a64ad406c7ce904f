#pragma once
// A lock on a file name, held by one process at a time on this machine: two conversions into
// the same dump file would otherwise both write it (one deletes or truncates what the other
// is writing) and both report success. It is an abstract local socket named after the file's
// full path, so it leaves nothing on disk, survives the file being deleted and made anew, and
// ends with the process however the process ends.
#include <chrono>
#include <memory>
#include <string>

class tk_path_lock {
public:
    // Takes the lock on `path` (made absolute, links resolved as far as they exist), waiting up
    // to `wait` while another process holds it. Null when the wait ran out; raises
    // tk_exception_ex (level 1) when the system refuses a socket.
    static std::unique_ptr<tk_path_lock> acquire(const std::string& path, std::chrono::milliseconds wait);

    ~tk_path_lock();
    tk_path_lock(const tk_path_lock&) = delete;
    tk_path_lock& operator=(const tk_path_lock&) = delete;

    // The name the lock was taken for, as given.
    const std::string& path() const { return path_; }
    // The full path the lock stands for.
    const std::string& key() const { return key_; }

    // The full path a lock on `path` stands for.
    static std::string key_of(const std::string& path);

private:
    tk_path_lock(std::string path, std::string key, int fd) : path_(std::move(path)), key_(std::move(key)), fd_(fd) {}

    std::string path_;
    std::string key_;
    int fd_ = -1;
};
