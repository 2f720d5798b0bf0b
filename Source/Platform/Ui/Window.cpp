// Windows: creation, destruction, procedures, messages between threads, text,
// styles, enabling, showing, focus and positions.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Kernel/Detail/MessageQueueTable.h"
#include "Platform/Kernel/Threads.h"
#include "Platform/Kernel/Time.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Detail/Input.h"
#include "Platform/Ui/Detail/WindowTable.h"

namespace platform::ui {
namespace {

// Implements the window calls over one shared table of window records, with a procedure, text,
// style and position kept in each record. Calls that end in a window procedure copy what they need
// from the record, let go of the table and only then run it, because procedures call back into
// these functions. SendMessageW runs the procedure directly on the window's own thread and
// otherwise hands the call to that thread's queue and waits. A class must be registered before
// windows of it are created, and destruction sends its messages before it removes records. Changes
// to windows are followed by Touch().
WindowTable& Table() { return WindowTable::Instance(); }

// Lets a function that returns a window set the error and leave in one statement.
HWND Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

// Atoms of the classes that programs register: index + 0xC000.
constexpr ATOM kFirstClassAtom = 0xC000;
// Guards the list behind ClassAtoms(). It is taken apart from the table's lock, not inside it, so
// the two cannot deadlock.
std::mutex g_atomLock;
// The list is allocated once and not freed, so it stays usable while other static objects are
// being destroyed. Entries are only appended: an atom is a position in the list, and removing an
// entry would shift the atoms after it.
std::vector<std::u16string>& ClassAtoms()
{
    static auto* atoms = new std::vector<std::u16string>();
    return *atoms;
}

// Turns either form of class name, a string or an atom packed into the pointer, into the string
// the table is searched by. Null and unknown atoms give an empty string.
std::u16string ClassNameOf(LPCWSTR className)
{
    if (!className) return {};
    if (IS_INTRESOURCE(className)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className));
        // The dialog manager's own atoms, as templates name them.
        switch (atom) {
        case 0x0080: return u"Button";
        case 0x0081: return u"Edit";
        case 0x0082: return u"Static";
        case 0x0085: return u"ComboBox";
        default: break;
        }
        std::lock_guard<std::mutex> guard(g_atomLock);
        // Atom 0xC002 gives index 2. An atom below the first one gets SIZE_MAX, which fails the
        // bounds test on the next line instead of wrapping around in the subtraction.
        const size_t index = atom >= kFirstClassAtom ? atom - kFirstClassAtom : SIZE_MAX;
        return index < ClassAtoms().size() ? ClassAtoms()[index] : std::u16string();
    }
    return std::u16string(className);
}

// Climbs parents only, not owners, so the result for a child is the window at the root of its
// tree. An unknown handle gives null.
HWND TopLevelOf(HWND window)
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    auto record = Table().Find(window);
    while (record && record->parent) record = Table().Find(record->parent);
    return record ? record->handle : nullptr;
}

// Each rect is relative to the window's parent, so the screen position is the sum up the chain: a
// child at left 10 in a top-level window at left 100 starts at 110. An unknown handle gives 0, 0.
POINT ScreenOrigin(HWND window)
{
    POINT origin{0, 0};
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    for (auto record = Table().Find(window); record; record = Table().Find(record->parent)) {
        origin.x += record->rect.left;
        origin.y += record->rect.top;
    }
    return origin;
}

// Removes the records of a whole tree, children before their parent. It sends nothing, so
// DestroyWindow calls it only after the destroy messages have run.
void DestroySubtreeRecords(HWND window)
{
    std::vector<HWND> children;
    DWORD thread = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(Table().Lock());
        const auto record = Table().Find(window);
        if (!record) return;
        // The children are copied because the recursion below runs after the lock is released and
        // removes records from the table.
        children = record->children;
        thread = record->thread;
    }
    for (const HWND child : children) DestroySubtreeRecords(child);
    // Timers live in the queue of the thread that owns the window, which is known only from the
    // record, so they are stopped before the record goes.
    if (const auto queue = MessageQueueTable::Instance().ExistingQueueOf(thread)) queue->KillTimersOf(window);
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    Table().Remove(window);
}

