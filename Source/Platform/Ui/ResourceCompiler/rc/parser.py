"""The statements of a resource script: LANGUAGE, STRINGTABLE, DIALOG and
DIALOGEX with their controls, VERSIONINFO, and file resources (BITMAP, ICON,
HTML and types of a script's own naming); #include of headers whose #define
lines name numbers, and #define in the script."""

import os

from .errors import ResourceError
from .expressions import Expression, read_defines
from .lexer import tokenize
from .model import Control, Dialog, FileResource, Script, VersionInfo

# Resource types by number.
TYPES = {"BITMAP": 2, "ICON": 14, "HTML": 23, "RCDATA": 10}

# The dialog manager's class atoms.
ATOMS = {"BUTTON": 0x80, "EDIT": 0x81, "STATIC": 0x82, "LISTBOX": 0x83, "SCROLLBAR": 0x84, "COMBOBOX": 0x85}

LANGUAGE_NAMES = {
    "LANG_NEUTRAL": 0x00, "LANG_ENGLISH": 0x09, "LANG_RUSSIAN": 0x19,
    "SUBLANG_NEUTRAL": 0x00, "SUBLANG_DEFAULT": 0x01, "SUBLANG_SYS_DEFAULT": 0x02, "SUBLANG_ENGLISH_US": 0x01,
}

# The statements of controls: (kind, class, default style, has a text).
CONTROL_STATEMENTS = {
    "LTEXT": (0x82, "SS_LEFT | WS_GROUP", True),
    "RTEXT": (0x82, "SS_RIGHT | WS_GROUP", True),
    "CTEXT": (0x82, "SS_CENTER | WS_GROUP", True),
    "PUSHBUTTON": (0x80, "BS_PUSHBUTTON | WS_TABSTOP", True),
    "DEFPUSHBUTTON": (0x80, "BS_DEFPUSHBUTTON | WS_TABSTOP", True),
    "CHECKBOX": (0x80, "BS_CHECKBOX | WS_TABSTOP", True),
    "AUTOCHECKBOX": (0x80, "BS_AUTOCHECKBOX | WS_TABSTOP", True),
    "RADIOBUTTON": (0x80, "BS_RADIOBUTTON", True),
    "AUTORADIOBUTTON": (0x80, "BS_AUTORADIOBUTTON", True),
    "STATE3": (0x80, "BS_3STATE | WS_TABSTOP", True),
    "AUTO3STATE": (0x80, "BS_AUTO3STATE | WS_TABSTOP", True),
    "GROUPBOX": (0x80, "BS_GROUPBOX", True),
    "EDITTEXT": (0x81, "ES_LEFT | WS_BORDER | WS_TABSTOP", False),
    "COMBOBOX": (0x85, "CBS_SIMPLE | WS_TABSTOP", False),
    "LISTBOX": (0x83, "WS_BORDER | WS_VSCROLL", False),
}


