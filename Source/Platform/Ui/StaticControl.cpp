// Static controls: texts, icons and bitmaps.
#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/Gdi.h"
#include "Platform/Ui/Detail/Json.h"

namespace platform::ui {
namespace {

// Writes the picture as the module and resource name it came from, as a nested object under
// `name`.
void DescribePicture(JsonWriter& out, const char* name, const PictureOrigin& origin)
{
    out.Key(name).BeginObject().Member("module", origin.module).Member("name", origin.name).EndObject();
}

// Holds picture handles only, not references to the objects, so each handle is looked up again
// when the control is described.
class StaticState : public ControlState {
public:
    HICON icon = nullptr;
    HBITMAP bitmap = nullptr;

    const char* Kind() const override { return "static"; }
    void Describe(JsonWriter& out, const Window& window) const override
    {
        const DWORD type = window.style & SS_TYPEMASK;
        out.Member("staticType", type == SS_ICON ? "icon" : type == SS_BITMAP ? "bitmap" : "text");
        // A handle that no longer resolves, for example after DeleteObject, is simply left out of
        // the description.
        if (const auto object = LookupGdiAs<IconObject>(icon)) DescribePicture(out, "icon", object->origin);
        if (const auto object = LookupGdiAs<BitmapObject>(bitmap)) DescribePicture(out, "bitmap", object->origin);
    }
};

LRESULT StaticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto state = StateOf<StaticState>(window);
    // Without a state of this kind there is nothing to read or change, so the message gets the
    // default handling.
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case STM_SETICON: {
        HICON previous;
        {
            // The old handle is read and the new one stored under a single lock, so concurrent
            // setters each get back the handle they really replaced.
            LockedWindow record(window);
            previous = state->icon;
            state->icon = reinterpret_cast<HICON>(wParam);
        }
        Touch();
        // The replaced icon goes back to the sender; nothing here deletes it.
        return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON: {
        LockedWindow record(window);
        return reinterpret_cast<LRESULT>(state->icon);
    }
    case STM_SETIMAGE: {
        HANDLE previous;
        {
            LockedWindow record(window);
            // Only 1 selects the icon; other values of wParam select the bitmap. STM_GETIMAGE
            // below uses the same rule, and the two handles are kept independently.
            if (wParam == 1 /* IMAGE_ICON */) {
                previous = state->icon;
                state->icon = reinterpret_cast<HICON>(lParam);
            } else {
                previous = state->bitmap;
                state->bitmap = reinterpret_cast<HBITMAP>(lParam);
            }
        }
        Touch();
        return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETIMAGE: {
        LockedWindow record(window);
        return reinterpret_cast<LRESULT>(wParam == 1 ? state->icon : state->bitmap);
    }
    case WM_LBUTTONDOWN:
        // Only a static with SS_NOTIFY tells its parent it was clicked.
        if (GetWindowLongW(window, GWL_STYLE) & SS_NOTIFY) NotifyParentCommand(window, 0 /* STN_CLICKED */);
        return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowClass StaticClass()
{
    WindowClass windowClass;
    windowClass.name = WC_STATICW;
    windowClass.procedure = &StaticProcedure;
    windowClass.builtIn = true;
    // Each window needs its own state, so the class carries a factory; it must make a StaticState,
    // which is the type the procedure asks for.
    windowClass.makeState = [](const Window&) -> std::shared_ptr<ControlState> { return std::make_shared<StaticState>(); };
    return windowClass;
}

}  // namespace platform::ui
