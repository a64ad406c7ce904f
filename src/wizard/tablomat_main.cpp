// The wizard program: checks the Qt runtime, loads the settings, runs the seven pages and saves
// the settings when the wizard closes, however it closes.
#include <QApplication>
#include <QtGlobal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "engine/error_handler.h"
#include "engine/tablomat_converter.h"
#include "mysql/sql_engine.h"
#include "toolkit/tk_dll_version.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_password.h"
#include "wizard/wizard_program.h"
#include "wizard/wizard_reporter.h"
#include "wizard/wizard_shell.h"

int main(int argc, char** argv) {
    // Answered before any window or display is needed, on standard output, with status 0: the
    // program's version and the libraries it runs with.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") != 0) continue;
        const std::string text = "tablomat " + std::to_string(tablomat_converter::version_major) + "." +
                                 std::to_string(tablomat_converter::version_minor) + "\nQt " + qVersion() +
                                 "\nMariaDB Connector/C " + sql_client_library_version() + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const std::unique_ptr<tk_tracer> tracer = tk_tracer::from_environment();
    QApplication app(argc, argv);
    QApplication::setApplicationName("tablomat");
    wizard_reporter reporter;
    error_handler handler(reporter);
    if (check_qt_runtime(get_dll_version(wizard_qt_library, wizard_qt_version_function)) != 0)
        return wizard_start_failure;
    int status = 0;
    try {
        keychain_password_store passwords;
        tablomat_converter converter;
        // An internal error ends the process from inside the conversion: the settings are
        // saved first, as when the wizard closes.
        reporter.set_before_exit([&] {
            converter.serialize(true);
            keep_password(converter, passwords);
        });
        status = run_tablomat(converter, passwords);
        reporter.set_before_exit({});
    } catch (const tk_exception& error) {
        handler.handle(error, true);
    } catch (const std::exception& error) {
        wizard_shell::error(error.what());
    }
    return status;
}
