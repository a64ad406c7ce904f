// The wizard program: checks the Qt runtime, loads the settings, runs the seven pages and saves
// the settings when the wizard closes, however it closes.
#include <QApplication>
#include <exception>
#include <memory>

#include "engine/error_handler.h"
#include "engine/tablomat_converter.h"
#include "toolkit/tk_dll_version.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_password.h"
#include "wizard/wizard_program.h"
#include "wizard/wizard_reporter.h"
#include "wizard/wizard_shell.h"

int main(int argc, char** argv) {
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
