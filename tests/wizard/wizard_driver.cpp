/*
 * Builds a complete wizard for a test and drives it through its own buttons. The constructor
 * points XDG_CONFIG_HOME at a temporary folder. It installs a modal hook that first records each
 * dialog with describe and then answers it with the test's function or with default_answer. It
 * then creates, fills and shows the shell. Navigation helpers click the sheet's buttons,
 * wait_for_finish serves the event loop until the finish page, and screenshot grabs the window.
 */
#include "wizard_driver.h"

#include <fstream>
#include <iterator>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "wizard/wizard_dialogs.h"
#include "wizard/wizard_program.h"

namespace wizard_test {

// Message boxes are tested first. The wizard's own dialogs are told apart by their class and take
// their text from the child label named "1320", which is empty when there is none.
std::string describe(QDialog& dialog) {
    const auto label_text = [&dialog] {
        auto* label = dialog.findChild<QLabel*>("1320");
        return label != nullptr ? label->text().toStdString() : std::string();
    };
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        // Critical gives "error: ", Question gives "question: ", and every other icon, Warning and
        // Information included, gives "message: ".
        const char* kind = box->icon() == QMessageBox::Critical    ? "error: "
                           : box->icon() == QMessageBox::Question  ? "question: "
                                                                   : "message: ";
        return kind + box->text().toStdString();
    }
    if (qobject_cast<overwrite_dlg2*>(&dialog) != nullptr) return "overwrite: " + label_text();
    if (qobject_cast<dlg_error_continue*>(&dialog) != nullptr) return "continue: " + label_text();
    if (qobject_cast<dlg_error_ex*>(&dialog) != nullptr) return "internal: " + label_text();
    if (auto* files = qobject_cast<QFileDialog*>(&dialog))
        return (files->fileMode() == QFileDialog::Directory ? "folder: " : "file: ") +
               files->windowTitle().toStdString();
    return "dialog: " + dialog.windowTitle().toStdString();
}

std::string text_of_file(const std::string& path) {
    // Binary mode keeps line ends as stored. A file that cannot be opened gives an end iterator at
    // once, so the result is an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int default_answer(QDialog& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        QPushButton* def = box->defaultButton();
        // A box without a default button is answered with Ok.
        return def != nullptr ? int(box->standardButton(def)) : int(QMessageBox::Ok);
    }
    // The overwrite dialog is accepted, so its result is Accepted. Any other dialog, file dialogs
    // included, is answered with Rejected.
    if (qobject_cast<overwrite_dlg2*>(&dialog) != nullptr) {
        dialog.accept();
        return dialog.result();
    }
    return QDialog::Rejected;
}

int press(QDialog& dialog, int result) {
    // Only Accepted ends the dialog here, and the result is returned unchanged in every case, so
    // an answer function can end with return press(...).
    if (result == QDialog::Accepted) dialog.accept();
    return result;
}

// store_folder is declared before store_env, so the folder exists when its path goes into the
// environment. The hook captures this and reads shown and answer anew at each dialog, so a test
// may replace answer at any time.
wizard_run::wizard_run(std::function<int(QDialog&)> answer_with, bool b_fixed_size)
    : answer(std::move(answer_with)),
      store_env("XDG_CONFIG_HOME", store_folder.path().string()),
      handler(reporter),
      hook([this](QDialog& dialog) {
          shown.push_back(describe(dialog));
          return answer ? answer(dialog) : default_answer(dialog);
      }) {
    shell = std::make_unique<wizard_shell>(tablomat_title());
    add_tablomat_pages(*shell);
    if (b_fixed_size) shell->setFixedSize(shot_width, shot_height);
    shell->show();
}

// Resetting in the body destroys the shell before any member, while the hook, handler and
// converter still exist. In plain member order the hook, declared last, would go first.
wizard_run::~wizard_run() { shell.reset(); }

// The direct choice needs one Next; the dump choice needs a second one to pass the dump settings
// page.
void wizard_run::to_source_page(bool b_direct) {
    auto* choice = current_page().control<QRadioButton>(b_direct ? 1329 : 1330);
    choice->click();
    next();
    if (!b_direct) next();  // the dump settings as they are
}

void wizard_run::to_tables_page(const std::string& source, const std::string& destination) {
    current_page().control<QLineEdit>(1003)->setText(QString::fromStdString(source));
    current_page().control<QLineEdit>(1004)->setText(QString::fromStdString(destination));
    next();
}

bool wizard_run::wait_for_finish(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // Each processEvents call serves events for at most 20 ms, so the timeout is checked between
    // batches and can be overrun by about one batch.
    while (current() != page_finish && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return current() == page_finish;
}

void wizard_run::screenshot(const char* name) const {
    // mkpath creates any missing parent folders and succeeds when the folder already exists.
    QDir().mkpath(TBM_SCREENSHOT_DIR);
    shell->grab().save(QString(TBM_SCREENSHOT_DIR) + "/" + name + ".png");
}

}  // namespace wizard_test
