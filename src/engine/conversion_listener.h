#pragma once
// Progress of a conversion as a front end may want to show it, beyond the counters it can poll:
// the console prints a line per database and per table. The converter borrows the listener;
// every notification defaults to doing nothing.
#include <cstdint>
#include <string>

class conversion_listener {
public:
    virtual ~conversion_listener();

    // The table list is known: `source` is the source folder as the user gave it.
    virtual void on_database(const std::string& source, std::uint32_t table_count);
    // A table's destination exists and its record count is known.
    virtual void on_table(const std::string& name, std::uint32_t record_count);
    // A name in the table list that the source folder does not hold; the table is skipped.
    virtual void on_missing_table(const std::string& name);
};
