// The dialog manager: dialogs from templates, the modal loop, the dialog
// class's default behaviour, and the helpers that address a dialog's controls.
#include <algorithm>
#include <cwchar>
#include <string>

#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/DialogManager.h"
#include "Platform/Ui/Detail/ResourceTable.h"
#include "Platform/Ui/Resources.h"

namespace platform::ui {
namespace {

// What a dialog does with a message its dialog procedure left alone. DialogWindowProcedure ends
// here, and DefDlgProcW offers the same to other callers.
LRESULT DefaultDialogBehaviour(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE: {
        // As Escape would: the dialog procedure decides whether it ends.
        const HWND cancel = GetDlgItem(dialog, IDCANCEL);
        // Sent even when the dialog has no such control; lParam is then null. Nothing is destroyed
        // here, so a dialog procedure that ignores IDCANCEL keeps the dialog open.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case DM_GETDEFID: {
        LockedWindow record(dialog);
        // The id is in the low word and the mark in the high word: IDOK gives 0x534B0001. A window
        // that is gone answers 0.
        return record ? MAKELRESULT(record->defaultId, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        LockedWindow record(dialog);
        if (record) record->defaultId = static_cast<int>(wParam);
        return TRUE;
    }
    // Answered here so that these messages do not go on to DefWindowProcW.
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_NOTIFY: return 0;
    default: return DefWindowProcW(dialog, message, wParam, lParam);
    }
}

// The answers that a dialog procedure gives by its return value, not by
// DWLP_MSGRESULT.
bool AnswersDirectly(UINT message)
{
    return message == WM_INITDIALOG || message == WM_GETDLGCODE;
}

// The window procedure of each dialog: the dialog procedure goes first, and a zero answer from it
// leads to the default behaviour.
LRESULT DialogWindowProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Copied out under the lock and called after its release, because no window procedure may run
    // with the lock held.
    DLGPROC procedure = nullptr;
    {
        LockedWindow record(dialog);
        if (!record) return 0;
        procedure = record->dialogProcedure;
    }
    if (procedure) {
        const INT_PTR handled = procedure(dialog, message, wParam, lParam);
        if (handled) {
            // CreateDialogFromTemplate relies on this: the return value for WM_INITDIALOG tells it
            // whether to set the focus.
            if (AnswersDirectly(message)) return handled;
            // Looked up again, since the dialog procedure may have destroyed the window.
            LockedWindow record(dialog);
            return record ? record->messageResult : 0;
        }
    }
    return DefaultDialogBehaviour(dialog, message, wParam, lParam);
}

// Dialog units to pixels, each edge rounded to the nearest pixel.
LONG Scale(int units, int base, int divisor)
{
    // The product is taken in 64 bits so that it can't overflow. Halves round away from zero: 7
    // units at base 6 and divisor 4 are 42 / 4 = 10.5, giving 11, and -7 units give -11.
    const int64_t product = static_cast<int64_t>(units) * base;
    return static_cast<LONG>(product >= 0 ? (product + divisor / 2) / divisor : -((-product + divisor / 2) / divisor));
}

RECT ToPixels(short x, short y, short cx, short cy, int baseX, int baseY)
{
    // The far edges are scaled as positions, not as sizes, so controls that touch in dialog units
    // also touch in pixels. With base 6, x = 1 and cx = 1 give edges 2 and 3, a width of 1, though
    // one unit scaled alone would be 2.
    return RECT{Scale(x, baseX, 4), Scale(y, baseY, 8), Scale(x + cx, baseX, 4), Scale(y + cy, baseY, 8)};
}

// The first child that has WS_TABSTOP and is visible and enabled, or null. The list is copied
// first, so a child destroyed meanwhile finds no record and is passed over.
HWND FirstTabStop(HWND dialog)
{
    std::vector<HWND> children;
    {
        LockedWindow record(dialog);
        if (!record) return nullptr;
        children = record->children;
    }
    for (const HWND child : children) {
        LockedWindow record(child);
        if (record && (record->style & WS_TABSTOP) && record->Visible() && record->Enabled()) return child;
    }
    return nullptr;
}

}  // namespace

