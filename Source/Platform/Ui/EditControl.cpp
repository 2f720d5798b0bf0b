// Edit controls. Typing (WM_CHAR, as the driver sends it for each character)
// replaces the selection at the caret and honours the styles a user meets:
// ES_NUMBER refuses what is not a digit, ES_READONLY refuses everything, the
// text limit refuses what would pass it (EN_MAXTEXT), ES_UPPERCASE and
// ES_LOWERCASE change the case, and a line break goes into a multi-line edit
// only with ES_WANTRETURN. Every accepted change sends EN_UPDATE and EN_CHANGE;
// WM_SETTEXT does too, except to a multi-line edit, as on Windows.
#include <algorithm>

#include "Platform/Base/Strings.h"
#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/Json.h"
#include "Platform/Ui/Detail/UserInput.h"

namespace platform::ui {
namespace {

constexpr UINT kDefaultLimit = 32767;
// Stands for "no limit": EM_LIMITTEXT sets it when given 0 and cuts larger requests down to it.
constexpr UINT kLargestLimit = 0x7FFFFFFE;

// Holds what the window record does not: the text and style bits stay in Window, and the selection
// here is a pair of offsets into that text. Both offsets must stay within the text's length, so
// code that replaces the text must set them too.
class EditState : public ControlState {
public:
    UINT limit = kDefaultLimit;
    // Equal offsets are a caret. The start may lie after the end, so readers take the smaller and
    // larger of the two.
    size_t selectionStart = 0;
    size_t selectionEnd = 0;
    bool modified = false;
    WCHAR passwordChar = 0;

