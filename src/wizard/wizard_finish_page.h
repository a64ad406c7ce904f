#pragma once
// The finish page (exterior): how the conversion ended (through, with errors, aborted, stopped
// by an error, cancelled), what it left on the server or in the file, and the errors it
// reported (at most twenty, one per paragraph). Finish closes the wizard; after a run that did
// not go through, Back leads to the table selection for another run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wizard/wizard_page.h"
#include "wizard/wizard_shell.h"

// What the finish page is told about a conversion that has ended.
struct t_run_facts {
    t_user_stop user_stop;
    // The driver stopped at an error: it ended by one, or left its table loop early.
    bool b_stopped_by_error = false;
    // Where it stopped, for an error stop (the user's stops carry their own).
    std::string table;
    std::uint32_t tables_done = 0;
    std::uint32_t tables_total = 0;
    // The tables after it that were at work side by side and stopped with it.
    std::vector<std::string> also_at_work;
    std::size_t error_count = 0;
    std::size_t notice_count = 0;  // notices asked nothing and stopped nothing
    bool b_direct = true;
    std::string destination;  // the database name or the dump file's path
};

// The page's title and text for those facts, and whether it offers Back: a run that did not
// go through (failed, aborted, cancelled) can be corrected and started again.
struct t_finish_text {
    std::string title;
    std::string text;
    bool b_offers_back = false;
};
t_finish_text wizard_finish_text(const t_run_facts& facts);

class gui_finish_page : public wizard_page {
    Q_OBJECT
public:
    static constexpr int title_label = 1313;
    static constexpr int text_label = 1314;
    static constexpr int error_box = 1016;
    static constexpr const char* completed_title = "Conversion is Completed";
    // The summary of the conversion: per table the records read, converted, refused and
    // skipped as deleted, and the time. A named control beside the numbered ones.
    static constexpr const char* summary_box = "summary";
    static constexpr const char* success_text =
        "Wizard has converted your DBF file into\nMySQL data source successfully.\n\nClick 'Finish' to exit the wizard.";

    explicit gui_finish_page(QWidget* parent = nullptr);
    void page_init() override;
    // The conversion is over: closing the window needs no confirmation.
    bool on_cancel() override { return true; }
    // Back (offered after a run that did not go through) returns to the table selection, past
    // the progress page, so the entries can be corrected and the conversion started again.
    int on_back() override { return page_tables; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void on_eb_focus();
    void show_summary();
    bool b_first_focus_ = true;
};
