#include "wizard/wizard_source_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "dbf/dbf_source_files.h"
#include "engine/dump_destination.h"
#include "engine/tablomat_converter.h"
#include "mysql/sql_engine.h"
#include "toolkit/tk_code_page.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_file.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_connection_page.h"
#include "wizard/wizard_dialogs.h"
#include "wizard/wizard_shell.h"

namespace {
constexpr int source_field = 1003;
constexpr int source_browse = 1107;
constexpr int destination_label = 1311;
constexpr int destination_field = 1004;
constexpr int destination_browse = 1104;
constexpr int definitions_only = 1228;
constexpr int bool_as_is = 1204;
constexpr int skip_indexes = 1226;
constexpr int skip_deleted = 1202;

constexpr const char* dump_extension = ".sql";
constexpr const char* no_tables_text = "The folder holds no DBF tables";
// The trial file that shows a dump can be created there (the process's umask narrows it).
constexpr mode_t trial_file_permissions = 0666;
constexpr const char* overwrite_text =
    "The destination database already exists. Select one of the\noptions below. Click 'Help' button for more "
    "information.";
// The most rows one statement may be asked to carry from here; 0 leaves it to the destination.
constexpr int max_rows_per_statement = 1000000;
}  // namespace

std::string wizard_default_destination(const std::string& based_on, bool b_direct) {
    tk_fname name(based_on);
    if (b_direct) return name.name;
    name.set_extension(dump_extension);
    return name.full_name();
}

std::string wizard_dump_file_name(const std::string& chosen) {
    if (chosen.find(dump_extension) != std::string::npos) return chosen;
    return chosen + dump_extension;
}

sel_file_page::sel_file_page(QWidget* parent)
    : wizard_page(page_source, t_buttons::back_and_next, help_source, "Step 2 of 4", "Select databases") {
    setParent(parent);
    auto* layout = new QVBoxLayout(content());
    add_label(layout, "Enter source and destination database names. Click 'Browse' to find the source\ndatabase "
                      "through directory tree.");

    auto* names = new QGridLayout;
    const auto add_row = [&](int row, int edit_number, int button_number, const char* caption) {
        auto* label = new QLabel(QString::fromUtf8(caption), this);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::number(edit_number));
        edit->setMaxLength(wizard_edit_limit);
        label->setBuddy(edit);
        auto* browse = new QPushButton("Browse...", this);
        browse->setObjectName(QString::number(button_number));
        names->addWidget(label, row * 2, 0, 1, 2);
        names->addWidget(edit, row * 2 + 1, 0);
        names->addWidget(browse, row * 2 + 1, 1);
        return std::pair{label, browse};
    };
    // Alt+B belongs to Back on every page; the folder takes Alt+F.
    auto [source_label, browse_source] = add_row(0, source_field, source_browse, "DBF database &folder:");
    auto [dest_label, browse_dest] = add_row(1, destination_field, destination_browse, "");
    dest_label->setObjectName(QString::number(destination_label));
    layout->addLayout(names);
    connect(browse_source, &QPushButton::clicked, this, &sel_file_page::on_browse_src);
    connect(browse_dest, &QPushButton::clicked, this, &sel_file_page::on_browse_dest);
    control<QLineEdit>(destination_field)->installEventFilter(this);

    add_check_box(layout, definitions_only, "&Convert table definitions only");
    add_check_box(layout, bool_as_is, "Convert logical &values 'as is'");
    add_check_box(layout, skip_indexes, "S&kip converting indexes");
    add_check_box(layout, skip_deleted, "D&on't convert deleted records");

    // Settings the engine has beyond the original page: the text's code page, the rows per
    // statement and the table engine.
    auto* more = new QGridLayout;
    auto* code_page_label = new QLabel("Code &page of DBF text:", this);
    auto* code_page = new QLineEdit(this);
    code_page->setObjectName(code_page_field);
    code_page->setMaxLength(wizard_edit_limit);
    code_page->setPlaceholderText("each table's own; or a number such as 1251, a name, raw");
    code_page_label->setBuddy(code_page);
    more->addWidget(code_page_label, 0, 0);
    more->addWidget(code_page, 0, 1);
    auto* rows_label = new QLabel("&Rows per INSERT statement:", this);
    auto* rows = new QSpinBox(this);
    rows->setObjectName(rows_field);
    rows->setRange(0, max_rows_per_statement);
    rows->setSpecialValueText("default");
    rows_label->setBuddy(rows);
    more->addWidget(rows_label, 1, 0);
    more->addWidget(rows, 1, 1, Qt::AlignLeft);
    auto* engine_label = new QLabel("Table &engine:", this);
    auto* engine = new QComboBox(this);
    engine->setObjectName(engine_field);
    // The usual choices; any other engine the server offers may be typed in.
    engine->setEditable(true);
    engine->addItems({sql_engine_myisam, sql_engine_innodb, sql_engine_aria});
    engine->lineEdit()->setMaxLength(wizard_edit_limit);
    engine_label->setBuddy(engine);
    more->addWidget(engine_label, 2, 0);
    more->addWidget(engine, 2, 1, Qt::AlignLeft);
    // Tables go side by side onto a server, each on a connection of its own; a dump is one file
    // written one table after another.
    auto* jobs_label = new QLabel("Tables side by side (&jobs):", this);
    jobs_label->setObjectName(QString(jobs_field) + "_label");
    auto* jobs = new QSpinBox(this);
    jobs->setObjectName(jobs_field);
    jobs->setRange(0, static_cast<int>(tablomat_converter::max_jobs));
    jobs->setSpecialValueText("one per core");
    jobs_label->setBuddy(jobs);
    more->addWidget(jobs_label, 3, 0);
    more->addWidget(jobs, 3, 1, Qt::AlignLeft);
    // Records the server refuses (or the tables cannot give) are kept there as statements to
    // mend and replay; empty keeps none.
    auto* rejects_label = new QLabel("Keep refused records &in file:", this);
    auto* rejects = new QLineEdit(this);
    rejects->setObjectName(rejects_field);
    rejects->setMaxLength(wizard_edit_limit);
    rejects->setPlaceholderText("none");
    rejects_label->setBuddy(rejects);
    more->addWidget(rejects_label, 4, 0);
    more->addWidget(rejects, 4, 1);
    more->setColumnStretch(1, 1);
    layout->addLayout(more);
    layout->addStretch(1);
}

