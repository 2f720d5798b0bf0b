// Up-down controls with 32-bit ranges. The range may run either way (the
// default is 100 down to 0, as on Windows, so the up arrow lowers the number
// until a range is set); the position stays within it. With UDS_SETBUDDYINT
// the buddy's text is the position: an arrow reads the buddy's number first,
// and writes the new one (with thousands separators unless UDS_NOTHOUSANDS).
// UDS_AUTOBUDDY takes the sibling made just before as the buddy.
#include <algorithm>
#include <cstdlib>

#include "Platform/Base/Strings.h"
#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/Json.h"
#include "Platform/Ui/Detail/UserInput.h"

namespace platform::ui {
namespace {

// State of one up-down control. The buddy is a plain window handle, and `position` may lag behind
// the buddy's text until CurrentPosition reads it.
class UpDownState : public ControlState {
public:
    // `lower` may be greater than `upper`; code that needs the numeric bounds must take the
    // minimum and maximum of the two.
    int lower = 100;
    int upper = 0;
    int position = 0;
    HWND buddy = nullptr;
    int base = 10;

    const char* Kind() const override { return "upDown"; }
    void Describe(JsonWriter& out, const Window& window) const override
    {
        out.Key("range").BeginArray().Number(lower).Number(upper).EndArray();
        out.Member("position", position);
        if (buddy) {
            char text[32];
            std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(buddy)));
            out.Member("buddy", text);
        }
        out.MemberBool("setBuddyInt", (window.style & UDS_SETBUDDYINT) != 0);
        out.MemberBool("horizontal", (window.style & UDS_HORZ) != 0);
        out.MemberBool("wrap", (window.style & UDS_WRAP) != 0);
    }
};

