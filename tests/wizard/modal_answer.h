#pragma once
// Answers the wizard's dialogs in a test: installs a modal hook for the object's lifetime and
// removes it afterwards, so a failing test cannot leave later ones answered by a stale stand-in.
#include <utility>

#include "wizard/wizard_shell.h"

class scoped_modal_hook {
public:
    explicit scoped_modal_hook(wizard_shell::modal_hook hook) { wizard_shell::set_modal_hook(std::move(hook)); }
    ~scoped_modal_hook() { wizard_shell::set_modal_hook({}); }
    scoped_modal_hook(const scoped_modal_hook&) = delete;
    scoped_modal_hook& operator=(const scoped_modal_hook&) = delete;
};
