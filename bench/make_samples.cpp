// Writes the small sample database shipped in samples/ for a first run of the converter:
//   customers.dbf + customers.dbt  dBase III with memo
//   orders.dbf + orders.fpt        FoxPro 2 with memo
//   products.dbf + products.fpt    Visual FoxPro with integer, double, currency and datetime
//   regions.dbf                    dBase III without memo
// Each table has a few records, among them one marked deleted and one with a blank date.
// Usage: make_samples <folder>     (the files are byte-identical on every run)
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "bench_dbf_writer.h"

namespace {

using namespace bench_dbf;

// Writes the customers table as dBase III with a .dbt memo. Each record makes one call per field,
// in the order the fields are declared, between begin and end, so a new field needs its call at
// the same position in the loop.
void customers(const std::string& dir) {
    dbt_writer memo(dir + "/customers.dbt");
    table_writer t(dir + "/customers.dbf", ver_dbase3_memo,
                   {{"CUST_ID", 'N', 6}, {"NAME", 'C', 30}, {"CITY", 'C', 20}, {"COUNTRY", 'C', 15},
                    {"SINCE", 'D', 8}, {"CREDIT", 'N', 10, 2}, {"ACTIVE", 'L', 1}, {"NOTES", 'M', 10}});
    // One record as text; deleted goes to begin as the record's deletion mark.
    struct row {
        bool deleted;
        const char *id, *name, *city, *country, *since, *credit, *active, *notes;
    };
    // Record 1003 has an empty SINCE for the blank date and 1004 is the deleted one; 1002 has no
    // note, so it takes the skip branch below.
    const row rows[] = {
        {false, "1001", "Harbour Lights Trading", "Rotterdam", "Netherlands", "19980312", "25000.00", "T",
         "Key account since the first catalogue.\r\nInvoices go to the head office."},
        {false, "1002", "Vale & Sons Hardware", "Porto", "Portugal", "20030701", "7500.50", "T", ""},
        {false, "1003", "Kowalski Office Supply", "Krakow", "Poland", "", "0.00", "F",
         "New customer: opening date still to be confirmed."},
        {true, "1004", "Brasserie du Parc", "Lyon", "France", "20010115", "1200.00", "F",
         "Closed in 2009; kept for the order history."},
        {false, "1005", "Nordlys Marine AS", "Bergen", "Norway", "20111120", "18250.75", "T",
         "Pays in NOK; quote prices in EUR only on request."},
    };
    for (const row& r : rows) {
        t.begin(r.deleted);
        t.number(r.id);
        t.text(r.name);
        t.text(r.city);
        t.text(r.country);
        // The date goes through number like the numeric fields; for 1003 the empty string is the
        // blank date.
        t.number(r.since);
        t.number(r.credit);
        t.text(r.active);
        // An empty note adds no memo block and calls skip instead; otherwise the field receives,
        // as digits, the block number that add returns for the text.
        if (*r.notes)
            t.number(block_digits(memo.add(r.notes)));
        else
            t.skip();
        t.end();
    }
}

// Follows the customers pattern but puts remarks in a FoxPro .fpt file. Orders 50003 and the
// deleted 50004 have a blank SHIPPED date, and 50002 has no remark.
void orders(const std::string& dir) {
    fpt_writer memo(dir + "/orders.fpt", 64);
    table_writer t(dir + "/orders.dbf", ver_foxpro_memo,
                   {{"ORDER_NO", 'N', 8}, {"CUST_ID", 'N', 6}, {"ORDERED", 'D', 8}, {"SHIPPED", 'D', 8},
                    {"TOTAL", 'N', 12, 2}, {"RUSH", 'L', 1}, {"REMARKS", 'M', 10}});
    struct row {
        bool deleted;
        const char *no, *cust, *ordered, *shipped, *total, *rush, *remarks;
    };
    const row rows[] = {
        {false, "50001", "1001", "20240105", "20240108", "1249.90", "F", "Deliver to dock 4."},
        {false, "50002", "1002", "20240111", "20240119", "86.40", "F", ""},
        {false, "50003", "1001", "20240203", "", "15420.00", "T", "Awaiting stock: ship in two parts if needed."},
        {true, "50004", "1004", "20240210", "", "312.15", "F", "Cancelled by phone on 2024-02-12."},
        {false, "50005", "1005", "20240301", "20240302", "4780.25", "T", "Customs papers in the box."},
    };
    for (const row& r : rows) {
        t.begin(r.deleted);
        t.number(r.no);
        t.number(r.cust);
        t.number(r.ordered);
        t.number(r.shipped);
        t.number(r.total);
        t.text(r.rush);
        if (*r.remarks)
            t.number(block_digits(memo.add(r.remarks)));
        else
            t.skip();
        t.end();
    }
}

// In this Visual FoxPro table most fields are binary rather than text: PROD_ID and the memo field
// are 4-byte integers, PRICE is a 64-bit currency value, WEIGHT_KG is a double and UPDATED is an
// 8-byte date and time, written by i32, i64, f64 and datetime.
void products(const std::string& dir) {
    fpt_writer memo(dir + "/products.fpt", 64);
    table_writer t(dir + "/products.dbf", ver_visual_foxpro,
                   {{"PROD_ID", 'I', 4}, {"NAME", 'C', 30}, {"PRICE", 'Y', 8}, {"WEIGHT_KG", 'B', 8, 3},
                    {"UPDATED", 'T', 8}, {"IN_STOCK", 'L', 1}, {"DESCRIPT", 'M', 4}},
                   vfp_flag_has_memo, 0x03);
    struct row {
        bool deleted;
        int id;
        const char* name;
        // Currency scaled by 10000: 899000 stands for 89.90 and 215050 for 21.505.
        long long price_x10000;
        double weight;
        int y, mo, d, h, mi, s;  // y == 0: no timestamp
        const char *stock, *descr;
    };
    // Product 3 has y == 0 and gets the blank timestamp, product 2 has no description, and product
    // 4 is deleted.
    const row rows[] = {
        {false, 1, "Steel shelf 180 cm", 899000, 23.5, 2024, 1, 15, 9, 30, 0, "T",
         "Five shelves, 80 kg per shelf, zinc coated."},
        {false, 2, "Pallet truck 2.5 t", 3499900, 72.25, 2024, 2, 1, 14, 5, 45, "T", ""},
        {false, 3, "Packing tape, 6 rolls", 125000, 1.2, 0, 0, 0, 0, 0, 0, "F", "Out of stock until March."},
        {true, 4, "Desk lamp (old model)", 215050, 1.875, 2019, 6, 30, 0, 0, 0, "F", "Discontinued."},
        {false, 5, "Label printer", 1890000, 3.4, 2024, 3, 4, 16, 45, 10, "T",
         "Prints 4-inch labels; driver on the vendor site."},
    };
    for (const row& r : rows) {
        t.begin(r.deleted);
        t.i32(r.id);
        t.text(r.name);
        t.i64(r.price_x10000);
        t.f64(r.weight);
        if (r.y)
            t.datetime(r.y, r.mo, r.d, r.h, r.mi, r.s);
        else
            t.raw(std::string(8, '\0'));  // a blank timestamp: day 0
        t.text(r.stock);
        // The 4-byte memo field holds the block number from add as a binary integer, or 0 when the
        // description is empty, in which case no block is added.
        t.i32(*r.descr ? static_cast<std::int32_t>(memo.add(r.descr)) : 0);
        t.end();
    }
}

// A table without a memo file; begin is called without a deletion argument for every record.
void regions(const std::string& dir) {
    table_writer t(dir + "/regions.dbf", ver_dbase3,
                   {{"CODE", 'C', 3}, {"NAME", 'C', 25}, {"VAT_RATE", 'N', 5, 2}});
    // Each row gives CODE, NAME and VAT_RATE as text, in field order.
    const char* const rows[][3] = {{"NL", "Netherlands", "21.00"}, {"PT", "Portugal", "23.00"},
                                   {"PL", "Poland", "23.00"},      {"FR", "France", "20.00"},
                                   {"NO", "Norway", "25.00"}};
    for (const auto& r : rows) {
        t.begin();
        t.text(r[0]);
        t.text(r[1]);
        t.number(r[2]);
        t.end();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2 before any folder or file is touched.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Any standard exception from the folder or a table writer prints its message and ends the run
    // with status 1; the tables after the failing one are not written.
    try {
        // Creates the folder and any missing parents; an existing folder is accepted.
        std::filesystem::create_directories(dir);
        customers(dir);
        orders(dir);
        products(dir);
        regions(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_samples: %s\n", e.what());
        return 1;
    }
    std::printf("wrote the sample tables to %s\n", dir.c_str());
    return 0;
}
