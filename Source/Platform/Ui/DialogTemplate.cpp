/*
 * Turns the bytes of a binary dialog template, in the classic or the extended layout, into a
 * DialogTemplateData with its list of controls. ParseDialogTemplate reads the header, then one
 * record for each control, through a Reader that checks each step against the given size. A failed
 * read marks the Reader as failed for good, so the parser tests the mark once after the header and
 * once per control. When it returns false, `out` may already hold part of the template.
 */
#include "Platform/Ui/Detail/DialogTemplate.h"

#include <cstring>

namespace platform::ui {
namespace {

class Reader {
public:
    Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    size_t offset() const { return at_; }

    template <class T>
    T Read()
    {
        T value{};
        // A read past the end yields zero and leaves the position where it was; the failure mark
        // stays set whatever is read later.
        if (at_ + sizeof(T) > size_) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }

    std::u16string Text()
    {
        std::u16string text;
        for (;;) {
            const auto unit = Read<uint16_t>();
            if (!ok_ || unit == 0) return text;
            text.push_back(static_cast<char16_t>(unit));
            // Bounds a text that has no terminator: the 65537th unit makes the whole parse fail.
            if (text.size() > 65536) {
                ok_ = false;
                return text;
            }
        }
    }

    // sz_Or_Ord: nothing, 0xFFFF and a number, or a text.
    void TextOrOrdinal(std::u16string& text, bool* isOrdinal, WORD* ordinal)
    {
        // The first unit decides the form. Since it may already be the first letter of a text, the
        // position goes back to `start` before Text reads it again.
        const size_t start = at_;
        const auto first = Read<uint16_t>();
        if (!ok_) return;
        // The empty form leaves `text` and the ordinal outputs as the caller set them.
        if (first == 0) return;
        if (first == 0xFFFF) {
            const auto number = Read<uint16_t>();
            if (isOrdinal) *isOrdinal = true;
            if (ordinal) *ordinal = number;
            return;
        }
        at_ = start;
        text = Text();
    }

    void AlignTo4()
    {
        // The offset counts from the start of the template: 30 becomes 32, and 32 stays.
        at_ = (at_ + 3) & ~static_cast<size_t>(3);
        if (at_ > size_) ok_ = false;
    }

    void Skip(size_t bytes)
    {
        if (at_ + bytes > size_) {
            ok_ = false;
            return;
        }
        at_ += bytes;
    }

private:
    const BYTE* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

// The class of a control given as one of the dialog manager's atoms.
std::u16string ClassOfAtom(WORD atom)
{
    switch (atom) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
    default: return {};
    }
}

}  // namespace

bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateData& out)
{
    if (!data) return false;
    Reader in(static_cast<const BYTE*>(data), size);
    const auto version = in.Read<uint16_t>();
    const auto signature = in.Read<uint16_t>();
    // In the classic layout these four bytes are the style, so the reader starts over below when
    // they are not the extended mark.
    out.extended = version == 1 && signature == 0xFFFF;
    WORD count = 0;
    if (out.extended) {
        out.helpId = in.Read<uint32_t>();
        out.exStyle = in.Read<uint32_t>();
        out.style = in.Read<uint32_t>();
    } else {
        in = Reader(static_cast<const BYTE*>(data), size);
        out.style = in.Read<uint32_t>();
        out.exStyle = in.Read<uint32_t>();
    }
    count = in.Read<uint16_t>();
    out.x = in.Read<int16_t>();
    out.y = in.Read<int16_t>();
    out.cx = in.Read<int16_t>();
    out.cy = in.Read<int16_t>();
    bool ordinal = false;
    WORD number = 0;
    in.TextOrOrdinal(out.menu, &ordinal, &number);
    ordinal = false;
    in.TextOrOrdinal(out.className, &ordinal, &number);
    out.caption = in.Text();
    // The font fields are present only with this style; reading them without it would shift all
    // that follows.
    if (out.style & DS_SETFONT) {
        out.fontSize = in.Read<uint16_t>();
        if (out.extended) {
            out.fontWeight = in.Read<uint16_t>();
            in.Read<uint8_t>();  // italic
            in.Read<uint8_t>();  // character set
        }
        out.fontName = in.Text();
    }
    if (!in.ok()) return false;
    for (WORD i = 0; i < count; ++i) {
        in.AlignTo4();
        DialogItem item;
        if (out.extended) {
            item.helpId = in.Read<uint32_t>();
            item.exStyle = in.Read<uint32_t>();
            item.style = in.Read<uint32_t>();
        } else {
            item.style = in.Read<uint32_t>();
            item.exStyle = in.Read<uint32_t>();
        }
        item.x = in.Read<int16_t>();
        item.y = in.Read<int16_t>();
        item.cx = in.Read<int16_t>();
        item.cy = in.Read<int16_t>();
        item.id = out.extended ? in.Read<uint32_t>() : in.Read<uint16_t>();
        bool classIsAtom = false;
        WORD atom = 0;
        in.TextOrOrdinal(item.className, &classIsAtom, &atom);
        // An unknown atom gives an empty class name, which fails the parse below.
        if (classIsAtom) item.className = ClassOfAtom(atom);
        in.TextOrOrdinal(item.title, &item.titleIsOrdinal, &item.titleOrdinal);
        // The length in bytes of the control's creation data, which is stepped over to reach the
        // next record.
        const auto extra = in.Read<uint16_t>();
        in.Skip(extra);
        if (!in.ok() || item.className.empty()) return false;
        out.items.push_back(std::move(item));
    }
    return in.ok();
}

}  // namespace platform::ui
