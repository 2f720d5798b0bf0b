/*
 * Keeps the process's windows in one table keyed by handle, together with the window classes and
 * the focus and active window of each thread. Insert gives a window its handle and links it to its
 * parent or to the top-level list; Remove undoes those links, and the tree walks follow them
 * through Find. The methods here take no lock themselves, so a caller needs the one from Lock(),
 * which LockedWindow takes for a single lookup.
 */
#include "Platform/Ui/Detail/WindowTable.h"

#include <algorithm>

#include "Platform/Base/Strings.h"
#include "Platform/Ui/Detail/BuiltInClasses.h"

namespace platform::ui {

WindowTable& WindowTable::Instance()
{
    // Never destroyed: threads that end during exit still look their windows up.
    static auto* table = new WindowTable();
    return *table;
}

WindowTable::WindowTable() { RegisterBuiltInClasses(*this); }

// The shared pointer keeps the record alive for its holder even after Remove drops it from the
// table. A null or unknown handle gives null, which is what ends a climb along the parents.
std::shared_ptr<Window> WindowTable::Find(HWND handle) const
{
    if (!handle) return nullptr;
    const auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : it->second;
}

HWND WindowTable::Insert(std::shared_ptr<Window> window)
{
    // Handles are never reused, so a stale handle never names a new window.
    const HWND handle = reinterpret_cast<HWND>(next_);
    next_ += 4;
    window->handle = handle;
    if (window->parent) {
        if (const auto parent = Find(window->parent)) parent->children.push_back(handle);
    } else {
        topLevel_.push_back(handle);
    }
    // The move comes last because the lines above still use window.
    windows_.emplace(handle, std::move(window));
    return handle;
}

// Children should be removed first: their records are not touched here, and their parent handle
// would then find nothing.
void WindowTable::Remove(HWND handle)
{
    const auto window = Find(handle);
    if (!window) return;
    if (const auto parent = Find(window->parent)) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
    }
    topLevel_.erase(std::remove(topLevel_.begin(), topLevel_.end(), handle), topLevel_.end());
    for (auto it = focus_.begin(); it != focus_.end();) it = it->second == handle ? focus_.erase(it) : std::next(it);
    for (auto it = active_.begin(); it != active_.end();)
        it = it->second == handle ? active_.erase(it) : std::next(it);
    windows_.erase(handle);
}

const WindowClass* WindowTable::FindClass(std::u16string_view name) const
{
    for (const WindowClass& windowClass : classes_)
        if (WideCompareNoCase(windowClass.name, name) == 0) return &windowClass;
    return nullptr;
}

bool WindowTable::AddClass(const WindowClass& windowClass)
{
    // An empty name marks a removed class, so it cannot be registered. Names that differ only in
    // case count as duplicates.
    if (windowClass.name.empty() || FindClass(windowClass.name)) return false;
    classes_.push_back(windowClass);
    return true;
}

// Fails for an unknown or built-in class, and while a window still uses the record. Afterwards the
// name is free again, and AddClass appends a new record for it.
bool WindowTable::RemoveClass(std::u16string_view name)
{
    for (auto& windowClass : classes_) {
        if (WideCompareNoCase(windowClass.name, name) != 0 || windowClass.builtIn) continue;
        for (const auto& [handle, window] : windows_)
            if (window->windowClass == &windowClass) return false;
        // The record stays (windows keep pointers to it); the name goes.
        windowClass.name.clear();
        windowClass.procedure = nullptr;
        return true;
    }
    return false;
}

HWND WindowTable::Focus(DWORD thread) const
{
    const auto it = focus_.find(thread);
    return it == focus_.end() ? nullptr : it->second;
}

void WindowTable::SetFocusOf(DWORD thread, HWND window)
{
    if (window)
        focus_[thread] = window;
    else
        focus_.erase(thread);
}

HWND WindowTable::Active(DWORD thread) const
{
    const auto it = active_.find(thread);
    return it == active_.end() ? nullptr : it->second;
}

void WindowTable::SetActiveOf(DWORD thread, HWND window)
{
    if (window)
        active_[thread] = window;
    else
        active_.erase(thread);
}

std::vector<HWND> WindowTable::WindowsOf(DWORD thread) const
{
    std::vector<HWND> result;
    std::vector<HWND> pending(topLevel_.begin(), topLevel_.end());
    // Breadth first, and by index because the insert below may reallocate pending. With top-level
    // A and B and a child C of A the order is A, B, C. Children are followed even when their
    // parent belongs to another thread.
    for (size_t i = 0; i < pending.size(); ++i) {
        const auto window = Find(pending[i]);
        if (!window) continue;
        if (window->thread == thread) result.push_back(pending[i]);
        pending.insert(pending.end(), window->children.begin(), window->children.end());
    }
    return result;
}

std::vector<DWORD> WindowTable::Threads() const
{
    std::vector<DWORD> threads;
    for (const auto& [handle, window] : windows_)
        if (std::find(threads.begin(), threads.end(), window->thread) == threads.end())
            threads.push_back(window->thread);
    return threads;
}

bool WindowTable::Reachable(HWND handle, bool visible) const
{
    for (auto window = Find(handle); window; window = Find(window->parent)) {
        if (!window->Enabled()) return false;
        if (visible && !window->Visible()) return false;
    }
    // The loop is also skipped for an unknown handle; this tells that case from a climb that
    // passed every ancestor.
    return Find(handle) != nullptr;
}

// The guard is initialised before the body runs, so the lookup already happens under the lock.
LockedWindow::LockedWindow(HWND handle) : guard_(WindowTable::Instance().Lock())
{
    window_ = WindowTable::Instance().Find(handle);
}

}  // namespace platform::ui
