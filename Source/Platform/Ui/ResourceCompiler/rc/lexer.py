"""Tokens of a resource script: numbers, names, quoted texts, punctuation,
and the preprocessor lines (#include, #define) the compiler understands."""

import re

from .errors import ResourceError


class Token:
    __slots__ = ("kind", "value", "path", "line")

    def __init__(self, kind, value, path, line):
        self.kind = kind  # "number", "name", "string", "punct", "directive"
        self.value = value
        self.path = path
        self.line = line

    def __repr__(self):
        return f"Token({self.kind}, {self.value!r}, {self.line})"


_NUMBER = re.compile(r"(0[xX][0-9a-fA-F]+|[0-9]+)[lLuU]*")
_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_.]*")
_PUNCT = set(",|+-()~{}&")


def _read_string(text, pos, path, line):
    """A quoted text from text[pos] == '"'; "" stands for one quote, and the
    escapes \\n, \\t, \\\\, \\" and \\xHH are read as the C escapes."""
    out = []
    pos += 1
    while True:
        if pos >= len(text) or text[pos] == "\n":
            raise ResourceError(path, line, "a quoted text does not end on its line")
        c = text[pos]
        if c == '"':
            if pos + 1 < len(text) and text[pos + 1] == '"':
                out.append('"')
                pos += 2
                continue
            return "".join(out), pos + 1
        if c == "\\" and pos + 1 < len(text):
            nxt = text[pos + 1]
            simple = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "a": "\a", "0": "\0"}
            if nxt in simple:
                out.append(simple[nxt])
                pos += 2
                continue
            if nxt in "xX":
                m = re.match(r"[0-9a-fA-F]{1,4}", text[pos + 2:])
                if not m:
                    raise ResourceError(path, line, "\\x without hexadecimal digits")
                out.append(chr(int(m.group(0), 16)))
                pos += 2 + len(m.group(0))
                continue
            raise ResourceError(path, line, f"unknown escape \\{nxt}")
        out.append(c)
        pos += 1


def tokenize(text, path):
    tokens = []
    line = 1
    pos = 0
    at_line_start = True
    while pos < len(text):
        c = text[pos]
        if c == "\n":
            line += 1
            pos += 1
            at_line_start = True
            continue
        if c in " \t\r\ufeff":
            pos += 1
            continue
        if text.startswith("//", pos):
            end = text.find("\n", pos)
            pos = len(text) if end < 0 else end
            continue
        if text.startswith("/*", pos):
            end = text.find("*/", pos + 2)
            if end < 0:
                raise ResourceError(path, line, "a comment does not end")
            line += text.count("\n", pos, end)
            pos = end + 2
            continue
        if c == "#" and at_line_start:
            end = text.find("\n", pos)
            end = len(text) if end < 0 else end
            tokens.append(Token("directive", text[pos + 1:end].strip(), path, line))
            pos = end
            continue
        at_line_start = False
        if c == '"':
            value, pos = _read_string(text, pos, path, line)
            tokens.append(Token("string", value, path, line))
            continue
        m = _NUMBER.match(text, pos)
        if m and not _NAME.match(text, pos):
            tokens.append(Token("number", int(m.group(1), 0), path, line))
            pos = m.end()
            continue
        m = _NAME.match(text, pos)
        if m:
            tokens.append(Token("name", m.group(0), path, line))
            pos = m.end()
            continue
        if c in _PUNCT:
            tokens.append(Token("punct", c, path, line))
            pos += 1
            continue
        raise ResourceError(path, line, f"unexpected character {c!r}")
    return tokens
