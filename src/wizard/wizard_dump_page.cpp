/*
 * Edits the dump settings that tablomat_converter holds. page_init copies the converter's
 * dmp_settings and saved version text into the controls, and store writes them back and gives the
 * converter's engine a server version. on_next goes on to the source page only when store accepts
 * the typed version. on_back stores the entries without checking them.
 */
#include "wizard/wizard_dump_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "engine/tablomat_converter.h"
#include "mysql/sql_engine.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_shell.h"

namespace {
// These numbers are looked up only among this page's children, so the same values used for dialog
// controls elsewhere do not collide with them.
constexpr int new_servers = 1329;
constexpr int old_servers = 1330;
constexpr int windows_breaks = 1331;
constexpr int unix_breaks = 1332;
constexpr int lock_for_write = 1202;
constexpr int create_database = 1203;
constexpr int create_table = 1204;
constexpr int comments = 1205;
// Shown by on_next when store returns false; the page then stays open.
constexpr const char* bad_version_message =
    "You should enter the MySQL server version as three numbers, 3.23.6 or higher (for example 10.11.0)";

QRadioButton* add_radio(QWidget* owner, QBoxLayout* layout, int number, const char* text) {
    auto* radio = new QRadioButton(QString::fromUtf8(text), owner);
    radio->setObjectName(QString::number(number));
    layout->addWidget(radio);
    return radio;
}
}  // namespace

std::optional<std::uint32_t> wizard_new_dump_version(const std::string& text) {
    // Text that does not parse, or that parses to a version below sql_ver_quoted_names, gives
    // nothing; for example "abc" gives std::nullopt.
    const std::optional<std::uint32_t> version = sql_parse_server_version(text);
    if (!version || *version < sql_ver_quoted_names) return std::nullopt;
    return version;
}

sql_dump_page::sql_dump_page(QWidget* parent)
    : wizard_page(page_dump, t_buttons::back_and_next, help_dump, "Step 1 of 4", "MySQL dump file settings") {
    setParent(parent);
    auto* layout = new QVBoxLayout(content());
    add_label(layout, "On this page you can specify how to format output MySQL dump file.");

    auto* version_group = new QGroupBox(" MySQL server version: ", this);
    auto* version_layout = new QVBoxLayout(version_group);
    QRadioButton* fresh = add_radio(this, version_layout, new_servers, "n&ew (3.23.6 or higher)");
    // Which new server: the statements a current server needs differ from those of 3.23.
    auto* version_row = new QHBoxLayout;
    auto* version_label = new QLabel("Ser&ver version:", this);
    auto* version = new QLineEdit(this);
    // The field has no number, so page_init and store find it by this name.
    version->setObjectName(version_field);
    version->setMaxLength(wizard_edit_limit);
    version->setPlaceholderText(wizard_default_dump_version);
    version_label->setBuddy(version);
    version_row->addSpacing(20);
    version_row->addWidget(version_label);
    version_row->addWidget(version, 1);
    version_layout->addLayout(version_row);
    add_radio(this, version_layout, old_servers, "&old (before 3.23.6)");
    layout->addWidget(version_group);
    // toggled fires both when the radio is checked and when it is unchecked, so picking "old"
    // disables the field and picking "new" enables it.
    connect(fresh, &QRadioButton::toggled, version, &QWidget::setEnabled);

    auto* breaks_group = new QGroupBox(" Line breaks: ", this);
    auto* breaks_layout = new QVBoxLayout(breaks_group);
    add_radio(this, breaks_layout, windows_breaks, "MS &Windows style (\\r\\n)");
    add_radio(this, breaks_layout, unix_breaks, "Uni&x style (\\n)");
    layout->addWidget(breaks_group);

    add_check_box(layout, lock_for_write, "&Add lock for write around 'INSERT' statements");
    add_check_box(layout, create_database, "Insert 'CREATE &DATABASE' statement");
    // CREATE DATABASE only makes sense with the tables' statements; its mark is kept.
    add_check_box(layout, create_table, "Insert 'CREATE &TABLE' statements",
                  [this](bool b_on) { enable_ctrl(create_database, b_on); });
    add_check_box(layout, comments, "Insert &comments");
    layout->addStretch(1);
}

void sql_dump_page::page_init() {
    TK_TRACE(1, "sql_dump_page<t_converter>::page_init");
    tablomat_converter& converter = tablomat_converter::instance();
    const dmp_settings& settings = converter.dump_settings();
    set_checked(settings.dmp_new_ver ? new_servers : old_servers, true);
    // Set directly because toggled fires only on a change; if the radio already had this state,
    // the field would otherwise keep a stale enabled state.
    findChild<QLineEdit*>(version_field)->setEnabled(settings.dmp_new_ver);
    findChild<QLineEdit*>(version_field)
        ->setText(QString::fromStdString(converter.dump_server_version.empty() ? wizard_default_dump_version
                                                                               : converter.dump_server_version));
    // A nonzero dmp_line_br means Unix breaks; store writes 0 for Windows and 1 otherwise.
    set_checked(settings.dmp_line_br != 0 ? unix_breaks : windows_breaks, true);
    set_checked(lock_for_write, settings.dmp_loc_wri);
    set_checked(create_database, settings.dmp_ins_db);
    set_checked(create_table, settings.dmp_ins_tab);
    set_checked(comments, settings.dmp_ins_com);
    // Keeps "CREATE DATABASE" available only while "CREATE TABLE" is ticked, matching the check
    // box's callback.
    enable_ctrl(create_database, settings.dmp_ins_tab);
}

bool sql_dump_page::store() {
    tablomat_converter& converter = tablomat_converter::instance();
    dmp_settings& settings = converter.dump_settings();
    settings.dmp_loc_wri = is_checked(lock_for_write);
    settings.dmp_ins_db = is_checked(create_database);
    settings.dmp_ins_tab = is_checked(create_table);
    settings.dmp_ins_com = is_checked(comments);
    settings.dmp_new_ver = is_checked(new_servers);
    settings.dmp_line_br = is_checked(windows_breaks) ? 0 : 1;
    // The trimmed text is saved even for old servers or a bad value, so page_init shows it again
    // next time.
    converter.dump_server_version = findChild<QLineEdit*>(version_field)->text().trimmed().toStdString();
    if (!settings.dmp_new_ver) {
        // Old servers get the fixed version, and the typed text is not checked.
        converter.engine().set_server_version(wizard_old_dump_version);
        return true;
    }
    const std::optional<std::uint32_t> version = wizard_new_dump_version(converter.dump_server_version);
    // Returns false after the settings are already written; only the engine's version is left as
    // it was.
    if (!version) return false;
    converter.engine().set_server_version(*version);
    return true;
}

int sql_dump_page::on_next() {
    if (!store()) {
        wizard_shell::message(bad_version_message);
        return wizard_shell::stay;
    }
    return page_source;
}

int sql_dump_page::on_back() {
    // Going back keeps what was typed, even a version that is not usable yet.
    store();
    return wizard_shell::go_on;
}
