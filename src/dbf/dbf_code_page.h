#pragma once
// Which code page a DBF table's text is written in: a .cpg file beside the table (the
// shapefile convention), else the language driver byte of the header, else Windows Western.
// Free functions; they read the table's header copy and at most one small sidecar file.
#include <cstdint>
#include <string>

class dbf_recordset;

// 1 byte at this header offset: the language driver id, which names the table's code page.
constexpr std::uint32_t dbf_hdr_language_driver = 29;
// The sidecar file naming a table's code page, found beside the table without regard to case.
inline constexpr const char* dbf_code_page_extension = "cpg";
// Sidecar texts are a word or two; anything longer is not one.
constexpr std::size_t dbf_code_page_file_max = 64;

// Where a table's code page came from.
enum class dbf_code_page_source { sidecar, language_driver, default_page };

struct dbf_code_page {
    std::string name;  // the converter name (see tk_code_page_name)
    dbf_code_page_source source = dbf_code_page_source::default_page;
    // Why a sidecar beside the table was passed over (it could not be read, or named no code
    // page known here); "" when there is none or it was taken. The user must hear of it: the
    // text is then read in another code page than its writer meant.
    std::string sidecar_problem;
};

// The code page of a language driver id; "" for 0 (none given) and for ids that name no code
// page, or one the system cannot convert from (Mazovia, Kamenicky).
std::string dbf_code_page_of_language_driver(std::uint8_t id);

// The code page a .cpg file names, read loosely ("UTF-8", "1251", "ANSI 1251", "latin2",
// "koi8r", "Big-5"); "" when the file is missing, unreadable, too long or names nothing known,
// and then, when `problem` is given, the reason in words.
std::string dbf_read_code_page_file(const std::string& path, std::string* problem = nullptr);

// The code page of an open table: its sidecar, its language driver, or the default.
dbf_code_page dbf_detect_code_page(const dbf_recordset& table);
