// What every subset object shares: its subset, whether it was requested for
// writing, its own copy of the settings (a snapshot of the last commit, or
// the defaults), and, for a write object, the changes made since it was
// requested or last committed. The table of live subset objects lets
// commitObject and loadDefaultsToObject find the object behind any of its
// interfaces.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "Outside/Settings/SettingsData.h"
#include "Platform/Com/Unknown.h"

namespace settings {

// One change to the settings: applied to the working copy at once and to the
// stored settings at commit. Its result tells whether it could be made.
using Change = std::function<HRESULT(SettingsData&)>;

class SubsetObject {
public:
    virtual ~SubsetObject() = default;

    void Setup(ULONG subset, bool writable, SettingsData snapshot);
    ULONG Subset() const { return subset_; }
    bool Writable() const { return writable_; }

    // Makes a change to the working copy; a write object keeps it for commit.
    HRESULT Apply(const Change& change);
    // Reads the working copy under the object's lock.
    template <class Reader>
    HRESULT Read(Reader reader)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return reader(static_cast<const SettingsData&>(data_));
    }
    // Resets the subset to its defaults, in memory (and at commit, for a
    // write object).
    HRESULT LoadDefaults();

    // The changes not yet committed, and the mark that the first `count` of
    // them are stored now.
    std::vector<Change> Pending() const;
    void Committed(size_t count);

private:
    mutable std::mutex mutex_;
    ULONG subset_ = 0;
    bool writable_ = false;
    SettingsData data_;
    std::vector<Change> pending_;
};

namespace subsets {
void Add(IUnknown* identity, SubsetObject* object);
void Remove(IUnknown* identity);
// The subset object of this module behind `any` of its interfaces, or null.
// The caller's reference on `any` keeps the object alive.
SubsetObject* Find(IUnknown* any);
}  // namespace subsets

// Makes the object of a known subset over `snapshot`, as its IUnknown.
HRESULT CreateSubsetObject(ULONG subset, bool writable, SettingsData snapshot, IUnknown** result);

}  // namespace settings
