#pragma once
// Step 1 of the dump scenario: how the dump file is written (the server generation and
// version it is for, line breaks, locks, which statements and comments).
#include <cstdint>
#include <optional>
#include <string>

#include "wizard/wizard_page.h"

// The server version a dump is written for when the user has chosen none: a current server.
inline constexpr const char* wizard_default_dump_version = "10.11.0";
// The version the old statement forms stand for.
inline constexpr std::uint32_t wizard_old_dump_version = 201729;  // 3.20.1

// The packed version of a typed version text when it names a server of the new generation
// (3.23.6 or later), else nothing.
std::optional<std::uint32_t> wizard_new_dump_version(const std::string& text);

class sql_dump_page : public wizard_page {
    Q_OBJECT
public:
    // The edit field of the server version; not a resource of the original layout, so it has
    // a name rather than a number.
    static constexpr const char* version_field = "dmp_version";

    explicit sql_dump_page(QWidget* parent = nullptr);
    void page_init() override;
    int on_next() override;
    int on_back() override;

private:
    // Writes the controls into the converter; false when the server version cannot be used.
    bool store();
};
