#pragma once
// Files of the fuzz targets: one private folder per process, reused by every input and removed
// at exit, and the fuzzed bytes written to a file in it. The folder lives in memory (/dev/shm)
// where the system has one: every input creates and removes files, and on a disk file system
// that alone costs more than reading them. TBM_FUZZ_DIR names another parent folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class fuzz_work_folder {
public:
    // `name` tells the targets' folders apart in the temporary folder.
    explicit fuzz_work_folder(const std::string& name)
        : path_(parent() / ("tbm_fuzz_" + name + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~fuzz_work_folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    fuzz_work_folder(const fuzz_work_folder&) = delete;
    fuzz_work_folder& operator=(const fuzz_work_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    static std::filesystem::path parent() {
        if (const char* chosen = std::getenv("TBM_FUZZ_DIR"); chosen != nullptr && *chosen != '\0') return chosen;
        const std::filesystem::path memory = "/dev/shm";
        if (::access(memory.c_str(), W_OK | X_OK) == 0) return memory;
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path path_;
};

// The whole file in one read: a dump of thousands of rows read a character at a time through a
// stream iterator costs the fuzzer an instrumented loop per byte.
inline std::string fuzz_read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    std::string text;
    if (!in) return text;
    const std::streamoff size = in.tellg();
    if (size <= 0) return text;
    text.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(text.data(), size);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

inline void fuzz_write_bytes(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
