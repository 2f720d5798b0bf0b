/*
 * Collects message texts in an ordered map and turns them into the message file's bytes in two
 * passes over that map: first the entry records, then the texts. Both passes must walk in the same
 * order, since each record's offset predicts where the second pass puts its text.
 */
#include "Platform/Internal/Posix.h"
#include "Platform/Modules/MessageFile.h"

namespace platform {
namespace {

void AppendU32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

bool MessageFileWriter::Add(DWORD messageId, std::u16string text, WORD language)
{
    return texts_.emplace(std::make_pair(messageId, language), std::move(text)).second;
}

std::string MessageFileWriter::Bytes() const
{
    std::string out(kMessageFileMagic, sizeof(kMessageFileMagic));
    AppendU32(out, kMessageFileVersion);
    AppendU32(out, static_cast<uint32_t>(texts_.size()));
    // Texts start right after the last entry. With two texts of 3 and 5 units they start at 16 + 2
    // * 16 = 48 and 48 + 6 = 54; two bytes a unit keep each offset even.
    size_t offset = kMessageFileHeaderSize + texts_.size() * kMessageFileEntrySize;
    for (const auto& [key, text] : texts_) {
        AppendU32(out, key.first);
        AppendU32(out, key.second);
        AppendU32(out, static_cast<uint32_t>(offset));
        AppendU32(out, static_cast<uint32_t>(text.size()));
        offset += text.size() * 2;
    }
    for (const auto& entry : texts_) {
        for (const char16_t unit : entry.second) {
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        }
    }
    return out;
}

bool MessageFileWriter::Write(const std::string& path, DWORD* error) const
{
    // A reader that maps the old file keeps its bytes: the new file replaces
    // the name, never the contents under an open mapping.
    const DWORD failure = posix::ReplaceFileAtomically(path, Bytes(), 0644);
    if (error) *error = failure;
    return failure == ERROR_SUCCESS;
}

}  // namespace platform
