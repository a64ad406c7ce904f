/*
 * Makes a path absolute and lexically normal, then splits it into folder, name and extension, with
 * the empty text standing for the running program's file. It also probes whether files and folders
 * exist and lists folder entries. tk_temp_chdir changes the process's current directory for its
 * lifetime and restores it on destruction. tk_is_path_exist builds one only to see whether the
 * change succeeds. find_files reads a folder, filters its entries with tk_match_pattern and orders
 * them with name_before.
 */
#include "toolkit/tk_fname.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {

// Where the kernel shows the running program's file.
constexpr const char* self_executable = "/proc/self/exe";

// A path with a zero byte inside cannot name anything on this system.
bool has_zero_byte(const std::string& text) { return text.find('\0') != std::string::npos; }

// The current directory, or "" when it cannot be read (for example after it was removed).
std::string current_directory() {
    // With a null buffer and size zero, getcwd allocates a buffer of the needed size, which must
    // be released with free.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return {};
    std::string result = cwd;
    std::free(cwd);
    return result;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive order, bytes deciding between names that differ only in case, so the
// listing of a folder is the same on every run.
bool name_before(const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
        if (x != y) return x < y;
    }
    // Names that are equal ignoring case come last to the byte order: "A" (65) sorts before "a"
    // (97).
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

std::string tk_module_path() {
    std::string buffer(256, '\0');
    for (;;) {
        // readlink adds no terminating zero and silently truncates, so a result that fills the
        // buffer may be cut: at 256 bytes the buffer grows to 512 and the read is repeated.
        const ssize_t n = ::readlink(self_executable, buffer.data(), buffer.size());
        if (n < 0) throw tk_mail_assertion(__FILE__, __LINE__);
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // possibly cut: try again with more room
    }
}

std::string tk_module_dir() {
    const tk_fname program(tk_module_path());
    return program.path();
}

tk_fname::tk_fname(const char* text) {
    if (text == nullptr) throw tk_mail_assertion(__FILE__, __LINE__);
    assign(text);
}

tk_fname::tk_fname(const std::string& path) { assign(path); }

void tk_fname::assign(const std::string& text) {
    const bool program_file = text.empty();
    std::string path = program_file ? tk_module_path() : text;
    if (has_zero_byte(path)) throw tk_mail_assertion(__FILE__, __LINE__);
    // path is non-empty here, so front() is valid; a relative text such as "x.dbf" becomes cwd +
    // "/x.dbf".
    if (path.front() != tk_path_separator) {
        const std::string cwd = current_directory();
        if (cwd.empty()) throw tk_mail_assertion(__FILE__, __LINE__);
        path = cwd + tk_path_separator + path;
    }
    // Lexical only, like a full-path function: "." and ".." go, links are not followed and
    // the file need not exist. A trailing separator (a folder) is kept.
    path = std::filesystem::path(path).lexically_normal().string();

    // An absolute path always holds a separator, so slash is never npos. "/a/c.txt" gives
    // directory "/a/" and file "c.txt"; "/a/b/" gives an empty file.
    const auto slash = path.rfind(tk_path_separator);
    directory = path.substr(0, slash + 1);
    const std::string file = path.substr(slash + 1);
    // The last dot splits: "x.tar.gz" gives name "x.tar" and extension ".gz", and ".hidden" gives
    // an empty name.
    const auto dot = file.rfind('.');
    if (dot == std::string::npos) {
        name = file;
        extension.clear();
    } else {
        name = file.substr(0, dot);
        extension = file.substr(dot);
    }
    drive.clear();
    // For the program file only the name is dropped; the folder and any extension remain.
    if (program_file) name.clear();
}

std::string tk_fname::full_name() const {
    std::string result = drive + directory;
    // The fields are public and may be set without separators, hence the checks here and before
    // the extension.
    if (!directory.empty() && directory.back() != tk_path_separator) result.push_back(tk_path_separator);
    result += name;
    if (!extension.empty() && extension.front() != '.') result.push_back('.');
    result += extension;
    return result;
}

std::string tk_fname::path() const { return drive + directory; }

void tk_fname::set_extension(const std::string& text) {
    extension = (text.empty() || text.front() == '.') ? text : "." + text;
}

bool tk_is_file_exist(const std::string& path, int mode) {
    tk_trace(1, "tk_is_file_exist(%s)", path.c_str());
    if (!path.empty() && !has_zero_byte(path)) {
        // Non-blocking so that probing a FIFO cannot hang.
        const int access = mode == tk_access_read_write ? O_RDWR : O_RDONLY;
        // A folder fails to open for writing but opens read-only, hence the fstat check. O_NOCTTY
        // keeps a terminal from becoming the controlling one.
        const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            struct stat info {};
            const bool is_folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
            ::close(fd);
            // If fstat fails, the successful open alone counts as a file.
            if (!is_folder) return true;
        }
    }
    tk_trace(1, "File not exists!");
    return false;
}

