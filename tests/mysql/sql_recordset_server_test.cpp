#include "mysql/sql_recordset.h"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/sql_exception.h"
#include "sql_server_fixture.h"
#include "toolkit/tk_string.h"
#include "udb/udb_test_trace.h"

namespace {

using sql_test::server_test;

std::string hex_of(std::string_view bytes) { return tk_to_hex(bytes); }

// The first line the administrator's client prints for a statement (tab-separated, no header).
std::string admin_scalar(const tbm_test::server_settings& server, const std::string& sql) {
    std::string shell_sql;
    for (char c : sql) {
        if (c == '`' || c == '"' || c == '\\' || c == '$')
            shell_sql += '\\';
        shell_sql += c;
    }
    const std::string command = server.admin + " -N -e \"" + shell_sql + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char line[512] = {};
    const bool b_read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string text = b_read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Names and values that a careless statement builder would let change the statement: every
// one must reach the server as the same bytes.
TEST_F(server_test, quotes_backslashes_zero_bytes_and_multibyte_text_arrive_intact) {
    sql_database& database = create_database();
    // Byte for byte, as raw text goes: the high bytes below are no UTF-8.
    engine->set_raw_text(true);
    const std::string table_names[] = {"it's", "back`quote", "back\\slash", "dq\"x", "\xE9t\xE9",
                                       "\xC3\xA9\xE2\x82\xAC"};
    const std::string value = std::string("q'uo\"te`s\\ ") + std::string("zero\0byte", 9) +
                              " \r\n\x1A \xC3\xA9\xE2\x82\xAC \xE9\xFF end";
    for (const std::string& name : table_names) {
        SCOPED_TRACE(name);
        udb_schema schema;
        schema.add_field(t_ftd(0, name + "_f", VT_BSTR, false, false, ole_variant(), 0));
        schema.add_field(t_ftd(0, "bin", VT_BLOB, false, false, ole_variant(), 0));
        const std::unique_ptr<udb_recordset> table = database.create_table(name, schema, udb_indexes());
        ASSERT_EQ(table->schema().size(), 2u);
        // Column names pass the field-name rules first; the column exists under the name made.
        const std::string field = table->schema()[0].name;
        EXPECT_FALSE(field.empty());
        udb_record record;
        record.add_field(std::make_unique<udb_field>(field, 0, ole_variant(value.data(), value.size())));
        ole_variant bytes;
        bytes.attach_binary(value.data(), value.size());
        record.add_field(std::make_unique<udb_field>("bin", 0, bytes));
        table->append_record(record);

        std::string quoted = "`";
        for (char c : name) quoted += c == '`' ? std::string("``") : std::string(1, c);
        quoted += '`';
        EXPECT_EQ(scalar("SELECT HEX(" + engine->quote_name(field) + ") FROM " + quoted), hex_of(value));
        EXPECT_EQ(scalar("SELECT HEX(bin) FROM " + quoted), hex_of(value));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + quoted), "1");
    }
    // The names as the server lists them again are the same bytes.
    db.reset();
    const std::unique_ptr<udb_database> reopened = engine->open_db(db_name, udb_open_append);
    for (const std::string& name : table_names) {
        EXPECT_TRUE(reopened->is_table_exist(name)) << name;
        // Read back through the window, the binary column keeps every byte.
        const std::unique_ptr<udb_recordset> table = reopened->get_table(name, 0);
        ASSERT_NE(table->get_item(), nullptr);
        EXPECT_EQ((*table->get_item())[1].get_binary(), value) << name;
    }
}

