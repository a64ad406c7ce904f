/*
 * Tests how a table's code page is found. The header's language-driver byte maps to a code page
 * name, or to an empty one. dbf_detect_code_page tries a sidecar .cpg file next to the table
 * first, then the language driver, then falls back to CP1252. It records which of these won in
 * source, and why a sidecar was passed over in sidecar_problem. The last test runs the detection
 * over real tables from the shared corpus and skips when the corpus folder is absent.
 */
#include "dbf/dbf_code_page.h"

#include <string>

#include <gtest/gtest.h>

#include "dbf/dbf_recordset.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "udb/udb_database.h"

namespace fs = std::filesystem;

namespace {

// An empty name means the byte yields no code page. Different ids can share a name: 0x03 and 0x57
// both give CP1252, and 0x26 and 0x65 both give IBM866. The id is streamed in hex so that a
// failing case names itself.
TEST(dbf_code_page_of_language_driver, names_the_code_page_or_nothing) {
    struct driver_case {
        std::uint8_t id;
        const char* name;
    };
    const driver_case cases[] = {
        {0x00, ""},       {0x01, "IBM437"}, {0x02, "IBM850"}, {0x03, "CP1252"}, {0x13, "CP932"},
        {0x26, "IBM866"}, {0x4D, "CP936"},  {0x57, "CP1252"}, {0x64, "IBM852"}, {0x65, "IBM866"},
        {0x7C, "CP874"},  {0x7A, "CP936"},  {0xC8, "CP1250"}, {0xC9, "CP1251"}, {0xCB, "CP1253"},
        // Mazovia: a code page the system cannot convert from; and ids no writer defines.
        {0x69, ""},       {0xF0, ""},       {0x7F, ""},
    };
    for (const driver_case& c : cases)
        EXPECT_EQ(dbf_code_page_of_language_driver(c.id), c.name) << std::hex << static_cast<int>(c.id);
}

// The sidecar is found whatever the case of its name: T.CPG serves t.dbf. Its text is normalised,
// so "ANSI 1251\r\n" becomes CP1251. A sidecar that is passed over still leaves its reason. For
// example, with driver 0x00 a 200-character sidecar falls through to CP1252 from default_page,
// with the "too long" problem.
TEST(dbf_detect_code_page, sidecar_then_language_driver_then_1252) {
    struct detect_case {
        const char* what;
        std::uint8_t language_driver;
        const char* sidecar_name;  // null: no sidecar
        std::string sidecar_text;
        const char* name;
        dbf_code_page_source source;
        // Empty when the sidecar was used or when there was none.
        const char* problem;  // why the sidecar was passed over
    };
    const detect_case cases[] = {
        {"sidecar over the header", 0xC9, "t.cpg", "UTF-8", "UTF-8", dbf_code_page_source::sidecar, ""},
        {"sidecar in another letter case", 0x00, "T.CPG", "ANSI 1251\r\n", "CP1251", dbf_code_page_source::sidecar,
         ""},
        {"unknown sidecar text", 0x65, "t.cpg", "klingon", "IBM866", dbf_code_page_source::language_driver,
         "The code page file t.cpg names no code page known here"},
        {"empty sidecar", 0x65, "t.cpg", "", "IBM866", dbf_code_page_source::language_driver,
         "The code page file t.cpg is empty"},
        {"sidecar too long to be one", 0x00, "t.cpg", std::string(200, '1'), "CP1252",
         dbf_code_page_source::default_page, "The code page file t.cpg is too long to name a code page"},
        {"language driver only", 0xC8, nullptr, "", "CP1250", dbf_code_page_source::language_driver, ""},
        {"nothing at all", 0x00, nullptr, "", "CP1252", dbf_code_page_source::default_page, ""},
        {"a language driver without a code page", 0xF0, nullptr, "", "CP1252", dbf_code_page_source::default_page,
         ""},
    };
    for (const detect_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case keeps one case's sidecar out of the next.
        const tbm_test::temp_folder dir;
        tbm_test::dbf_builder table;
        table.field("NAME", 'C', 10).record({"x"});
        tbm_test::byte_image image = table.image();
        // The byte is overwritten after the image is built, so the builder's own default language
        // driver plays no part.
        image.put_u8(dbf_hdr_language_driver, c.language_driver);
        image.write(dir.file("t.dbf"));
        if (c.sidecar_name != nullptr) tbm_test::write_file(dir.file(c.sidecar_name), c.sidecar_text);
        // Detection works from the opened recordset, so it sees the file's path for the sidecar
        // and the header for the driver byte.
        const dbf_recordset opened(dir.file("t.dbf"), udb_open_read);
        const dbf_code_page page = dbf_detect_code_page(opened);
        EXPECT_EQ(page.name, c.name);
        EXPECT_EQ(page.source, c.source);
        EXPECT_EQ(page.sidecar_problem, c.problem);
    }
}

// Each table must name its expected page, whether that comes from its sidecar or from its header
// byte.
TEST(dbf_detect_code_page, corpus_tables_name_theirs_by_sidecar_or_header) {
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "corpus folder absent: code page tables";
    struct corpus_case {
        const char* path;
        const char* name;
    };
    const corpus_case cases[] = {
        {"mapshaper/dbf/cpg/big5.dbf", "CP950"},       {"mapshaper/dbf/cpg/euckr.dbf", "CP949"},
        {"mapshaper/dbf/cpg/koi8r.dbf", "KOI8-R"},     {"mapshaper/dbf/cpg/latin2.dbf", "ISO-8859-2"},
        {"mapshaper/dbf/cpg/shiftjis.dbf", "CP932"},   {"mapshaper/dbf/cpg/utf16.dbf", "UTF-16"},
        {"mapshaper/dbf/cpg/win1251.dbf", "CP1251"},   {"mapshaper/dbf/cpg/win874.dbf", "CP874"},
        {"infused-dbf/cp1251.dbf", "CP1251"},          {"dbase-net/fields/POST986.dbf", "IBM866"},
        {"dans-dbf-lib/foxpro26/cars/cars.DBF", "IBM437"},
    };
    for (const corpus_case& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path path = corpus / c.path;
        // With the corpus present, a listed file that is absent counts as a failure. The loop then
        // continues so the remaining tables are still checked.
        if (!fs::exists(path)) {
            ADD_FAILURE() << "corpus file missing";
            continue;
        }
        const dbf_recordset opened(path.string(), udb_open_read);
        EXPECT_EQ(dbf_detect_code_page(opened).name, c.name);
    }
}

}  // namespace
