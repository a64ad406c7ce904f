#pragma once
// Step 1 of the direct scenario: the server to connect to and the login. Next connects, and
// stays with a plain-language message when the server refuses.
#include <string>

#include "wizard/wizard_page.h"

class tk_exception;

// Shows the message of an error raised while connecting or checking a destination: the
// friendly text for its number when there is one, else its own text; for the login protocols
// this program cannot speak the help topic about them opens too.
void wizard_report_server_error(const tk_exception& error);

class sql_settings_page2 : public wizard_page {
    Q_OBJECT
public:
    explicit sql_settings_page2(QWidget* parent = nullptr);
    void page_init() override;
    int on_next() override;
    int on_back() override;

private:
    void store();
    void set_remote(bool b_remote);
};
