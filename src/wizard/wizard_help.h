#pragma once
// Where the wizard's help pages live. The pages are HTML files named after their topic numbers
// ("1018.html"), with "index.html" as the first page; wizard_shell::display_help shows them in
// one help window that it reuses.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <string>

// Environment variable that points the program at another help folder (a test's, or a
// packager's relocated tree).
inline constexpr const char* wizard_help_dir_variable = "TABLOMAT_HELP_DIR";

// The help folder: the environment variable's folder when set, else the first of
// "<program folder>/help" and "<program folder>/../share/tablomat/help" that holds
// "index.html"; empty when none does.
std::string wizard_help_folder();
// The page of a topic inside `folder`; topic 0 is the first page.
std::string wizard_help_page(const std::string& folder, int topic);

// Where a new help window of size `help` goes: beside `wizard` on the side of `area` (the
// screen's free area) that has room, the right side first; where neither has, at the right
// edge of the area. Its top is the wizard's, kept inside the area.
QPoint wizard_help_position(const QRect& area, const QRect& wizard, const QSize& help);
