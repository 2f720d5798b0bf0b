// The script's grammar:
//   script   := { root '{' { key } '}' }
//   key      := [ForceRemove | NoRemove | Delete] name ['=' value] ['{' body '}']
//   body     := { 'val' name '=' value | key }
//   value    := type text        type: s e d q b m
// Tokens are separated by white space; '...' quotes a token ('' is a quote).
#include "Platform/Com/RegistrarScript.h"

#include <cstdint>
#include <optional>

#include "Platform/Base/Strings.h"
#include "Platform/Registry/Registry.h"

namespace platform {

namespace {

// Only a Word carries text. The quoted mark lets the parser tell a key named 'val' or 'Delete'
// from the keyword, and line is where the token starts, for error messages.
struct Token {
    enum class Kind { Word, Open, Close, Equals, End };
    Kind kind;
    std::u16string text;
    bool quoted = false;
    int line = 1;
};

// 0xFEFF is the byte order mark, skipped like white space.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xFEFF; }

// Limits on what a script may build: scripts are the module's own, but a
// damaged resource must not exhaust the process.
constexpr size_t kMaxDepth = 32;
constexpr size_t kMaxTokens = 100000;

// Cuts the script into tokens in one pass and expands %NAME% inside each token afterwards. Because
// splitting comes first, a module path with spaces or quotes in it stays one token. The text and
// the replacements are only referred to, so both must outlive the lexer.
class Lexer {
public:
    Lexer(std::u16string_view text, const RegistrarReplacements& replacements)
        : text_(text), replacements_(replacements)
    {
    }

    // On success the list ends with an End token, which the parser relies on to stop. The position
    // is not reset, so a lexer serves for one call.
    bool Tokenize(std::vector<Token>& tokens, std::string& error)
    {
        while (true) {
            while (pos_ < text_.size() && IsSpace(text_[pos_])) {
                if (text_[pos_] == u'\n') ++line_;
                ++pos_;
            }
            if (pos_ >= text_.size()) break;
            if (tokens.size() > kMaxTokens) return Fail(error, "script too long");
            // The line is taken before the token is read, so a quoted string that spans lines is
            // reported where it begins.
            Token token{Token::Kind::Word, {}, false, line_};
            // A quote counts only at the start of a token; inside a bare word it is an ordinary
            // character.
            if (text_[pos_] == u'\'') {
                if (!Quoted(token.text, error)) return false;
                token.quoted = true;
            } else {
                const size_t start = pos_;
                while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
                // A bare word runs to the next white space, so '{' and '=' are recognized only
                // when they stand alone: a=b is one word, not three tokens.
                std::u16string_view word = text_.substr(start, pos_ - start);
                if (word == u"{") token.kind = Token::Kind::Open;
                else if (word == u"=") token.kind = Token::Kind::Equals;
                else if (word.find_first_not_of(u'}') == std::u16string_view::npos) {
                    // "}}" closes two blocks.
                    for (size_t i = 1; i < word.size(); ++i) tokens.push_back({Token::Kind::Close, {}, false, line_});
                    // The loop above pushed all but one of the braces and this token is the last,
                    // so "}}" gives exactly two Close tokens.
                    token.kind = Token::Kind::Close;
                }
                // Symbols were tested on the raw text, so a replacement that expands to "{" stays
                // a word.
                if (token.kind == Token::Kind::Word && !Replace(word, token.text, error)) return false;
            }
            tokens.push_back(std::move(token));
        }
        tokens.push_back({Token::Kind::End, {}, false, line_});
        return true;
    }

private:
    bool Fail(std::string& error, const std::string& reason)
    {
        error = "line " + std::to_string(line_) + ": " + reason;
        return false;
    }

    // Reads up to the closing quote, turning each doubled quote into one: 'It''s' gives It's.
    // Replacements are expanded only after that, so quotes inside a replacement's value are kept
    // as they are.
    bool Quoted(std::u16string& out, std::string& error)
    {
        ++pos_;  // the opening quote
        std::u16string raw;
        while (true) {
            if (pos_ >= text_.size()) return Fail(error, "unterminated string");
            const char16_t c = text_[pos_++];
            if (c == u'\'') {
                if (pos_ < text_.size() && text_[pos_] == u'\'') {
                    raw.push_back(u'\'');
                    ++pos_;
                    continue;
                }
                break;
            }
            // Strings may span lines, and the count must keep up for later error messages.
            if (c == u'\n') ++line_;
            raw.push_back(c);
        }
        return Replace(raw, out, error);
    }

    // %NAME% from the replacements; %% is one '%'.
    bool Replace(std::u16string_view raw, std::u16string& out, std::string& error)
    {
        out.clear();
        // One pass over the raw text; inserted values are not scanned again, so a '%' in a module
        // path does no harm. For a%%b, the '%' at index 1 finds its partner at 2, one '%' is
        // written, and the loop goes on at b.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                out.push_back(raw[i]);
                continue;
            }
            const size_t end = raw.find(u'%', i + 1);
            if (end == std::u16string_view::npos) return Fail(error, "unmatched '%'");
            if (end == i + 1) {
                out.push_back(u'%');
            } else {
                const std::u16string name(raw.substr(i + 1, end - i - 1));
                auto it = replacements_.find(name);
                if (it == replacements_.end()) return Fail(error, "unknown replacement %" + Narrow(name) + "%");
                out += it->second;
            }
            i = end;
        }
        return true;
    }