TEST_F(server_test, a_zero_byte_in_a_name_is_refused_by_the_server_not_cut) {
    sql_database& database = create_database();
    udb_schema schema;
    schema.add_field(t_ftd(10, "f", VT_I4, false, false, ole_variant(), 0));
    const std::string cut_table = std::string("a\0; DROP DATABASE x", 20);
    EXPECT_THROW(database.create_table(cut_table, schema, udb_indexes()), sql_exception);
    udb_schema cut_field;
    cut_field.add_field(t_ftd(10, std::string("f\0g", 3), VT_I4, false, false, ole_variant(), 0));
    EXPECT_THROW(database.create_table("b", cut_field, udb_indexes()), sql_exception);
    EXPECT_TRUE(database.table_names().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='" + db_name + "'"), "0");
}

TEST_F(server_test, a_connection_cut_in_the_middle_ends_in_the_client_message_and_keeps_the_rows_sent) {
    sql_database& database = create_database();
    udb_schema schema;
    schema.add_field(t_ftd(10, "n", VT_I4, false, false, ole_variant(), 0));
    const std::unique_ptr<udb_recordset> table = database.create_table("t", schema, udb_indexes());
    for (int i = 0; i < 3; ++i) {
        udb_record record;
        record.add_field(std::make_unique<udb_field>("n", 0, ole_variant(i)));
        table->append_record(record);
    }
    const std::string id = scalar("SELECT CONNECTION_ID()");
    EXPECT_EQ(admin_scalar(*server, "KILL CONNECTION " + id), "");

    udb_record record;
    record.add_field(std::make_unique<udb_field>("n", 0, ole_variant(3)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            table->append_record(record);
            ADD_FAILURE() << "sent over a closed connection";
        } catch (const sql_exception& e) {
            const int client_number = e.error_number - sql_error_number_base;
            // 2006 "server has gone away", 2013 "lost connection", 4031 the server's own
            // farewell for an idle connection it closed.
            EXPECT_TRUE(client_number == 2006 || client_number == 2013 || client_number == 4031)
                << client_number << " " << e.message;
            EXPECT_FALSE(e.message.empty());
        }
    }
    EXPECT_EQ(table->get_record_count(), 3u);
    EXPECT_THROW(database.get_table("t", 0), sql_exception);
    EXPECT_FALSE(engine->is_db_exist(db_name));
    EXPECT_EQ(admin_scalar(*server, "SELECT COUNT(*) FROM `" + db_name + "`.t"), "3");
    EXPECT_EQ(admin_scalar(*server, "DROP DATABASE `" + db_name + "`"), "");
}

// Today's servers no longer report foreign keys in the table status comment; the reader
// finds them wherever a comment still carries them, and only for the table it reads.
TEST_F(server_test, foreign_keys_are_read_from_the_status_comment_of_the_table_itself) {
    create_database();
    exec("CREATE TABLE p (id INT PRIMARY KEY) ENGINE=InnoDB");
    exec("CREATE TABLE c (pid INT, FOREIGN KEY (pid) REFERENCES p(id)) ENGINE=InnoDB");
    exec("CREATE TABLE t_1 (a INT) ENGINE=MyISAM");
    exec("CREATE TABLE tx1 (a INT) ENGINE=MyISAM COMMENT='InnoDB free: 0 kB;(`a`) REFER `" + db_name +
         "/p`(`id`) ON DELETE CASCADE'");
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));

    db->get_table("c", 0).reset();
    EXPECT_TRUE(db->relationships().empty()) << "today's server reported " << db->relationships()[0].text;
    // "_" in t_1 is a LIKE wildcard that matches tx1 too; tx1's key is not t_1's.
    db->get_table("t_1", 0).reset();
    EXPECT_TRUE(db->relationships().empty());

    db->get_table("tx1", 0).reset();
    ASSERT_EQ(db->relationships().size(), 1u);
    const udb_relationship& key = db->relationships()[0];
    EXPECT_EQ(key.table, "tx1");
    EXPECT_EQ(key.referenced_table, "p");
    EXPECT_EQ(key.fk_fields, std::vector<std::string>{"a"});
    EXPECT_EQ(key.pk_fields, std::vector<std::string>{"id"});
    EXPECT_EQ(key.options, " ON DELETE CASCADE");
    EXPECT_EQ(key.name, "FK_p_tx1");
    // Reading the table again finds the same key: it is not added twice.
    db->get_table("tx1", 0).reset();
    EXPECT_EQ(db->relationships().size(), 1u);

    // Below 3.23.44 the status is not read at all.
    engine->set_server_version(sql_make_version(3, 23, 43));
    db->relationships().clear();
    const udb_test::trace_capture trace;
    db->get_table("tx1", 0).reset();
    EXPECT_TRUE(db->relationships().empty());
    for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("SHOW TABLE STATUS"), std::string::npos);
}

