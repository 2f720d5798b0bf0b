/*
 * Registers the data objects' clipboard formats once into a constant that Formats() hands out by
 * reference.
 */
#include "ClipboardFormats.h"

#include "ComponentData.h"

namespace ubraconsole {
namespace {

ClipboardFormats Register()
{
    ClipboardFormats formats{};
    formats.displayName = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CCF_DISPLAY_NAME));
    formats.nodeType = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CCF_NODETYPE));
    formats.nodeTypeText = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CCF_SZNODETYPE));
    formats.snapinClassId = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CCF_SNAPIN_CLASSID));
    // Windows returns the same number for the same name throughout a session, so a name made from
    // the class id is shared by every instance of the snap-in yet unlikely to clash.
    formats.internal =
        static_cast<CLIPFORMAT>(RegisterClipboardFormatW(platform::GuidToString(CLSID_ComponentData).c_str()));
    return formats;
}

// Registered as the module loads, before any data object can be asked.
const ClipboardFormats g_formats = Register();

}  // namespace

const ClipboardFormats& Formats() { return g_formats; }

}  // namespace ubraconsole
