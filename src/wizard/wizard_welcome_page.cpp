/*
 * Builds the wizard's opening page and carries the scenario choice between it and the converter
 * singleton. The constructor lays out the texts and two radio buttons, each named by its number.
 * page_init checks the button matching the converter's direct flag, and on_next writes the checked
 * button back into that flag and returns the page that follows.
 */
#include "wizard/wizard_welcome_page.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "engine/tablomat_converter.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_shell.h"

namespace {
constexpr int heading = 1337;
constexpr int direct_choice = 1329;
constexpr int dump_choice = 1330;
}  // namespace

welcome_page::welcome_page(QWidget* parent)
    : wizard_page(page_welcome, t_buttons::next_only, help_welcome) {
    setParent(parent);
    auto* layout = new QVBoxLayout(content());
    add_label(layout, "Welcome to the Database\nConversion Wizard\n", heading)->setWordWrap(false);
    add_label(layout, "This wizard helps you convert DBF database into\nMySQL database. Click 'Next' to continue.");
    add_label(layout,
              "WARNING: conversion productivity strongly depends\non amount of available memory. It is recommended "
              "that\nyou exit all programs before continue with the wizard.");
    layout->addStretch(1);
    add_label(layout, "Select conversion scenario:");
    // The two scenarios, each button carrying its number as its object name.
    for (const auto& [number, text] : {std::pair{direct_choice, "&Move to MySQL server directly"},
                                       std::pair{dump_choice, "&Store into dump file"}}) {
        auto* radio = new QRadioButton(QString::fromUtf8(text), this);
        radio->setObjectName(QString::number(number));
        layout->addWidget(radio);
    }
    layout->addStretch(1);
}

void welcome_page::page_init() {
    TK_TRACE(1, "welcome_page::page_init");
    set_title_font(heading);
    // The check follows the converter's current flag, so coming back to this page shows the choice
    // that was last confirmed.
    const bool b_direct = tablomat_converter::instance().b_direct;
    set_checked(b_direct ? direct_choice : dump_choice, true);
}

int welcome_page::on_next() {
    TK_TRACE(1, "welcome_page::on_next");
    tablomat_converter& converter = tablomat_converter::instance();
    converter.b_direct = is_checked(direct_choice);
    TK_TRACE(1, "settind direct_mode to %d", converter.b_direct ? 1 : 0);
    // The choice picks the next page: the connection page when converting directly, the dump page
    // otherwise.
    return converter.b_direct ? page_connection : page_dump;
}