udb_relationship relationship(const char* name, const char* child, std::vector<std::string> child_columns,
                              const char* parent, std::vector<std::string> parent_columns) {
    udb_relationship r;
    r.name = name;
    r.table = child;
    r.fk_fields = std::move(child_columns);
    r.referenced_table = parent;
    r.pk_fields = std::move(parent_columns);
    return r;
}

TEST_F(server_test, relationships_are_added_on_the_server_and_refusals_reported_or_skipped) {
    sql_database& database = create_database();
    ASSERT_EQ(engine->innodb_allowed, 1);
    exec("CREATE TABLE p (id INT NOT NULL PRIMARY KEY) ENGINE=InnoDB");
    exec("CREATE TABLE c (pid INT, qid INT, KEY kq (qid)) ENGINE=InnoDB");
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_overwrite).release()));

    std::vector<std::pair<std::string, std::int32_t>> reported;
    db->set_relationship_warning([&](const std::string& context, const tk_exception& error) {
        reported.emplace_back(context, error.error_number);
    });
    udb_relationships keys;
    keys.add(relationship("fk_pid", "c", {"pid"}, "p", {"id"}));
    keys.add(relationship("fk_qid", "c", {"qid"}, "p", {"id"}));
    // The parent does not exist: the server's answer is 1005, skipped without a word.
    keys.add(relationship("fk_none", "c", {"pid"}, "nowhere", {"id"}));
    // The child column does not exist: any other error reaches the user.
    keys.add(relationship("fk_bad", "c", {"missing"}, "p", {"id"}));
    const udb_test::trace_capture trace;
    db->create_relationships(keys);

    EXPECT_TRUE(trace.contains("Child index for table 'c' exists"));
    EXPECT_EQ(scalar("SELECT GROUP_CONCAT(CONSTRAINT_NAME ORDER BY CONSTRAINT_NAME) FROM "
                     "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='" + db_name + "'"),
              "fk_pid,fk_qid");
    ASSERT_EQ(reported.size(), 1u) << (reported.empty() ? "" : reported[0].first);
    EXPECT_EQ(reported[0].first, "Foreign key 'fk_bad'");
    EXPECT_NE(reported[0].second, sql_error_number_base | 1005);
    (void)database;
}

TEST_F(server_test, relationships_are_not_sent_in_append_mode_or_to_old_servers) {
    create_database();
    exec("CREATE TABLE p (id INT NOT NULL PRIMARY KEY) ENGINE=InnoDB");
    exec("CREATE TABLE c (pid INT) ENGINE=InnoDB");
    udb_relationships keys;
    keys.add(relationship("fk_pid", "c", {"pid"}, "p", {"id"}));
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
    {
        const udb_test::trace_capture trace;
        db->create_relationships(keys);
        EXPECT_TRUE(trace.contains("Foreign Keys are not converted in append mode"));
    }
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_overwrite).release()));
    engine->set_server_version(sql_make_version(3, 23, 43));
    {
        const udb_test::trace_capture trace;
        db->create_relationships(keys);
        EXPECT_TRUE(trace.contains("This version of MySQL doesn't support Foreign Keys"));
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='" +
                     db_name + "'"),
              "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA='" + db_name +
                     "' AND TABLE_NAME='c'"),
              "0");
}

// A second client that inserts rows of its own into a table, on its own connection, as fast as
// the server takes them, until it is stopped.
class other_writer {
public:
    other_writer(const tbm_test::server_settings& server, const std::string& database, const std::string& table)
        : thread_([this, server, database, table] { run(server, database, table); }) {}
    ~other_writer() { stop(); }
    other_writer(const other_writer&) = delete;
    other_writer& operator=(const other_writer&) = delete;