    std::u16string_view text_;
    const RegistrarReplacements& replacements_;
    size_t pos_ = 0;
    int line_ = 1;
};

bool SameWord(const std::u16string& a, std::u16string_view b) { return WideCompareNoCase(a, b) == 0; }

// A recursive descent parser that looks one token ahead and never goes back. Script reads the root
// blocks, Body the contents of a block, and Key one key, which calls Body again for its children.
// The first failure writes the error, and each caller passes false up at once.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, std::string& error) : tokens_(tokens), error_(error) {}

    bool Script(std::vector<RegistrarRoot>& roots)
    {
        // An empty script has no roots and parses successfully.
        while (Peek().kind != Token::Kind::End) {
            const Token& name = Next();
            if (name.kind != Token::Kind::Word) return Fail(name, "a root key expected");
            RegistrarRoot root{};
            std::u16string rest;
            // The name must be a root and nothing more; keys below it have to be written as nested
            // blocks.
            if (!SplitRegistryPath(name.text, root.root, rest) || !rest.empty())
                return Fail(name, "unknown root key " + Narrow(name.text));
            if (!Expect(Token::Kind::Open, "'{' expected after the root key")) return false;
            if (!Body(root.keys, nullptr, 1)) return false;
            roots.push_back(std::move(root));
        }
        return true;
    }

