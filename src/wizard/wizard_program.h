#pragma once
// The wizard program's steps between its entry function and the sheet: the runtime check,
// the title, the seven pages, and one run of the sheet with the settings loaded before and
// saved after, however the sheet closes.
#include <cstdint>
#include <string>

class tablomat_converter;
class wizard_password_store;
class wizard_shell;

// The Qt library whose version is checked, its version function, and the version the program
// was built against (older runtimes lack what it uses).
inline constexpr const char* wizard_qt_library = "libQt6Core.so.6";
inline constexpr const char* wizard_qt_version_function = "qVersion";
std::uint32_t wizard_required_qt_version();
// The status the program ends with when it cannot start.
inline constexpr int wizard_start_failure = -1;

// 0 when `version` (as get_dll_version gives it) is at least the required one; otherwise shows
// the error box and returns wizard_start_failure.
int check_qt_runtime(std::uint32_t version);

// "Tablomat 2.1": product and version (the edition text is empty, and no blank trails).
std::string tablomat_title();

// Adds the seven pages in sheet order: welcome, dump settings, connection, source and
// destination, tables, progress, finish.
void add_tablomat_pages(wizard_shell& shell);

// Runs the wizard modally over an existing converter (which loaded the settings): the password
// comes from `passwords`, and goes back there when the sheet closes. Returns the exit status:
// 0, however the user closed the wizard.
int run_tablomat(tablomat_converter& converter, wizard_password_store& passwords);
// Shows the wizard as an ordinary window and returns when it closes (Finish, Cancel or the
// window's close button).
void run_wizard_window(wizard_shell& shell);
// Puts the converter's password into the store (and nowhere else).
void keep_password(const tablomat_converter& converter, wizard_password_store& passwords);