    const char* Kind() const override { return "edit"; }
    void Describe(JsonWriter& out, const Window& window) const override
    {
        out.MemberBool("multiline", (window.style & ES_MULTILINE) != 0);
        out.MemberBool("readOnly", (window.style & ES_READONLY) != 0);
        out.MemberBool("number", (window.style & ES_NUMBER) != 0);
        out.MemberBool("password", (window.style & ES_PASSWORD) != 0);
        // Reports only whether a password has been entered, not the text.
        if (window.style & ES_PASSWORD) out.MemberBool("passwordSet", !window.text.empty());
        out.Key("limit").Unsigned(limit);
        out.Key("selection").BeginArray().Unsigned(selectionStart).Unsigned(selectionEnd).EndArray();
        out.MemberBool("modified", modified);
    }
};

// Called after the block that locks the record has closed, because the parent's handler may react
// by reading or changing this same edit.
void NotifyChange(HWND window)
{
    NotifyParentCommand(window, EN_UPDATE);
    NotifyParentCommand(window, EN_CHANGE);
}

// Inserts `text` in place of the selection; false (and nothing changed) when
// the limit refuses it.
bool ReplaceSelection(Window& record, EditState& state, std::u16string_view text, bool checkLimit)
{
    const size_t start = std::min(state.selectionStart, state.selectionEnd);
    const size_t end = std::max(state.selectionStart, state.selectionEnd);
    // The limit is measured on what remains once the selection is gone. With limit 5 and "abcde",
    // selecting two characters leaves 3, so two new ones fit and a third is refused.
    const size_t kept = record.text.size() - (end - start);
    if (checkLimit && kept + text.size() > state.limit) return false;
    record.text.replace(start, end - start, text);
    state.selectionStart = state.selectionEnd = start + text.size();
    state.modified = true;
    return true;
}

// The answer to one typed character: 0 refused, 1 accepted, 2 refused by
// the limit.
int Type(HWND window, WCHAR c)
{
    const auto state = StateOf<EditState>(window);
    if (!state) return 0;
    {
        LockedWindow record(window);
        // Asked for each character, because a parent's answer to an earlier EN_CHANGE may have
        // disabled the edit in the middle of typing.
        if (!record || !WindowTable::Instance().Reachable(window, false)) return 0;
        const DWORD style = record->style;
        if (style & ES_READONLY) return 0;
        if (c == u'\b') {
            // With no selection, Backspace first selects the character before the caret and then
            // deletes it like any selection. At the start of the text there is nothing to delete.
            if (state->selectionStart == state->selectionEnd) {
                if (state->selectionStart == 0) return 0;
                state->selectionStart -= 1;
                // A line break is stored as two characters and must go as one. In "a\r\n" with the
                // caret at 3, the start moves to 2, finds the line feed, and moves on to 1.
                if (state->selectionStart > 0 && record->text[state->selectionStart] == u'\n' &&
                    record->text[state->selectionStart - 1] == u'\r')
                    state->selectionStart -= 1;
            }
            ReplaceSelection(*record, *state, u"", false);
        } else if (c == u'\r' || c == u'\n') {
            if (!(style & ES_MULTILINE) || !(style & ES_WANTRETURN)) return 0;
            // Either character inserts the whole pair, so a line break uses two of the limit and
            // is refused when only one is left.
            if (!ReplaceSelection(*record, *state, u"\r\n", true)) return 2;
        } else {
            // Control characters are refused except the tab, which only a multi-line edit takes.
            if (c < 0x20 && c != u'\t') return 0;
            if (c == u'\t' && !(style & ES_MULTILINE)) return 0;
            if ((style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) return 0;
            WCHAR typed = c;
            if (style & ES_UPPERCASE) typed = WideUpper(std::u16string(1, c))[0];
            if (style & ES_LOWERCASE) typed = WideLower(std::u16string(1, c))[0];
            if (!ReplaceSelection(*record, *state, std::u16string_view(&typed, 1), true)) return 2;
        }
    }
    Touch();
    NotifyChange(window);
    return 1;
}

LRESULT EditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto state = StateOf<EditState>(window);
    // Without edit state there is nothing for the cases below to work on, so the default procedure
    // answers.
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_SETTEXT: {
        bool multiline = false;
        {
            LockedWindow record(window);
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            // A null pointer clears the text. The limit is not applied here; it holds back typing
            // only.
            record->text = text ? std::u16string(text) : std::u16string();
            state->selectionStart = state->selectionEnd = 0;
            state->modified = false;
            multiline = (record->style & ES_MULTILINE) != 0;
        }
        Touch();
        if (!multiline) NotifyChange(window);
        return TRUE;
    }
    case WM_CHAR: {
        const int result = Type(window, static_cast<WCHAR>(wParam));
        if (result == 2) NotifyParentCommand(window, EN_MAXTEXT);
        // Zero means the character was taken; TypeCharacters counts these zeros.
        return result == 1 ? 0 : 1;
    }
    case EM_SETSEL: {
        {
            LockedWindow record(window);
            const size_t length = record->text.size();
            const auto start = static_cast<LONG_PTR>(static_cast<INT_PTR>(wParam));
            const auto end = static_cast<LONG_PTR>(lParam);
            // A negative start drops the selection and leaves the caret at its end. A negative end
            // means the end of the text, so (0, -1) on five characters selects 0 to 5, and (3,
            // 100) is cut to 3 to 5.
            if (start < 0) {
                state->selectionStart = state->selectionEnd;
            } else {
                state->selectionStart = std::min<size_t>(static_cast<size_t>(start), length);
                state->selectionEnd = end < 0 ? length : std::min<size_t>(static_cast<size_t>(end), length);
            }
        }
        Touch();
        return 0;
    }
    case EM_GETSEL: {
        LockedWindow record(window);
        const auto start = static_cast<DWORD>(std::min(state->selectionStart, state->selectionEnd));
        const auto end = static_cast<DWORD>(std::max(state->selectionStart, state->selectionEnd));
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
        // The packed result has 16 bits for each offset, so larger ones read as 65535; the
        // optional pointers receive them in full.
        return MAKELRESULT(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_REPLACESEL: {
        {
            LockedWindow record(window);
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            // Text inserted by the program passes by the limit as well as the read-only and digit
            // rules, which are checked only in Type. A null pointer just deletes the selection.
            ReplaceSelection(*record, *state, text ? std::u16string_view(text) : std::u16string_view(), false);
        }
        Touch();
        NotifyChange(window);
        return 0;
    }
    case EM_LIMITTEXT: {
        {
            LockedWindow record(window);
            // A lower limit does not shorten text already there; it only refuses further typing.
            state->limit = wParam == 0 ? kLargestLimit : static_cast<UINT>(std::min<WPARAM>(wParam, kLargestLimit));
        }
        Touch();
        return 0;
    }
    case EM_GETLIMITTEXT: {
        LockedWindow record(window);
        return state->limit;
    }
    case EM_SETREADONLY: {
        {
            LockedWindow record(window);
            // Kept as a style bit, which Type looks at for every character, so the change takes
            // effect from the next one.
            if (wParam)
                record->style |= ES_READONLY;
            else
                record->style &= ~ES_READONLY;
        }
        Touch();
        return TRUE;
    }
    case EM_GETMODIFY: {
        LockedWindow record(window);
        return state->modified ? TRUE : FALSE;
    }
    case EM_SETMODIFY: {
        LockedWindow record(window);
        state->modified = wParam != 0;
        return 0;
    }
    case EM_SETPASSWORDCHAR: {
        LockedWindow record(window);
        state->passwordChar = static_cast<WCHAR>(wParam);
        // The style bit follows the character: zero turns password mode off, anything else turns
        // it on.
        if (wParam)
            record->style |= ES_PASSWORD;
        else
            record->style &= ~ES_PASSWORD;
        return 0;
    }
    case EM_GETPASSWORDCHAR: {
        LockedWindow record(window);
        // An asterisk stands in when the style is set but no character was chosen.
        return (record->style & ES_PASSWORD) ? (state->passwordChar ? state->passwordChar : u'*') : 0;
    }
    case EM_GETLINECOUNT: {
        LockedWindow record(window);
        if (!(record->style & ES_MULTILINE)) return 1;
        // Counts line feeds, so "a\r\nb" has 2 lines and an empty edit has 1.
        return 1 + static_cast<LRESULT>(std::count(record->text.begin(), record->text.end(), u'\n'));
    }
    case WM_SETFOCUS: NotifyParentCommand(window, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParentCommand(window, EN_KILLFOCUS); return 0;
    case WM_GETDLGCODE: return 0x0081;  // DLGC_WANTCHARS | DLGC_HASSETSEL
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowClass EditClass()
{
    WindowClass windowClass;
    windowClass.name = WC_EDITW;
    windowClass.procedure = &EditProcedure;
    windowClass.builtIn = true;
    // Makes a separate state on each call, so no two edits share a selection or limit.
    windowClass.makeState = [](const Window& window) -> std::shared_ptr<ControlState> {
        auto state = std::make_shared<EditState>();
        if (window.style & ES_PASSWORD) state->passwordChar = u'*';
        return state;
    };
    return windowClass;
}

}  // namespace platform::ui

namespace platform::ui {

// Sends the characters one by one and waits for each answer. A refused character does not stop the
// rest: "1a2" in a number-only edit leaves "12" and returns 2. A window that is not an edit takes
// none.
int TypeCharacters(HWND edit, std::u16string_view text)
{
    if (!StateOf<EditState>(edit)) return 0;
    int accepted = 0;
    for (const char16_t c : text)
        if (SendMessageW(edit, WM_CHAR, c, 0) == 0) ++accepted;
    return accepted;
}

}  // namespace platform::ui
