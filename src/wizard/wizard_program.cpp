#include "wizard/wizard_program.h"

#include <QApplication>
#include <QEventLoop>
#include <cstdio>

#include "engine/tablomat_converter.h"
#include "toolkit/tk_dll_version.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_connection_page.h"
#include "wizard/wizard_dump_page.h"
#include "wizard/wizard_finish_page.h"
#include "wizard/wizard_password.h"
#include "wizard/wizard_progress_page.h"
#include "wizard/wizard_shell.h"
#include "wizard/wizard_source_page.h"
#include "wizard/wizard_tables_page.h"
#include "wizard/wizard_welcome_page.h"

std::uint32_t wizard_required_qt_version() { return tk_make_dll_version(QT_VERSION_MAJOR, QT_VERSION_MINOR); }

int check_qt_runtime(std::uint32_t version) {
    tk_trace(1, "%s version=%X", wizard_qt_library, version);
    if (version >= wizard_required_qt_version()) return 0;
    char text[160];
    std::snprintf(text, sizeof text,
                  "Incorrect version of the Qt library. Qt %d.%d\nor later is required to proceed with the application.",
                  QT_VERSION_MAJOR, QT_VERSION_MINOR);
    wizard_shell::error(text);
    return wizard_start_failure;
}

std::string tablomat_title() {
    char title[64];
    std::snprintf(title, sizeof title, "Tablomat %d.%d %s", tablomat_converter::version_major,
                  tablomat_converter::version_minor, "");
    // The edition text is empty: its blank would trail the title and double the blank before
    // every caption's kind ("Tablomat 2.1  Error").
    std::string text = title;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void add_tablomat_pages(wizard_shell& shell) {
    shell.add_page(new welcome_page(&shell));
    shell.add_page(new sql_dump_page(&shell));
    shell.add_page(new sql_settings_page2(&shell));
    shell.add_page(new sel_file_page(&shell));
    shell.add_page(new sel_tables_page(&shell));
    shell.add_page(new progress_page(&shell));
    shell.add_page(new gui_finish_page(&shell));
}

void run_wizard_window(wizard_shell& shell) {
    QEventLoop running;
    QObject::connect(&shell, &QDialog::finished, &running, &QEventLoop::quit);
    shell.show();
    running.exec();
}

void keep_password(const tablomat_converter& converter, wizard_password_store& passwords) {
    if (!passwords.write(converter.password())) tk_trace(2, "The password is not kept: no secret store answers");
}

int run_tablomat(tablomat_converter& converter, wizard_password_store& passwords) {
    if (const std::optional<std::string> password = passwords.read())
        converter.store_mysql_settings(converter.host(), converter.user(), *password, {});
    {
        wizard_shell shell(tablomat_title());
        add_tablomat_pages(shell);
        // Finish and Cancel alike end a run the user chose to end: the program succeeds.
        // Shown as a plain window, not exec()'d: a modal wizard would block its own help.
        run_wizard_window(shell);
        // The pages go with the shell; a conversion still running is stopped and waited for
        // by its page first.
    }
    keep_password(converter, passwords);
    return 0;
}
