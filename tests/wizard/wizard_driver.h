#pragma once
// A whole wizard for a test, driven as a user drives it: its own settings store, the error
// handler with the wizard's reporter, the converter, and the shell with its seven pages,
// shown at a fixed size. Dialogs are answered by the test's modal hook; every box and dialog
// shown is recorded as "<kind>: <text>".
#include <QAbstractButton>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/error_handler.h"
#include "engine/tablomat_converter.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"
#include "wizard/modal_answer.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_reporter.h"
#include "wizard/wizard_shell.h"

namespace wizard_test {

// The size screenshots are taken at; usable on a 1280x720 screen.
inline constexpr int shot_width = 760;
inline constexpr int shot_height = 560;

// A box or dialog as the record shows it: "error: ...", "message: ...", "question: ...",
// "overwrite: ...", "continue: ...", "internal: ...", "folder: ...", "file: ...".
std::string describe(QDialog& dialog);

class wizard_run {
public:
    // `answer` answers every box and dialog after it is recorded; the default presses the
    // default button (OK, No, Continue, Cancel for file dialogs).
    // With `b_fixed_size` false the window keeps the minimum the sheet gives it (a fixed size
    // replaces that minimum for good).
    explicit wizard_run(std::function<int(QDialog&)> answer = {}, bool b_fixed_size = true);
    ~wizard_run();

    void next() { shell->button(QWizard::NextButton)->click(); }
    void back() { shell->button(QWizard::BackButton)->click(); }
    int current() const { return shell->currentId(); }
    template <class T>
    T* page(int id) const {
        return dynamic_cast<T*>(shell->page_by_id(id));
    }
    wizard_page& current_page() const { return *shell->current_wizard_page(); }

    // From the welcome page to the source page of a scenario, and on with a source and a
    // destination to the table page.
    void to_source_page(bool b_direct);
    void to_tables_page(const std::string& source, const std::string& destination);
    // Waits (serving the GUI thread) until the conversion reaches the finish page.
    bool wait_for_finish(int milliseconds = 120000);

    // Saves the window as <TBM_SCREENSHOT_DIR>/<name>.png.
    void screenshot(const char* name) const;

    // What the dialogs showed, in order; cleared by the test as it likes.
    std::vector<std::string> shown;
    std::function<int(QDialog&)> answer;

    tbm_test::temp_folder store_folder;
    tbm_test::scoped_env store_env;
    wizard_reporter reporter;
    error_handler handler;
    tablomat_converter converter;
    std::unique_ptr<wizard_shell> shell;
    scoped_modal_hook hook;
};

// The whole content of a file (empty when it cannot be read).
std::string text_of_file(const std::string& path);

// The default answer: the button a person pressing Enter would get.
int default_answer(QDialog& dialog);
// Clicks the box's button with that role, or ends a dialog with that result.
int press(QDialog& dialog, int result);

}  // namespace wizard_test
