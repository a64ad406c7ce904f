#pragma once
// Step 3: the tables to convert, moved between the available and the selected list. Every
// activation starts with all tables of the source folder available and none selected.
#include <string>
#include <vector>

#include "wizard/wizard_page.h"

class QListWidget;

class sel_tables_page : public wizard_page {
    Q_OBJECT
public:
    static constexpr int available_list = 1317;
    static constexpr int selected_list = 1318;
    static constexpr int add_button = 1101;
    static constexpr int add_all_button = 1102;
    static constexpr int remove_button = 1111;
    static constexpr int remove_all_button = 1110;

    explicit sel_tables_page(QWidget* parent = nullptr);
    void page_init() override;
    int on_next() override;
    int on_back() override;

    void on_add();
    void on_add_all();
    void on_delete();
    void on_del_all();

private:
    // Moves the selected entry of one list to the other, selecting the entry now at its place;
    // when the list is left empty, the focus goes to the other list.
    void move_one(int from_list, int to_list);
    // Moves every entry, then focuses the list they went to.
    void move_all(int from_list, int to_list);
    // After a list was emptied: the focus goes to the other list, its first entry selected.
    static void focus_first(QListWidget& list);

    std::vector<std::string> tables_;
};
