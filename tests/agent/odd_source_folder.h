#pragma once
// A source folder of tables that other programs, damaged disks and sparse files leave behind:
// memos that claim gigabytes, a memo without its end mark, millions of record slots of zero
// bytes, type letters in lower case, numbers wider than a BIGINT or a DECIMAL, a table without
// fields, and a sound table after them all. The large files are sparse: a few KB on the disk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tbm_agent_test {

// Writes the tables into `folder`; the memo files of the first two are sparse files of 5 GB
// and 256 MB.
void write_odd_source_folder(const std::filesystem::path& folder);

// The tables a conversion of that folder must create, in order, and the one it must skip.
const std::vector<std::string>& odd_folder_converted_tables();
constexpr const char* odd_folder_table_without_fields = "e_nofields";

// What the folder's numbers must read back as: the N(19,0), N(2,5) and N(70,2) values.
constexpr const char* odd_folder_beyond_bigint = "9999999999999999999";
std::string odd_folder_wide_decimal();

// The largest resident memory, in KiB, of the child processes this process has waited for.
std::uint64_t children_peak_kib();

}  // namespace tbm_agent_test
