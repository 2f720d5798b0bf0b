// Holds a COM object's own lock (re-entrant) for a scope, with an early
// unlock for the calls that must run after the lock is left.
#pragma once

#include "Platform/Com/Com.h"

class ObjectGuard {
public:
    explicit ObjectGuard(CComObjectRootEx<CComMultiThreadModel>& object) : object_(object) { object_.Lock(); }
    ~ObjectGuard()
    {
        if (held_) object_.Unlock();
    }
    ObjectGuard(const ObjectGuard&) = delete;
    ObjectGuard& operator=(const ObjectGuard&) = delete;

    void unlock()
    {
        if (held_) object_.Unlock();
        held_ = false;
    }

private:
    CComObjectRootEx<CComMultiThreadModel>& object_;
    bool held_ = true;
};
