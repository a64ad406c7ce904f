#pragma once
// The finish page (exterior): success, or the errors the conversion reported (at most
// twenty, one per paragraph). Finish closes the wizard.
#include "wizard/wizard_page.h"

class gui_finish_page : public wizard_page {
    Q_OBJECT
public:
    static constexpr int title_label = 1313;
    static constexpr int text_label = 1314;
    static constexpr int error_box = 1016;
    // The summary of the conversion: per table the records read, converted, refused and
    // skipped as deleted, and the time. A named control beside the numbered ones.
    static constexpr const char* summary_box = "summary";
    static constexpr const char* success_text =
        "Wizard has converted your DBF file into\nMySQL data source successfully.\n\nClick 'Finish' to exit the wizard.";
    static constexpr const char* error_text =
        "There were some errors while converting the database.\nClick 'Finish' to exit the wizard.";

    explicit gui_finish_page(QWidget* parent = nullptr);
    void page_init() override;
    // The conversion is over: closing the window needs no confirmation.
    bool on_cancel() override { return true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void on_eb_focus();
    void show_summary();
    bool b_first_focus_ = true;
};
