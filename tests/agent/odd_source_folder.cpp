#include "odd_source_folder.h"

#include <sys/resource.h>

#include "support/dbf_builder.h"
#include "support/test_folder.h"

namespace tbm_agent_test {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t five_gb = 5ull << 30;
constexpr std::uint64_t quarter_gb = 256ull << 20;
constexpr std::uint32_t zero_slots = 1u << 20;

void grow_sparse(const fs::path& file, std::uint64_t size) { fs::resize_file(file, size); }

}  // namespace

std::string odd_folder_wide_decimal() { return std::string(60, '9') + ".25"; }

const std::vector<std::string>& odd_folder_converted_tables() {
    static const std::vector<std::string> tables = {"a_fpt", "b_dbt3", "c_zero", "d_lower", "f_numbers", "z_after"};
    return tables;
}

void write_odd_source_folder(const fs::path& folder) {
    using namespace tbm_test;
    // A FoxPro memo whose block claims 0xFFFFFFFF bytes, inside the used area of a 5 GB file,
    // and one in a file whose header names no next free block.
    dbf_builder().version(0xF5).field("ID", 'N', 2).field("NOTE", 'M', 10)
        .record({" 1", "         1"}).record({" 2", "         3"}).write(folder / "a_fpt.dbf");
    fpt_memo_builder(64).memo(1, "x", 0xFFFFFFFFu).memo(3, "fine").next_free(1000).write(folder / "a_fpt.fpt");
    grow_sparse(folder / "a_fpt.fpt", five_gb);
    // A dBase III memo without its end mark in a 256 MB file.
    dbf_builder().version(0x83).field("NOTE", 'M', 10).record({"         1"}).write(folder / "b_dbt3.dbf");
    dbt3_memo_builder().memo(1, "no end mark", false).write(folder / "b_dbt3.dbt");
    grow_sparse(folder / "b_dbt3.dbt", quarter_gb);
    // One record, then a million slots of zero bytes the header counts.
    dbf_builder zero;
    zero.field("NAME", 'C', 4).record({"real"}).record_count(zero_slots + 1).end_mark(false);
    zero.write(folder / "c_zero.dbf");
    grow_sparse(folder / "c_zero.dbf", zero.computed_header_length() + std::uint64_t(zero_slots + 1) * 5);
    // Type letters in lower case, a memo among them.
    dbf_builder().version(0x83).field("NAME", 'c', 5).field("PRICE", 'n', 7, 2).field("NOTE", 'm', 10)
        .record({"lower", "  12.50", "         1"}).write(folder / "d_lower.dbf");
    dbt3_memo_builder().memo(1, "memo of d").write(folder / "d_lower.dbt");
    // A record length of 2 and no field at all.
    dbf_builder().record_length(2).raw_record("  ").write(folder / "e_nofields.dbf");
    // Numbers beyond a BIGINT, a decimal count above the length, a length above 65.
    dbf_builder().field("BIG", 'N', 19).field("ODD", 'N', 2, 5).field("WIDE", 'N', 70, 2)
        .record({odd_folder_beyond_bigint, "15", std::string(70 - odd_folder_wide_decimal().size(), ' ') +
                                                     odd_folder_wide_decimal()})
        .write(folder / "f_numbers.dbf");
    dbf_builder().field("NAME", 'C', 4).record({"last"}).write(folder / "z_after.dbf");
}

std::uint64_t children_peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return std::uint64_t(usage.ru_maxrss);
}

}  // namespace tbm_agent_test
