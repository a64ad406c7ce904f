#pragma once
// The base of every wizard page: its dialog number (the page id), header texts and help
// topic, the answers the sheet asks for (on next, on back, on finish, on cancel, on help,
// timer ticks), and the control helpers the pages share. Controls carry their resource
// number as object name, so pages and tests find them by number. Qt owns pages and controls.
#include <QCheckBox>
#include <QWizardPage>
#include <functional>
#include <string>

class QFont;
class QLabel;
class QLineEdit;
class QBoxLayout;

// The dialog numbers of the seven pages, used as page ids.
inline constexpr int page_welcome = 103;
inline constexpr int page_dump = 102;
inline constexpr int page_connection = 123;
inline constexpr int page_source = 105;
inline constexpr int page_tables = 122;
inline constexpr int page_progress = 106;
inline constexpr int page_finish = 116;

// Help topics of the pages and dialogs.
inline constexpr int help_overwrite = 1013;
inline constexpr int help_dump = 1014;
inline constexpr int help_tables = 1015;
inline constexpr int help_progress = 1016;
inline constexpr int help_connection = 1017;
inline constexpr int help_welcome = 1018;
inline constexpr int help_finish = 1019;
inline constexpr int help_source = 1020;
inline constexpr int help_errors = 1021;
inline constexpr int help_login_protocol = 1022;
// The help's first page.
inline constexpr int help_default = 0;

// Edit fields take at most this many characters.
inline constexpr int wizard_edit_limit = 259;

// A check box that does not flip itself: every click goes through the page's invert_chbox,
// which flips it and lets the page react.
class wizard_check_box : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

class wizard_page : public QWizardPage {
    Q_OBJECT
public:
    // Which of the sheet's buttons a page offers.
    enum class t_buttons { next_only, back_and_next, finish_only };

    // An exterior page has no header (empty title) and shows the watermark.
    wizard_page(int id, t_buttons buttons, int help_topic, const char* title = "", const char* subtitle = "");
    ~wizard_page() override;

    int id() const { return id_; }
    t_buttons buttons() const { return buttons_; }
    int help_topic() const { return help_topic_; }

    // Fills the controls; called on every activation of the page.
    virtual void page_init();
    // The sheet's questions. on_next and on_back answer wizard_shell::go_on (0: the
    // neighbouring page), wizard_shell::stay (-1) or a page id.
    virtual int on_next();
    virtual int on_back();
    virtual bool on_finish();
    // Asks "Are you sure you want to exit the wizard?" (No preselected); true closes.
    virtual bool on_cancel();
    virtual void on_help();
    virtual void on_timer(int timer_id);
    // The sheet is going away: work the page runs must end before the sheet does.
    virtual void on_sheet_closing();

    // Flips a check box and returns its new state.
    bool invert_chbox(int control);
    // Enables or disables a control; enabling also gives it the keyboard focus.
    void enable_ctrl(int control, bool b_on);
    void show_ctrl(int control, bool b_on);
    // Sets the bold title font on a control.
    void set_title_font(int control);

    // The widget a page lays its controls out in: it scrolls when the window is smaller than
    // the page, so the sheet's buttons stay on a small or highly scaled screen.
    QWidget* content() const { return content_; }

    // The control with that resource number; a missing one is an internal error.
    template <class T>
    T* control(int number) const {
        T* found = findChild<T*>(QString::number(number));
        if (found == nullptr) fail_missing_control(number);
        return found;
    }
    bool is_checked(int control) const;
    void set_checked(int control, bool b_on);
    std::string text_of(int control) const;
    void set_text(int control, const std::string& text);

protected:
    // Control makers: each names the control by its number and puts it in `layout`.
    QLabel* add_label(QBoxLayout* layout, const QString& text, int number = 0);
    // A check box whose clicks flip it through invert_chbox, then call `after` with the state.
    QCheckBox* add_check_box(QBoxLayout* layout, int number, const char* text,
                             std::function<void(bool)> after = {});
    // A labelled edit field on one row, the label's mnemonic leading to the field.
    QLineEdit* add_edit(QBoxLayout* layout, int number, const char* label, const char* hint = nullptr);

private:
    [[noreturn]] static void fail_missing_control(int number);

    int id_;
    t_buttons buttons_;
    int help_topic_;
    QWidget* content_ = nullptr;
};