// The class has no makeState, so its windows carry no control state unless the creator supplies
// one in DialogCreation.
WindowClass DialogClass()
{
    WindowClass windowClass;
    windowClass.name = u"#32770";
    windowClass.procedure = &DialogWindowProcedure;
    windowClass.builtIn = true;
    windowClass.kind = "dialog";
    return windowClass;
}

// Scales the 8-point units in proportion, rounded: 9 points give 7 by 15 and 12 points give 9 by
// 20. A size of zero or less, as when the template names no font, counts as 8.
void BaseUnitsFor(int pointSize, int* baseX, int* baseY)
{
    // An 8-point dialog font gives 6 by 13 pixels at 96 dots per inch.
    const int size = pointSize > 0 ? pointSize : 8;
    *baseX = std::max(1, (6 * size + 4) / 8);
    *baseY = std::max(1, (13 * size + 4) / 8);
}

// Finds and parses a dialog resource. `origin` is written only on success, while `out` may be
// partly filled on failure; the callers set the last error.
bool LoadDialogTemplate(HINSTANCE instance, LPCWSTR name, DialogTemplateData& out, TemplateOrigin& origin)
{
    const HRSRC resource = FindResourceW(instance, name, RT_DIALOG);
    if (!resource) return false;
    const void* bytes = LockResource(LoadResource(instance, resource));
    if (!ParseDialogTemplate(bytes, SizeofResource(instance, resource), out)) return false;
    origin.module = ModulePathOfHandle(instance);
    origin.name = ResourceKey::From(name).Display();
    return true;
}

