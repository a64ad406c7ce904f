#pragma once
// The welcome page (exterior): what the wizard does, and the choice of scenario, which sets
// the converter's direct flag and decides the next page.
#include "wizard/wizard_page.h"

class welcome_page : public wizard_page {
    Q_OBJECT
public:
    explicit welcome_page(QWidget* parent = nullptr);
    void page_init() override;
    int on_next() override;
};
