// Message boxes: modal dialogs of the model on an interactive desktop, a line
// on standard error elsewhere.
#include <algorithm>
#include <cstdio>

#include "Platform/Base/Strings.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Detail/DialogManager.h"
#include "Platform/Ui/Detail/Inspect.h"
#include "Platform/Ui/Detail/Json.h"

namespace platform::ui {
namespace {

constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 0x0014;

struct ButtonSpec {
    int id;
    const char16_t* text;
};

// The order here is the order on screen, and other code depends on it: the MB_DEFBUTTON value
// indexes the list, FirstButton takes the front and MessageBoxDeclineButton may take the back.
// Values without a case fall to a lone OK, so the list is never empty and front(), back() and
// size() - 1 are valid.
std::vector<ButtonSpec> ButtonsOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}};
    case MB_YESNO: return {{IDYES, u"Yes"}, {IDNO, u"No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"Try Again"}, {IDCONTINUE, u"Continue"}};
    default: return {{IDOK, u"OK"}};
    }
}

const char* IconName(UINT type)
{
    // The icon is a number inside the mask, not a set of flags: MB_ICONWARNING (0x30) holds the
    // bits of both MB_ICONERROR (0x10) and MB_ICONQUESTION (0x20), so the masked value is compared
    // whole.
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONWARNING: return "warning";
    case MB_ICONINFORMATION: return "information";
    default: return "none";
    }
}

// ShowModelBox fills this completely before the window exists; code that later reads type from a
// window handle does so under LockedWindow.
class MessageBoxState : public ControlState {
public:
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
    // A button id, not an index into ButtonsOf.
    int defaultButton = IDOK;

    const char* Kind() const override { return "messageBox"; }
    void Describe(JsonWriter& out, const Window&) const override
    {
        out.Member("message", text);
        out.Member("caption", caption);
        out.Member("icon", IconName(type));
        out.Key("type").Unsigned(type);
        out.Key("buttons").BeginArray();
        for (const ButtonSpec& button : ButtonsOf(type))
            out.BeginObject().Member("id", button.id).Member("text", button.text).EndObject();
        out.EndArray();
        out.Member("defaultButton", defaultButton);
    }
};

bool HasButton(UINT type, int id)
{
    for (const ButtonSpec& button : ButtonsOf(type))
        if (button.id == id) return true;
    return false;
}

// Closes the box only for the id of a button it really has. Other commands count as handled but
// change nothing, so Escape on a Yes/No box leaves it open.
INT_PTR MessageBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message != WM_COMMAND) return FALSE;
    const int id = LOWORD(wParam);
    // Zero is MB_OK, so a window without the state is treated as a plain OK box.
    UINT type = 0;
    if (const auto state = StateOf<MessageBoxState>(box)) {
        LockedWindow record(box);
        type = state->type;
    }
    // Escape (IDCANCEL) closes only a box that has Cancel, or only an OK.
    if (HasButton(type, id)) {
        EndDialog(box, id);
    } else if (id == IDCANCEL && (type & MB_TYPEMASK) == MB_OK) {
        // The result is IDOK rather than IDCANCEL, so the caller gets the id of a button that the
        // box shows.
        EndDialog(box, IDOK);
    }
    return TRUE;
}

int FirstButton(UINT type) { return ButtonsOf(type).front().id; }

int ShowModelBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type)
{
    const std::vector<ButtonSpec> buttons = ButtonsOf(type);
    // MB_DEFBUTTON2 is 0x100 and gives index 1. MB_DEFBUTTON4 gives 3, which a two-button box
    // lowers to 1, its last button.
    const size_t defaultIndex = std::min<size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
    auto state = std::make_shared<MessageBoxState>();
    state->text = text;
    state->caption = caption;
    state->type = type;
    state->defaultButton = buttons[defaultIndex].id;

    // The layout, in dialog units: the icon, the text's lines, the buttons.
    size_t lines = 1;
    size_t widest = 0;
    size_t current = 0;
    for (const char16_t c : text) {
        if (c == u'\n') {
            ++lines;
            current = 0;
        } else {
            widest = std::max(widest, ++current);
        }
    }
    const bool icon = (type & MB_ICONMASK) != 0;
    const short textLeft = icon ? 40 : 10;
    // A dialog unit is a quarter of an average character wide, hence 4 per character: 20
    // characters take 80 units, an empty text takes 60 and 100 characters stop at 280. The limit
    // also keeps the value within a short.
    const short textWidth = static_cast<short>(std::clamp<size_t>(widest * 4, 60, 280));
    const short textHeight = static_cast<short>(std::min<size_t>(lines, 30) * 9);
    const short buttonWidth = 50;
    const short buttonsWidth = static_cast<short>(buttons.size() * (buttonWidth + 6));
    // The wider of text and button row decides. With an icon, a five-letter text and three
    // buttons, the text needs 40 + 60 + 10 = 110 and the buttons 168 + 20, so the box is 188 wide.
    const short width = static_cast<short>(std::max<int>(textLeft + textWidth + 10, buttonsWidth + 20));
    const short buttonTop = static_cast<short>(std::max<int>(textHeight, icon ? 24 : 0) + 18);

    DialogTemplateData box;
    box.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    box.cx = width;
    box.cy = static_cast<short>(buttonTop + 22);
    box.caption = caption;
    box.fontSize = 8;
    box.fontName = u"MS Shell Dlg";
    if (icon) {
        DialogItem item;
        item.style = WS_CHILD | WS_VISIBLE | SS_ICON;
        item.x = 10;
        item.y = 10;
        item.cx = 20;
        item.cy = 20;
        item.id = kIconId;
        item.className = WC_STATICW;
        box.items.push_back(item);
    }
    DialogItem label;
    // SS_NOPREFIX shows an ampersand in the text as it is instead of underlining the next letter.
    label.style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    label.x = textLeft;
    label.y = 12;
    label.cx = textWidth;
    label.cy = textHeight;
    label.id = kTextId;
    label.className = WC_STATICW;
    label.title = text;
    box.items.push_back(label);
    // buttonsWidth includes a gap after the last button, so taking off 4 more leaves a margin of
    // 10: at width 188 the buttons start at 16 and the third ends at 178.
    short x = static_cast<short>(width - buttonsWidth - 4);
    for (size_t i = 0; i < buttons.size(); ++i) {
        DialogItem button;
        button.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        button.x = x;
        button.y = buttonTop;
        button.cx = buttonWidth;
        button.cy = 14;
        button.id = static_cast<DWORD>(buttons[i].id);
        button.className = WC_BUTTONW;
        button.title = buttons[i].text;
        box.items.push_back(button);
        x = static_cast<short>(x + buttonWidth + 6);
    }
    DialogCreation creation;
    creation.dialogTemplate = &box;
    // A box opened from a child control belongs to that control's top-level window.
    creation.parent = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    creation.procedure = &MessageBoxProcedure;
    creation.modal = true;
    creation.state = state;
    const HWND window = CreateDialogFromTemplate(creation);
    if (!window) return 0;
    if (const HWND button = GetDlgItem(window, buttons[defaultIndex].id)) SetFocus(button);
    const INT_PTR result = RunModalDialog(window, creation.parent);
    // Button ids are all positive, so zero or less means that the loop ended without a choice; the
    // first button stands in for it.
    return result > 0 ? static_cast<int>(result) : FirstButton(type);
}

}  // namespace

// The answer that comes closest to refusing: Cancel where there is one, otherwise the last button,
// such as IDNO for MB_YESNO or IDOK for a lone OK. Zero means that the window is not a message
// box.
int MessageBoxDeclineButton(HWND box)
{
    const auto state = StateOf<MessageBoxState>(box);
    if (!state) return 0;
    UINT type;
    {
        LockedWindow record(box);
        type = state->type;
    }
    if (HasButton(type, IDCANCEL)) return IDCANCEL;
    return ButtonsOf(type).back().id;
}

// Zero is returned for a window that is no message box, but it is also the style of a plain OK box
// without an icon.
UINT MessageBoxStyle(HWND box)
{
    const auto state = StateOf<MessageBoxState>(box);
    LockedWindow record(box);
    return state ? state->type : 0;
}

}  // namespace platform::ui

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    const std::u16string shownText = text ? std::u16string(text) : std::u16string();
    const std::u16string shownCaption = caption ? std::u16string(caption) : std::u16string(u"Error");
    if (platform::ui::IsInteractive()) return platform::ui::ShowModelBox(owner, shownText, shownCaption, type);
    std::fprintf(stderr, "%s: %s\n", platform::Narrow(shownCaption).c_str(), platform::Narrow(shownText).c_str());
    std::fflush(stderr);
    // Nobody can answer here, so the first button is reported at once: MB_YESNO gives IDYES,
    // whatever default button the type names.
    return platform::ui::FirstButton(type);
}