// WM_DESTROY goes to the parent first, while its children still exist. The list of children is
// read after that call, so children that the handler has already destroyed are not visited.
void SendDestroy(HWND window)
{
    CallWindowProcedure(window, WM_DESTROY, 0, 0);
    std::vector<HWND> children;
    {
        LockedWindow record(window);
        if (record) children = record->children;
    }
    for (const HWND child : children) SendDestroy(child);
}

// The reverse order of SendDestroy: WM_NCDESTROY reaches a window after its descendants have had
// theirs, which makes it the last message of the destruction for that window.
void SendNcDestroy(HWND window)
{
    std::vector<HWND> children;
    {
        LockedWindow record(window);
        if (record) children = record->children;
    }
    for (const HWND child : children) SendNcDestroy(child);
    CallWindowProcedure(window, WM_NCDESTROY, 0, 0);
}

// The climb uses GetParent, which goes on from a top-level window to its owner. A window owned by
// the root, or by something inside it, therefore counts as part of the subtree.
bool IsInSubtree(HWND root, HWND window)
{
    for (HWND w = window; w; w = GetParent(w))
        if (w == root) return true;
    return false;
}

// The windows of a thread that ended go without messages: no procedure can
// run on a thread that is gone.
void ForgetWindowsOfThread(DWORD thread)
{
    std::vector<HWND> windows;
    {
        std::lock_guard<std::recursive_mutex> guard(Table().Lock());
        windows = Table().WindowsOf(thread);
        // Removed in the reverse of the order in which WindowsOf lists them, all under one lock,
        // so other threads see either all of the thread's windows or none.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) Table().Remove(*it);
    }
    if (!windows.empty()) Touch();
}

// The constructor of the single static instance installs the observer during static
// initialization, so no explicit setup call is needed.
struct ThreadEndHook {
    ThreadEndHook() { MessageQueueTable::SetThreadEndObserver(&ForgetWindowsOfThread); }
} g_threadEndHook;

}  // namespace

// Runs the window's current procedure on the calling thread, so callers must already be on the
// window's own thread. A handle that is gone gives 0, and a window with a null procedure gets the
// default handling.
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC procedure = nullptr;
    {
        LockedWindow record(window);
        if (!record) return 0;
        // Only the pointer is taken from the record. The procedure runs after the scope ends, as
        // it may replace itself, destroy the window or send messages to other threads.
        procedure = record->procedure;
    }
    return procedure ? procedure(window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

// Reports a control's event to its parent. The id fills the low word and the code the high word,
// so id 5 with code 1 arrives as 0x10005; id bits above the lowest 16 are lost. Without a parent
// nothing is sent.
void NotifyParentCommand(HWND control, UINT code)
{
    HWND parent = nullptr;
    LONG_PTR id = 0;
    {
        LockedWindow record(control);
        if (!record) return;
        parent = record->parent;
        id = record->id;
    }
    if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// Like NotifyParentCommand, but through WM_NOTIFY and with the parent's answer returned. The
// header belongs to the caller, must not be null and is filled in even if there is no parent. It
// may be the first member of a larger structure, because only its address is passed on.
LRESULT NotifyParent(HWND control, UINT code, NMHDR* header)
{
    HWND parent = nullptr;
    LONG_PTR id = 0;
    {
        LockedWindow record(control);
        if (!record) return 0;
        parent = record->parent;
        id = record->id;
    }
    header->hwndFrom = control;
    header->idFrom = static_cast<UINT_PTR>(id);
    header->code = code;
    return parent ? SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(header)) : 0;
}

}  // namespace platform::ui

using platform::ui::CallWindowProcedure;
using platform::ui::LockedWindow;
using platform::ui::Table;
using platform::ui::Touch;
using platform::ui::Window;
using platform::ui::WindowClass;

