#pragma once
// The one-instance guard of long-lived service objects: a class T derives from
// tk_singleton<T>; constructing a T registers it, destroying it unregisters it, and other
// modules reach it through the checked accessors. The guard owns nothing; T's creator does.
#include "toolkit/tk_exception.h"

template <class T>
class tk_singleton {
public:
    // Checked accessors: asking for an instance that does not exist is an internal error.
    static T& instance() {
        if (instance_ == nullptr) throw tk_mail_assertion(__FILE__, __LINE__);
        return *static_cast<T*>(instance_);
    }
    static T* instance_ptr() {
        if (instance_ == nullptr) throw tk_mail_assertion(__FILE__, __LINE__);
        return static_cast<T*>(instance_);
    }
    // Unchecked: for callers that only want to learn whether the instance exists.
    static T* raw_instance() noexcept { return static_cast<T*>(instance_); }

    tk_singleton(const tk_singleton&) = delete;
    tk_singleton& operator=(const tk_singleton&) = delete;

protected:
    tk_singleton() {
        if (instance_ != nullptr) throw tk_mail_assertion(__FILE__, __LINE__);
        instance_ = this;
    }
    // May raise: destroying an object that is not the registered instance is an internal error.
    ~tk_singleton() noexcept(false) {
        if (instance_ != this) throw tk_mail_assertion(__FILE__, __LINE__);
        instance_ = nullptr;
    }

private:
    // Kept as the base pointer: T is not complete yet while the base registers it, and a
    // downcast is only valid once T's construction has finished.
    static inline tk_singleton* instance_ = nullptr;
};
