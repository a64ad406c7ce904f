#pragma once
// Step 2 of both scenarios: the source folder, the destination (a database name or a dump
// file), and the conversion options. Next checks the entries and the destination: an existing
// database brings the overwrite dialog, an existing dump file a question.
#include <string>

#include "wizard/wizard_page.h"

// The destination a source folder suggests: the folder's last component as database name, or
// the folder's path with ".sql" as dump file. `based_on` is the destination text, or the
// source when that is empty.
std::string wizard_default_destination(const std::string& based_on, bool b_direct);
// A dump file name as the save dialog returns it: ".sql" appended unless it holds ".sql".
std::string wizard_dump_file_name(const std::string& chosen);

class sel_file_page : public wizard_page {
    Q_OBJECT
public:
    // Controls added beside the original ones, named rather than numbered.
    static constexpr const char* code_page_field = "code_page";
    static constexpr const char* rows_field = "rows";
    static constexpr const char* engine_field = "engine";
    static constexpr const char* jobs_field = "jobs";
    static constexpr const char* rejects_field = "rejects";

    explicit sel_file_page(QWidget* parent = nullptr);
    void page_init() override;
    int on_next() override;
    int on_back() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void store();
    void on_browse_src();
    void on_browse_dest();
    // Fills an empty destination from the source folder.
    void default_destination();
    // The checks of the destination; false keeps the page.
    bool check_direct(const std::string& name);
    bool check_dump(const std::string& name);
    bool check_dump_file(const std::string& name);
    // The file for refused records: empty, or a file in an existing folder that is neither the
    // dump nor a file of the source folder. False (after a message) keeps the page.
    bool check_rejects();
};
