/*
 * Hands a taskpad's tasks to the console one at a time. Create takes over the records and gives
 * the caller the first reference. Next copies the record at next_ into task memory and advances
 * only once every copy has succeeded; Reset goes back to the first record.
 */
#include "TaskEnumerator.h"

#include <new>

#include "SharedRoutines.h"

namespace ubraconsole {

// Like every object of the module, an enumerator keeps the module loaded.
TaskEnumerator::TaskEnumerator(std::vector<TaskRecord> tasks) : tasks_(std::move(tasks))
{
    platform::AdjustLiveComObjects(1);
    platform::comlib::LockThisModule();
}

TaskEnumerator::~TaskEnumerator()
{
    platform::AdjustLiveComObjects(-1);
    platform::comlib::UnlockThisModule();
}

HRESULT TaskEnumerator::Create(std::vector<TaskRecord> tasks, IEnumTASK** enumerator)
{
    if (!enumerator) return E_POINTER;
    *enumerator = new (std::nothrow) TaskEnumerator(std::move(tasks));
    return *enumerator ? S_OK : E_OUTOFMEMORY;
}

HRESULT TaskEnumerator::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_FAIL;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IEnumTASK) return E_NOINTERFACE;
    *object = static_cast<IEnumTASK*>(this);
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
}

ULONG TaskEnumerator::AddRef() { return ++references_; }

ULONG TaskEnumerator::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT TaskEnumerator::Next(ULONG, MMC_TASK* tasks, ULONG* fetched)
{
    // One task per call, whatever the count asked for.
    if (next_ >= tasks_.size() || !tasks) {
        // Reached at the end of the list or with no output given: after 3 records, the fourth call
        // reports 0 fetched.
        if (fetched) *fetched = 0;
        return S_FALSE;
    }
    const TaskRecord& record = tasks_[next_];
    MMC_TASK task{};
    task.sDisplayObject.eDisplayType = MMC_TASK_DISPLAY_TYPE_VANILLA_GIF;
    // The same picture is copied twice because the console frees each string separately.
    task.sDisplayObject.uBitmap.szMouseOverBitmap = CopyToTaskMemory(record.picture);
    task.sDisplayObject.uBitmap.szMouseOffBitmap = CopyToTaskMemory(record.picture);
    task.szText = CopyToTaskMemory(record.text);
    task.szHelpString = CopyToTaskMemory(record.help);
    task.eActionType = MMC_ACTION_ID;
    task.nCommandID = record.command;
    if (!task.sDisplayObject.uBitmap.szMouseOverBitmap || !task.sDisplayObject.uBitmap.szMouseOffBitmap ||
        !task.szText || !task.szHelpString) {
        // CoTaskMemFree accepts null, so the copies that succeeded are freed without testing each.
        // next_ has not moved, so another call tries the same record again.
        CoTaskMemFree(task.sDisplayObject.uBitmap.szMouseOverBitmap);
        CoTaskMemFree(task.sDisplayObject.uBitmap.szMouseOffBitmap);
        CoTaskMemFree(task.szText);
        CoTaskMemFree(task.szHelpString);
        if (fetched) *fetched = 0;
        return E_OUTOFMEMORY;
    }
    *tasks = task;
    ++next_;
    if (fetched) *fetched = 1;
    return S_OK;
}

HRESULT TaskEnumerator::Skip(ULONG) { return E_NOTIMPL; }

HRESULT TaskEnumerator::Reset()
{
    next_ = 0;
    return S_OK;
}

HRESULT TaskEnumerator::Clone(IEnumTASK** clone)
{
    if (clone) *clone = nullptr;
    return E_NOTIMPL;
}

}  // namespace ubraconsole