    // Stops it; returns its first failure ("" when none).
    std::string stop() {
        b_stop_ = true;
        if (thread_.joinable()) thread_.join();
        return failure_;
    }
    std::uint32_t rows_written() const { return written_; }
    // Keys of its rows start here, above every key of the records.
    static constexpr std::uint32_t first_key = 1000000;

private:
    void run(const tbm_test::server_settings& server, const std::string& database, const std::string& table) {
        MYSQL* connection = mysql_init(nullptr);
        if (mysql_real_connect(connection, server.host.c_str(), server.user.c_str(), server.password.c_str(),
                               database.c_str(), server.port, nullptr, 0) == nullptr) {
            failure_ = mysql_error(connection);
            mysql_close(connection);
            return;
        }
        for (std::uint32_t key = first_key; !b_stop_; ++key) {
            const std::string statement =
                "INSERT INTO `" + table + "` VALUES (" + std::to_string(key) + ", 'other')";
            if (mysql_real_query(connection, statement.data(), statement.size()) != 0) {
                failure_ = mysql_error(connection);
                break;
            }
            ++written_;
        }
        mysql_close(connection);
    }

    std::atomic<bool> b_stop_{false};
    std::atomic<std::uint32_t> written_{0};
    std::string failure_;
    std::thread thread_;
};

// The table's row count as another client reads it when it may wait one second for a lock:
// the server's error text when it may not read it.
std::string count_from_another_client(const tbm_test::server_settings& server, const std::string& database,
                                      const std::string& table) {
    MYSQL* connection = mysql_init(nullptr);
    std::string answer;
    const std::string statement = "SELECT COUNT(*) FROM `" + table + "`";
    if (mysql_real_connect(connection, server.host.c_str(), server.user.c_str(), server.password.c_str(),
                           database.c_str(), server.port, nullptr, 0) == nullptr ||
        mysql_query(connection, "SET SESSION lock_wait_timeout = 1") != 0 ||
        mysql_real_query(connection, statement.data(), statement.size()) != 0) {
        answer = mysql_error(connection);
    } else if (MYSQL_RES* result = mysql_store_result(connection)) {
        if (MYSQL_ROW row = mysql_fetch_row(result); row != nullptr && row[0] != nullptr) answer = row[0];
        mysql_free_result(result);
    }
    mysql_close(connection);
    return answer;
}

// Rows sent many per statement into a table that another client writes to at the same time,
// some of them refused by a unique key: what a failed statement stored is judged from this
// connection alone, so every record but the refused ones arrives, each refused one is reported
// once and in order, and the other client's rows are never counted as this program's. The
// table's lock is never held while a refused row is reported, nor after the flush.
TEST_F(server_test, another_clients_rows_are_never_taken_for_rows_of_a_refused_statement) {
    create_database();
    constexpr std::uint32_t records = 3000;
    constexpr std::uint32_t rows_per_statement = 50;
    engine->rows_per_statement = rows_per_statement;
    // One taken key in most statements, at varying places, and two in a row once.
    std::vector<std::uint32_t> taken;
    for (std::uint32_t key = 7; key <= records; key += 61) taken.push_back(key);
    taken.push_back(taken.back() + 1);
    const std::vector<std::string> table_engines = {"MyISAM", "Aria", "InnoDB"};
    for (const std::string& table_engine : table_engines) {
        const std::string table = "t_" + table_engine;
        exec("CREATE TABLE `" + table + "` (id INT NOT NULL, name CHAR(8), UNIQUE (id)) ENGINE=" + table_engine);
        std::string statement = "INSERT INTO `" + table + "` VALUES ";
        for (const std::uint32_t key : taken)
            statement += (key == taken.front() ? "(" : ",(") + std::to_string(key) + ", 'taken')";
        exec(statement);
    }
    // Opened again, so that it lists the tables.
    db.reset();
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
    ASSERT_NE(db, nullptr);
    for (const std::string& table_engine : table_engines) {
        SCOPED_TRACE(table_engine);
        const std::string table = "t_" + table_engine;
        const std::unique_ptr<udb_recordset> destination = db->get_table(table, 0);
        ASSERT_EQ(destination->get_record_count(), taken.size());
        std::vector<std::uint32_t> reported;
        destination->set_record_error_sink([&](std::uint32_t number, const tk_exception& error) {
            reported.push_back(number);
            EXPECT_EQ(error.error_number, sql_error_number_base + 1062) << number << ": " << error.message;
            // A report may wait for the user; other clients must not wait with it.
            const std::string count = count_from_another_client(*server, db_name, table);
            EXPECT_TRUE(!count.empty() && std::all_of(count.begin(), count.end(), ::isdigit)) << number << ": " << count;
        });
        other_writer other(*server, db_name, table);
        for (std::uint32_t key = 1; key <= records; ++key) {
            udb_record record;
            record.add_field(std::make_unique<udb_field>("id", 0, ole_variant(static_cast<std::int32_t>(key))));
            record.add_field(std::make_unique<udb_field>("name", 0, ole_variant(std::string("ours"))));
            destination->append_numbered(record, key);
        }
        destination->flush();
        const std::string count_after = count_from_another_client(*server, db_name, table);
        EXPECT_TRUE(!count_after.empty() && std::all_of(count_after.begin(), count_after.end(), ::isdigit))
            << count_after;
        EXPECT_EQ(other.stop(), "");
        // Without rows of the other client arriving meanwhile, nothing was shown.
        EXPECT_GT(other.rows_written(), 0u);

        EXPECT_EQ(reported, taken);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM `" + table + "` WHERE name = 'ours'"),
                  std::to_string(records - taken.size()));
        EXPECT_EQ(scalar("SELECT COUNT(DISTINCT id) FROM `" + table + "` WHERE id <= " + std::to_string(records)),
                  std::to_string(records));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM `" + table + "` WHERE name = 'other'"),
                  std::to_string(other.rows_written()));
        // Counted: the rows that were there and the records stored, none of the other client's.
        EXPECT_EQ(destination->get_record_count(), records);
    }
}

