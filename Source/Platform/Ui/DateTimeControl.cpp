// Date-time pickers: a SYSTEMTIME value, shown in the picture format set by
// DTM_SETFORMATW (or the style's default), and with DTS_SHOWNONE a check box
// whose clearing leaves no value (GDT_NONE). A user's change sends
// DTN_DATETIMECHANGE; DTM_SETSYSTEMTIME does not.
#include <cstdio>

#include "Platform/Base/Strings.h"
#include "Platform/Kernel/Time.h"
#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/Json.h"
#include "Platform/Ui/Detail/UserInput.h"

namespace platform::ui {
namespace {

// Clearing the check box sets none and leaves value as it was, so the date is kept while the
// picker shows nothing. An empty format means the style's default, worked out afresh at each
// UpdateText.
class DateTimeState : public ControlState {
public:
    SYSTEMTIME value{};
    bool none = false;
    std::u16string format;

    const char* Kind() const override { return "dateTimePicker"; }
    void Describe(JsonWriter& out, const Window& window) const override
    {
        out.MemberBool("showNone", (window.style & DTS_SHOWNONE) != 0);
        out.MemberBool("timeFormat", (window.style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT);
        out.Member("format", format);
        if (none) {
            out.Key("value").Null();
        } else {
            out.Key("value").BeginObject();
            out.Member("year", value.wYear).Member("month", value.wMonth).Member("day", value.wDay);
            out.Member("hour", value.wHour).Member("minute", value.wMinute).Member("second", value.wSecond);
            out.EndObject();
        }
    }
};

std::u16string DefaultFormat(DWORD style)
{
    // DTS_TIMEFORMAT shares a bit with DTS_UPDOWN, so the whole mask is compared; a nonzero test
    // would take a date picker with up-down arrows for a time picker.
    if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) return u"h:mm:ss tt";
    if (style & DTS_LONGDATEFORMAT) return u"dddd, MMMM d, yyyy";
    return u"M/d/yyyy";
}

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// The picture format: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, h hh H HH, m mm,
// s ss, t tt, and 'quoted' text.
std::u16string Render(const std::u16string& format, const SYSTEMTIME& t)
{
    // Takes the format one run of equal letters at a time and widens the result at the end. At
    // 15:05, "h:mm tt" gives 3 from h, the colon as it is, 05 from mm, a space, and PM from tt.
    std::string out;
    for (size_t i = 0; i < format.size();) {
        const char16_t c = format[i];
        if (c == u'\'') {
            const size_t end = format.find(u'\'', i + 1);
            // A quote with no partner takes the rest of the format as text, and i then moves to
            // the end, which stops the loop.
            out += Narrow(format.substr(i + 1, end == std::u16string::npos ? std::u16string::npos : end - i - 1));
            i = end == std::u16string::npos ? format.size() : end + 1;
            continue;
        }
        size_t run = 1;
        while (i + run < format.size() && format[i + run] == c) ++run;
        char text[64];
        // Hours 0 and 12 both leave remainder 0 and show as 12; hour 13 shows as 1.
        const int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
        switch (c) {
        case u'd':
            if (run >= 4) std::snprintf(text, sizeof text, "%s", kDays[t.wDayOfWeek % 7]);
            else if (run == 3) std::snprintf(text, sizeof text, "%.3s", kDays[t.wDayOfWeek % 7]);
            else std::snprintf(text, sizeof text, run == 2 ? "%02u" : "%u", t.wDay);
            break;
        case u'M':
            // Months count from 1 and the names from 0: month 1 gives 12 % 12 = 0, January, and
            // month 12 gives 23 % 12 = 11, December. Adding 11 instead of taking 1 away keeps
            // month 0 inside the array too.
            if (run >= 4) std::snprintf(text, sizeof text, "%s", kMonths[(t.wMonth + 11) % 12]);
            else if (run == 3) std::snprintf(text, sizeof text, "%.3s", kMonths[(t.wMonth + 11) % 12]);
            else std::snprintf(text, sizeof text, run == 2 ? "%02u" : "%u", t.wMonth);
            break;
        case u'y':
            if (run <= 2) std::snprintf(text, sizeof text, run == 2 ? "%02u" : "%u", t.wYear % 100);
            else std::snprintf(text, sizeof text, "%04u", t.wYear);
            break;
        case u'h': std::snprintf(text, sizeof text, run >= 2 ? "%02d" : "%d", hour12); break;
        case u'H': std::snprintf(text, sizeof text, run >= 2 ? "%02u" : "%u", t.wHour); break;
        case u'm': std::snprintf(text, sizeof text, run >= 2 ? "%02u" : "%u", t.wMinute); break;
        case u's': std::snprintf(text, sizeof text, run >= 2 ? "%02u" : "%u", t.wSecond); break;
        case u't': std::snprintf(text, sizeof text, "%s", run >= 2 ? (t.wHour < 12 ? "AM" : "PM") : (t.wHour < 12 ? "A" : "P")); break;
        default:
            out += Narrow(format.substr(i, run));
            i += run;
            // Skips the append below, since text was not filled for these characters.
            continue;
        }
        out += text;
        i += run;
    }
    return Widen(out);
}

void UpdateText(HWND window, DateTimeState& state)
{
    LockedWindow record(window);
    // One branch makes a new string and the other names a member, so the result is a temporary
    // either way; the const reference keeps it alive to the end of the function.
    const std::u16string& format = state.format.empty() ? DefaultFormat(record->style) : state.format;
    record->text = state.none ? std::u16string() : Render(format, state.value);
}

// A valid calendar value (the day of the week is worked out again).
bool Normalise(SYSTEMTIME& value)
{
    FILETIME file;
    // The first conversion ignores wDayOfWeek and fails for a date such as 30 February; the way
    // back fills in the right day. value is written only once both have worked, so a refusal
    // leaves it as it was.
    if (!SystemTimeToFileTime(&value, &file)) return false;
    SYSTEMTIME back;
    if (!FileTimeToSystemTime(&file, &back)) return false;
    value = back;
    return true;
}

LRESULT DateTimeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto state = StateOf<DateTimeState>(window);
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        UpdateText(window, *state);
        return 0;
    case DTM_GETSYSTEMTIME: {
        LockedWindow record(window);
        // GDT_NONE leaves the caller's SYSTEMTIME unwritten. With a null lParam the answer is only
        // whether there is a value.
        if (state->none) return GDT_NONE;
        if (lParam) *reinterpret_cast<SYSTEMTIME*>(lParam) = state->value;
        return GDT_VALID;
    }
    case DTM_SETSYSTEMTIME: {
        {
            LockedWindow record(window);
            if (wParam == GDT_NONE) {
                // Without the check box style a picker can't be emptied, so the request is refused
                // and the value stays.
                if (!(record->style & DTS_SHOWNONE)) return FALSE;
                state->none = true;
            } else {
                if (!lParam) return FALSE;
                SYSTEMTIME value = *reinterpret_cast<const SYSTEMTIME*>(lParam);
                if (!Normalise(value)) return FALSE;
                state->value = value;
                state->none = false;
            }
        }
        // The record lock ends with the block above, and UpdateText takes its own. Touch comes
        // last so that a reader woken by it finds the new text.
        UpdateText(window, *state);
        Touch();
        return TRUE;
    }
    case DTM_SETFORMATW: {
        {
            LockedWindow record(window);
            const auto* format = reinterpret_cast<LPCWSTR>(lParam);
            state->format = format ? std::u16string(format) : std::u16string();
        }
        UpdateText(window, *state);
        Touch();
        return TRUE;
    }
    case DTM_GETRANGE: return 0;
    case DTM_SETRANGE: return TRUE;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowClass DateTimeClass()
{
    WindowClass windowClass;
    windowClass.name = DATETIMEPICK_CLASSW;
    windowClass.procedure = &DateTimeProcedure;
    windowClass.builtIn = true;
    windowClass.makeState = [](const Window&) -> std::shared_ptr<ControlState> {
        auto state = std::make_shared<DateTimeState>();
        // A new picker shows the local time of now, as on Windows.
        GetLocalTime(&state->value);
        // Neither the text nor the JSON shows milliseconds, so a new picker starts on a whole
        // second.
        state->value.wMilliseconds = 0;
        return state;
    };
    return windowClass;
}

// Makes the change as a user would, with focus and a notice to the parent; an empty value clears
// the check box. False means that nothing was changed and no notice was sent.
bool ChooseDateTime(HWND picker, const std::optional<SYSTEMTIME>& value)
{
    const auto state = StateOf<DateTimeState>(picker);
    if (!state || !WindowTable::Instance().Reachable(picker, false)) return false;
    SYSTEMTIME chosen{};
    {
        LockedWindow record(picker);
        if (!value && !(record->style & DTS_SHOWNONE)) return false;
        if (value) {
            chosen = *value;
            if (!Normalise(chosen)) return false;
            state->value = chosen;
            state->none = false;
        } else {
            state->none = true;
            chosen = state->value;
        }
    }
    UpdateText(picker, *state);
    Touch();
    SetFocus(picker);
    NMDATETIMECHANGE notice{};
    notice.dwFlags = value ? GDT_VALID : GDT_NONE;
    notice.st = chosen;
    // Sent after the lock is released and the state and text are set, so a handler that sends
    // DTM_GETSYSTEMTIME gets the new value. For a cleared picker the notice carries the kept date
    // beside GDT_NONE.
    NotifyParent(picker, DTN_DATETIMECHANGE, &notice.nmhdr);
    return true;
}

}  // namespace platform::ui