// Makes the dialog hidden, fills in its record, creates the controls, sends WM_INITDIALOG and only
// then shows it. Returns null when the window or a required control can't be made, or when the
// dialog no longer exists after WM_INITDIALOG.
HWND CreateDialogFromTemplate(const DialogCreation& creation)
{
    const DialogTemplateData& dialogTemplate = *creation.dialogTemplate;
    int baseX = 0;
    int baseY = 0;
    BaseUnitsFor(dialogTemplate.fontSize, &baseX, &baseY);
    RECT rect = ToPixels(dialogTemplate.x, dialogTemplate.y, dialogTemplate.cx, dialogTemplate.cy, baseX, baseY);
    const bool child = (dialogTemplate.style & WS_CHILD) != 0;
    // Only the position comes from the caller; the size remains the template's.
    if (creation.placeAt) {
        const LONG width = rect.right - rect.left;
        const LONG height = rect.bottom - rect.top;
        rect = RECT{creation.place.x, creation.place.y, creation.place.x + width, creation.place.y + height};
    } else if (!child) {
        // Top-level dialogs open in the middle of their owner (or the desktop).
        RECT around{0, 0, kDesktopWidth, kDesktopHeight};
        if (creation.parent) GetWindowRect(creation.parent, &around);
        const LONG width = rect.right - rect.left;
        const LONG height = rect.bottom - rect.top;
        // Half of the spare width goes on each side: an owner from 100 to 500 and a width of 300
        // give 150. The lower bound of 0 keeps the left edge on the desktop when the dialog is
        // much wider than its owner.
        const LONG left = std::max<LONG>(0, around.left + (around.right - around.left - width) / 2);
        const LONG top = std::max<LONG>(0, around.top + (around.bottom - around.top - height) / 2);
        rect = RECT{left, top, left + width, top + height};
    }
    // Visibility is held back so that the dialog procedure can fill the controls before anything
    // shows; the template's flag is applied at the end.
    const DWORD style = dialogTemplate.style & ~WS_VISIBLE;
    // The record has no dialog procedure until this returns, so messages that arrive during
    // creation get the default behaviour.
    const HWND dialog = CreateWindowExW(dialogTemplate.exStyle, u"#32770", dialogTemplate.caption.c_str(), style,
                                        rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                        creation.parent, nullptr, creation.instance, nullptr);
    if (!dialog) return nullptr;
    {
        LockedWindow record(dialog);
        // EndDialog and MapDialogRect refuse a window without this mark, so it must be set before
        // the dialog procedure can run.
        record->dialog = true;
        record->dialogProcedure = creation.procedure;
        record->modal = creation.modal;
        record->baseX = baseX;
        record->baseY = baseY;
        record->fontName = dialogTemplate.fontName;
        record->fontSize = dialogTemplate.fontSize;
        record->origin = creation.origin;
        // The template's units are kept beside the pixel rectangle, since rounding loses them.
        record->hasUnits = true;
        record->units = RECT{dialogTemplate.x, dialogTemplate.y, dialogTemplate.x + dialogTemplate.cx,
                             dialogTemplate.y + dialogTemplate.cy};
        if (creation.state) record->state = creation.state;
    }
    // The order of the template is the order of creation, which the tab and group helpers depend
    // on through the dialog's list of children.
    for (const DialogItem& item : dialogTemplate.items) {
        const RECT itemRect = ToPixels(item.x, item.y, item.cx, item.cy, baseX, baseY);
        // A numbered title names a resource, so the control starts with an empty text.
        const std::u16string title = item.titleIsOrdinal ? std::u16string() : item.title;
        const HWND control = CreateWindowExW(
            item.exStyle, item.className.c_str(), title.c_str(), item.style | WS_CHILD, itemRect.left, itemRect.top,
            itemRect.right - itemRect.left, itemRect.bottom - itemRect.top, dialog,
            reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), creation.instance, nullptr);
        if (!control) {
            // With DS_NOFAILCREATE a control that can't be made is left out; otherwise the
            // half-built dialog is taken down with the controls made so far.
            if (dialogTemplate.style & DS_NOFAILCREATE) continue;
            DestroyWindow(dialog);
            return nullptr;
        }
        {
            LockedWindow record(control);
            record->hasUnits = true;
            record->units = RECT{item.x, item.y, item.x + item.cx, item.y + item.cy};
        }
        if (item.titleIsOrdinal && item.className == u"Static") {
            // An icon control names its icon by number.
            if (const HICON icon = LoadIconW(creation.instance, MAKEINTRESOURCEW(item.titleOrdinal)))
                SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        }
        // The class is tested too, because the same low style bits mean other things for other
        // classes. If several buttons have this style, the last one wins; with none, the default
        // id stays IDOK.
        if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && item.className == u"Button") {
            LockedWindow record(dialog);
            record->defaultId = static_cast<int>(item.id);
        }
    }
    // The records were changed directly above, so readers of the model have to be told.
    Touch();
    if (dialogTemplate.style & DS_SETFONT) SendMessageW(dialog, WM_SETFONT, 0, FALSE);
    // Chosen before WM_INITDIALOG, which passes it in wParam. A nonzero answer asks for the focus
    // to go there; zero leaves the focus as the dialog procedure set it.
    const HWND focus = FirstTabStop(dialog);
    const LRESULT setFocus =
        SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), creation.param);
    // The dialog procedure may have destroyed its own dialog while handling WM_INITDIALOG.
    if (!IsWindow(dialog)) return nullptr;
    // A child dialog doesn't take the focus from the window it is part of. The control is checked
    // again because the dialog procedure may have destroyed it.
    if (setFocus && focus && !child && IsWindow(focus)) SetFocus(focus);
    if (dialogTemplate.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

// Runs messages until EndDialog marks the dialog, the window disappears, or the thread is told to
// quit. The result is EndDialog's value, 0 for a quit, and -1 if the window disappears or
// GetMessageW fails. The dialog is destroyed here, not in EndDialog.
INT_PTR RunModalDialog(HWND dialog, HWND owner)
{
    // An owner that was already disabled, for example by another modal dialog, must not be enabled
    // when this one ends.
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner) EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetActiveWindow(dialog);
    INT_PTR result = -1;
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        {
            // Checked before waiting, so an EndDialog called during WM_INITDIALOG is seen without
            // another message. The guard's scope closes before GetMessageW, which would otherwise
            // wait with the desktop lock held.
            LockedWindow record(dialog);
            if (!record) break;
            if (record->ended) {
                result = record->endResult;
                break;
            }
        }
        MSG message;
        // No window filter: the thread's other windows keep getting their messages while the
        // dialog is open.
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // A quit ends the dialog and is kept for the outer loop.
            quit = true;
            quitCode = static_cast<int>(message.wParam);
            result = 0;
            break;
        }
        if (got < 0) break;
        if (!IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // Enabled before the dialog is destroyed, so that the owner can become the active window
    // again.
    if (disableOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (owner && IsWindow(owner)) SetActiveWindow(owner);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    // GetMessageW has used up the quit, so it is posted again, after the cleanup. With nested
    // modal dialogs each loop ends in turn until the outermost one gets the same exit code.
    if (quit) PostQuitMessage(quitCode);
    return result;
}

}  // namespace platform::ui

