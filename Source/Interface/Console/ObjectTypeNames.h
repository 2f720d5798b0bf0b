// The object types a policy can skip, by code, with the names the console
// shows (code 0 is not offered).
#pragma once

#include <array>
#include <string_view>

namespace ubraconsole {

struct ObjectTypeName {
    long code;
    std::u16string_view name;
};

inline constexpr std::array<ObjectTypeName, 11> ObjectTypeNames{{
    {0, u"UnknownType"},
    {1, u"GIF image"},
    {2, u"BMP image"},
    {3, u"JPEG image"},
    {4, u"PNG image"},
    {5, u"PDF document"},
    {6, u"Executable"},
    {7, u"Office document"},
    {8, u"ZIP archive"},
    {9, u"RAR archive"},
    {10, u"CAB package"},
}};

}  // namespace ubraconsole
