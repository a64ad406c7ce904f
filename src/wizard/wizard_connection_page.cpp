/*
 * The first wizard step, a form for local or remote access, user, password, host and port, plus
 * the shared reporting of server errors. page_init fills the form from the converter's settings,
 * and store writes it back. on_back and on_next both call store first, so the typed values are
 * kept whichever way the page is left. on_next then tries the connection and moves to the source
 * page only when that succeeds.
 */
#include "wizard/wizard_connection_page.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <optional>

#include "engine/tablomat_converter.h"
#include "mysql/sql_exception.h"
#include "toolkit/tk_error_converter.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_shell.h"

namespace {
// These numbers identify the page's controls; the radio buttons also carry them as their object
// names.
constexpr int local_access = 1329;
constexpr int remote_access = 1330;
constexpr int user_field = 1012;
constexpr int password_field = 1013;
constexpr int host_field = 1014;
constexpr int port_field = 1015;
// The server errors of a login protocol this program cannot speak (the low 16 bits).
constexpr int old_protocol_errors[] = {1249, 1250};
// The client library's "lost connection": at connection, a server that took the connection
// and never answered within the timeout. Its raw text names only a system error number.
constexpr int server_lost_error = 2013;
// Shown in place of the client library's raw text for server_lost_error.
constexpr const char* no_answer_text =
    "The MySQL server does not answer. Check to verify that MySQL server\nis launched and the correct host/port "
    "values were given.";

// The wait cursor while the window cannot answer (a connection takes up to its timeout).
struct wait_cursor {
    // The destructor restores the cursor, so it returns to normal even when the connection attempt
    // throws.
    wait_cursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~wait_cursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

// A login protocol the program cannot speak gets its raw message plus the protocol help. Any other
// error is looked up in the MySQL message table, and what() is used when the table gives an empty
// text.
void wizard_report_server_error(const tk_exception& error) {
    if (dynamic_cast<const sql_auth_not_supported_exception*>(&error) != nullptr) {
        wizard_shell::error(error.what());
        wizard_shell::display_help(help_login_protocol);
        return;
    }
    const tk_error_converter messages(mysql_error_messages_count, mysql_error_messages);
    const std::string friendly = messages.convert(error.error_number);
    wizard_shell::error(friendly.empty() ? std::string(error.what()) : friendly);
    // Only the low 16 bits are compared, and the help opens after the message has been shown.
    for (const int number : old_protocol_errors) {
        if ((error.error_number & 0xFFFF) == number) wizard_shell::display_help(help_login_protocol);
    }
}

sql_settings_page2::sql_settings_page2(QWidget* parent)
    : wizard_page(page_connection, t_buttons::back_and_next, help_connection, "Step 1 of 4",
                  "Connect to MySQL server") {
    setParent(parent);
    auto* layout = new QVBoxLayout(content());
    add_label(layout, "Provide necessary information to establish connection with MySQL server.");

    auto* access = new QGroupBox(" Access mode ", this);
    auto* access_layout = new QHBoxLayout(access);
    // The init-capture copies the structured binding, which a lambda cannot capture directly
    // before C++20; a click enables host and port only for Remote.
    for (const auto& [number, text] : {std::pair{local_access, "&Local"}, std::pair{remote_access, "&Remote"}}) {
        auto* radio = new QRadioButton(QString::fromUtf8(text), this);
        radio->setObjectName(QString::number(number));
        access_layout->addWidget(radio);
        connect(radio, &QRadioButton::clicked, this, [this, number = number] { set_remote(number == remote_access); });
    }
    layout->addWidget(access);

    auto* login = new QGroupBox(" Authorization settings ", this);
    auto* login_layout = new QVBoxLayout(login);
    add_edit(login_layout, user_field, "&User name:");
    add_edit(login_layout, password_field, "User pa&ssword:")->setEchoMode(QLineEdit::Password);
    layout->addWidget(login);

    auto* remote = new QGroupBox(" Remote settings ", this);
    auto* remote_layout = new QVBoxLayout(remote);
    add_edit(remote_layout, host_field, "H&ost:", "(it could be network name or IP address)")
        ->setToolTip("Several servers of a cluster may be listed, separated by commas, each with an optional "
                     ":port (an IPv6 address in brackets): the first that answers is used.");
    add_edit(remote_layout, port_field, "&Port number:", "(default MySQL port is 3306)");
    layout->addWidget(remote);
    layout->addStretch(1);
}

// Only enables or disables the fields; their text stays as it is.
void sql_settings_page2::set_remote(bool b_remote) {
    enable_ctrl(host_field, b_remote);
    enable_ctrl(port_field, b_remote);
}

void sql_settings_page2::page_init() {
    TK_TRACE(1, "sql_settings_page2<t_converter>::page_init");
    const tablomat_converter& converter = tablomat_converter::instance();
    set_text(user_field, converter.user());
    set_text(password_field, converter.password());
    // An empty stored host means local access: Local is checked, and host and port are neither
    // filled nor enabled.
    const bool b_remote = !converter.host().empty();
    set_checked(b_remote ? remote_access : local_access, true);
    if (b_remote) {
        set_text(host_field, converter.host());
        set_text(port_field, converter.port());
    }
    set_remote(b_remote);
}

// Local access stores an empty host and the default port, whatever the disabled fields still show.
void sql_settings_page2::store() {
    const bool b_remote = is_checked(remote_access);
    const std::string host = b_remote ? text_of(host_field) : std::string();
    const std::string port = b_remote ? text_of(port_field) : std::string(mysql_converter_impl::default_port);
    const std::string password = text_of(password_field);
    // No password typed: the client library may still find one in the user's option files.
    tablomat_converter::instance().store_mysql_settings(
        host, text_of(user_field), password.empty() ? std::nullopt : std::optional<std::string>(password), port);
}

// The settings are stored before connecting, so the connection uses what was just typed.
int sql_settings_page2::on_next() {
    store();
    try {
        const wait_cursor waiting;
        // Off the GUI thread: a server that never answers keeps the window answering until
        // the connection's timeout, and Cancel still closes it.
        wizard_shell::off_gui_thread([] { tablomat_converter::instance().connect_mysql_server(); });
    } catch (const tk_exception& error) {
        // If the wizard was closed while the connection was pending, no error is shown.
        if (wizard_shell::instance().is_closed()) return wizard_shell::stay;
        // The no-answer case is matched on the converter's MySQL error offset plus the library's
        // lost-connection number.
        if (error.error_number == tk_mysql_error_base + server_lost_error)
            wizard_shell::error(no_answer_text);
        else
            wizard_report_server_error(error);
        return wizard_shell::stay;
    }
    // Even after a successful connection, a wizard closed meanwhile does not move on to the next
    // page.
    if (wizard_shell::instance().is_closed()) return wizard_shell::stay;
    return page_source;
}

// Going back keeps the typed settings but does not try to connect.
int sql_settings_page2::on_back() {
    store();
    return page_welcome;
}
