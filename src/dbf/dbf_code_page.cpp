/*
 * Works out which code page a table's text uses by trying four sources in turn: a sidecar file
 * found beside the table, the header's language driver byte, the dBase 7 driver name, and finally
 * the toolkit default. Each source is reduced to a converter name by tk_code_page_name, and an
 * empty string means the source gave nothing, so the next one is tried. If a sidecar is present
 * but rejected, its reason stays in the result even when a later source supplies the page.
 */
#include "dbf/dbf_code_page.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dbf/dbf_dbase7.h"
#include "dbf/dbf_file_lookup.h"
#include "dbf/dbf_recordset.h"
#include "toolkit/tk_code_page.h"
#include "toolkit/tk_trace.h"

namespace {

// The language driver ids of dBase and FoxPro tables and the Windows code page each stands
// for. Ids that differ only in the collation they name share a code page.
struct t_language_driver {
    std::uint8_t id;
    unsigned code_page;
};
constexpr t_language_driver language_drivers[] = {
    {0x01, 437},   {0x02, 850},   {0x03, 1252},  {0x04, 10000}, {0x08, 865},   {0x09, 437},
    {0x0A, 850},   {0x0B, 437},   {0x0D, 437},   {0x0E, 850},   {0x0F, 437},   {0x10, 850},
    {0x11, 437},   {0x12, 850},   {0x13, 932},   {0x14, 850},   {0x15, 437},   {0x16, 850},
    {0x17, 865},   {0x18, 437},   {0x19, 437},   {0x1A, 850},   {0x1B, 437},   {0x1C, 863},
    {0x1D, 850},   {0x1F, 852},   {0x22, 852},   {0x23, 852},   {0x24, 860},   {0x25, 850},
    {0x26, 866},   {0x37, 850},   {0x40, 852},   {0x4D, 936},   {0x4E, 949},   {0x4F, 950},
    {0x50, 874},   {0x57, 1252},  {0x58, 1252},  {0x59, 1252},  {0x64, 852},   {0x65, 866},
    {0x66, 865},   {0x67, 861},   {0x68, 895},   {0x69, 620},   {0x6A, 737},   {0x6B, 857},
    {0x6C, 863},   {0x78, 950},   {0x79, 949},   {0x7A, 936},   {0x7B, 932},   {0x7C, 874},
    {0x7D, 1255},  {0x7E, 1256},  {0x86, 737},   {0x87, 852},   {0x88, 857},   {0x96, 10007},
    {0x97, 10029}, {0x98, 10006}, {0xC8, 1250},  {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253},
    {0xCC, 1257},
};

}  // namespace

std::string dbf_code_page_of_language_driver(std::uint8_t id) {
    // The table is searched in order and the first entry with a matching id decides.
    for (const t_language_driver& driver : language_drivers) {
        if (driver.id != id) continue;
        // The number is passed as decimal text, the same form a sidecar such as "1251" takes, so
        // one name parser serves both sources.
        const auto name = tk_code_page_name(std::to_string(driver.code_page));
        if (!name) tk_trace(2, "Language driver 0x%02X: code page %u cannot be converted", id, driver.code_page);
        // A known id whose page cannot be converted returns "" here instead of searching on, and
        // the caller falls back to its next source.
        return name.value_or(std::string());
    }
    // Ids absent from the table, 0 among them, end here.
    return std::string();
}

std::string dbf_read_code_page_file(const std::string& path, std::string* problem) {
    const std::string file_name = std::filesystem::path(path).filename().string();
    // The trace gets the full path but the user's message only the file name; returning "" lets
    // each failure be a single return statement.
    const auto passed_over = [&](const std::string& why) {
        tk_trace(2, "Code page file %s %s", path.c_str(), why.c_str());
        if (problem != nullptr) *problem = "The code page file " + file_name + " " + why;
        return std::string();
    };
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // errno is read right after fopen fails, before any other call can change it.
    if (file == nullptr) return passed_over("cannot be read (" + std::string(std::strerror(errno)) + ")");
    // The buffer is one byte larger than any accepted text, so exactly 64 bytes pass while a read
    // of 65 proves the file is too long.
    char text[dbf_code_page_file_max + 1];
    const std::size_t size = std::fread(text, 1, sizeof text, file);
    // errno is captured before fclose, which could overwrite it.
    const int read_error = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (read_error != 0) return passed_over("cannot be read (" + std::string(std::strerror(read_error)) + ")");
    if (size == 0) return passed_over("is empty");
    if (size > dbf_code_page_file_max) return passed_over("is too long to name a code page");
    // The buffer is not zero-terminated, so the string takes its length from the byte count; loose
    // matching is left to tk_code_page_name.
    const std::string written(text, size);
    const auto name = tk_code_page_name(written);
    if (!name) return passed_over("names no code page known here");
    return *name;
}

dbf_code_page dbf_detect_code_page(const dbf_recordset& table) {
    const std::string sidecar = dbf_find_companion(table.path(), dbf_code_page_extension, table.folder_listing());
    std::string problem;
    if (!sidecar.empty()) {
        std::string name = dbf_read_code_page_file(sidecar, &problem);
        // On success the problem field stays empty, because this sidecar was taken.
        if (!name.empty()) return {std::move(name), dbf_code_page_source::sidecar, {}};
    }
    std::string name = dbf_code_page_of_language_driver(table.header()[dbf_hdr_language_driver]);
    // The sidecar's problem travels on, so a rejected sidecar is reported even though the header
    // supplied the page.
    if (!name.empty()) return {std::move(name), dbf_code_page_source::language_driver, std::move(problem)};
    // dBase 7 names its driver in the header instead ("DB866RU0").
    name = dbf7_code_page_of_driver_name(table.driver_name());
    if (!name.empty()) return {std::move(name), dbf_code_page_source::language_driver, std::move(problem)};
    // The default is reached only when the sidecar, the driver byte and the driver name all gave
    // nothing.
    return {tk_default_code_page, dbf_code_page_source::default_page, std::move(problem)};
}