class Parser:
    def __init__(self, path, names):
        self.path = path
        self.names = dict(names)
        self.names.update(LANGUAGE_NAMES)
        self.script = Script()
        self.tokens = []
        self.pos = 0

    # ---- tokens ----
    def peek(self, offset=0):
        i = self.pos + offset
        return self.tokens[i] if i < len(self.tokens) else None

    def next(self):
        tok = self.peek()
        if tok is None:
            last = self.tokens[-1] if self.tokens else None
            raise ResourceError(self.path, last.line if last else 0, "the script ends too early")
        self.pos += 1
        return tok

    def fail(self, tok, reason):
        raise ResourceError(tok.path, tok.line, reason)

    def is_punct(self, value, offset=0):
        tok = self.peek(offset)
        return tok is not None and tok.kind == "punct" and tok.value == value

    def is_word(self, *words, offset=0):
        tok = self.peek(offset)
        return tok is not None and tok.kind == "name" and tok.value.upper() in words

    def expect_punct(self, value):
        tok = self.next()
        if tok.kind != "punct" or tok.value != value:
            self.fail(tok, f"'{value}' expected, not {tok.value!r}")

    def comma(self):
        self.expect_punct(",")

    def optional_comma(self):
        if self.is_punct(","):
            self.pos += 1

    def begin(self):
        tok = self.next()
        if (tok.kind == "punct" and tok.value == "{") or (tok.kind == "name" and tok.value.upper() == "BEGIN"):
            return
        self.fail(tok, f"BEGIN expected, not {tok.value!r}")

    def at_end(self):
        return self.is_punct("}") or self.is_word("END")

    def end(self):
        tok = self.next()
        if not ((tok.kind == "punct" and tok.value == "}") or (tok.kind == "name" and tok.value.upper() == "END")):
            self.fail(tok, f"END expected, not {tok.value!r}")

    def number(self):
        expr = Expression(self.tokens, self.pos, self.names, self.path)
        value = expr.parse()
        self.pos = expr.pos
        return value

    def text(self):
        tok = self.next()
        if tok.kind != "string":
            self.fail(tok, f"a quoted text expected, not {tok.value!r}")
        return tok.value

    def style(self, default=0):
        """A style expression: terms joined by '|'; NOT X clears X from what
        stands before it (the statement's default style included)."""
        value = default
        while True:
            negate = False
            if self.is_word("NOT"):
                self.pos += 1
                negate = True
            term = Expression(self.tokens, self.pos, self.names, self.path)
            bits = term.term()
            self.pos = term.pos
            value = (value & ~bits) if negate else (value | bits)
            if not self.is_punct("|"):
                return value & 0xFFFFFFFF
            self.pos += 1

    def name(self):
        """A resource name: a number, a #define'd name, or a name or text
        (upper case)."""
        tok = self.peek()
        if tok.kind == "number":
            return self.number()
        if tok.kind == "name" and tok.value in self.names:
            return self.number()
        if tok.kind in ("name", "string"):
            self.pos += 1
            return tok.value.upper()
        self.fail(tok, f"a resource name expected, not {tok.value!r}")

    # ---- the script ----
    def parse_file(self, path):
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        self.tokens = tokenize(text, path)
        self.pos = 0
        while self.peek() is not None:
            self.statement()
        return self.script

    def include(self, tok):
        rest = tok.value[len("include"):].strip()
        if not (rest.startswith('"') and rest.endswith('"')):
            self.fail(tok, "#include takes a quoted file name")
        target = os.path.join(os.path.dirname(tok.path), rest[1:-1])
        if not os.path.exists(target):
            self.fail(tok, f"cannot find the included file {rest[1:-1]}")
        with open(target, encoding="utf-8") as handle:
            read_defines(handle.read(), target, self.names)
        self.script.dependencies.append(os.path.abspath(target))

    def statement(self):
        tok = self.peek()
        if tok.kind == "directive":
            self.pos += 1
            word = tok.value.split(None, 1)[0] if tok.value else ""
            if word == "include":
                self.include(tok)
            elif word == "define":
                read_defines("#" + tok.value, tok.path, self.names)
            elif word in ("pragma", "ifdef", "ifndef", "endif", "undef", "if", "else"):
                self.fail(tok, f"#{word} is not supported")
            else:
                self.fail(tok, f"unknown directive #{word}")
            return
        if self.is_word("LANGUAGE"):
            self.pos += 1
            primary = self.number()
            self.comma()
            sub = self.number()
            self.script.language = (sub << 10) | primary
            return
        if self.is_word("STRINGTABLE"):
            self.pos += 1
            self.string_table()
            return
        start = tok
        name = self.name()
        kind = self.next()
        if kind.kind != "name":
            self.fail(kind, f"a resource type expected after {start.value!r}")
        word = kind.value.upper()
        if word in ("DIALOG", "DIALOGEX"):
            self.dialog(name, start.line)
        elif word == "VERSIONINFO":
            self.version(name, start.line)
        else:
            type_ = TYPES.get(word, word)
            path_tok = self.next()
            if path_tok.kind != "string":
                self.fail(path_tok, f"the file of a {word} resource is a quoted name")
            full = os.path.join(os.path.dirname(self.path), path_tok.value)
            if not os.path.exists(full):
                self.fail(path_tok, f"cannot find {path_tok.value}")
            self.script.files.append(FileResource(type_, name, full, start.line))
            self.script.dependencies.append(os.path.abspath(full))

    def string_table(self):
        while not (self.is_punct("{") or self.is_word("BEGIN")):
            self.next()  # optional statements (LANGUAGE, CHARACTERISTICS ...) are not kept
        self.begin()
        while not self.at_end():
            tok = self.peek()
            ident = self.number()
            if ident > 0xFFFF:
                self.fail(tok, f"string id {ident} does not fit 16 bits")
            self.optional_comma()
            value = self.text()
            key = (self.script.language, ident)
            if key in self.script.strings:
                self.fail(tok, f"string {ident} is defined twice")
            self.script.strings[key] = value
        self.end()

    def dialog(self, name, line):
        dlg = Dialog(name, line)
        dlg.language = self.script.language
        dlg.x = self.number(); self.comma()
        dlg.y = self.number(); self.comma()
        dlg.cx = self.number(); self.comma()
        dlg.cy = self.number()
        if self.is_punct(","):
            self.pos += 1
            dlg.help_id = self.number()
        while not (self.is_punct("{") or self.is_word("BEGIN")):
            tok = self.next()
            word = tok.value.upper() if tok.kind == "name" else ""
            if word == "STYLE":
                dlg.style = self.style()
            elif word == "EXSTYLE":
                dlg.ex_style = self.style()
            elif word == "CAPTION":
                dlg.caption = self.text()
            elif word == "CLASS":
                dlg.cls = self.text()
            elif word == "MENU":
                dlg.menu = str(self.name())
            elif word == "FONT":
                size = self.number(); self.comma()
                face = self.text()
                extra = []
                while self.is_punct(","):
                    self.pos += 1
                    extra.append(self.number())
                weight, italic, charset = (extra + [0, 0, 1])[:3]
                dlg.font = (size, face, weight, italic, charset)
            else:
                self.fail(tok, f"unknown dialog statement {tok.value!r}")
        if dlg.style is None:
            dlg.style = self.names["WS_POPUP"] | self.names["WS_BORDER"] | self.names["WS_SYSMENU"]
        if dlg.font:
            dlg.style |= self.names["DS_SETFONT"]
        elif dlg.style & self.names["DS_SETFONT"]:
            # The template says it names a font: the dialogs' usual one.
            dlg.font = (8, "MS Shell Dlg", 0, 0, 1)
        self.begin()
        while not self.at_end():
            dlg.controls.append(self.control())
        self.end()
        self.script.dialogs.append(dlg)

    def control(self):
        tok = self.next()
        if tok.kind != "name":
            self.fail(tok, f"a control statement expected, not {tok.value!r}")
        word = tok.value.upper()
        ctl = Control(tok.line)
        ctl.kind = word
        base = self.names["WS_CHILD"] | self.names["WS_VISIBLE"]
        if word == "CONTROL":
            ctl.text = self.control_text(); self.comma()
            ctl.id = self.number(); self.comma()
            cls_tok = self.next()
            if cls_tok.kind == "string":
                ctl.cls = ATOMS.get(cls_tok.value.upper(), cls_tok.value)
            elif cls_tok.kind == "name" and cls_tok.value.upper() in ATOMS:
                ctl.cls = ATOMS[cls_tok.value.upper()]
            else:
                self.fail(cls_tok, f"a control class expected, not {cls_tok.value!r}")
            self.comma()
            ctl.style = self.style(base)
            self.comma()
            self.rect(ctl)
            if self.is_punct(","):
                self.pos += 1
                ctl.ex_style = self.style()
            return self.checked(ctl)
        if word == "ICON":
            ctl.text = self.control_text(); self.comma()
            ctl.id = self.number(); self.comma()
            ctl.x = self.number(); self.comma()
            ctl.y = self.number()
            ctl.cls = ATOMS["STATIC"]
            ctl.style = base | self.names["SS_ICON"]
            if self.is_punct(","):
                self.pos += 1
                ctl.cx = self.number(); self.comma()
                ctl.cy = self.number()
                if self.is_punct(","):
                    self.pos += 1
                    ctl.style = self.style(ctl.style)
                    if self.is_punct(","):
                        self.pos += 1
                        ctl.ex_style = self.style()
            return self.checked(ctl)
        if word not in CONTROL_STATEMENTS:
            self.fail(tok, f"unknown control statement {tok.value}")
        cls, default_style, has_text = CONTROL_STATEMENTS[word]
        default = Expression(_tokens_of(default_style), 0, self.names, self.path).parse()
        if has_text:
            ctl.text = self.text(); self.comma()
        ctl.id = self.number(); self.comma()
        self.rect(ctl)
        ctl.cls = cls
        ctl.style = base | default
        if self.is_punct(","):
            self.pos += 1
            ctl.style = self.style(ctl.style)
            if self.is_punct(","):
                self.pos += 1
                ctl.ex_style = self.style()
        return self.checked(ctl)

    def control_text(self):
        tok = self.peek()
        if tok.kind == "string":
            self.pos += 1
            return tok.value
        return self.number()

    def rect(self, ctl):
        ctl.x = self.number(); self.comma()
        ctl.y = self.number(); self.comma()
        ctl.cx = self.number(); self.comma()
        ctl.cy = self.number()

    def checked(self, ctl):
        for field in ("x", "y", "cx", "cy"):
            value = getattr(ctl, field)
            if value >= 0x80000000:
                value -= 0x100000000
            if not -32768 <= value <= 32767:
                raise ResourceError(self.path, ctl.line, f"{field} {value} does not fit 16 bits")
            setattr(ctl, field, value)
        if ctl.id > 0xFFFF and ctl.id != 0xFFFFFFFF:
            raise ResourceError(self.path, ctl.line, f"control id {ctl.id} does not fit 16 bits")
        return ctl

    def version(self, name, line):
        info = VersionInfo(name, line)
        while not (self.is_punct("{") or self.is_word("BEGIN")):
            tok = self.next()
            word = tok.value.upper() if tok.kind == "name" else ""
            if word in ("FILEVERSION", "PRODUCTVERSION"):
                parts = [self.number()]
                while self.is_punct(","):
                    self.pos += 1
                    parts.append(self.number())
                if len(parts) > 4 or any(p > 0xFFFF for p in parts):
                    self.fail(tok, f"{word} has at most four parts of 16 bits")
                info.fixed[word] = tuple(parts + [0] * (4 - len(parts)))
            elif word in info.fixed:
                info.fixed[word] = self.number()
            else:
                self.fail(tok, f"unknown version statement {tok.value!r}")
        self.begin()
        while not self.at_end():
            info.blocks.append(self.version_block())
        self.end()
        self.script.versions.append(info)

    def version_block(self):
        tok = self.next()
        word = tok.value.upper() if tok.kind == "name" else ""
        if word == "VALUE":
            key = self.text()
            items = []
            while self.is_punct(","):
                self.pos += 1
                if self.peek().kind == "string":
                    items.append(self.text())
                else:
                    items.append(self.number())
            return ("value", key, items)
        if word != "BLOCK":
            self.fail(tok, f"BLOCK or VALUE expected, not {tok.value!r}")
        key = self.text()
        self.begin()
        children = []
        while not self.at_end():
            children.append(self.version_block())
        self.end()
        return ("block", key, children)


def _tokens_of(text):
    return tokenize(text, "<defaults>")


def parse(path, constant_headers):
    names = {}
    for header in constant_headers:
        with open(header, encoding="utf-8") as handle:
            read_defines(handle.read(), header, names)
    for required in ("WS_CHILD", "WS_VISIBLE", "WS_POPUP", "WS_BORDER", "WS_SYSMENU", "DS_SETFONT", "SS_ICON"):
        if required not in names:
            raise ResourceError(path, 0, f"the constant headers do not define {required}")
    parser = Parser(path, names)
    script = parser.parse_file(path)
    script.dependencies.extend(os.path.abspath(h) for h in constant_headers)
    return script
