// IP-address controls: four fields, each blank or a number within its range
// (0 to 255 unless IPM_SETRANGE narrows it). IPM_GETADDRESS answers how many
// fields are filled and reads blank fields as 0; the control counts as blank
// only when all four are. Typing into a field tells the parent
// IPN_FIELDCHANGED (whose answer may change the value) and EN_CHANGE.
#include <algorithm>

#include "Platform/Base/Strings.h"
#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/Json.h"
#include "Platform/Ui/Detail/UserInput.h"

namespace platform::ui {
namespace {

// The fields are the real value and the window text is derived from them, so each change to the
// fields is followed by Store. Access from the procedure and from EnterIpAddress takes the
// window's lock.
class IpAddressState : public ControlState {
public:
    std::array<int, 4> fields{-1, -1, -1, -1};  // -1: blank
    // Inclusive bounds for each field, which EnterIpAddress applies to typed values.
    std::array<BYTE, 4> low{0, 0, 0, 0};
    std::array<BYTE, 4> high{255, 255, 255, 255};

    const char* Kind() const override { return "ipAddress"; }
    void Describe(JsonWriter& out, const Window&) const override
    {
        out.Key("fields").BeginArray();
        for (const int field : fields)
            if (field < 0)
                out.Null();
            else
                out.Number(field);
        out.EndArray();
    }
};

// The window text: the four fields with dots, blank fields empty.
std::u16string TextOf(const IpAddressState& state)
{
    // The three dots are written whatever is blank: {10, -1, 0, 1} becomes "10..0.1" and four
    // blanks become "...".
    std::string text;
    for (size_t i = 0; i < 4; ++i) {
        if (i) text += '.';
        if (state.fields[i] >= 0) text += std::to_string(state.fields[i]);
    }
    return Widen(text);
}

// Takes the window's lock itself; the callers here leave their own locked block before they call
// it.
void Store(HWND window, IpAddressState& state)
{
    LockedWindow record(window);
    record->text = TextOf(state);
}

LRESULT IpAddressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto state = StateOf<IpAddressState>(window);
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: Store(window, *state); return 0;
    case IPM_CLEARADDRESS:
        {
            LockedWindow record(window);
            state->fields = {-1, -1, -1, -1};
        }
        Store(window, *state);
        Touch();
        return 0;
    case IPM_SETADDRESS: {
        const auto value = static_cast<DWORD>(lParam);
        {
            LockedWindow record(window);
            // Field 0 is the highest byte: 0xC0A80001 gives 192, 168, 0, 1. No field is blank
            // afterwards, even for the value 0.
            for (int i = 0; i < 4; ++i) state->fields[static_cast<size_t>(i)] = (value >> (24 - 8 * i)) & 0xFF;
        }
        Store(window, *state);
        Touch();
        return TRUE;
    }
    case IPM_GETADDRESS: {
        LockedWindow record(window);
        DWORD value = 0;
        int filled = 0;
        for (int i = 0; i < 4; ++i) {
            const int field = state->fields[static_cast<size_t>(i)];
            if (field >= 0) ++filled;
            // A blank field is -1, which would set every bit from its shift upwards, so it is
            // raised to 0 first.
            value |= static_cast<DWORD>(std::max(field, 0)) << (24 - 8 * i);
        }
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = value;
        return filled;
    }
    case IPM_SETRANGE: {
        if (wParam > 3) return FALSE;
        LockedWindow record(window);
        // The low byte is the lower bound and the high byte the upper one: 0x6410 allows 16 to
        // 100. The field's present value is left as it is.
        state->low[wParam] = LOBYTE(lParam);
        state->high[wParam] = HIBYTE(lParam);
        return TRUE;
    }
    case IPM_ISBLANK: {
        LockedWindow record(window);
        return std::all_of(state->fields.begin(), state->fields.end(), [](int field) { return field < 0; });
    }
    case IPM_SETFOCUS: SetFocus(window); return 0;
    case WM_SETTEXT: {
        // "a.b.c.d": each part a number or empty.
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        // The text is parsed into a local array, so the lock is needed only for the final
        // assignment. A null text leaves all four blank.
        std::array<int, 4> fields{-1, -1, -1, -1};
        size_t field = 0;
        int value = -1;
        for (const WCHAR* p = text; p && *p && field < 4; ++p) {
            // A dot closes the current part, and a part without digits is still -1: "10..0.1"
            // gives 10, blank, 0, 1. A fourth dot ends the loop.
            if (*p == u'.') {
                fields[field++] = value;
                value = -1;
            } else if (*p >= u'0' && *p <= u'9') {
                // The cap is applied at each digit, so long input cannot overflow: "300" goes 3,
                // 30, 255. Characters other than digits and dots are skipped.
                value = std::min(255, std::max(value, 0) * 10 + (*p - u'0'));
            }
        }
        // The last part has no dot after it and is stored here, unless four dots have already
        // filled the array.
        if (field < 4) fields[field] = value;
        {
            LockedWindow record(window);
            state->fields = fields;
        }
        // The window text is rebuilt from the fields rather than copied from the input: "010.1"
        // becomes "10.1..".
        Store(window, *state);
        Touch();
        return TRUE;
    }
    case WM_SETFOCUS: NotifyParentCommand(window, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParentCommand(window, EN_KILLFOCUS); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowClass IpAddressClass()
{
    WindowClass windowClass;
    windowClass.name = WC_IPADDRESSW;
    windowClass.procedure = &IpAddressProcedure;
    windowClass.builtIn = true;
    windowClass.makeState = [](const Window&) -> std::shared_ptr<ControlState> {
        return std::make_shared<IpAddressState>();
    };
    return windowClass;
}

// Acts as a user typing the address: it takes the focus, then goes through the fields in order and
// notifies the parent of each one that changes. An empty optional blanks its field. The result is
// false for an unreachable or read-only control, and true even when nothing changed.
bool EnterIpAddress(HWND control, const std::array<std::optional<int>, 4>& fields)
{
    const auto state = StateOf<IpAddressState>(control);
    if (!state || !WindowTable::Instance().Reachable(control, false)) return false;
    {
        LockedWindow record(control);
        if (record->style & ES_READONLY) return false;
    }
    SetFocus(control);
    for (int i = 0; i < 4; ++i) {
        int wanted = fields[static_cast<size_t>(i)] ? *fields[static_cast<size_t>(i)] : -1;
        int current;
        {
            LockedWindow record(control);
            current = state->fields[static_cast<size_t>(i)];
            // Clamping comes before the comparison, so a value that clamps to the present one
            // sends no notice. With a range of 16 to 100, 200 becomes 100. Blanks are not clamped.
            if (wanted >= 0) wanted = std::clamp<int>(wanted, state->low[static_cast<size_t>(i)], state->high[static_cast<size_t>(i)]);
        }
        if (wanted == current) continue;
        {
            LockedWindow record(control);
            state->fields[static_cast<size_t>(i)] = wanted;
        }
        Store(control, *state);
        Touch();
        NotifyParentCommand(control, EN_CHANGE);
        // Leaving the field: the parent may change what was typed.
        NMIPADDRESS notice{};
        notice.iField = i;
        notice.iValue = wanted;
        NotifyParent(control, IPN_FIELDCHANGED, &notice.hdr);
        // The parent answers by writing to iValue: a negative value blanks the field and one above
        // 255 is capped. This correction sends no second EN_CHANGE.
        if (notice.iValue != wanted) {
            {
                LockedWindow record(control);
                state->fields[static_cast<size_t>(i)] = notice.iValue < 0 ? -1 : std::min(notice.iValue, 255);
            }
            Store(control, *state);
            Touch();
        }
    }
    return true;
}

}  // namespace platform::ui