// Adds the class to the table and then gives it an atom. The atom can be passed in place of the
// name wherever ClassNameOf is used.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowClass record;
    record.name = platform::ui::ClassNameOf(windowClass->lpszClassName);
    record.procedure = windowClass->lpfnWndProc;
    record.instance = windowClass->hInstance;
    {
        std::lock_guard<std::recursive_mutex> guard(Table().Lock());
        // AddClass refuses a name that is already taken. The atom is appended only after it
        // succeeds, so a failed registration uses up no number.
        if (!Table().AddClass(record)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    std::lock_guard<std::mutex> guard(platform::ui::g_atomLock);
    auto& atoms = platform::ui::ClassAtoms();
    atoms.push_back(record.name);
    // The new entry is the last one: the first class gets 0xC000, the third 0xC002.
    return static_cast<ATOM>(platform::ui::kFirstClassAtom + atoms.size() - 1);
}

// The class's atom stays in the list and still yields the name, but a lookup by that name then
// fails. Registering the class again appends a new atom.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    const std::u16string name = platform::ui::ClassNameOf(className);
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    if (!Table().FindClass(name)) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // The class was found just above under the same lock, so a refusal here can only mean that
    // windows still use it.
    if (!Table().RemoveClass(name)) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    return TRUE;
}

// Returns the number of characters copied, without the terminator. A name that does not fit is
// cut: "Button" with size 4 gives "But" and 3.
int GetClassNameW(HWND window, LPWSTR name, int size)
{
    LockedWindow record(window);
    if (!record || !name || size <= 0) {
        SetLastError(record ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const std::u16string& text = record->windowClass->name;
    const int count = std::min<int>(static_cast<int>(text.size()), size - 1);
    text.copy(name, static_cast<size_t>(count));
    name[count] = 0;
    return count;
}

// Checks class and parent, fills in a record, inserts it and then sends WM_NCCREATE and WM_CREATE.
// The new window belongs to the calling thread, which is the only one allowed to destroy it.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param)
{
    // The desktop as parent means a top-level window without an owner.
    if (parent == platform::ui::DesktopHandle()) parent = nullptr;
    const std::u16string name = platform::ui::ClassNameOf(className);
    auto window = std::make_shared<Window>();
    {
        std::lock_guard<std::recursive_mutex> guard(Table().Lock());
        window->windowClass = Table().FindClass(name);
        if (!window->windowClass) return platform::ui::Fail(ERROR_CANNOT_FIND_WND_CLASS);
        // A child must have a parent that exists. For other windows the parent is optional, but
        // one that is given must exist, because it determines the owner.
        if ((style & WS_CHILD) && !Table().Find(parent)) return platform::ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
        if (parent && !(style & WS_CHILD) && !Table().Find(parent))
            return platform::ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    // A default x overrides y as well, and a default width overrides the height, so the y or
    // height passed along with it is ignored.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    window->style = style;
    window->exStyle = exStyle;
    window->text = windowName && !IS_INTRESOURCE(windowName) ? std::u16string(windowName) : std::u16string();
    // The far edges are exclusive, and negative sizes become 0: x 10 with width -5 gives left 10
    // and right 10.
    window->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    window->thread = GetCurrentThreadId();
    window->instance = instance;
    window->procedure = window->windowClass->procedure;
    // The menu argument has two meanings. For a child it is the control id, later used in
    // WM_COMMAND and WM_NOTIFY; for a top-level window it is not stored in the record but is still
    // passed on in the creation messages.
    if (style & WS_CHILD) {
        window->parent = parent;
        window->id = static_cast<LONG_PTR>(reinterpret_cast<uintptr_t>(menuOrId));
    } else if (parent) {
        // The owner of a top-level window is the top-level window of the one given.
        window->owner = platform::ui::TopLevelOf(parent);
    }
    // The state is built before the record is inserted, so no other thread can find the window
    // without it.
    if (window->windowClass->makeState) window->state = window->windowClass->makeState(*window);
    HWND handle;
    {
        std::lock_guard<std::recursive_mutex> guard(Table().Lock());
        handle = Table().Insert(window);
        if (!(style & WS_CHILD) && (style & WS_VISIBLE)) Table().SetActiveOf(window->thread, handle);
    }
    Touch();
    // The structure lists height before width and y before x. It carries the position and size
    // after the defaults were resolved, but the class and window name as the caller gave them.
    CREATESTRUCTW create{param,  instance, menuOrId,           parent,      height,     width,
                         y,      x,        static_cast<LONG>(style), windowName, className, exStyle};
    // Zero from WM_NCCREATE refuses the window, and WM_CREATE is then not sent. From WM_CREATE
    // only -1 refuses; 0 means success. The handle is already in the table, so the procedure can
    // use it during both messages.
    if (!CallWindowProcedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
        CallWindowProcedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        // A refused window goes through normal destruction, so its procedure also gets WM_DESTROY
        // and WM_NCDESTROY. The error is set afterwards, so that nothing done in those handlers
        // replaces it.
        DestroyWindow(handle);
        return platform::ui::Fail(ERROR_INVALID_PARAMETER);
    }
    return handle;
}

// Works in a fixed order: clear the focus, destroy owned windows, send WM_DESTROY down the tree,
// send WM_NCDESTROY up it and remove the records. Handles therefore stay valid in every handler
// that runs on the way.
BOOL DestroyWindow(HWND window)
{
    std::vector<HWND> owned;
    {
        std::lock_guard<std::recursive_mutex> guard(Table().Lock());
        const auto record = Table().Find(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (record->thread != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A handler of WM_DESTROY may call DestroyWindow on the same window again. The flag makes
        // that inner call succeed at once, without a second round of messages.
        if (record->destroying) return TRUE;
        record->destroying = true;
        // Owned windows are only collected here. Destroying them runs procedures, which has to
        // wait until the lock is released.
        for (const HWND top : Table().TopLevel())
            if (const auto other = Table().Find(top); other && other->owner == window) owned.push_back(top);
        // The focus leaves a window that goes, without a message to it.
        const HWND focus = Table().Focus(record->thread);
        if (focus && platform::ui::IsInSubtree(window, focus)) Table().SetFocusOf(record->thread, nullptr);
    }
    for (const HWND other : owned) DestroyWindow(other);
    platform::ui::SendDestroy(window);
    platform::ui::SendNcDestroy(window);
    platform::ui::DestroySubtreeRecords(window);
    Touch();
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    LockedWindow record(window);
    return record ? TRUE : FALSE;
}

// True for descendants at any depth, but not for the window itself. Owners are not followed,
// unlike in GetParent.
BOOL IsChild(HWND parent, HWND window)
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    auto record = Table().Find(window);
    while (record && record->parent) {
        if (record->parent == parent) return TRUE;
        record = Table().Find(record->parent);
    }
    return FALSE;
}

HWND GetParent(HWND window)
{
    LockedWindow record(window);
    if (!record) return platform::ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
    // A top-level window's "parent" is its owner, as on Windows.
    return record->parent ? record->parent : record->owner;
}

// All three flags climb from the record found first. For a top-level window GA_PARENT gives the
// desktop, where GetParent gives the owner or null.
HWND GetAncestor(HWND window, UINT flags)
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    auto record = Table().Find(window);
    if (!record) return nullptr;
    switch (flags) {
    case GA_PARENT: return record->parent ? record->parent : platform::ui::DesktopHandle();
    case GA_ROOT:
        while (record->parent) record = Table().Find(record->parent);
        return record->handle;
    case GA_ROOTOWNER:
        // Alternates between climbing to the top of a tree and stepping to its owner. For a button
        // in a dialog owned by a main window, it goes from the button to the dialog and then to
        // the main window, which has no owner and is returned.
        for (;;) {
            while (record->parent) record = Table().Find(record->parent);
            const auto owner = Table().Find(record->owner);
            if (!owner) return record->handle;
            record = owner;
        }
    default: return nullptr;
    }
}

// GW_CHILD and GW_OWNER are answered from the record itself; the other relations come from the
// window's place in its list of siblings.
HWND GetWindow(HWND window, UINT relation)
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    const auto record = Table().Find(window);
    if (!record) return platform::ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (relation == GW_CHILD) return record->children.empty() ? nullptr : record->children.front();
    if (relation == GW_OWNER) return record->owner;
    const auto parent = Table().Find(record->parent);
    // Windows without a parent are siblings of one another in the table's top-level list.
    const std::vector<HWND>& siblings = parent ? parent->children : Table().TopLevel();
    const auto it = std::find(siblings.begin(), siblings.end(), window);
    if (it == siblings.end()) return nullptr;
    switch (relation) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return it + 1 == siblings.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == siblings.begin() ? nullptr : *(it - 1);
    default: return nullptr;
    }
}

HWND GetDesktopWindow() { return platform::ui::DesktopHandle(); }

int GetDlgCtrlID(HWND window)
{
    LockedWindow record(window);
    return record ? static_cast<int>(record->id) : 0;
}

// The process is the calling one for every window, as the table holds only windows of this
// process. The process id is left untouched if the handle is unknown.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId)
{
    LockedWindow record(window);
    if (!record) return 0;
    if (processId) *processId = GetCurrentProcessId();
    return record->thread;
}

// Visits all descendants, not just direct children. The result is TRUE even if the callback stops
// the walk; only a missing callback gives FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam)
{
    if (!callback) return FALSE;
    std::vector<HWND> all;
    {
        std::lock_guard<std::recursive_mutex> guard(Table().Lock());
        std::vector<HWND> pending;
        if (const auto record = Table().Find(parent)) pending = record->children;
        // The list grows while it is walked, so the loop uses an index, which stays valid when the
        // vector reallocates. The order is level by level: with children A and B, and A1 inside A,
        // it is A, B, A1.
        for (size_t i = 0; i < pending.size(); ++i) {
            all.push_back(pending[i]);
            if (const auto child = Table().Find(pending[i]))
                pending.insert(pending.end(), child->children.begin(), child->children.end());
        }
    }
    // The callback runs without the lock and may destroy windows, so handles that have died since
    // the list was made are skipped.
    for (const HWND child : all)
        if (IsWindow(child) && !callback(child, lParam)) break;
    return TRUE;
}

// Gives the fallback behaviour of a window and keeps its text. A procedure that passes on
// WM_SETTEXT and WM_GETTEXT gets text storage in the record without code of its own.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // CreateWindowExW takes 0 here as a refusal, so the 0 returned for other messages would make
    // creation fail.
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
        {
            LockedWindow record(window);
            if (!record) return FALSE;
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            record->text = text ? std::u16string(text) : std::u16string();
        }
        Touch();
        return TRUE;
    }
    case WM_GETTEXT: {
        LockedWindow record(window);
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (!record || !buffer || wParam == 0) return 0;
        // wParam counts the terminator, so one place is kept for it: "Hello" with wParam 4 gives
        // "Hel" and returns 3. A wParam of 0 has to be caught first, or the subtraction would wrap
        // around.
        const size_t count = std::min<size_t>(record->text.size(), wParam - 1);
        record->text.copy(buffer, count);
        buffer[count] = 0;
        return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH: {
        LockedWindow record(window);
        return record ? static_cast<LRESULT>(record->text.size()) : 0;
    }
    case WM_CLOSE: DestroyWindow(window); return 0;
    default: return 0;
    }
}

