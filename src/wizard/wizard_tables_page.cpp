/*
 * Shows the DBF tables of the converter's source folder in an Available list and lets the user
 * move them one at a time or all at once into a Selected list, by buttons or by double-click.
 * page_init rebuilds both lists from the folder each time the page is shown, so an earlier choice
 * is not kept. on_next turns the Selected list back into names from the raw bytes each entry
 * carries and hands them to the converter as its table list.
 */
#include "wizard/wizard_tables_page.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/tablomat_converter.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_shell.h"

sel_tables_page::sel_tables_page(QWidget* parent)
    : wizard_page(page_tables, t_buttons::back_and_next, help_tables, "Step 3 of 4", "Select tables to convert") {
    setParent(parent);
    auto* layout = new QVBoxLayout(content());
    add_label(layout, "Select DBF tables to convert into MySQL format.", 1337);
    auto* grid = new QGridLayout;
    // Each list sits under its label in one grid column and keeps itself sorted by name, so the
    // insertion order of moves does not matter; single selection means move_one always has at most
    // one entry to move.
    const auto make_list = [this, grid](int number, int column, const char* caption, int label_number) {
        auto* label = new QLabel(QString::fromUtf8(caption), this);
        label->setObjectName(QString::number(label_number));
        auto* list = new QListWidget(this);
        list->setObjectName(QString::number(number));
        list->setSortingEnabled(true);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        label->setBuddy(list);
        grid->addWidget(label, 0, column);
        grid->addWidget(list, 1, column);
        return list;
    };
    QListWidget* available = make_list(available_list, 0, "&Available tables:", 1334);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    // Number, caption and slot of each button; together they fill the middle grid column between
    // the two lists.
    for (const auto& [number, text, action] :
         {std::tuple{add_button, "A&dd >", &sel_tables_page::on_add},
          std::tuple{add_all_button, "Add a&ll >", &sel_tables_page::on_add_all},
          std::tuple{remove_button, "< &Remove", &sel_tables_page::on_delete},
          std::tuple{remove_all_button, "< Re&move all", &sel_tables_page::on_del_all}}) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        button->setObjectName(QString::number(number));
        connect(button, &QPushButton::clicked, this, action);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1);
    make_list(selected_list, 2, "&Selected tables:", 1312);
    layout->addLayout(grid, 1);
    // A double-click works like Add only on the Available list; the Selected list has no such
    // shortcut.
    connect(available, &QListWidget::itemDoubleClicked, this, &sel_tables_page::on_add);
}

void sel_tables_page::page_init() {
    auto* available = control<QListWidget>(available_list);
    auto* selected = control<QListWidget>(selected_list);
    available->clear();
    selected->clear();
    tables_.clear();
    try {
        tablomat_converter::instance().get_all_tables(tables_);
    } catch (const tk_exception& error) {
        // A folder that cannot be read offers no tables; the user hears why.
        wizard_shell::error(error.what());
    }
    for (const std::string& name : tables_) {
        // The name's own bytes travel with the entry: a file name that is not UTF-8 must reach
        // the converter unchanged, whatever the list shows for it.
        auto* item = new QListWidgetItem(QString::fromStdString(name));
        item->setData(Qt::UserRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
        available->addItem(item);
    }
    // With the first name current, Add has something to move right away.
    if (available->count() > 0) available->setCurrentRow(0);
}

void sel_tables_page::move_one(int from_list, int to_list) {
    QListWidget& from = *control<QListWidget>(from_list);
    QListWidget& to = *control<QListWidget>(to_list);
    const int row = from.currentRow();
    // Nothing moves when there is no current row or the current entry is not selected.
    if (row < 0 || from.currentItem() == nullptr || !from.currentItem()->isSelected()) return;
    QListWidgetItem* moved = from.takeItem(row);
    to.addItem(moved);
    // The moved name stays the chosen one in its new list, so the button that moves it back
    // works at once from the keyboard.
    to.setCurrentItem(moved, QItemSelectionModel::ClearAndSelect);
    // The neighbour becomes current: with three names and the last (row 2) moved, min(2, 1) picks
    // row 1; with row 0 moved, row 0 is now the next name.
    if (from.count() > 0)
        from.setCurrentRow(std::min(row, from.count() - 1), QItemSelectionModel::ClearAndSelect);
    else
        focus_first(to);
}

void sel_tables_page::move_all(int from_list, int to_list) {
    QListWidget& from = *control<QListWidget>(from_list);
    QListWidget& to = *control<QListWidget>(to_list);
    while (from.count() > 0) to.addItem(from.takeItem(0));
    focus_first(to);
}

void sel_tables_page::focus_first(QListWidget& list) {
    list.setFocus();
    if (list.count() > 0) list.setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
}

void sel_tables_page::on_add() {
    TK_TRACE(2, "sel_tables_page::on_add");
    move_one(available_list, selected_list);
}

void sel_tables_page::on_add_all() {
    TK_TRACE(2, "sel_tables_page::on_add_all");
    move_all(available_list, selected_list);
}

void sel_tables_page::on_delete() {
    TK_TRACE(2, "sel_tables_page::on_delete");
    move_one(selected_list, available_list);
}

void sel_tables_page::on_del_all() {
    TK_TRACE(2, "sel_tables_page::on_del_all");
    move_all(selected_list, available_list);
}

int sel_tables_page::on_next() {
    auto* available = control<QListWidget>(available_list);
    auto* selected = control<QListWidget>(selected_list);
    // The question comes only when there were tables to choose; a folder with none goes on without
    // asking and with an empty list.
    if (available->count() > 0 && selected->count() == 0 &&
        !wizard_shell::question("There are no tables selected. Continue anyway?"))
        return wizard_shell::stay;
    tables_.clear();
    for (int i = 0; i < selected->count(); ++i) {
        // The stored bytes, not the displayed text, rebuild each name.
        const QByteArray name = selected->item(i)->data(Qt::UserRole).toByteArray();
        tables_.emplace_back(name.constData(), static_cast<std::size_t>(name.size()));
    }
    // The converter's table list is replaced as a whole.
    tablomat_converter::instance().table_list() = tables_;
    return page_progress;
}

// Going back stores nothing here; the next visit starts from a fresh list.
int sel_tables_page::on_back() { return page_source; }
