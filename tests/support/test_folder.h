#pragma once
// Helpers shared by the tests: a temporary folder removed on destruction, file writing,
// and the location of the shared corpus of DBF files made by other programs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tbm_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Full path of a file inside the folder, as a string.
    std::string file(std::string_view name) const;

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// The corpus folder the build was configured with; empty when it does not exist here.
std::filesystem::path corpus_dir();

}  // namespace tbm_test