// Lets a replacement procedure pass a message to the one it replaced, which SetWindowLongPtrW
// returned. The window's current procedure is not consulted.
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Returns only after the message has been handled. The window's thread decides the route: a direct
// call on the same thread, or a queued call whose reply is awaited.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD thread = 0;
    {
        LockedWindow record(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        thread = record->thread;
    }
    const DWORD self = GetCurrentThreadId();
    if (thread == self) return CallWindowProcedure(window, message, wParam, lParam);
    auto& queues = platform::MessageQueueTable::Instance();
    const auto target = queues.QueueOf(thread);
    const auto own = queues.QueueOf(self);
    if (!target || !own) return 0;
    auto sent = std::make_shared<platform::SentMessage>();
    // The handle, message and parameters are captured by value, and the window is looked up again
    // on delivery, so one destroyed in the meantime gives 0. Data that lParam points to is not
    // copied.
    sent->deliver = [=] { return CallWindowProcedure(window, message, wParam, lParam); };
    // Both fields are filled before Send, because the other thread may pick the message up at
    // once.
    sent->sender = own;
    target->Send(sent);
    return own->WaitForReply(sent);
}

// Puts the message in the queue of the window's thread and returns without waiting, so anything
// lParam points to must outlive this call. A null window posts to the calling thread itself.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!window) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
    DWORD thread = 0;
    {
        LockedWindow record(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        thread = record->thread;
    }
    return platform::ui::PostToThread(thread, window, message, wParam, lParam);
}

