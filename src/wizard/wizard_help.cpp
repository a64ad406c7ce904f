/*
 * Finds the help folder, builds a topic's page path and shows that page in one reused browser
 * window placed beside the wizard. display_help leads to show_help_page, which checks that the
 * page exists and shows the missing-help error if it does not. It then, on the GUI thread, reuses
 * the open help window or makes a new one. The folder comes from the environment variable first,
 * then from two places under the program folder, each taken only when it holds index.html.
 */
#include "wizard/wizard_help.h"

#include <QApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_shell.h"

namespace {
constexpr const char* first_page = "index.html";
// The help window's object name: display_help finds an open window by it and reuses it.
constexpr const char* help_window_name = "tablomat_help";
constexpr const char* missing_help = "Help file does not exist. Reinstall the program.";

bool holds_help(const std::string& folder) {
    // An empty folder would become "/index.html" at the file system's root, so it is turned down
    // before the file test.
    return !folder.empty() && tk_is_file_exist(folder + "/" + first_page, tk_access_read);
}

constexpr int help_width = 640;
constexpr int help_height = 520;

// A new help window goes beside the wizard, so that neither hides the other.
void place_beside_wizard(QWidget& help) {
    const wizard_shell* shell = wizard_shell::raw_instance();
    // Without a visible wizard on a known screen there is nothing to sit beside, and the new
    // window keeps the place Qt gives it.
    if (shell == nullptr || !shell->isVisible() || shell->screen() == nullptr) return;
    help.move(wizard_help_position(shell->screen()->availableGeometry(), shell->frameGeometry(), help.size()));
}

// The open help window, or a new one that deletes itself when closed (Qt owns it then); a
// closed one is only waiting to be deleted.
QTextBrowser& help_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* browser = qobject_cast<QTextBrowser*>(widget);
            browser != nullptr && browser->objectName() == help_window_name && browser->isVisible())
            return *browser;
    }
    auto* browser = new QTextBrowser;
    browser->setObjectName(help_window_name);
    browser->setAttribute(Qt::WA_DeleteOnClose);
    browser->setOpenExternalLinks(true);
    browser->resize(help_width, help_height);
    place_beside_wizard(*browser);
    return *browser;
}

void show_help_page(int topic) {
    const std::string folder = wizard_help_folder();
    const std::string page = wizard_help_page(folder, topic);
    // A folder given through the environment variable is not checked for index.html, so the page
    // itself is tested here.
    if (folder.empty() || !tk_is_file_exist(page, tk_access_read)) {
        wizard_shell::error(missing_help);
        return;
    }
    wizard_shell::on_gui_thread([&] {
        QTextBrowser& browser = help_window();
        browser.setWindowTitle(wizard_shell::caption("Help"));
        browser.setSource(QUrl::fromLocalFile(QString::fromStdString(page)));
        browser.show();
        browser.raise();
        browser.activateWindow();
    });
}
}  // namespace

QPoint wizard_help_position(const QRect& area, const QRect& wizard, const QSize& help) {
    // The top is the wizard's, lowered so that the help's bottom stays in the area. With an area
    // from 0 to 799 and a help 520 high, the top is at most 280, so a wizard at 400 gives 280. The
    // outer max keeps the top at the area's top when the help is taller than the area.
    const int top = std::clamp(wizard.top(), area.top(), std::max(area.top(), area.bottom() + 1 - help.height()));
    // QRect::right is inclusive, so the help starts one pixel past the wizard's right edge.
    if (wizard.right() + help.width() <= area.right()) return {wizard.right() + 1, top};
    if (wizard.left() - help.width() >= area.left()) return {wizard.left() - help.width(), top};
    return {std::max(area.left(), area.right() + 1 - help.width()), top};
}

std::string wizard_help_folder() {
    if (const char* given = std::getenv(wizard_help_dir_variable); given != nullptr && *given != '\0')
        return given;
    const std::string program_dir = tk_module_dir();
    for (const std::string& candidate : {program_dir + "help", program_dir + "../share/tablomat/help"}) {
        if (holds_help(candidate)) return candidate;
    }
    return {};
}

std::string wizard_help_page(const std::string& folder, int topic) {
    // Topic 0 gives "<folder>/index.html"; topic 1018 gives "<folder>/1018.html".
    return folder + "/" + (topic == 0 ? std::string(first_page) : std::to_string(topic) + ".html");
}

void wizard_shell::display_help() {
    TK_TRACE(1, "wizard_shell::display_help");
    show_help_page(0);
}

void wizard_shell::display_help(int topic) {
    TK_TRACE(1, "wizard_shell::display_help(%d)", topic);
    show_help_page(topic);
}
