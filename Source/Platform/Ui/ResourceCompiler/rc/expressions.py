"""Integer expressions of resource scripts and of the headers whose #define
lines give their names: numbers, names, | + - & ~, unary minus, parentheses.
Values are 32-bit unsigned, as the resource compiler keeps them."""

from .errors import ResourceError
from .lexer import tokenize

MASK = 0xFFFFFFFF


class Expression:
    """Reads one expression from a token list, starting at `pos`."""

    def __init__(self, tokens, pos, names, path):
        self.tokens = tokens
        self.pos = pos
        self.names = names
        self.path = path

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else None

    def fail(self, reason):
        tok = self.peek() or (self.tokens[-1] if self.tokens else None)
        raise ResourceError(tok.path if tok else self.path, tok.line if tok else 0, reason)

    def parse(self):
        value = self.term()
        while True:
            tok = self.peek()
            if not tok or tok.kind != "punct" or tok.value not in "|+-&":
                return value & MASK
            self.pos += 1
            right = self.term()
            if tok.value == "|":
                value |= right
            elif tok.value == "+":
                value += right
            elif tok.value == "-":
                value -= right
            else:
                value &= right
            value &= MASK

    def term(self):
        tok = self.peek()
        if tok is None:
            self.fail("an expression is missing")
        if tok.kind == "punct" and tok.value == "~":
            self.pos += 1
            return ~self.term() & MASK
        if tok.kind == "punct" and tok.value == "-":
            self.pos += 1
            return -self.term() & MASK
        if tok.kind == "punct" and tok.value == "(":
            self.pos += 1
            value = self.parse()
            close = self.peek()
            if not close or close.kind != "punct" or close.value != ")":
                self.fail("')' expected")
            self.pos += 1
            return value
        if tok.kind == "number":
            self.pos += 1
            return tok.value & MASK
        if tok.kind == "name":
            if tok.value not in self.names:
                raise ResourceError(tok.path, tok.line, f"unknown name {tok.value}")
            self.pos += 1
            return self.names[tok.value]
        self.fail(f"a number or a name expected, not {tok.value!r}")


def evaluate(tokens, names, path):
    """The value of a whole token list, or None when it is not one expression."""
    if not tokens:
        return None
    try:
        expr = Expression(tokens, 0, names, path)
        value = expr.parse()
    except ResourceError:
        return None
    return value if expr.pos == len(tokens) else None


def read_defines(text, path, names):
    """Adds the object-like #define lines of a header or script whose value is
    an integer expression; others (texts, casts, macros with arguments) are
    left out."""
    for line in text.splitlines():
        stripped = line.strip()
        if not stripped.startswith("#"):
            continue
        body = stripped[1:].strip()
        if not body.startswith("define"):
            continue
        rest = body[len("define"):].strip()
        if not rest:
            continue
        parts = rest.split(None, 1)
        name = parts[0]
        if "(" in name or len(parts) < 2:
            continue
        value_text = parts[1].split("//")[0]
        try:
            tokens = tokenize(value_text, path)
        except ResourceError:
            continue
        value = evaluate(tokens, names, path)
        if value is not None:
            names[name] = value
