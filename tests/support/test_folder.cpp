/*
 * Gives each test a uniquely named folder under the system's temporary directory, which is removed
 * with its contents on destruction. Also reads and writes whole binary files, throwing
 * runtime_error when that fails, and locates the corpus folder.
 */
#include "support/test_folder.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace tbm_test {

temp_folder::temp_folder() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    // A name joins a random number with the attempt number. create_directory returns false when
    // the name already exists, so up to 100 names are tried before throwing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("tbm_test_" + std::to_string(rd()) + std::to_string(attempt));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

temp_folder::~temp_folder() {
    std::error_code ec;
    // Errors are collected in ec, so a failed removal never throws from the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string temp_folder::file(std::string_view name) const { return (path_ / name).string(); }

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Reads every byte up to the end of the file; an empty file gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path corpus_dir() {
    // TBM_CORPUS_DIR comes from the build configuration.
    std::filesystem::path dir = TBM_CORPUS_DIR;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return {};
    // Resolves dots and symbolic links as far as the path exists; on an error the result is an
    // empty path.
    return std::filesystem::weakly_canonical(dir, ec);
}

}  // namespace tbm_test