using platform::ui::LockedWindow;

// Makes a modeless dialog from a resource and returns without running a loop. The parsed template
// is a local that `creation` only points to, so it has to outlive the call below.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM param)
{
    platform::ui::DialogTemplateData dialogTemplate;
    platform::ui::DialogCreation creation;
    if (!platform::ui::LoadDialogTemplate(instance, templateName, dialogTemplate, creation.origin)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    creation.instance = instance;
    creation.dialogTemplate = &dialogTemplate;
    creation.parent = parent;
    creation.procedure = procedure;
    creation.param = param;
    return platform::ui::CreateDialogFromTemplate(creation);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC procedure,
                                LPARAM param)
{
    platform::ui::DialogTemplateData parsed;
    // A template in memory carries no size: it is read as far as it reaches.
    if (!platform::ui::ParseDialogTemplate(dialogTemplate, 1u << 20, parsed)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // `origin` stays empty here, which marks a template from memory.
    platform::ui::DialogCreation creation;
    creation.instance = instance;
    creation.dialogTemplate = &parsed;
    creation.parent = parent;
    creation.procedure = procedure;
    creation.param = param;
    return platform::ui::CreateDialogFromTemplate(creation);
}

namespace {

// Shared end of the two DialogBox functions. The given parent may be a control or a nested child:
// its top-level window becomes the owner, so that the whole window is disabled and the dialog is
// centred on it. Returns -1 when creation fails.
INT_PTR ModalFrom(platform::ui::DialogCreation& creation)
{
    const HWND owner = creation.parent ? GetAncestor(creation.parent, GA_ROOT) : nullptr;
    creation.parent = owner;
    creation.modal = true;
    const HWND dialog = platform::ui::CreateDialogFromTemplate(creation);
    if (!dialog) return -1;
    return platform::ui::RunModalDialog(dialog, owner);
}

}  // namespace

// Returns only when the dialog has ended. -1 reports a failure, but a dialog procedure can also
// pass -1 to EndDialog.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure, LPARAM param)
{
    platform::ui::DialogTemplateData dialogTemplate;
    platform::ui::DialogCreation creation;
    if (!platform::ui::LoadDialogTemplate(instance, templateName, dialogTemplate, creation.origin)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    // A modal dialog is never a child window.
    dialogTemplate.style &= ~WS_CHILD;
    creation.instance = instance;
    creation.dialogTemplate = &dialogTemplate;
    creation.parent = parent;
    creation.procedure = procedure;
    creation.param = param;
    return ModalFrom(creation);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC procedure,
                                LPARAM param)
{
    platform::ui::DialogTemplateData parsed;
    if (!platform::ui::ParseDialogTemplate(dialogTemplate, 1u << 20, parsed)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // With WS_CHILD left in, CreateDialogFromTemplate would neither centre the dialog nor set its
    // first focus.
    parsed.style &= ~WS_CHILD;
    platform::ui::DialogCreation creation;
    creation.instance = instance;
    creation.dialogTemplate = &parsed;
    creation.parent = parent;
    creation.procedure = procedure;
    creation.param = param;
    return ModalFrom(creation);
}

// Marks the dialog as ended and hides it; RunModalDialog does the rest once control is back in its
// loop. The window therefore still exists when this returns, and the dialog procedure can finish
// its work. A modeless dialog is only hidden, and its creator has to destroy it.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    DWORD thread = 0;
    {
        LockedWindow record(dialog);
        if (!record || !record->dialog) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Flag and result change under one lock, and the loop reads them under the same lock, so
        // it can't see the flag without its result. A second call before the loop looks replaces
        // the result.
        record->ended = true;
        record->endResult = result;
        thread = record->thread;
    }
    ShowWindow(dialog, SW_HIDE);
    // The modal loop looks at the flag after each message: wake it.
    PostMessageW(dialog, WM_NULL, 0, 0);
    (void)thread;
    return TRUE;
}

// Doesn't call the dialog procedure, so a procedure can pass messages on to this without being
// entered again for the same message.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return platform::ui::DefaultDialogBehaviour(dialog, message, wParam, lParam);
}

// Keyboard navigation comes through the driver's own input, not keyboard
// messages: nothing here is a dialog message.
BOOL IsDialogMessageW(HWND, LPMSG) { return FALSE; }

// Searches the direct children only and returns the first match, so with duplicate ids the earlier
// control hides the later ones.
HWND GetDlgItem(HWND dialog, int id)
{
    LockedWindow record(dialog);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (const HWND child : record->children) {
        const auto control = platform::ui::WindowTable::Instance().Find(child);
        // The stored id is wider than int and is cut down for the comparison: 0xFFFFFFFF matches
        // -1.
        if (control && static_cast<int>(control->id) == id) return child;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size)
{
    const HWND control = GetDlgItem(dialog, id);
    if (!control) {
        // A missing control leaves an empty string in the buffer, not the caller's old contents.
        if (text && size > 0) text[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(control, text, size));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    const HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextW(control, text) : FALSE;
}

// Returns 0 both for a failure and for the number 0; only `translated` tells them apart. It is set
// to FALSE first, so each early return reports failure.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned)
{
    if (translated) *translated = FALSE;
    WCHAR text[64] = {};
    const HWND control = GetDlgItem(dialog, id);
    if (!control) return 0;
    GetWindowTextW(control, text, 64);
    size_t at = 0;
    while (text[at] == u' ' || text[at] == u'\t') ++at;
    bool negative = false;
    // For an unsigned read the sign is not consumed, so "-5" fails at the digit test below.
    if (isSigned && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
    if (text[at] < u'0' || text[at] > u'9') return 0;
    uint64_t value = 0;
    for (; text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + static_cast<uint64_t>(text[at] - u'0');
        // Testing after each digit keeps `value` far from overflowing 64 bits. The signed limit is
        // one above the largest int, to let -2147483648 through.
        if (value > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
    }
    while (text[at] == u' ' || text[at] == u'\t') ++at;
    // Only blanks may follow the digits: "12 " is 12, while "12x" is refused.
    if (text[at] != 0) return 0;
    // Without a minus sign 2147483648 doesn't fit an int.
    if (isSigned && !negative && value > 0x7FFFFFFFull) return 0;
    if (translated) *translated = TRUE;
    // A negative number is returned as its two's complement bits: -5 gives 0xFFFFFFFB, which the
    // caller casts back to int.
    return negative ? static_cast<UINT>(-static_cast<int64_t>(value)) : static_cast<UINT>(value);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    // The same bits read differently: 0xFFFFFFFF is written as "-1" when signed and as
    // "4294967295" when not.
    const std::string text = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextW(dialog, id, platform::Widen(text).c_str());
}

// A missing control answers 0, which can't be told from a control that answers 0 itself.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND control = GetDlgItem(dialog, id);
    return control ? SendMessageW(control, message, wParam, lParam) : 0;
}

// TRUE means that the control was found; its answer to BM_SETCHECK is not looked at.
BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    const HWND control = GetDlgItem(dialog, id);
    if (!control) return FALSE;
    SendMessageW(control, BM_SETCHECK, check, 0);
    return TRUE;
}

// A missing control reads as unchecked.
UINT IsDlgButtonChecked(HWND dialog, int id)
{
    const HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<UINT>(SendMessageW(control, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    // Walks the ids, not the children, and passes over ids that have no control. If `check` lies
    // outside the range, every button found is cleared.
    for (int id = first; id <= last; ++id)
        if (const HWND control = GetDlgItem(dialog, id))
            SendMessageW(control, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

// Moves through the visible, enabled tab stops in child order and wraps at both ends: with stops
// A, B and C, the next after C is A and the one before A is C. A sole stop returns itself; null
// means there are none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> stops;
    {
        LockedWindow record(dialog);
        if (!record) return nullptr;
        // The guard above still holds the lock, which Find requires.
        for (const HWND child : record->children) {
            const auto item = platform::ui::WindowTable::Instance().Find(child);
            if (item && (item->style & WS_TABSTOP) && item->Visible() && item->Enabled()) stops.push_back(child);
        }
    }
    if (stops.empty()) return nullptr;
    auto it = std::find(stops.begin(), stops.end(), control);
    // A null control, or one that is no tab stop itself, starts from the first stop, or from the
    // last when going backwards.
    if (it == stops.end()) return previous ? stops.back() : stops.front();
    if (previous) return it == stops.begin() ? stops.back() : *(it - 1);
    return it + 1 == stops.end() ? stops.front() : *(it + 1);
}

// Moves within the control's group and wraps there. For children A, B, C, D where A and D have
// WS_GROUP, the group of B is A, B, C, and the next after C is A. A control that is not a direct
// child gives null.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> children;
    {
        LockedWindow record(dialog);
        if (!record) return nullptr;
        // Works on a copy of the list, so the style queries below run without the lock held by
        // this function.
        children = record->children;
    }
    const auto it = std::find(children.begin(), children.end(), control);
    if (it == children.end()) return nullptr;
    const auto groupStarts = [](HWND window) { return (GetWindowLongW(window, GWL_STYLE) & WS_GROUP) != 0; };
    // The group: from the last WS_GROUP at or before the control to the next one.
    auto begin = it;
    while (begin != children.begin() && !groupStarts(*begin)) --begin;
    // Starts after the control, because a control that itself has WS_GROUP opens its group and
    // doesn't end it.
    auto end = it + 1;
    while (end != children.end() && !groupStarts(*end)) ++end;
    std::vector<HWND> group(begin, end);
    const auto self = std::find(group.begin(), group.end(), control);
    if (previous) return self == group.begin() ? group.back() : *(self - 1);
    return self + 1 == group.end() ? group.front() : *(self + 1);
}

// Converts the rectangle in place with the base units stored at creation and the same rounding as
// the controls' own positions. At 6 by 13, a corner at 50, 14 becomes 75, 23 (182 / 8 = 22.75).
BOOL MapDialogRect(HWND dialog, LPRECT rect)
{
    LockedWindow record(dialog);
    if (!record || !record->dialog || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    rect->left = platform::ui::Scale(rect->left, record->baseX, 4);
    rect->right = platform::ui::Scale(rect->right, record->baseX, 4);
    rect->top = platform::ui::Scale(rect->top, record->baseY, 8);
    rect->bottom = platform::ui::Scale(rect->bottom, record->baseY, 8);
    return TRUE;
}

// A fixed 8 by 16, independent of any dialog; MapDialogRect uses the units of the dialog's own
// font.
LONG GetDialogBaseUnits() { return MAKELONG(8, 16); }
