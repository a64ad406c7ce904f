#pragma once
// File names taken apart, existence probes, and a scoped change of the current directory that
// can list the entries matching a pattern. tk_fname is a plain value.
#include <string>
#include <vector>

// The separator the program composes paths with.
constexpr char tk_path_separator = '/';

// Modes of tk_is_file_exist: the callers pass one of these two.
constexpr int tk_access_read_write = 1;
constexpr int tk_access_read = 16384;  // any value other than 1 means read only

// The running program's file (from /proc/self/exe); failure is an internal error.
std::string tk_module_path();
// The program's folder, ending in the separator.
std::string tk_module_dir();

class tk_fname {
public:
    // The path is made absolute against the current directory (lexically: "." and ".." are
    // resolved, links are not) and split. The empty text stands for the program file, with
    // the name left empty. A null text or a path that cannot be made absolute is an internal
    // error.
    explicit tk_fname(const char* text);
    explicit tk_fname(const std::string& path);

    // drive + directory + name + extension, adding the separator after a directory that lacks
    // one and a dot before an extension that lacks one.
    std::string full_name() const;
    // drive + directory, ending in the separator.
    std::string path() const;
    // "" and texts beginning with "." are stored as they are; "dbt" becomes ".dbt".
    void set_extension(const std::string& text);

    std::string extension;  // with its leading dot, or empty
    std::string drive;      // always empty on this system
    std::string name;       // without extension
    std::string directory;  // with leading and trailing separator

private:
    void assign(const std::string& path);
};

// Whether the file exists and opens for reading and writing (mode 1) or for reading only
// (any other mode). So with mode 1 a read-only file counts as absent. Folders are not files.
bool tk_is_file_exist(const std::string& path, int mode);
// Whether the path is a folder the process can change into; the empty path (the program's
// folder) is true. The current directory is left as it was.
bool tk_is_path_exist(const std::string& path);

// Changes the process's current directory for its lifetime; objects must be destroyed in the
// reverse order of construction, which scoped use guarantees.
class tk_temp_chdir {
public:
    // An empty directory means the program's folder.
    explicit tk_temp_chdir(const std::string& directory);
    ~tk_temp_chdir();
    tk_temp_chdir(const tk_temp_chdir&) = delete;
    tk_temp_chdir& operator=(const tk_temp_chdir&) = delete;

    // Whether the change succeeded (and will be undone).
    bool changed() const { return changed_; }
    const std::string& saved_directory() const { return saved_; }

    // Lists the names (without folder) of the entries matching the pattern: an optional
    // folder, then a name pattern with * and ? matched without regard to letter case, because
    // DBF folders come from case-insensitive file systems. "." and ".." are never listed.
    // Names come sorted case-insensitively so that runs are reproducible. Returns true when
    // at least one name was found and the folder was read to its end; false when nothing
    // matched or reading the folder broke off (the names found so far stay in the list).
    bool find_files(const std::string& pattern, std::vector<std::string>& list);

private:
    bool changed_ = false;
    std::string saved_;
    int saved_fd_ = -1;  // the saved directory held open, so it can be restored even if renamed
};

// Whether name matches the glob pattern (* any run, ? one byte), ASCII letters compared
// without regard to case.
bool tk_match_pattern(const std::string& pattern, const std::string& name);