bool tk_is_path_exist(const std::string& path) {
    tk_trace(1, "tk_is_path_exist(%s)", path.c_str());
    const tk_temp_chdir probe(path);
    // The probe's destructor returns to the saved folder before the result reaches the caller.
    return probe.changed();
}

tk_temp_chdir::tk_temp_chdir(const std::string& directory) {
    const std::string target = directory.empty() ? tk_module_dir() : directory;
    saved_ = current_directory();
    if (saved_.empty()) return;
    if (has_zero_byte(target)) return;
    // O_PATH opens the folder even without read permission on it; it is opened before chdir so
    // that it is the folder being left.
    saved_fd_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    changed_ = ::chdir(target.c_str()) == 0;
    if (!changed_ && saved_fd_ >= 0) {
        ::close(saved_fd_);
        saved_fd_ = -1;
    }
}

tk_temp_chdir::~tk_temp_chdir() {
    if (changed_) {
        // fchdir on the held descriptor comes first, because the saved text no longer leads back
        // if the folder was renamed.
        const bool back = saved_fd_ >= 0 && ::fchdir(saved_fd_) == 0;
        if (!back && ::chdir(saved_.c_str()) != 0) tk_trace(2, "tk_temp_chdir::dtor cannot return to %s", saved_.c_str());
    }
    if (saved_fd_ >= 0) ::close(saved_fd_);
}

bool tk_temp_chdir::find_files(const std::string& pattern, std::vector<std::string>& list) {
    tk_trace(2, "tk_temp_chdir::find_files(%s)", pattern.c_str());
    list.clear();
    const auto slash = pattern.rfind(tk_path_separator);
    std::string folder = slash == std::string::npos ? std::string(".") : pattern.substr(0, slash + 1);
    const std::string name_pattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

    DIR* dir = nullptr;
    if (!name_pattern.empty() && !has_zero_byte(pattern)) dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        tk_trace(2, "No files found");
        return false;
    }
    bool broke_off = false;
    for (;;) {
        // readdir returns null both at the end and on error; only errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            broke_off = errno != 0;
            break;
        }
        const std::string entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        if (tk_match_pattern(name_pattern, entry_name)) list.push_back(entry_name);
    }
    ::closedir(dir);
    // Sorting also happens when reading broke off, so partial lists are ordered too.
    std::sort(list.begin(), list.end(), name_before);
    for (const auto& found : list) tk_trace(2, "Found file: %s", found.c_str());
    if (broke_off) {
        tk_trace(2, "Couldn't find next file");
        return false;
    }
    if (list.empty()) {
        tk_trace(2, "No files found");
        return false;
    }
    tk_trace(2, "No more files");
    return true;
}

bool tk_match_pattern(const std::string& pattern, const std::string& name) {
    // Greedy matching with one back-tracking point: the latest '*' absorbs one more byte
    // whenever the rest fails to match, which is linear enough for file names.
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            // Tracing "a*c" against "abxc": after 'a', the '*' is recorded at n=1; 'c' fails
            // against 'b' and then 'x', moving star_n to 2 and 3; then 'c' matches and p reaches
            // the end.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