// Limits a value to the range whichever way it runs: with 100 down to 0, 150 becomes 100. It takes
// 64 bits so that a number too large for an int is limited before it is narrowed.
int Clamp(const UpDownState& state, int64_t value)
{
    const int64_t low = std::min(state.lower, state.upper);
    const int64_t high = std::max(state.lower, state.upper);
    return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

// Makes the buddy's text. Base 16 gives at least four digits and shows the unsigned bit pattern,
// without separators: 255 is 0x00FF and -1 is 0xFFFFFFFF.
std::u16string Format(int value, int base, bool thousands)
{
    if (base == 16) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
        return Widen(text);
    }
    // Negated in 64 bits, because the lowest int has no positive counterpart in 32.
    const std::string digits = std::to_string(value < 0 ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
    std::string text(value < 0 ? "-" : "");
    // For 1234567 the digits left at i = 1 and i = 4 are 6 and 3, which gives 1,234,567. The sign
    // is already in the text, so it is not counted.
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator before each group of three from the right.
        if (thousands && i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return Widen(text);
}

// The buddy's number (separators left out); false when it holds none.
bool ReadBuddy(HWND buddy, int base, int64_t* value)
{
    WCHAR text[64] = {};
    GetWindowTextW(buddy, text, 64);
    std::string narrow;
    // A character outside ASCII becomes '?', which stops the number parser, so such text is
    // rejected and not mistaken for a digit by narrowing.
    for (const WCHAR* p = text; *p; ++p)
        if (*p != u',' && *p != u' ') narrow.push_back(static_cast<char>(*p < 128 ? *p : '?'));
    if (narrow.empty()) return false;
    char* end = nullptr;
    // Base 16 accepts a leading 0x, so the text written by Format can be read back.
    const long long parsed = std::strtoll(narrow.c_str(), &end, base == 16 ? 16 : 10);
    // The whole text must be a number: "12a" or a lone "-" leaves characters over and is refused.
    if (!end || *end != 0) return false;
    *value = parsed;
    return true;
}

// Does nothing unless the control has both UDS_SETBUDDYINT and a buddy. It sets the text by a call
// to another window, so call it without holding the window's lock.
void WriteBuddy(HWND window, const UpDownState& state, int value)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    if (!(style & UDS_SETBUDDYINT) || !state.buddy) return;
    SetWindowTextW(state.buddy, Format(value, state.base, !(style & UDS_NOTHOUSANDS)).c_str());
}

// The position, updated from the buddy's text first when the buddy holds the
// number; `error` when the text is not a number in the range.
int CurrentPosition(HWND window, const std::shared_ptr<UpDownState>& state, bool* error)
{
    HWND buddy;
    int base;
    bool fromBuddy;
    {
        LockedWindow record(window);
        // The settings are copied under the lock so that the buddy can be read after it is
        // released.
        buddy = state->buddy;
        base = state->base;
        fromBuddy = (record->style & UDS_SETBUDDYINT) && buddy;
    }
    if (error) *error = false;
    if (fromBuddy) {
        int64_t value = 0;
        // The buddy's text is read by a message: not under the lock.
        const bool read = ReadBuddy(buddy, base, &value);
        LockedWindow record(window);
        // A number is accepted only if clamping leaves it unchanged. With a range of 0 to 100, the
        // text "150" keeps the old position and sets `error`.
        if (read && value == Clamp(*state, value)) {
            state->position = static_cast<int>(value);
        } else if (error) {
            *error = true;
        }
    }
    LockedWindow record(window);
    return state->position;
}

LRESULT UpDownProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto state = StateOf<UpDownState>(window);
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: {
        if (GetWindowLongW(window, GWL_STYLE) & UDS_AUTOBUDDY) {
            // The sibling is looked up before the lock is taken; only the store needs it.
            const HWND previous = GetWindow(window, GW_HWNDPREV);
            LockedWindow record(window);
            state->buddy = previous;
        }
        return 0;
    }
    case UDM_SETRANGE: {
        {
            LockedWindow record(window);
            // The low word is the upper end and the high word the lower end, each a signed 16-bit
            // number: 0xFFFF means -1.
            state->upper = static_cast<short>(LOWORD(lParam));
            state->lower = static_cast<short>(HIWORD(lParam));
            // A new range can leave the old position outside it, so the position is clamped in the
            // same locked step. The buddy's text is not rewritten here.
            state->position = Clamp(*state, state->position);
        }
        Touch();
        return 0;
    }
    case UDM_GETRANGE: {
        LockedWindow record(window);
        // Only 16 bits of each end fit: an upper end of 70000 comes back as 4464. UDM_GETRANGE32
        // returns the full values.
        return MAKELRESULT(static_cast<WORD>(state->upper), static_cast<WORD>(state->lower));
    }
    case UDM_SETRANGE32: {
        {
            LockedWindow record(window);
            // Here the lower end comes first, in wParam, unlike in UDM_SETRANGE.
            state->lower = static_cast<int>(static_cast<INT_PTR>(wParam));
            state->upper = static_cast<int>(lParam);
            state->position = Clamp(*state, state->position);
        }
        Touch();
        return 0;
    }
    case UDM_GETRANGE32: {
        LockedWindow record(window);
        // Either pointer may be null when the caller wants only one end.
        if (wParam) *reinterpret_cast<int*>(wParam) = state->lower;
        if (lParam) *reinterpret_cast<int*>(lParam) = state->upper;
        return 0;
    }
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        int previous;
        int value;
        {
            LockedWindow record(window);
            previous = state->position;
            // The older message carries a signed 16-bit position in the low word, the newer one a
            // full 32-bit number.
            const int64_t wanted = message == UDM_SETPOS ? static_cast<short>(LOWORD(lParam)) : static_cast<int>(lParam);
            state->position = value = Clamp(*state, wanted);
        }
        Touch();
        // The buddy gets the clamped value, not the one asked for, and only after the lock is
        // released.
        WriteBuddy(window, *state, value);
        return message == UDM_SETPOS ? static_cast<short>(previous) : previous;
    }
    case UDM_GETPOS: {
        bool error = false;
        // More than a read: a valid number in the buddy's text becomes the stored position first.
        // The high word of the result is 1 when that text was not usable.
        const int position = CurrentPosition(window, state, &error);
        return MAKELRESULT(static_cast<WORD>(position), error ? 1 : 0);
    }
    case UDM_GETPOS32: {
        bool error = false;
        const int position = CurrentPosition(window, state, &error);
        if (lParam) *reinterpret_cast<BOOL*>(lParam) = error ? TRUE : FALSE;
        return position;
    }
    case UDM_SETBUDDY: {
        HWND previous;
        {
            LockedWindow record(window);
            previous = state->buddy;
            state->buddy = reinterpret_cast<HWND>(wParam);
        }
        Touch();
        return reinterpret_cast<LRESULT>(previous);
    }
    case UDM_GETBUDDY: {
        LockedWindow record(window);
        return reinterpret_cast<LRESULT>(state->buddy);
    }
    case UDM_SETBASE: {
        // A base other than 10 or 16 is refused with 0 and changes nothing; success returns the
        // previous base.
        if (wParam != 10 && wParam != 16) return 0;
        LockedWindow record(window);
        const int previous = state->base;
        state->base = static_cast<int>(wParam);
        return previous;
    }
    case UDM_GETBASE: {
        LockedWindow record(window);
        return state->base;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowClass UpDownClass()
{
    WindowClass windowClass;
    windowClass.name = UPDOWN_CLASSW;
    windowClass.procedure = &UpDownProcedure;
    windowClass.builtIn = true;
    windowClass.makeState = [](const Window&) -> std::shared_ptr<ControlState> { return std::make_shared<UpDownState>(); };
    return windowClass;
}

// Acts out presses of an arrow: the sign of `steps` picks the arrow and its size the number of
// presses. True means that the control could be reached, even if the parent refused the steps or
// the position was already at the end.
bool PressSpin(HWND upDown, int steps)
{
    const auto state = StateOf<UpDownState>(upDown);
    if (!state || !WindowTable::Instance().Reachable(upDown, false)) return false;
    const bool horizontal = (GetWindowLongW(upDown, GWL_STYLE) & UDS_HORZ) != 0;
    for (int step = 0; step < std::abs(steps); ++step) {
        // Read again for each step, since the handlers called during the previous one may have
        // changed the position, the range or the buddy's text.
        const int position = CurrentPosition(upDown, state, nullptr);
        int lower, upper;
        bool wrap;
        {
            LockedWindow record(upDown);
            lower = state->lower;
            upper = state->upper;
            wrap = (record->style & UDS_WRAP) != 0;
        }
        // The up arrow moves towards the upper end of the range, whichever way it runs.
        const int toward = upper >= lower ? 1 : -1;
        // With the default range of 100 down to 0, one press up gives toward = -1 and delta = -1,
        // so the number falls.
        const int delta = (steps > 0 ? 1 : -1) * toward;
        // 64 bits, so that a step past the largest or smallest int does not overflow before it is
        // checked against the range.
        int64_t next = static_cast<int64_t>(position) + delta;
        const int64_t low = std::min(lower, upper);
        const int64_t high = std::max(lower, upper);
        // With a range of 0 to 10 and position 10, a press up gives 11, which becomes 0 with
        // UDS_WRAP and stays at 10 without it.
        if (next < low) next = wrap ? high : low;
        if (next > high) next = wrap ? low : high;
        NMUPDOWN notice{};
        // The parent is asked before anything is stored, so it sees the old position together with
        // the intended change.
        notice.iPos = position;
        notice.iDelta = delta;
        if (NotifyParent(upDown, UDN_DELTAPOS, &notice.hdr)) continue;  // the parent refused the step
        // At the end of a range that does not wrap, the parent has been asked, but the buddy is
        // not rewritten and no scroll message is sent.
        if (next == position) continue;
        {
            LockedWindow record(upDown);
            state->position = static_cast<int>(next);
        }
        Touch();
        WriteBuddy(upDown, *state, static_cast<int>(next));
        // The parent hears of the step only after the position and the buddy's text are up to
        // date, so its scroll handler can read either.
        if (const HWND parent = GetParent(upDown)) {
            const UINT scroll = horizontal ? WM_HSCROLL : WM_VSCROLL;
            // The message has room for only the low 16 bits of the position; a handler for larger
            // ranges has to ask with UDM_GETPOS32.
            SendMessageW(parent, scroll, MAKEWPARAM(4 /* SB_THUMBPOSITION */, static_cast<WORD>(next)),
                         reinterpret_cast<LPARAM>(upDown));
            SendMessageW(parent, scroll, MAKEWPARAM(8 /* SB_ENDSCROLL */, static_cast<WORD>(next)),
                         reinterpret_cast<LPARAM>(upDown));
        }
    }
    return true;
}

}  // namespace platform::ui