private:
    const Token& Peek() const { return tokens_[index_]; }
    // Stops at the last token, End, and returns it again on every further call, so a script that
    // breaks off early cannot lead past the list.
    const Token& Next() { return tokens_[index_ < tokens_.size() - 1 ? index_++ : index_]; }

    bool Fail(const Token& at, const std::string& reason)
    {
        error_ = "line " + std::to_string(at.line) + ": " + reason;
        return false;
    }
    bool Expect(Token::Kind kind, const char* reason)
    {
        const Token& token = Next();
        return token.kind == kind ? true : Fail(token, reason);
    }

    // Keys (and, inside a key, its values) up to the closing '}'.
    bool Body(std::vector<RegistrarKey>& keys, RegistrarKey* owner, size_t depth)
    {
        // Root blocks have depth 1 and each nested block adds one, so depth 32 is accepted and 33
        // refused. This bounds the recursion here, and with it the recursion over the finished
        // keys in Registrar.cpp.
        if (depth > kMaxDepth) return Fail(Peek(), "keys nested too deeply");
        while (true) {
            const Token& token = Peek();
            if (token.kind == Token::Kind::Close) {
                Next();
                return true;
            }
            if (token.kind != Token::Kind::Word) return Fail(token, "a key name or '}' expected");
            // 'val' is a keyword only when unquoted and inside a key. Directly under a root there
            // is no owner to hold a value, so there it is read as a key name.
            if (owner && !token.quoted && SameWord(token.text, u"val")) {
                Next();
                RegistrarValue value;
                const Token& name = Next();
                // The name may be empty when quoted: val '' = s 'x' sets the key's default value.
                if (name.kind != Token::Kind::Word) return Fail(name, "a value name expected after 'val'");
                if (!Expect(Token::Kind::Equals, "'=' expected after the value name")) return false;
                if (!Value(value)) return false;
                value.name = name.text;
                owner->values.push_back(std::move(value));
                continue;
            }
            // The key is completed as a local and moved into the list only afterwards, so the
            // owner pointer that its body holds is not disturbed when the list grows.
            RegistrarKey key;
            if (!Key(key, depth)) return false;
            keys.push_back(std::move(key));
        }
    }

    bool Key(RegistrarKey& key, size_t depth)
    {
        const Token* name = &Next();
        // A flag must be unquoted and followed by a name. Thus Delete Foo deletes Foo, while
        // 'Delete' in quotes is a key of that name.
        if (!name->quoted) {
            if (SameWord(name->text, u"ForceRemove")) key.flag = RegistrarKey::Flag::ForceRemove;
            else if (SameWord(name->text, u"NoRemove")) key.flag = RegistrarKey::Flag::NoRemove;
            else if (SameWord(name->text, u"Delete")) key.flag = RegistrarKey::Flag::Delete;
            if (key.flag != RegistrarKey::Flag::None) name = &Next();
        }
        if (name->kind != Token::Kind::Word || name->text.empty()) return Fail(*name, "a key name expected");
        // The registry functions would take a backslash as a path and address several levels at
        // once.
        if (name->text.find(u'\\') != std::u16string::npos) return Fail(*name, "a key name may not contain '\\'");
        key.name = name->text;
        // Both the value and the block are optional; a name alone is a key with neither.
        if (Peek().kind == Token::Kind::Equals) {
            Next();
            if (!Value(key.defaultValue)) return false;
            key.hasDefault = true;
        }
        if (Peek().kind == Token::Kind::Open) {
            Next();
            return Body(key.children, &key, depth + 1);
        }
        return true;
    }

    // Stores the terminator as well, at two bytes a character: "Free" becomes 10 bytes.
    static void PutText(RegistrarValue& value, const std::u16string& text)
    {
        const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
        value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(char16_t));
    }

    // Reads decimal digits, or hex after 0x. Empty text, a stray character or a value above the
    // limit gives no result; a bare "0x" is too short for the prefix and fails as decimal at the
    // x.
    static std::optional<uint64_t> Number(const std::u16string& text, uint64_t limit)
    {
        if (text.empty()) return std::nullopt;
        int base = 10;
        size_t i = 0;
        if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
            base = 16;
            i = 2;
        }
        uint64_t value = 0;
        for (; i < text.size(); ++i) {
            const char16_t c = text[i];
            int digit = -1;
            if (c >= u'0' && c <= u'9') digit = c - u'0';
            else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
            else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
            if (digit < 0) return std::nullopt;
            // Tests for overflow before multiplying, so the sum cannot wrap. With limit 255 and
            // value 25, digit 5 gives (255 - 5) / 10 = 25 and passes, while digit 6 gives 24 and
            // is refused.
            if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return std::nullopt;
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        }
        return value;
    }

    // Takes the type letter and the text, and fills in the type and data but not the name, which
    // stays empty for a key's default value.
    bool Value(RegistrarValue& value)
    {
        const Token& type = Next();
        const Token& text = Next();
        if (type.kind != Token::Kind::Word || type.quoted || type.text.size() != 1)
            return Fail(type, "a value type (s, e, d, q, b, m) expected");
        if (text.kind != Token::Kind::Word) return Fail(text, "a value expected");
        switch (type.text[0]) {
        case u's':
        case u'S':
            value.type = REG_SZ;
            PutText(value, text.text);
            return true;
        case u'e':
        case u'E':
            value.type = REG_EXPAND_SZ;
            PutText(value, text.text);
            return true;
        case u'd':
        case u'D': {
            const auto number = Number(text.text, 0xFFFFFFFFull);
            if (!number) return Fail(text, "a 32-bit number expected");
            const DWORD dword = static_cast<DWORD>(*number);
            value.type = REG_DWORD;
            // Stored in the machine's own byte order, as the registry call takes the bytes as they
            // are.
            value.data.assign(reinterpret_cast<const BYTE*>(&dword), reinterpret_cast<const BYTE*>(&dword) + 4);
            return true;
        }
        case u'q':
        case u'Q': {
            const auto number = Number(text.text, ~0ull);
            if (!number) return Fail(text, "a 64-bit number expected");
            const uint64_t qword = *number;
            value.type = REG_QWORD;
            value.data.assign(reinterpret_cast<const BYTE*>(&qword), reinterpret_cast<const BYTE*>(&qword) + 8);
            return true;
        }
        case u'b':
        case u'B': {
            // Each byte needs two digits, so an odd length is refused; an empty text gives an
            // empty value.
            if (text.text.size() % 2) return Fail(text, "hex bytes expected");
            value.type = REG_BINARY;
            for (size_t i = 0; i < text.text.size(); i += 2) {
                // The added 0x makes Number read the pair as hex: 0a1F gives the bytes 0x0A and
                // 0x1F.
                const auto byte = Number(u"0x" + text.text.substr(i, 2), 0xFF);
                if (!byte) return Fail(text, "hex bytes expected");
                value.data.push_back(static_cast<BYTE>(*byte));
            }
            return true;
        }
        case u'm':
        case u'M': {
            // Items separated by the two characters "\0"; the list ends with
            // an empty item.
            std::u16string list;
            size_t start = 0;
            while (true) {
                const size_t end = text.text.find(u"\\0", start);
                list += text.text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
                list.push_back(u'\0');
                if (end == std::u16string::npos) break;
                // Skips both characters of the separator.
                start = end + 2;
            }
            value.type = REG_MULTI_SZ;
            // PutText adds the final terminator that closes the list: a\0b becomes a, NUL, b, NUL
            // and one more NUL, 10 bytes in all.
            PutText(value, list);
            return true;
        }
        default:
            return Fail(type, "a value type (s, e, d, q, b, m) expected");
        }
    }

    const std::vector<Token>& tokens_;
    std::string& error_;
    size_t index_ = 0;
};

}  // namespace

// Tokenizes the whole text before parsing, so an unknown replacement near the end is reported
// ahead of a grammar error near the start. Roots are appended to the caller's list, and after a
// failure it may hold the blocks completed so far, so use it only when the result is true.
bool RegistrarScript::Parse(std::u16string_view text, const RegistrarReplacements& replacements,
                            std::vector<RegistrarRoot>& roots, std::string& error)
{
    std::vector<Token> tokens;
    Lexer lexer(text, replacements);
    if (!lexer.Tokenize(tokens, error)) return false;
    Parser parser(tokens, error);
    return parser.Script(roots);
}

}  // namespace platform
