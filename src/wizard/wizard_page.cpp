/*
 * Builds a wizard page's frame and the behaviour every page shares: header texts, a scrolling
 * content widget, default answers to the sheet's questions, and helpers that find controls by
 * their numeric object name. The constructor lays a frameless scroll area over the page and puts
 * content_ in it, so pages lay out their controls in content(). The add_ helpers set the object
 * name that control() later searches for. A check box's click runs invert_chbox before the
 * optional callback.
 */
#include "wizard/wizard_page.h"

#include <QBoxLayout>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "wizard/wizard_pictures.h"
#include "wizard/wizard_shell.h"

namespace {
constexpr const char* exit_question = "Are you sure you want to exit the wizard?";
// The title font of the welcome and finish pages.
constexpr const char* title_font_family = "Verdana";
constexpr int title_font_points = 10;
}  // namespace

wizard_page::wizard_page(int id, t_buttons buttons, int help_topic, const char* title, const char* subtitle)
    : id_(id), buttons_(buttons), help_topic_(help_topic) {
    setObjectName(QString("page_%1").arg(id));
    setTitle(QString::fromUtf8(title));
    setSubTitle(QString::fromUtf8(subtitle));
    // Exterior pages (no header) carry the tall picture; interior ones the sheet's header picture.
    if (*title == '\0') setPixmap(QWizard::WatermarkPixmap, wizard_watermark(devicePixelRatio()));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    content_ = new QWidget(scroller);
    scroller->setWidget(content_);
    frame->addWidget(scroller);
}

wizard_page::~wizard_page() { TK_TRACE(2, "wizard_page::dtor"); }

void wizard_page::page_init() {}

// These defaults move to the neighbouring page and finish without a question; pages override what
// they need.
int wizard_page::on_next() { return wizard_shell::go_on; }

int wizard_page::on_back() { return wizard_shell::go_on; }

bool wizard_page::on_finish() { return true; }

bool wizard_page::on_cancel() {
    TK_TRACE(2, "wizard_page::on_cancel");
    return wizard_shell::question(exit_question);
}

void wizard_page::on_help() {
    // help_default (0) is the help's first page, so it goes through the overload without a topic.
    if (help_topic_ == help_default)
        wizard_shell::display_help();
    else
        wizard_shell::display_help(help_topic_);
}

void wizard_page::on_timer(int) {}

void wizard_page::on_sheet_closing() {}

bool wizard_page::invert_chbox(int number) {
    TK_TRACE(1, "wizard_page::invert_chbox(%d)", number);
    auto* box = control<QCheckBox>(number);
    // A wizard_check_box does not flip on a click, so this flip is what a click does to it. The
    // state read back afterwards is the new one.
    box->setChecked(!box->isChecked());
    return box->isChecked();
}

void wizard_page::enable_ctrl(int number, bool b_on) {
    TK_TRACE(1, "wizard_page::enable_ctrl(%d=%d)", number, b_on ? 1 : 0);
    auto* widget = control<QWidget>(number);
    widget->setEnabled(b_on);
    if (b_on) widget->setFocus();
}

void wizard_page::show_ctrl(int number, bool b_on) {
    TK_TRACE(1, "wizard_page::show_ctrl(%d=%d)", number, b_on ? 1 : 0);
    control<QWidget>(number)->setVisible(b_on);
}

void wizard_page::set_title_font(int number) {
    QFont font(title_font_family, title_font_points, QFont::Bold);
    control<QWidget>(number)->setFont(font);
}

bool wizard_page::is_checked(int number) const { return control<QAbstractButton>(number)->isChecked(); }

void wizard_page::set_checked(int number, bool b_on) { control<QAbstractButton>(number)->setChecked(b_on); }

std::string wizard_page::text_of(int number) const {
    // The text is cut to wizard_edit_limit characters, also for a field not made by add_edit,
    // whose own limit may be larger.
    return control<QLineEdit>(number)->text().left(wizard_edit_limit).toStdString();
}

void wizard_page::set_text(int number, const std::string& text) {
    control<QLineEdit>(number)->setText(QString::fromStdString(text));
}

QLabel* wizard_page::add_label(QBoxLayout* layout, const QString& text, int number) {
    auto* label = new QLabel(text, this);
    // With number 0 the label stays unnamed, so control() cannot find it later.
    if (number != 0) label->setObjectName(QString::number(number));
    // Texts laid out in lines keep their lines; others wrap to the page's width.
    label->setWordWrap(!text.contains('\n'));
    layout->addWidget(label);
    return label;
}

QCheckBox* wizard_page::add_check_box(QBoxLayout* layout, int number, const char* text,
                                      std::function<void(bool)> after) {
    auto* box = new wizard_check_box(QString::fromUtf8(text), this);
    box->setObjectName(QString::number(number));
    // The click's checked argument is ignored because the box has not flipped. invert_chbox looks
    // the box up again by its number, and each box keeps its own moved callback.
    connect(box, &QAbstractButton::clicked, this, [this, number, after = std::move(after)] {
        const bool b_on = invert_chbox(number);
        if (after) after(b_on);
    });
    layout->addWidget(box);
    return box;
}

QLineEdit* wizard_page::add_edit(QBoxLayout* layout, int number, const char* label, const char* hint) {
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(QString::fromUtf8(label), this);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(number));
    // Typing stops at the same limit that text_of cuts to.
    edit->setMaxLength(wizard_edit_limit);
    caption->setBuddy(edit);
    row->addWidget(caption);
    row->addWidget(edit, 1);
    layout->addLayout(row);
    if (hint != nullptr) {
        auto* note = new QLabel(QString::fromUtf8(hint), this);
        // The hint is indented by the caption's width, so it lines up under the field rather than
        // under the label.
        note->setIndent(caption->sizeHint().width());
        layout->addWidget(note);
    }
    return edit;
}

void wizard_page::fail_missing_control(int number) {
    tk_trace(3, "wizard_page: no control %d", number);
    // A control with that number but of another type also counts as missing, since findChild looks
    // only for T. Throwing means control() never returns null.
    throw tk_mail_assertion(__FILE__, __LINE__);
}
