// The direct scenario onto the test cluster: a host list in the server field reaches the
// cluster, the engine field follows it, and the rows arrive on every node (read back from each
// node with the standard client, independently of the program).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "support/test_cluster.h"
#include "wizard/wizard_source_page.h"
#include "wizard/wizard_tables_page.h"
#include "wizard_driver.h"

using namespace wizard_test;

namespace {

// Runs statements on one node as its administrator (through its socket), after that node has
// applied every write the cluster committed; the output, one line per row.
std::string node_query(const tbm_test::cluster_node& node, const std::string& sql) {
    const std::string command = "mariadb --no-defaults --socket='" + (node.folder / "s").string() +
                                "' --user=\"$(id -un)\" -N -B -e \"SET SESSION wsrep_sync_wait=15; " + sql +
                                "\" 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

}  // namespace

TEST(wizard_cluster, a_host_list_in_the_server_field_reaches_every_node_in_the_engine_it_copies) {
    TBM_REQUIRE_TEST_CLUSTER(cluster);
    const std::string database = "wizard_cluster_" + std::to_string(::getpid());
    node_query(cluster.nodes.at(0), "DROP DATABASE IF EXISTS " + database);
    {
        wizard_run run;
        run.current_page().control<QRadioButton>(1329)->click();  // direct
        run.next();
        wizard_page& login = run.current_page();
        login.control<QRadioButton>(1330)->click();  // remote
        login.control<QLineEdit>(1014)->setText(QString::fromStdString(cluster.host_list()));
        login.control<QLineEdit>(1015)->setText(QString::number(cluster.nodes.at(0).port));
        login.control<QLineEdit>(1012)->setText(QString::fromStdString(cluster.user));
        login.control<QLineEdit>(1013)->setText(QString::fromStdString(cluster.password));
        run.next();
        ASSERT_EQ(run.current(), page_source) << (run.shown.empty() ? "" : run.shown.front());
        // The field offers the engine the cluster copies, whatever the stored choice was.
        EXPECT_EQ(run.current_page().findChild<QComboBox*>(sel_file_page::engine_field)->currentText(), "InnoDB");
        run.to_tables_page(TBM_SAMPLES_DIR, database.c_str());
        ASSERT_EQ(run.current(), page_tables) << (run.shown.empty() ? "" : run.shown.front());
        run.current_page().control<QPushButton>(sel_tables_page::add_all_button)->click();
        run.next();
        ASSERT_TRUE(run.wait_for_finish());
        EXPECT_TRUE(run.shown.empty()) << run.shown.front();
        EXPECT_TRUE(run.shell->errors().empty());
    }
    const std::string tables_query = "SELECT TABLE_NAME, ENGINE, TABLE_ROWS IS NOT NULL FROM information_schema.TABLES "
                                     "WHERE TABLE_SCHEMA = '" + database + "' ORDER BY TABLE_NAME";
    const std::string first_tables = node_query(cluster.nodes.at(0), tables_query);
    for (const char* table : {"customers", "orders", "products", "regions"})
        EXPECT_NE(first_tables.find(std::string(table) + "\tInnoDB"), std::string::npos) << first_tables;
    std::string first_rows;
    for (const char* table : {"customers", "orders", "products", "regions"})
        first_rows += node_query(cluster.nodes.at(0), "CHECKSUM TABLE " + database + "." + table);
    for (std::size_t n = 1; n < cluster.nodes.size(); ++n) {
        SCOPED_TRACE("node " + std::to_string(n + 1));
        EXPECT_EQ(node_query(cluster.nodes.at(n), tables_query), first_tables);
        std::string rows;
        for (const char* table : {"customers", "orders", "products", "regions"})
            rows += node_query(cluster.nodes.at(n), "CHECKSUM TABLE " + database + "." + table);
        EXPECT_EQ(rows, first_rows);
        EXPECT_EQ(node_query(cluster.nodes.at(n), "SELECT COUNT(*) FROM " + database + ".regions"), "5\n");
    }
    node_query(cluster.nodes.at(0), "DROP DATABASE IF EXISTS " + database);
}
