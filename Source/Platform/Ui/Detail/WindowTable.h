// The process's windows: one record per window, the classes, the focus and
// active window of each thread, and the one lock that guards all of it.
//
// The lock is never held while a window procedure runs: a control changes its
// state under the lock and sends its notifications after releasing it. Every
// change of the model raises the revision (Platform/Ui/Desktop.h), so that
// readers of the whole model can wait for the next change.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Ui/Controls.h"
#include "Platform/Ui/Dialogs.h"

namespace platform::ui {

class JsonWriter;
struct Window;

// The state a built-in class keeps for each of its windows, readable as part
// of the model.
class ControlState {
public:
    virtual ~ControlState() = default;
    // What kind of control this is, as the model names it ("edit", ...).
    virtual const char* Kind() const = 0;
    // Writes the control's own fields into the window's object (called with
    // the desktop lock held).
    virtual void Describe(JsonWriter& out, const Window& window) const = 0;
};

struct WindowClass {
    std::u16string name;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    bool builtIn = false;
    // The kind for the model when the class keeps no state of its own.
    const char* kind = "window";
    std::shared_ptr<ControlState> (*makeState)(const Window& window) = nullptr;
};

// Where a dialog's template came from, so that a reader of the model can find
// the template and its pictures.
struct TemplateOrigin {
    std::u16string module;  // the module's file path; empty for a template in memory
    std::u16string name;    // "#112" or the template's name
};

struct Window {
    HWND handle = nullptr;
    const WindowClass* windowClass = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    std::u16string text;
    HWND parent = nullptr;  // child windows
    HWND owner = nullptr;   // top-level windows
    std::vector<HWND> children;
    RECT rect{};  // pixels, relative to the parent's client area (the desktop's for top-level windows)
    bool hasUnits = false;
    RECT units{};  // dialog units, for controls and dialogs made from a template
    DWORD thread = 0;
    HINSTANCE instance = nullptr;
    WNDPROC procedure = nullptr;
    LONG_PTR userData = 0;
    bool destroying = false;

    // Dialogs.
    bool dialog = false;
    DLGPROC dialogProcedure = nullptr;
    LONG_PTR messageResult = 0;
    LONG_PTR dialogUser = 0;
    bool modal = false;
    bool ended = false;
    INT_PTR endResult = 0;
    int baseX = 6;   // dialog base units of its font, pixels
    int baseY = 13;
    std::u16string fontName;
    int fontSize = 0;
    TemplateOrigin origin;
    int defaultId = IDOK;

    std::shared_ptr<ControlState> state;

    bool Enabled() const { return (style & WS_DISABLED) == 0; }
    bool Visible() const { return (style & WS_VISIBLE) != 0; }
};

class WindowTable {
public:
    static WindowTable& Instance();

    std::recursive_mutex& Lock() { return lock_; }

    // Everything below is called with the lock held.
    std::shared_ptr<Window> Find(HWND handle) const;
    HWND Insert(std::shared_ptr<Window> window);
    void Remove(HWND handle);
    const std::vector<HWND>& TopLevel() const { return topLevel_; }

    const WindowClass* FindClass(std::u16string_view name) const;
    bool AddClass(const WindowClass& windowClass);
    bool RemoveClass(std::u16string_view name);

    HWND Focus(DWORD thread) const;
    void SetFocusOf(DWORD thread, HWND window);
    HWND Active(DWORD thread) const;
    void SetActiveOf(DWORD thread, HWND window);

    // The windows of a thread, children after their parents.
    std::vector<HWND> WindowsOf(DWORD thread) const;
    // Every thread that owns a window.
    std::vector<DWORD> Threads() const;

    // True when the window and each of its ancestors are enabled (and, with
    // `visible`, shown).
    bool Reachable(HWND handle, bool visible) const;

private:
    WindowTable();

    mutable std::recursive_mutex lock_;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows_;
    std::vector<HWND> topLevel_;
    std::deque<WindowClass> classes_;  // stable: windows point at their class
    std::unordered_map<DWORD, HWND> focus_;
    std::unordered_map<DWORD, HWND> active_;
    uintptr_t next_ = 0x10010;
};

// A window's record with the lock held for as long as the guard lives; null
// for a handle that names no window.
class LockedWindow {
public:
    explicit LockedWindow(HWND handle);
    Window* operator->() const { return window_.get(); }
    Window& operator*() const { return *window_; }
    explicit operator bool() const { return window_ != nullptr; }
    const std::shared_ptr<Window>& get() const { return window_; }

private:
    std::unique_lock<std::recursive_mutex> guard_;
    std::shared_ptr<Window> window_;
};

// The control state of a window as its class's type; null when the window
// is not of that class.
template <class State>
std::shared_ptr<State> StateOf(HWND handle)
{
    LockedWindow window(handle);
    if (!window) return nullptr;
    return std::dynamic_pointer_cast<State>(window->state);
}

// Raises the model's revision and wakes its readers.
void Touch();

// The window procedure's answer for a message on the calling thread, without
// the thread check (the procedure runs here).
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sends WM_COMMAND(code, id) from a control to its parent.
void NotifyParentCommand(HWND control, UINT code);
// Sends WM_NOTIFY from a control to its parent with `header` filled in
// (hwndFrom, idFrom, code); answers the parent's result.
LRESULT NotifyParent(HWND control, UINT code, NMHDR* header);

}  // namespace platform::ui