// Many rows per statement store and report exactly what one statement per record does: the same
// rows in the table, the same records reported with the same errors, the same count. Cases: keys
// already taken (one alone, two in a row, the last record); a trigger that fails a row after it
// was stored (MyISAM keeps such a row), in the middle of a statement and as its last row; a
// record of other columns, which goes in a statement of its own between two of several rows,
// before two taken keys in a row; taken keys after the table's lock was released and taken again
// for other clients; and a user who may not lock the table, whose rows then go alone.
TEST_F(server_test, many_rows_per_statement_store_and_report_what_one_per_record_does) {
    struct merge_case {
        const char* name;
        std::vector<std::uint32_t> taken;
        std::vector<std::uint32_t> failed_by_trigger;
        bool b_without_lock_right;
        std::vector<std::uint32_t> reported;
        // Records sent without their name: matched to the columns by name, in a statement of
        // another head.
        std::vector<std::uint32_t> without_name = {};
        // Enough records that the table's lock is released and taken again on the way.
        std::uint32_t records = 25;
    };
    const std::vector<merge_case> cases = {
        {"taken keys", {3, 10, 11, 25}, {}, false, {3, 10, 11, 25}},
        // Refused at 5, the next rows go alone and then eight together (15 .. 20): 20 is last.
        {"trigger after the insert", {}, {5, 20}, false, {5, 20}},
        {"no right to lock", {3, 17}, {}, true, {3, 17}},
        {"a record of other columns", {14, 15}, {}, false, {14, 15}, {11}},
        {"a long table", {1350, 1351, 1400}, {}, false, {1350, 1351, 1400}, {}, 1400},
    };
    const std::string limited_user = "tbm_nolock";
    const std::string limited_password = "nolock-pw";
    struct merge_result {
        std::vector<std::pair<std::uint32_t, std::string>> reported;
        std::string rows;
        std::uint32_t count = 0;
    };
    create_database();
    admin_scalar(*server, "DROP USER IF EXISTS '" + limited_user + "'@'%'");
    ASSERT_EQ(admin_scalar(*server, "CREATE USER '" + limited_user + "'@'%' IDENTIFIED BY '" + limited_password +
                                        "'; GRANT SELECT, INSERT ON `" + db_name + "`.* TO '" + limited_user + "'@'%'"),
              "");
    for (const merge_case& c : cases) {
        for (const std::string table_engine : {"MyISAM", "InnoDB"}) {
            std::optional<merge_result> one_per_record;
            for (const std::uint32_t rows_per_statement : {1u, 10u}) {
                SCOPED_TRACE(std::string(c.name) + " " + table_engine + " " + std::to_string(rows_per_statement));
                if (!engine->is_connected() || db == nullptr) create_database();
                exec("DROP TABLE IF EXISTS t");
                exec("CREATE TABLE t (id INT NOT NULL, name CHAR(8), UNIQUE (id)) ENGINE=" + table_engine);
                for (const std::uint32_t key : c.taken)
                    exec("INSERT INTO t VALUES (" + std::to_string(key) + ", 'taken')");
                if (!c.failed_by_trigger.empty()) {
                    std::string keys;
                    for (const std::uint32_t key : c.failed_by_trigger)
                        keys += (keys.empty() ? "" : ",") + std::to_string(key);
                    exec("CREATE TRIGGER t_after AFTER INSERT ON t FOR EACH ROW IF NEW.id IN (" + keys +
                         ") THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused after storing'; END IF");
                }
                db.reset();
                if (c.b_without_lock_right)
                    engine->connect(server->host, limited_user, limited_password, server->port);
                db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
                engine->rows_per_statement = rows_per_statement;

                merge_result got;
                {
                    const std::unique_ptr<udb_recordset> destination = db->get_table("t", 0);
                    const auto report = [&](std::uint32_t number, const tk_exception& error) {
                        got.reported.emplace_back(number, error.message);
                    };
                    destination->set_record_error_sink(report);
                    for (std::uint32_t key = 1; key <= c.records; ++key) {
                        udb_record record;
                        record.add_field(
                            std::make_unique<udb_field>("id", 0, ole_variant(static_cast<std::int32_t>(key))));
                        if (std::count(c.without_name.begin(), c.without_name.end(), key) == 0)
                            record.add_field(
                                std::make_unique<udb_field>("name", 0, ole_variant(std::string("ours"))));
                        // As the conversion does: a record sent alone fails here.
                        try {
                            destination->append_numbered(record, key);
                        } catch (const tk_exception& error) {
                            destination->flush();
                            report(key, error);
                        }
                    }
                    destination->flush();
                    got.count = destination->get_record_count();
                    // Flushed, the table is free for other clients while the recordset lives on.
                    const std::string count = count_from_another_client(*server, db_name, "t");
                    EXPECT_TRUE(!count.empty() && std::all_of(count.begin(), count.end(), ::isdigit)) << count;
                }
                got.rows = scalar("SELECT GROUP_CONCAT(id, ':', name ORDER BY id) FROM t");
                if (c.b_without_lock_right) {
                    db.reset();
                    connect();
                    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
                }

                std::vector<std::uint32_t> numbers;
                for (const auto& [number, message] : got.reported) numbers.push_back(number);
                EXPECT_EQ(numbers, c.reported);
                // Every record is in the table, the taken keys with the rows that held them,
                // but those a trigger failed in a table that undoes a failed statement.
                const std::size_t undone = table_engine == "InnoDB" ? c.failed_by_trigger.size() : 0;
                EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), std::to_string(c.records - undone));
                EXPECT_EQ(scalar("SELECT COUNT(*) FROM t WHERE name = 'taken'"), std::to_string(c.taken.size()));
                EXPECT_EQ(scalar("SELECT COUNT(*) FROM t WHERE name IS NULL"), std::to_string(c.without_name.size()));
                if (!one_per_record) {
                    one_per_record = got;
                    continue;
                }
                EXPECT_EQ(got.reported, one_per_record->reported);
                EXPECT_EQ(got.rows, one_per_record->rows);
                EXPECT_EQ(got.count, one_per_record->count);
            }
        }
    }
    admin_scalar(*server, "DROP USER '" + limited_user + "'@'%'");
}