void sel_file_page::page_init() {
    TK_TRACE(1, "sel_file_page::page_init");
    tablomat_converter& converter = tablomat_converter::instance();
    set_checked(definitions_only, converter.b_tab_def);
    set_checked(bool_as_is, converter.b_bool_dbf);
    set_checked(skip_indexes, converter.b_skip_idx);
    set_checked(skip_deleted, converter.b_skip_del);
    control<QLabel>(destination_label)
        ->setText(converter.b_direct ? "My&SQL destination database name:" : "&Destination dump file name:");
    show_ctrl(destination_browse, !converter.b_direct);
    findChild<QLineEdit*>(code_page_field)->setText(QString::fromStdString(converter.code_page));
    findChild<QSpinBox*>(rows_field)->setValue(static_cast<int>(
        std::min<std::uint32_t>(converter.engine().rows_per_statement, max_rows_per_statement)));
    // On a cluster node the engine follows the cluster, as tbmconv's default does: an engine the
    // cluster does not copy to its other nodes would leave the rows on this node alone, and
    // would only be refused at Next.
    std::string engine = converter.table_engine;
    if (converter.b_direct && converter.engine().is_connected() && !converter.engine().cluster().replicates(engine))
        engine = converter.engine().default_table_engine();
    findChild<QComboBox*>(engine_field)->setCurrentText(QString::fromStdString(engine));
    findChild<QSpinBox*>(jobs_field)->setValue(
        static_cast<int>(std::min<std::uint32_t>(converter.jobs, tablomat_converter::max_jobs)));
    findChild<QSpinBox*>(jobs_field)->setVisible(converter.b_direct);
    findChild<QLabel*>(QString(jobs_field) + "_label")->setVisible(converter.b_direct);
    findChild<QLineEdit*>(rejects_field)->setText(QString::fromStdString(converter.rejects_path));
    // The destination shown is always rebuilt from the stored one.
    set_text(source_field, converter.source_path.empty() ? std::string()
                                                         : tk_fname(converter.source_path).full_name());
    if (converter.source_path.empty() && converter.destination_name.empty()) {
        set_text(destination_field, {});
        return;
    }
    const std::string& based_on =
        converter.destination_name.empty() ? converter.source_path : converter.destination_name;
    set_text(destination_field, wizard_default_destination(based_on, converter.b_direct));
}

void sel_file_page::default_destination() {
    const std::string source = text_of(source_field);
    if (source.empty() || !text_of(destination_field).empty()) return;
    set_text(destination_field, wizard_default_destination(source, tablomat_converter::instance().b_direct));
}