// A result of 0 may be a real value or a failure. The last error is set only on failure, so a
// caller that must tell them apart has to clear it first.
LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    LockedWindow record(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    // The cast to LONG extends the sign: a style with WS_POPUP, 0x80000000, comes back as a
    // negative number on 64-bit builds too.
    case GWL_STYLE: return static_cast<LONG>(record->style);
    case GWL_EXSTYLE: return static_cast<LONG>(record->exStyle);
    case GWLP_ID: return record->id;
    case GWLP_USERDATA: return record->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(record->procedure);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(record->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(record->parent ? record->parent : record->owner);
    default: break;
    }
    // The dialog indexes are valid only for records marked as dialogs; on other windows they end
    // in ERROR_INVALID_INDEX.
    if (record->dialog) {
        if (index == DWLP_MSGRESULT) return record->messageResult;
        if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(record->dialogProcedure);
        if (index == DWLP_USER) return record->dialogUser;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Stores a value and returns the one it replaced. Index and window are checked as in
// GetWindowLongPtrW, except that GWLP_HWNDPARENT can only be read.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    LONG_PTR previous = 0;
    {
        LockedWindow record(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        const auto swap = [&](auto& field, auto newValue) {
            previous = (LONG_PTR)field;
            field = newValue;
        };
        switch (index) {
        case GWL_STYLE: swap(record->style, static_cast<DWORD>(value)); break;
        case GWL_EXSTYLE: swap(record->exStyle, static_cast<DWORD>(value)); break;
        case GWLP_ID: swap(record->id, value); break;
        case GWLP_USERDATA: swap(record->userData, value); break;
        // The new procedure takes effect with the next message, since CallWindowProcedure reads
        // the field each time. The caller needs the returned one to pass messages on.
        case GWLP_WNDPROC:
            previous = reinterpret_cast<LONG_PTR>(record->procedure);
            record->procedure = reinterpret_cast<WNDPROC>(value);
            break;
        case GWLP_HINSTANCE:
            previous = reinterpret_cast<LONG_PTR>(record->instance);
            record->instance = reinterpret_cast<HINSTANCE>(value);
            break;
        default:
            if (record->dialog && index == DWLP_MSGRESULT) {
                swap(record->messageResult, value);
            } else if (record->dialog && index == DWLP_DLGPROC) {
                previous = reinterpret_cast<LONG_PTR>(record->dialogProcedure);
                record->dialogProcedure = reinterpret_cast<DLGPROC>(value);
            } else if (record->dialog && index == DWLP_USER) {
                swap(record->dialogUser, value);
            } else {
                SetLastError(ERROR_INVALID_INDEX);
                return 0;
            }
        }
    }
    if (index == GWL_STYLE || index == GWL_EXSTYLE) Touch();
    return previous;
}

LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }
LONG SetWindowLongW(HWND window, int index, LONG value)
{
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

// Asks through a message, so a procedure can supply text of its own and a window of another thread
// answers on that thread.
int GetWindowTextW(HWND window, LPWSTR text, int size)
{
    if (!text || size <= 0) return 0;
    // Emptied first, so the buffer holds a valid string even if the window is unknown or its
    // procedure writes nothing.
    text[0] = 0;
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window) { return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }

// The handle is checked here because FALSE from the message alone would not tell a missing window
// from a procedure that refused the text.
BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call, not whether the call succeeded.
BOOL EnableWindow(HWND window, BOOL enable)
{
    bool wasDisabled = false;
    bool changed = false;
    {
        LockedWindow record(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = !record->Enabled();
        // The two sides are opposites, so being equal means a change: enabling a disabled window
        // compares true with true, and disabling an enabled one compares false with false.
        changed = wasDisabled == (enable != FALSE);
        if (enable)
            record->style &= ~WS_DISABLED;
        else
            record->style |= WS_DISABLED;
    }
    if (changed) {
        Touch();
        SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    LockedWindow record(window);
    return record && record->Enabled() ? TRUE : FALSE;
}

// Returns the earlier visibility. Every command except SW_HIDE shows the window, and WM_SHOWWINDOW
// is sent only if its own visible bit changes.
BOOL ShowWindow(HWND window, int command)
{
    const bool show = command != SW_HIDE;
    bool wasVisible = false;
    bool topLevel = false;
    DWORD thread = 0;
    {
        LockedWindow record(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = record->Visible();
        if (show)
            record->style |= WS_VISIBLE;
        else
            record->style &= ~WS_VISIBLE;
        topLevel = record->parent == nullptr;
        thread = record->thread;
        // A top-level window becomes active even if it was already visible. SW_SHOWNA is the way
        // to show one without activating it.
        if (show && topLevel && command != SW_SHOWNA) Table().SetActiveOf(thread, window);
    }
    if (wasVisible != show) {
        Touch();
        SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    }
    return wasVisible ? TRUE : FALSE;
}

// A window counts as visible only if it and all its parents have the style; owners play no part.
BOOL IsWindowVisible(HWND window)
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    for (auto record = Table().Find(window); record; record = Table().Find(record->parent))
        if (!record->Visible()) return FALSE;
    // The loop also ends without a hidden window when the handle is unknown, so existence is
    // checked again here.
    return Table().Find(window) ? TRUE : FALSE;
}

// Moves the calling thread's focus and makes the top-level window above the new focus active. Null
// clears the focus and leaves the active window as it is. The previous focus is returned.
HWND SetFocus(HWND window)
{
    const DWORD thread = GetCurrentThreadId();
    HWND previous = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(Table().Lock());
        if (window && !Table().Find(window)) return platform::ui::Fail(ERROR_INVALID_WINDOW_HANDLE);
        previous = Table().Focus(thread);
        // Setting the focus to where it already is sends no messages and does not change the
        // active window.
        if (previous == window) return previous;
        Table().SetFocusOf(thread, window);
        if (window) {
            auto top = Table().Find(window);
            while (top->parent) top = Table().Find(top->parent);
            Table().SetActiveOf(thread, top->handle);
        }
    }
    Touch();
    // The table is already updated, so a handler that calls GetFocus sees the new window. The one
    // losing the focus is told before the one gaining it.
    if (previous && IsWindow(previous)) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus()
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    return Table().Focus(GetCurrentThreadId());
}

HWND GetActiveWindow()
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    return Table().Active(GetCurrentThreadId());
}

// Only top-level windows can become active; a child or an unknown handle changes nothing. The
// previously active window is returned in either case.
HWND SetActiveWindow(HWND window)
{
    std::lock_guard<std::recursive_mutex> guard(Table().Lock());
    const HWND previous = Table().Active(GetCurrentThreadId());
    const auto record = Table().Find(window);
    if (record && !record->parent) Table().SetActiveOf(GetCurrentThreadId(), window);
    return previous;
}

// There is no separate foreground state: the answer is the calling thread's own active window.
HWND GetForegroundWindow() { return GetActiveWindow(); }

// No frame or caption is subtracted, so the client area is as large as the whole window and starts
// at 0, 0.
BOOL GetClientRect(HWND window, LPRECT rect)
{
    LockedWindow record(window);
    if (!record || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = RECT{0, 0, record->rect.right - record->rect.left, record->rect.bottom - record->rect.top};
    return TRUE;
}

// Combines the size from GetClientRect with the screen origin, which works because the client area
// covers the whole window.
BOOL GetWindowRect(HWND window, LPRECT rect)
{
    if (!rect || !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT client{};
    GetClientRect(window, &client);
    const POINT origin = platform::ui::ScreenOrigin(window);
    *rect = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    return TRUE;
}

// The position is relative to the parent, or to the screen for a top-level window. WM_SIZE is sent
// after the record is released, even if only the position changed.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    {
        LockedWindow record(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        record->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    }
    Touch();
    SendMessageW(window, WM_SIZE, 0, MAKELPARAM(width, height));
    return TRUE;
}

// Replaces the parts that the flags exclude with the current values and leaves the rest to
// MoveWindow. The second window argument is not used, so the stacking order stays the same.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags)
{
    RECT rect{};
    {
        LockedWindow record(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        rect = record->rect;
    }
    if (flags & SWP_NOMOVE) {
        x = rect.left;
        y = rect.top;
    }
    if (flags & SWP_NOSIZE) {
        cx = rect.right - rect.left;
        cy = rect.bottom - rect.top;
    }
    MoveWindow(window, x, y, cx, cy, TRUE);
    // SW_SHOWNA keeps the active window unchanged. Showing and hiding come after the move, so the
    // WM_SHOWWINDOW handler finds the new rectangle in place.
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    return TRUE;
}

// Shifts points by the difference of the two origins; null or the desktop stands for the screen.
// From a window at 100, 50 to one at 30, 20 the shift is 70, 30, so the point 5, 5 becomes 75, 35.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count)
{
    if (from == platform::ui::DesktopHandle()) from = nullptr;
    if (to == platform::ui::DesktopHandle()) to = nullptr;
    const POINT a = from ? platform::ui::ScreenOrigin(from) : POINT{0, 0};
    const POINT b = to ? platform::ui::ScreenOrigin(to) : POINT{0, 0};
    const LONG dx = a.x - b.x;
    const LONG dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // The shift is packed into two 16-bit halves, horizontal in the low one. A negative shift
    // keeps its low bits, so -10 is stored as 0xFFF6 and must be read back as a signed short.
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL ScreenToClient(HWND window, POINT* point)
{
    if (!point || !IsWindow(window)) return FALSE;
    MapWindowPoints(nullptr, window, point, 1);
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    if (!point || !IsWindow(window)) return FALSE;
    MapWindowPoints(window, nullptr, point, 1);
    return TRUE;
}

// Neither this nor UpdateWindow marks or sends anything; both report success for any handle.
BOOL InvalidateRect(HWND, const RECT*, BOOL) { return TRUE; }
BOOL UpdateWindow(HWND) { return TRUE; }

// The timer goes into the queue of the thread that owns the window, even when another thread asks
// for it. Without a window it belongs to the calling thread.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC procedure)
{
    DWORD thread = GetCurrentThreadId();
    if (window) {
        LockedWindow record(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        thread = record->thread;
    }
    const auto queue = platform::MessageQueueTable::Instance().QueueOf(thread);
    if (!queue) return 0;
    const UINT_PTR result = queue->SetTimer(window, id, elapseMs, reinterpret_cast<void*>(procedure));
    // With a window the caller's id names the timer; without one the queue's result does, and that
    // is the value to give to KillTimer.
    return window ? id : result;
}

// Chooses the thread in the same way as SetTimer, so a timer without a window can be stopped only
// from the thread that set it.
BOOL KillTimer(HWND window, UINT_PTR id)
{
    DWORD thread = GetCurrentThreadId();
    if (window) {
        LockedWindow record(window);
        if (!record) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        thread = record->thread;
    }
    const auto queue = platform::MessageQueueTable::Instance().ExistingQueueOf(thread);
    if (!queue || !queue->KillTimer(window, id)) {
        SetLastError(ERROR_TIMER_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

namespace {

struct NameTable {
    std::mutex lock;
    std::vector<std::u16string> names;
};

// Allocated once and not freed, for the same reason as ClassAtoms().
NameTable& RegisteredNames()
{
    static auto* table = new NameTable();
    return *table;
}

// Gives each name a number from 0xC000 up. The same name in any letter case gets the same number,
// and clipboard formats and window messages share the table, so a name registered as both has one
// number for both.
UINT RegisterName(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    NameTable& table = RegisteredNames();
    std::lock_guard<std::mutex> guard(table.lock);
    for (size_t i = 0; i < table.names.size(); ++i)
        if (platform::WideCompareNoCase(table.names[i], name) == 0) return static_cast<UINT>(0xC000 + i);
    // With at most 0x3FFF names the last index is 0x3FFE, so the highest number given out is
    // 0xFFFE and the result stays within 16 bits.
    if (table.names.size() >= 0x3FFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    table.names.emplace_back(name);
    return static_cast<UINT>(0xC000 + table.names.size() - 1);
}

}  // namespace

UINT RegisterClipboardFormatW(LPCWSTR name) { return RegisterName(name); }
UINT RegisterWindowMessageW(LPCWSTR name) { return RegisterName(name); }

// Also finds names registered as window messages, as the table is shared. The name comes back in
// the letter case of its first registration, cut to the buffer as in GetClassNameW.
int GetClipboardFormatNameW(UINT format, LPWSTR name, int size)
{
    NameTable& table = RegisteredNames();
    std::lock_guard<std::mutex> guard(table.lock);
    if (format < 0xC000 || format - 0xC000 >= table.names.size() || !name || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string& text = table.names[format - 0xC000];
    const int count = std::min<int>(static_cast<int>(text.size()), size - 1);
    text.copy(name, static_cast<size_t>(count));
    name[count] = 0;
    return count;
}
