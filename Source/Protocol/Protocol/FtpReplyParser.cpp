#include "Protocol/Protocol/FtpReplyParser.h"

#include <string_view>

namespace {

enum Token {
    tokenCodeBlank = 1,   // a number and a blank: a reply's only or last line
    tokenCodeHyphen = 2,  // a number and a hyphen: the first line of a multi-line reply
    tokenEndOfLine = 3,   // CR LF
    tokenEndOfData = 4,   // the end of what was received (or a NUL)
    tokenText = 5,
};

class ReplyLexer {
public:
    explicit ReplyLexer(std::string_view text) : text_(text) {}

    Token Next()
    {
        if (AtEnd()) return tokenEndOfData;
        const char c = text_[cursor_];
        if (c == '\r' && cursor_ + 1 < text_.size() && text_[cursor_ + 1] == '\n') {
            cursor_ += 2;
            return tokenEndOfLine;
        }
        if (c >= '0' && c <= '9') return Number();
        // A CR not followed by LF is text.
        if (c == '\r') ++cursor_;
        return Text();
    }
    uint32_t number() const { return number_; }
    size_t cursor() const { return cursor_; }

private:
    bool AtEnd() const { return cursor_ >= text_.size() || text_[cursor_] == '\0'; }

    Token Number()
    {
        number_ = 0;
        while (!AtEnd() && text_[cursor_] >= '0' && text_[cursor_] <= '9') {
            number_ = number_ * 10u + static_cast<uint32_t>(text_[cursor_] - '0');
            ++cursor_;
        }
        // A reply cut inside or right after its number is not yet known to be
        // anything else: wait for the byte that decides.
        if (AtEnd()) return tokenEndOfData;
        const char after = text_[cursor_];
        if (after == ' ') {
            ++cursor_;
            return tokenCodeBlank;
        }
        if (after == '-') {
            ++cursor_;
            return tokenCodeHyphen;
        }
        return Text();
    }

    // Up to the next CR (not consumed) or the end.
    Token Text()
    {
        while (!AtEnd() && text_[cursor_] != '\r') ++cursor_;
        return tokenText;
    }

    std::string_view text_;
    size_t cursor_ = 0;
    uint32_t number_ = 0;
};

// Reads up to and including the line's CR LF; false at the end of the data.
bool SkipToEndOfLine(ReplyLexer& lexer)
{
    for (;;) {
        const Token token = lexer.Next();
        if (token == tokenEndOfLine) return true;
        if (token == tokenEndOfData) return false;
    }
}

}  // namespace

HRESULT FtpReplyParser::parse(std::string& text, FtpReply& reply)
{
    ReplyLexer lexer(text);
    const Token first = lexer.Next();
    if (first == tokenEndOfData) return kIncomplete;
    if (first != tokenCodeBlank && first != tokenCodeHyphen) return E_FAIL;
    const ULONG code = lexer.number();
    if (!SkipToEndOfLine(lexer)) return kIncomplete;
    if (first == tokenCodeHyphen) {
        // Lines follow until one that starts with a number and a blank.
        for (;;) {
            const Token token = lexer.Next();
            if (token == tokenEndOfData) return kIncomplete;
            if (token == tokenEndOfLine) continue;  // an empty line
            const bool last = token == tokenCodeBlank;
            if (!SkipToEndOfLine(lexer)) return kIncomplete;
            if (last) break;
        }
    }
    reply = FtpReply{};
    reply.code = code;
    reply.text = text.substr(0, lexer.cursor());
    text.erase(0, lexer.cursor());
    return kParsed;
}