bool sel_file_page::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched == findChild<QLineEdit*>(QString::number(destination_field)))
        default_destination();
    return wizard_page::eventFilter(watched, event);
}

void sel_file_page::on_browse_src() {
    TK_TRACE(1, "sel_file_page::on_browse_src");
    const std::string current = text_of(source_field);
    QFileDialog chooser(this, "Select DBF database folder");
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.setDirectory(current.empty() ? QDir::currentPath() : QString::fromStdString(current));
    if (wizard_shell::exec_modal(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        TK_TRACE(2, "SHBrowseFolder failed");
        return;
    }
    const std::string path = chooser.selectedFiles().first().toStdString();
    TK_TRACE(2, "Got path: %s", path.c_str());
    if (path.empty()) return;
    set_text(source_field, path);
    default_destination();
}

void sel_file_page::on_browse_dest() {
    const tk_fname current(text_of(destination_field));
    // The current directory follows the dialog's folder while it is open, as file dialogs
    // of the system expect.
    const tk_temp_chdir in_folder(current.path());
    QFileDialog chooser(this, "Select Dump File");
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setOption(QFileDialog::HideNameFilterDetails);
    chooser.setNameFilters({"MySQL Dump Files (.sql) (*.sql)", "All Files (*.*) (*)"});
    chooser.setDirectory(QString::fromStdString(current.path()));
    chooser.selectFile(QString::fromStdString(current.name));
    if (wizard_shell::exec_modal(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    set_text(destination_field, wizard_dump_file_name(chooser.selectedFiles().first().toStdString()));
}

void sel_file_page::store() {
    tablomat_converter& converter = tablomat_converter::instance();
    converter.source_path = text_of(source_field);
    converter.destination_name = text_of(destination_field);
    converter.b_tab_def = is_checked(definitions_only);
    converter.b_bool_dbf = is_checked(bool_as_is);
    converter.b_skip_idx = is_checked(skip_indexes);
    converter.b_skip_del = is_checked(skip_deleted);
    converter.code_page = findChild<QLineEdit*>(code_page_field)->text().trimmed().toStdString();
    converter.engine().rows_per_statement = static_cast<std::uint32_t>(findChild<QSpinBox*>(rows_field)->value());
    converter.table_engine = findChild<QComboBox*>(engine_field)->currentText().trimmed().toStdString();
    converter.jobs = static_cast<std::uint32_t>(findChild<QSpinBox*>(jobs_field)->value());
    converter.rejects_path = findChild<QLineEdit*>(rejects_field)->text().trimmed().toStdString();
}

bool sel_file_page::check_rejects() {
    const tablomat_converter& converter = tablomat_converter::instance();
    const std::string& name = converter.rejects_path;
    if (name.empty()) return true;
    std::error_code error;
    const char* problem = nullptr;
    if (std::filesystem::is_directory(name, error))
        problem = "The file for refused records should be a file, not a folder.";
    else if (!tk_is_path_exist(tk_fname(name).path()))
        problem = "The folder of the file for refused records does not exist.";
    else if (!converter.b_direct && std::filesystem::weakly_canonical(name, error) ==
                                        std::filesystem::weakly_canonical(converter.destination_name, error))
        problem = "The file for refused records would overwrite the dump file.";
    else if (!dbf_find_source_file(converter.source_path, name).empty())
        problem = "The file for refused records would overwrite a file of the DBF database.";
    if (problem == nullptr) return true;
    wizard_shell::error(problem);
    return false;
}

int sel_file_page::on_back() {
    store();
    return tablomat_converter::instance().b_direct ? page_connection : page_dump;
}

int sel_file_page::on_next() {
    store();
    tablomat_converter& converter = tablomat_converter::instance();
    const std::string& source = converter.source_path;
    const std::string& dest = converter.destination_name;
    if (source.empty()) {
        wizard_shell::message("You should enter path to DBF database");
        return wizard_shell::stay;
    }
    if (dest.empty()) {
        wizard_shell::message(converter.b_direct ? "You should enter MySQL database name"
                                                 : "You should enter MySQL dump file name");
        return wizard_shell::stay;
    }
    if (!tk_is_path_exist(source)) {
        wizard_shell::error(tk_is_file_exist(source, tk_access_read)
                                ? "You should enter path to DBF database, not a file name"
                                : "Path to DBF database does not exist.\nPlease verify the correct path was given.");
        return wizard_shell::stay;
    }
    // A code page nobody knows would stop the conversion at its first step.
    if (!converter.code_page.empty() && !tk_is_raw_code_page(converter.code_page) &&
        !tk_code_page_name(converter.code_page)) {
        wizard_shell::error("Unknown code page: " + converter.code_page);
        return wizard_shell::stay;
    }
    if (!check_rejects()) return wizard_shell::stay;
    try {
        // A folder without tables would "convert" into an empty database or a dump of its
        // header alone and be reported a success.
        std::vector<std::string> tables;
        converter.get_all_tables(tables);
        if (tables.empty()) {
            wizard_shell::error(no_tables_text);
            return wizard_shell::stay;
        }
        // Before the destination is touched: another conversion may be writing the same file
        // of refused records. Waiting for it keeps the window answering.
        wizard_shell::off_gui_thread([&] { converter.lock_rejects_file(); });
        if (wizard_shell::instance().is_closed()) return wizard_shell::stay;
        if (!(converter.b_direct ? check_direct(dest) : check_dump(dest))) return wizard_shell::stay;
    } catch (const tk_exception& error) {
        wizard_report_server_error(error);
        return wizard_shell::stay;
    }
    return page_tables;
}

bool sel_file_page::check_dump(const std::string& name) {
    // A dump's table engine is only a name: nothing to ask a server.
    tablomat_converter::instance().check_table_engine();
    return check_dump_file(name);
}

bool sel_file_page::check_direct(const std::string& name) {
    tablomat_converter& converter = tablomat_converter::instance();
    bool b_exists = false;
    // Every question to the server off the GUI thread: the window keeps answering while a
    // server is slow to reply.
    wizard_shell::off_gui_thread([&] {
        // Before the destination is touched: an engine the server lacks would fail every
        // table, after mode 0 had emptied the database.
        converter.check_table_engine();
        converter.check_mysql_db_name(name);
        // From here to the conversion's end no other run may write into or empty the
        // database: the choice below may empty it at once.
        converter.engine().lock_destination(name);
        b_exists = converter.is_mysql_base_exist(name);
    });
    if (wizard_shell::instance().is_closed()) return false;
    if (!b_exists) {
        TK_TRACE(2, "MySQL DB not exists...");
        return true;
    }
    TK_TRACE(2, "MySQL DB exists...");
    overwrite_dlg2 dialog(help_overwrite, overwrite_text);
    if (wizard_shell::exec_modal(dialog) != QDialog::Accepted) return false;
    // The choice takes effect at once: the database is emptied now, even if the wizard is
    // cancelled later.
    if (dialog.mode() == udb_mode_overwrite_db) wizard_shell::off_gui_thread([&] { converter.del_mysql_base(name); });
    converter.set_mode(dialog.mode());
    return true;
}

bool sel_file_page::check_dump_file(const std::string& name) {
    // The name is only looked at, never opened: a FIFO opened to test it would end the input
    // of a reader already waiting on it.
    const tk_path_kind kind = tk_path_kind_of(name);
    if (kind == tk_path_kind::folder)
        throw tk_exception("Destination name should specify a file, not folder.", tk_level_fatal);
    // Before the question: a dump may never take the place of a file it converts.
    check_dump_not_source(tablomat_converter::instance().source_path, name);
    // Before the file is deleted or tried: another conversion may be writing it right now; from
    // here to the conversion's end no other one may. Waiting for it keeps the window answering.
    wizard_shell::off_gui_thread([&] { tablomat_converter::instance().lock_dump_destination(name); });
    if (wizard_shell::instance().is_closed()) return false;
    if (kind != tk_path_kind::missing) {
        if (!tk_may_write(name))
            throw tk_exception("Destination name specifies an existing read-only file", tk_level_fatal);
        if (!wizard_shell::question("Destination file already exists. Overwrite?")) return false;
        // Only a plain file is deleted; a device or pipe the user named is written into.
        if (kind == tk_path_kind::regular && ::unlink(name.c_str()) != 0) throw tk_exception_ex(errno);
        return true;
    }
    if (!tk_is_path_exist(tk_fname(name).path()))
        throw tk_exception("Destination path does not exist.\nPlease verify the correct path was given.",
                           tk_level_fatal);
    // A folder the user may not write into is found here, with the file and the reason, not
    // after the start; the trial file goes again at once.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, trial_file_permissions);
    if (fd < 0) throw tk_exception(tk_open_error_message(name, errno), tk_level_fatal);
    ::close(fd);
    ::unlink(name.c_str());
    return true;
}