// A statement of many rows goes out while the next rows are made, and its answer is read before
// anything else is sent: a row it refused is reported by the flush, in order, and a recordset
// dropped without a flush reads the answer still due, counts none of its rows and leaves the
// connection usable.
TEST_F(server_test, rows_sent_ahead_are_answered_before_the_connection_is_used_again) {
    create_database();
    engine->rows_per_statement = 10;
    for (const std::string table_engine : {"MyISAM", "InnoDB"}) {
        for (const bool b_flushed : {true, false}) {
            SCOPED_TRACE(table_engine + (b_flushed ? " flushed" : " dropped"));
            exec("DROP TABLE IF EXISTS t");
            exec("CREATE TABLE t (id INT NOT NULL, UNIQUE (id)) ENGINE=" + table_engine);
            exec("INSERT INTO t VALUES (15)");
            db.reset();
            db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
            ASSERT_NE(db, nullptr);
            std::vector<std::uint32_t> reported;
            {
                const std::unique_ptr<udb_recordset> destination = db->get_table("t", 0);
                destination->set_record_error_sink(
                    [&](std::uint32_t number, const tk_exception&) { reported.push_back(number); });
                // Two statements: the second, with the taken key, still unanswered at the end.
                for (std::uint32_t key = 1; key <= 20; ++key) {
                    udb_record record;
                    record.add_field(std::make_unique<udb_field>("id", 0, ole_variant(static_cast<std::int32_t>(key))));
                    destination->append_numbered(record, key);
                }
                if (b_flushed) {
                    destination->flush();
                    EXPECT_EQ(destination->get_record_count(), 20u);
                } else {
                    EXPECT_EQ(destination->get_record_count(), 11u);
                }
            }
            EXPECT_EQ(reported, b_flushed ? std::vector<std::uint32_t>{15} : std::vector<std::uint32_t>{});
            // The connection answers the next statement with its own answer.
            const std::string count = scalar("SELECT COUNT(*) FROM t");
            if (b_flushed)
                EXPECT_EQ(count, "20");
            else
                EXPECT_TRUE(count == "11" || count == "15") << count;
        }
    }
}

}  // namespace

