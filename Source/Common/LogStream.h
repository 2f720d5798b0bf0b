// The tracer's log file: text with CR LF line ends and one byte per
// character. Characters 0-255 are written as that byte; U+DC80-U+DCFF (the
// platform's stand-in for an ANSI byte that was not valid UTF-8) as the
// original byte; every other character, a surrogate pair included, as one '?'.
#pragma once

#include <fstream>
#include <string>

class CLogStream {
public:
    enum class Mode { Append, Truncate };

    // Opens (creating when missing) `path`, a native path. A stream that cannot
    // be opened is failed: lines written to it are lost.
    CLogStream(const std::u16string& path, Mode mode);
    CLogStream(const CLogStream&) = delete;
    CLogStream& operator=(const CLogStream&) = delete;

    bool Failed() const { return !out_.is_open() || !out_.good(); }
    // Writes the text, each line feed as CR LF, and flushes.
    void Write(const std::u16string& text);

    static std::string ToSingleBytes(const std::u16string& text);

private:
    std::ofstream out_;
};
