// Writes the two large tables the read benchmark runs on, straight as bytes:
//   big_dbase3.dbf + .dbt  dBase III with memo, eight fields (C, N, N with decimals, D, L, M)
//   big_vfp.dbf + .fpt     Visual FoxPro with the binary fields I, B, Y, T and a memo
// Usage: gen_tables <folder> [records]   (records default to 1,000,000)
// Every tenth record carries a memo and every 97th is deleted; the values are derived from
// the record number so two runs give identical files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "bench_dbf_writer.h"

namespace {

constexpr std::uint32_t default_records = 1000000;
constexpr std::uint32_t memo_every = 10;
constexpr std::uint32_t deleted_every = 97;

const char* const first_names[] = {"Anna", "Boris", "Chiara", "Dmitri", "Elena", "Farid", "Greta", "Hugo"};
const char* const last_names[] = {"Lindqvist", "Moreau", "Novak", "Okafor", "Petrov", "Quintero", "Rossi"};
const char* const cities[] = {"Rotterdam", "Porto", "Krakow", "Lyon", "Tallinn", "Bergen", "Graz", "Turin"};

std::string person(std::uint32_t i) {
    return std::string(first_names[i % 8]) + " " + last_names[(i / 8) % 7];
}

std::string memo_text(std::uint32_t i) {
    // A couple of hundred bytes, so a memo spans part of a block and the reader has to find
    // its end rather than read a fixed size.
    std::string t = "Order note " + std::to_string(i) + ": deliver to the back entrance; call ahead. ";
    while (t.size() < 180 + i % 50) t += "Fragile goods, keep upright. ";
    return t;
}

void write_dbase3(const std::string& folder, std::uint32_t records) {
    using namespace bench_dbf;
    dbt_writer memo(folder + "/big_dbase3.dbt");
    table_writer t(folder + "/big_dbase3.dbf", ver_dbase3_memo,
                   {{"ID", 'N', 10}, {"CUSTOMER", 'C', 30}, {"CITY", 'C', 20}, {"AMOUNT", 'N', 12, 2},
                    {"QTY", 'N', 6}, {"ORDERED", 'D', 8}, {"PAID", 'L', 1}, {"NOTES", 'M', 10}});
    char buf[32];
    for (std::uint32_t i = 0; i < records; ++i) {
        t.begin(i % deleted_every == deleted_every - 1);
        t.number(std::to_string(i + 1));
        t.text(person(i));
        t.text(cities[i % 8]);
        std::snprintf(buf, sizeof buf, "%u.%02u", (i * 37) % 100000, i % 100);
        t.number(buf);
        t.number(std::to_string(i % 500));
        if (i % 53 == 0) {
            t.skip();  // a blank date
        } else {
            std::snprintf(buf, sizeof buf, "%04u%02u%02u", 1990 + i % 35, 1 + i % 12, 1 + i % 28);
            t.number(buf);
        }
        t.text(i % 3 ? "T" : "F");
        if (i % memo_every == 0)
            t.number(block_digits(memo.add(memo_text(i))));
        else
            t.skip();
        t.end();
    }
}

void write_vfp(const std::string& folder, std::uint32_t records) {
    using namespace bench_dbf;
    fpt_writer memo(folder + "/big_vfp.fpt", 64);
    table_writer t(folder + "/big_vfp.dbf", ver_visual_foxpro,
                   {{"ID", 'I', 4}, {"NAME", 'C', 30}, {"PRICE", 'Y', 8}, {"WEIGHT", 'B', 8},
                    {"STAMP", 'T', 8}, {"ACTIVE", 'L', 1}, {"QTY", 'N', 8}, {"NOTES", 'M', 4}},
                   vfp_flag_has_memo, 0x03);
    for (std::uint32_t i = 0; i < records; ++i) {
        t.begin(i % deleted_every == deleted_every - 1);
        t.i32(static_cast<std::int32_t>(i + 1));
        t.text(person(i));
        t.i64(static_cast<std::int64_t>(i % 100000) * 10000 + (i % 10000));
        t.f64(0.125 * (i % 4096) + 1.0 / (1 + i % 7));
        t.datetime(2000 + i % 25, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
        t.text(i % 2 ? "T" : "F");
        t.number(std::to_string(i % 1000));
        if (i % memo_every == 0)
            t.i32(static_cast<std::int32_t>(memo.add(memo_text(i))));
        else
            t.i32(0);
        t.end();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <folder> [records]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::uint32_t records = default_records;
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(argv[2], &end, 10);
        if (*end != '\0' || n > 0x7FFFFFFFul) {
            std::fprintf(stderr, "records must be a number below 2^31: %s\n", argv[2]);
            return 2;
        }
        records = static_cast<std::uint32_t>(n);
    }
    try {
        std::filesystem::create_directories(folder);
        write_dbase3(folder, records);
        write_vfp(folder, records);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_tables: %s\n", e.what());
        return 1;
    }
    std::printf("wrote %u records to %s/big_dbase3.dbf and %s/big_vfp.dbf\n", records, folder.c_str(),
                folder.c_str());
    return 0;
}