// A user who may create tables but not alter them: every key is built with the rows, as
// before, rather than left out or failing the table.
TEST_F(server_test, without_the_right_to_alter_every_key_is_built_with_the_rows) {
    const std::string user = "tbm_noalter";
    const std::string password = "noalter-pw";
    create_database();
    admin_scalar(*server, "DROP USER IF EXISTS '" + user + "'@'%'");
    ASSERT_EQ(admin_scalar(*server, "CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + password +
                                        "'; GRANT SELECT, INSERT, CREATE ON `" + db_name + "`.* TO '" + user + "'@'%'"),
              "");
    db.reset();
    engine->connect(server->host, user, password, server->port);
    engine->innodb_allowed = 0;
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
    udb_schema schema;
    schema.add_field(t_ftd(10, "ID", VT_I4, false, false, ole_variant(), 0));
    schema.add_field(t_ftd(20, "NAME", VT_BSTR, false, false, ole_variant(), 0));
    udb_indexes indexes;
    indexes.add(udb_index("id", true, false, {"ID"}));
    indexes.add(udb_index("byname", false, false, {"NAME"}));
    for (const std::string table_engine : {"InnoDB", "MyISAM"}) {
        SCOPED_TRACE(table_engine);
        engine->use_table_engine(table_engine);
        const std::string name = "t_" + table_engine;
        const std::unique_ptr<udb_recordset> table = db->create_table(name, schema, indexes);
        EXPECT_EQ(static_cast<sql_recordset&>(*table).after_rows(), "");
        table->complete_table();
        EXPECT_EQ(admin_scalar(*server, "SELECT GROUP_CONCAT(INDEX_NAME, ':', COMMENT ORDER BY INDEX_NAME) FROM "
                                        "information_schema.STATISTICS WHERE TABLE_SCHEMA='" + db_name +
                                        "' AND TABLE_NAME='" + name + "'"),
                  "byname:,id:");
    }
    admin_scalar(*server, "DROP USER IF EXISTS '" + user + "'@'%'");
}
