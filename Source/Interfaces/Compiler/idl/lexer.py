"""Tokens of the IDL subset.

The text of a uuid(...) attribute is not C: it starts with digits and mixes
letters in, so the lexer takes it whole as one UUID token."""

import re

from .errors import IdlError, Location

IDENT = "ident"
NUMBER = "number"
STRING = "string"
UUID = "uuid"
PUNCT = "punct"
EOF = "eof"

# Longest first, so that "<<" wins over "<".
_PUNCTUATION = ["<<", ">>", "{", "}", "(", ")", "[", "]", ";", ",", ":", "*", "=",
                "+", "-", "/", "%", "&", "|", "^", "~", "!", "<", ">", "."]

UUID_TEXT = re.compile(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")
_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_NUMBER = re.compile(r"(0[xX][0-9A-Fa-f]+|[0-9]+(\.[0-9]+)?)([uUlL]*)")

_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'"}


class Token:
    __slots__ = ("kind", "text", "value", "location")

    def __init__(self, kind, text, value, location):
        self.kind = kind
        self.text = text
        self.value = value
        self.location = location

    def is_punct(self, text):
        return self.kind == PUNCT and self.text == text

    def is_ident(self, text=None):
        return self.kind == IDENT and (text is None or self.text == text)

    def __repr__(self):
        return f"Token({self.kind}, {self.text!r}, line {self.location.line})"


def describe(token):
    """How a token is named in an error message."""
    if token.kind == EOF:
        return "end of file"
    if token.kind == STRING:
        return "a string"
    return f"'{token.text}'"


class Lexer:
    def __init__(self, text, file):
        self.text = text
        self.file = file
        self.pos = 0
        self.line = 1

    def _location(self, line=None):
        return Location(self.file, self.line if line is None else line)

    def _skip_space_and_comments(self):
        text = self.text
        at_line_start = self.pos == 0 or text[self.pos - 1] == "\n"
        while self.pos < len(text):
            c = text[self.pos]
            if c == "\n":
                self.line += 1
                self.pos += 1
                at_line_start = True
            elif c in " \t\r\f\v":
                self.pos += 1
            elif text.startswith("//", self.pos):
                end = text.find("\n", self.pos)
                self.pos = len(text) if end < 0 else end
            elif text.startswith("/*", self.pos):
                start_line = self.line
                end = text.find("*/", self.pos + 2)
                if end < 0:
                    raise IdlError(self._location(start_line), "comment is not closed")
                self.line += text.count("\n", self.pos, end)
                self.pos = end + 2
            elif c == "#" and at_line_start:
                raise IdlError(self._location(),
                               "preprocessor directives are not supported; use import or cpp_quote")
            else:
                return

    def _next(self):
        self._skip_space_and_comments()
        text = self.text
        if self.pos >= len(text):
            return Token(EOF, "", None, self._location())
        location = self._location()
        c = text[self.pos]
        if c == '"' or (c == "L" and text.startswith('L"', self.pos)):
            return self._string(location)
        m = _IDENT.match(text, self.pos)
        if m:
            self.pos = m.end()
            return Token(IDENT, m.group(0), None, location)
        m = _NUMBER.match(text, self.pos)
        if m:
            self.pos = m.end()
            body = m.group(1)
            if m.group(2):
                value = None  # a version such as 1.0: only its text is used
            elif body[:2] in ("0x", "0X"):
                value = int(body, 16)
            elif len(body) > 1 and body[0] == "0":
                if any(d in "89" for d in body):
                    raise IdlError(location, f"'{body}' is not an octal number")
                value = int(body, 8)
            else:
                value = int(body)
            if _IDENT.match(text, self.pos):
                # Only a uuid may run digits into letters; catch "12ab".
                rest = _IDENT.match(text, self.pos).group(0)
                raise IdlError(location, f"malformed number '{body}{rest}'")
            return Token(NUMBER, m.group(0), value, location)
        for p in _PUNCTUATION:
            if text.startswith(p, self.pos):
                self.pos += len(p)
                return Token(PUNCT, p, None, location)
        raise IdlError(location, f"unexpected character '{c}'")

    def _string(self, location):
        text = self.text
        if text[self.pos] == "L":
            self.pos += 1
        self.pos += 1
        out = []
        while True:
            if self.pos >= len(text) or text[self.pos] == "\n":
                raise IdlError(location, "string is not closed")
            c = text[self.pos]
            if c == '"':
                self.pos += 1
                return Token(STRING, "".join(out), "".join(out), location)
            if c == "\\":
                if self.pos + 1 >= len(text):
                    raise IdlError(location, "string is not closed")
                e = text[self.pos + 1]
                if e not in _ESCAPES:
                    raise IdlError(location, f"unknown escape '\\{e}' in string")
                out.append(_ESCAPES[e])
                self.pos += 2
            else:
                out.append(c)
                self.pos += 1

    def read_uuid(self):
        """Reads the raw text of uuid(...) after its '(' (braces and quotes allowed)."""
        self._skip_space_and_comments()
        location = self._location()
        m = re.compile(r'\s*"?\{?([^)"}]*)\}?"?\s*').match(self.text, self.pos)
        raw = m.group(1).strip() if m else ""
        if not UUID_TEXT.fullmatch(raw):
            shown = raw if raw else self.text[self.pos:self.pos + 20].split(")")[0]
            raise IdlError(location, f"malformed uuid '{shown}'")
        self.pos = m.end()
        return Token(UUID, raw.upper(), raw.upper(), location)


def tokenize(text, file):
    """The whole token list, with uuid(...) contents already taken as UUID tokens."""
    lexer = Lexer(text, file)
    result = []
    while True:
        token = lexer._next()
        result.append(token)
        if token.kind == EOF:
            return result
        # uuid ( <raw text> ): the lexer reads the raw part itself.
        if (len(result) >= 2 and token.is_punct("(") and result[-2].is_ident("uuid")):
            result.append(lexer.read_uuid())
