/*
 * Converts UTF-16 text to single bytes, writes them in one call and flushes, so that text does not
 * wait in the stream's buffer.
 */
#include "Common/LogStream.h"

#include "Platform/Windows.h"

CLogStream::CLogStream(const std::u16string& path, Mode mode)
{
    // Binary mode keeps the stream from translating the line ends that ToSingleBytes has already
    // made.
    std::ios::openmode openMode = std::ios::out | std::ios::binary;
    openMode |= mode == Mode::Append ? std::ios::app : std::ios::trunc;
    out_.open(platform::NativePath(path), openMode);
}

std::string CLogStream::ToSingleBytes(const std::u16string& text)
{
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\n') {
            bytes += "\r\n";
        } else if (c < 0x100) {
            bytes += static_cast<char>(c);
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            // 0xDC80 becomes byte 0x80 and 0xDCFF becomes 0xFF.
            bytes += static_cast<char>(c - 0xDC00);
        } else {
            // A pair of surrogates is one character.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
            // The pair D83D DC80 gives one '?': its low half is skipped above, so it is not taken
            // for a raw byte.
            bytes += '?';
        }
    }
    return bytes;
}

void CLogStream::Write(const std::u16string& text)
{
    if (Failed()) return;
    std::string bytes = ToSingleBytes(text);
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.flush();
}
