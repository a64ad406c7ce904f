// Writes a folder of many tiny tables, the shape of an old application's data folder that
// grew a table per client or per month:
//   t00000.dbf ... t<count-1>.dbf   three records each (ID, NAME, AMOUNT)
// Every third table is a dBase III table with a memo field and its memo file; every fifth of
// those spells its memo file in other letters (T00003.Dbt beside t00003.dbf), which only a
// case-blind look at the folder finds. No code page or index files: every table's lookups for
// them miss, the case that used to read the whole folder per table.
// Usage: gen_many_tables <folder> <count>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "bench_dbf_writer.h"

namespace {

constexpr std::uint32_t records_per_table = 3;
constexpr std::uint32_t memo_every = 3;
constexpr std::uint32_t odd_memo_spelling_every = 5;

std::string numbered(const char* format, std::uint32_t i) {
    char name[32];
    std::snprintf(name, sizeof name, format, i);
    return name;
}

void write_table(const std::string& folder, std::uint32_t i) {
    using namespace bench_dbf;
    const bool b_memo = i % memo_every == 0;
    const std::string table = folder + "/" + numbered("t%05u.dbf", i);
    if (!b_memo) {
        table_writer t(table, ver_dbase3, {{"ID", 'N', 6}, {"NAME", 'C', 20}, {"AMOUNT", 'N', 10, 2}});
        for (std::uint32_t r = 0; r < records_per_table; ++r) {
            t.begin();
            t.number(std::to_string(i * records_per_table + r));
            t.text("client " + std::to_string(i));
            t.number(std::to_string(r) + ".50");
            t.end();
        }
        return;
    }
    const bool b_odd = (i / memo_every) % odd_memo_spelling_every == 0;
    dbt_writer memo(folder + "/" + numbered(b_odd ? "T%05u.Dbt" : "t%05u.dbt", i));
    table_writer t(table, ver_dbase3_memo, {{"ID", 'N', 6}, {"NAME", 'C', 20}, {"NOTES", 'M', 10}});
    for (std::uint32_t r = 0; r < records_per_table; ++r) {
        t.begin();
        t.number(std::to_string(i * records_per_table + r));
        t.text("client " + std::to_string(i));
        t.number(std::to_string(memo.add("note " + std::to_string(r) + " of table " + std::to_string(i))));
        t.end();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <count>\n", argv[0]);
        return 2;
    }
    try {
        const std::string folder = argv[1];
        const auto count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        std::filesystem::create_directories(folder);
        for (std::uint32_t i = 0; i < count; ++i) write_table(folder, i);
        std::printf("%u tables in %s\n", count, folder.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gen_many_tables: %s\n", error.what());
        return 1;
    }
    return 0;
}
