// Export of a key tree as a .reg file, in the form that the platform's own
// registry editor writes and reads back ("Windows Registry Editor Version 5.00").
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Registry/Registry.h"
#include "Platform/Registry/RegistryWalk.h"

namespace {

constexpr const char16_t* kNewLine = u"\r\n";
// Hex data wraps before this column, continued on the next line after "  ".
constexpr size_t kWrapColumn = 77;

// Appends to a string owned by the caller, which must outlive the writer. After a failure the
// string keeps what was written up to then.
class RegFileWriter {
public:
    explicit RegFileWriter(std::u16string& out) : out_(out) {}

    // Works depth first: header, values and a blank line for this key, then the same for each
    // subkey, so a parent's section comes before those of its children. While a child is written,
    // its handle and those of its ancestors stay open, one for each level.
    LONG key(HKEY key, const std::u16string& path)
    {
        out_ += u"[" + path + u"]" + kNewLine;
        LONG status = values(key);
        out_ += kNewLine;
        if (status != ERROR_SUCCESS) return status;
        std::vector<std::u16string> names;
        if ((status = subKeys(key, names)) != ERROR_SUCCESS) return status;
        for (const auto& name : names) {
            platform::ScopedKey child;
            status = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, child.out());
            if (status == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
            if (status != ERROR_SUCCESS) return status;
            if ((status = this->key(child.get(), path + u"\\" + name)) != ERROR_SUCCESS) return status;
        }
        return ERROR_SUCCESS;
    }

private:
    LONG values(HKEY key)
    {
        return platform::ForEachRegistryValue(
            key, [this](const std::u16string& name, DWORD type, const std::vector<BYTE>& data) { value(name, type, data); });
    }

    // Gathers the names before key() opens a child, so the enumeration index does not move on
    // while subtrees are being written.
    static LONG subKeys(HKEY key, std::vector<std::u16string>& names)
    {
        std::u16string name(256, u'\0');
        for (DWORD index = 0;; ++index) {
            // RegEnumKeyExW takes the buffer size in and hands the name's length back, so chars
            // must be reset each round. 256 units hold a name of 255 and its terminator.
            DWORD chars = static_cast<DWORD>(name.size());
            const LONG status = RegEnumKeyExW(key, index, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
            if (status != ERROR_SUCCESS) return status;
            names.emplace_back(name.substr(0, chars));
        }
    }

    static std::u16string Quoted(std::u16string_view text)
    {
        std::u16string out = u"\"";
        for (const char16_t c : text) {
            // The file format escapes these two characters with a backslash: C:\a becomes "C:\\a".
            if (c == u'\\' || c == u'"') out.push_back(u'\\');
            out.push_back(c);
        }
        out.push_back(u'"');
        return out;
    }

    // A string the quoted form carries exactly: one terminator at the end, no
    // other zero and no line break or other control character.
    static bool PlainString(const std::vector<BYTE>& data, std::u16string& text)
    {
        if (data.size() < 2 || data.size() % 2 != 0) return false;
        text.clear();
        // The loop stops before the last unit, which is checked separately as the terminator. A
        // zero found earlier fails the c < 0x20 test, and the two bytes 00 00 pass as an empty
        // string.
        for (size_t i = 0; i + 2 < data.size(); i += 2) {
            const char16_t c = char16_t(data[i] | (data[i + 1] << 8));
            if (c < 0x20) return false;
            text.push_back(c);
        }
        return data[data.size() - 2] == 0 && data.back() == 0;
    }

    void value(const std::u16string& name, DWORD type, const std::vector<BYTE>& data)
    {
        std::u16string line = name.empty() ? u"@=" : Quoted(name) + u"=";
        std::u16string text;
        // Data that does not fit its type's short form, such as a REG_SZ without a terminator or a
        // REG_DWORD of 3 bytes, goes to hex(), which keeps type and bytes exactly.
        if (type == REG_SZ && PlainString(data, text)) {
            out_ += line + Quoted(text) + kNewLine;
        } else if (type == REG_DWORD && data.size() == 4) {
            char buffer[16];
            // Registry numbers are little-endian: the bytes 2A 01 00 00 become dword:0000012a.
            std::snprintf(buffer, sizeof buffer, "dword:%08x",
                          unsigned(data[0] | data[1] << 8 | data[2] << 16 | unsigned(data[3]) << 24));
            out_ += line + std::u16string(buffer, buffer + std::char_traits<char>::length(buffer)) + kNewLine;
        } else {
            hex(line, type, data);
        }
    }

    void hex(std::u16string line, DWORD type, const std::vector<BYTE>& data)
    {
        char buffer[24];
        if (type == REG_BINARY) {
            std::snprintf(buffer, sizeof buffer, "hex:");
        } else {
            std::snprintf(buffer, sizeof buffer, "hex(%x):", unsigned(type));
        }
        line += std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
        for (size_t i = 0; i < data.size(); ++i) {
            std::snprintf(buffer, sizeof buffer, "%02x", unsigned(data[i]));
            line += std::u16string(buffer, buffer + 2);
            // Leaves before the comma, so the last byte has none after it.
            if (i + 1 == data.size()) break;
            line.push_back(u',');
            // A continued line starts with 2 characters and gains 3 for each byte, so it breaks
            // after 25 bytes, at 77 characters, and the backslash follows.
            if (line.size() >= kWrapColumn) {
                out_ += line + u"\\" + kNewLine;
                line = u"  ";
            }
        }
        out_ += line + kNewLine;
    }

    std::u16string& out_;
};

}  // namespace

namespace platform {

LONG ExportRegistryText(HKEY root, std::u16string_view subKey, std::u16string& text)
{
    text = std::u16string(u"Windows Registry Editor Version 5.00") + kNewLine + kNewLine;
    // RegOpenKeyExW needs a terminated string, which a view does not promise.
    const std::u16string sub(subKey);
    const std::u16string rootName = RegistryRootName(root);
    if (rootName.empty()) return ERROR_INVALID_HANDLE;
    ScopedKey key;
    const LONG status = RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, key.out());
    if (status != ERROR_SUCCESS) return status;
    RegFileWriter writer(text);
    return writer.key(key.get(), sub.empty() ? rootName : rootName + u"\\" + sub);
}

}  // namespace platform
