/*
 * Checks the wizard_shell message boxes without showing them: a modal hook answers each box and
 * notes what it displayed. seen_box keeps the last box's caption, text and default button, and
 * counts the boxes. recording builds the hook that fills it. The tests cover the captions used
 * when no shell exists, question's preselected No and its returned answer, and a box raised from a
 * worker thread being run on the GUI thread.
 */
#include "wizard/modal_answer.h"
#include "wizard/wizard_shell.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <memory>
#include <string>

namespace {
struct seen_box {
    QString caption;
    QString text;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    int count = 0;
};

// Answers every box with `answer` and records what the box showed.
wizard_shell::modal_hook recording(seen_box& seen, int answer) {
    // seen is captured by reference, so it must outlive the hook; each test declares it before the
    // scoped_modal_hook.
    return [&seen, answer](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        EXPECT_NE(box, nullptr);
        if (box != nullptr) {
            seen.caption = box->windowTitle();
            seen.text = box->text();
            QPushButton* def = box->defaultButton();
            // The default push button is mapped back to its standard button. A box without a
            // default button reports NoButton.
            seen.default_button = def != nullptr ? box->standardButton(def) : QMessageBox::NoButton;
        }
        ++seen.count;
        return answer;
    };
}
}  // namespace

TEST(wizard_shell_boxes, without_a_shell_captions_are_the_kind_alone) {
    seen_box seen;
    scoped_modal_hook hook(recording(seen, QMessageBox::Ok));
    wizard_shell::error("Cannot open file");
    EXPECT_EQ(seen.caption, "Error");
    EXPECT_EQ(seen.text, "Cannot open file");
    wizard_shell::message("Done");
    EXPECT_EQ(seen.caption, "Message");
    EXPECT_EQ(seen.count, 2);
    // No shell was created in this test, so no title exists and the captions carry only the kind
    // of box.
    EXPECT_FALSE(wizard_shell::is_initialized());
    EXPECT_EQ(wizard_shell::current_title(), "");
}

TEST(wizard_shell_boxes, question_preselects_no_and_returns_the_answer) {
    for (int answer : {int(QMessageBox::Yes), int(QMessageBox::No)}) {
        seen_box seen;
        scoped_modal_hook hook(recording(seen, answer));
        const bool b_yes = wizard_shell::question("Are you sure you want to exit the wizard?");
        // question is true only for a Yes answer.
        EXPECT_EQ(b_yes, answer == QMessageBox::Yes);
        EXPECT_EQ(seen.caption, "Question");
        EXPECT_EQ(seen.default_button, QMessageBox::No);
    }
}

TEST(wizard_shell_boxes, a_box_raised_on_a_worker_is_shown_on_the_gui_thread) {
    QThread* shown_on = nullptr;
    scoped_modal_hook hook([&](QDialog&) {
        shown_on = QThread::currentThread();
        return int(QMessageBox::Yes);
    });
    bool b_answer = false;
    // b_answer is written on the worker and read only after wait has returned true.
    std::unique_ptr<QThread> worker(QThread::create([&] { b_answer = wizard_shell::question("Continue?"); }));
    worker->start();
    // The worker waits on the GUI thread's event loop, so run it until the worker is done.
    while (!worker->wait(10)) QCoreApplication::processEvents();
    EXPECT_TRUE(b_answer);
    // The hook must have run on the application's own thread, not on the worker.
    EXPECT_EQ(shown_on, QCoreApplication::instance()->thread());
}
