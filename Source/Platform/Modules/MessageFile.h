// The message file: what a "message-table library" is here. FormatMessageW
// reads it from a module loaded as a data file; MessageFileWriter makes one.
//
// Layout, all numbers little-endian:
//   header   8 bytes magic "UBMSGTB\0", u32 version (1), u32 entry count
//   entries  count x 16 bytes, sorted by (id, language), no pair twice:
//            u32 message id, u32 language id (LANGID in the low 16 bits),
//            u32 text offset in bytes from the start of the file (even),
//            u32 text length in UTF-16 units, without terminator
//   texts    UTF-16LE, each as FormatMessageW's input (escapes such as %n and
//            %1 are interpreted when formatting; line ends are CR LF)
#pragma once

#include <map>
#include <string>
#include <utility>

#include "Platform/Base/Types.h"

namespace platform {

constexpr char kMessageFileMagic[8] = {'U', 'B', 'M', 'S', 'G', 'T', 'B', '\0'};
constexpr DWORD kMessageFileVersion = 1;
constexpr size_t kMessageFileHeaderSize = 16;
constexpr size_t kMessageFileEntrySize = 16;

class MessageFileWriter {
public:
    // False when the id already has a text in that language.
    bool Add(DWORD messageId, std::u16string text, WORD language = 0x0409);
    size_t size() const { return texts_.size(); }
    // The whole file.
    std::string Bytes() const;
    // Writes the file atomically (a temporary file renamed over the target);
    // false with the Win32 error on failure.
    bool Write(const std::string& path, DWORD* error = nullptr) const;

private:
    std::map<std::pair<DWORD, WORD>, std::u16string> texts_;
};

}  // namespace platform
