"""A recursive-descent parser of the IDL subset into the model's declarations.

The parser only builds; names, attributes and types are checked afterwards
(checker.py), so that each check is in one place."""

from . import lexer
from .errors import IdlError
from .lexer import EOF, IDENT, NUMBER, PUNCT, STRING, UUID, describe
from .model import (Alias, Attribute, Binary, Coclass, CoclassInterface, Const, CppQuote,
                    Enumerator, EnumType, Field, Interface, Library, LibraryReference, Method,
                    Name, Number, Param, StringLiteral, StructType, TypeRef, Unary)

_KEYWORD_SIZES = {"char", "short", "long", "int", "hyper", "__int64", "small"}

# Binary operators by precedence, lowest first.
_BINARY_LEVELS = [["|"], ["^"], ["&"], ["<<", ">>"], ["+", "-"], ["*", "/", "%"]]


class Import:
    def __init__(self, name, location):
        self.name = name
        self.location = location


class Parser:
    def __init__(self, text, file):
        self.tokens = lexer.tokenize(text, file)
        self.pos = 0

    # ------------------------------------------------------------ helpers

    @property
    def token(self):
        return self.tokens[self.pos]

    def peek(self, offset=1):
        index = min(self.pos + offset, len(self.tokens) - 1)
        return self.tokens[index]

    def advance(self):
        token = self.tokens[self.pos]
        if token.kind != EOF:
            self.pos += 1
        return token

    def error(self, message, token=None):
        return IdlError((token or self.token).location, message)

    def expect_punct(self, text, what=None):
        if not self.token.is_punct(text):
            raise self.error(f"expected '{text}'{' ' + what if what else ''}, found {describe(self.token)}")
        return self.advance()

    def accept_punct(self, text):
        if self.token.is_punct(text):
            return self.advance()
        return None

    def expect_ident(self, what):
        if self.token.kind != IDENT:
            raise self.error(f"expected {what}, found {describe(self.token)}")
        return self.advance()

    def expect_string(self, what):
        if self.token.kind != STRING:
            raise self.error(f"expected {what}, found {describe(self.token)}")
        return self.advance()

    # --------------------------------------------------------------- file

    def parse_file(self):
        items = []
        while self.token.kind != EOF:
            item = self.parse_top_item()
            if item is not None:
                items.extend(item if isinstance(item, list) else [item])
        return items

    def parse_top_item(self):
        token = self.token
        if token.is_punct(";"):
            self.advance()
            return None
        if token.is_ident("import"):
            return self.parse_import()
        attributes = self.parse_attributes() if token.is_punct("[") else []
        token = self.token
        if token.is_ident("library"):
            return self.parse_library(attributes)
        if token.is_ident("coclass"):
            raise self.error("coclass must be inside a library block")
        return self.parse_common_item(attributes, "file")

    def parse_import(self):
        self.advance()
        imports = []
        while True:
            name = self.expect_string("a file name after import")
            imports.append(Import(name.value, name.location))
            if not self.accept_punct(","):
                break
        self.expect_punct(";", "after import")
        return imports

    def parse_common_item(self, attributes, where):
        """Items allowed in a file, an interface and a library."""
        token = self.token
        if token.is_ident("cpp_quote"):
            if attributes:
                raise self.error("cpp_quote takes no attributes", token)
            return self.parse_cpp_quote()
        if token.is_ident("interface"):
            return self.parse_interface(attributes)
        if token.is_ident("typedef"):
            if attributes:
                raise self.error("attributes of a typedef go after the word typedef", token)
            return self.parse_typedef()
        if token.is_ident("struct") or token.is_ident("enum"):
            if self.peek(2).is_punct("{") or self.peek(1).is_punct("{"):
                declaration = self.parse_struct_or_enum(attributes, None)
                self.expect_punct(";", f"after {token.text} {declaration.name}")
                return declaration
        if token.is_ident("const"):
            if attributes:
                raise self.error("a const definition takes no attributes", token)
            return self.parse_const()
        if token.kind == EOF:
            raise self.error("unexpected end of file")
        if token.kind == IDENT:
            raise self.error(f"unexpected '{token.text}' in {where}: expected a declaration")
        raise self.error(f"unexpected {describe(token)} in {where}")

    def parse_cpp_quote(self):
        start = self.advance()
        self.expect_punct("(", "after cpp_quote")
        text = self.expect_string("a string in cpp_quote")
        self.expect_punct(")", "after the cpp_quote string")
        self.accept_punct(";")
        return CppQuote(text.value, start.location)

    # --------------------------------------------------------- attributes

    def parse_attributes(self):
        self.expect_punct("[")
        attributes = []
        if self.token.is_punct("]"):
            raise self.error("empty attribute list")
        while True:
            name = self.expect_ident("an attribute name")
            args = None
            if self.accept_punct("("):
                args = self.parse_attribute_args(name.text)
            attributes.append(Attribute(name.text, args, name.location))
            if self.accept_punct("]"):
                return attributes
            self.expect_punct(",", "or ']' between attributes")

    def parse_attribute_args(self, name):
        args = []
        if self.token.kind == UUID:
            token = self.advance()
            args.append(StringLiteral(token.value, token.location))
            self.expect_punct(")", "after the uuid")
            return args
        if self.accept_punct(")"):
            return args
        while True:
            if self.token.is_punct(",") or self.token.is_punct(")"):
                args.append(None)  # size_is(, *n): no size for this level
            else:
                args.append(self.parse_expression())
            if self.accept_punct(")"):
                return args
            self.expect_punct(",", f"or ')' in {name}(...)")

    # -------------------------------------------------------- expressions

    def parse_expression(self, level=0):
        if level == len(_BINARY_LEVELS):
            return self.parse_unary()
        left = self.parse_expression(level + 1)
        while self.token.kind == PUNCT and self.token.text in _BINARY_LEVELS[level]:
            op = self.advance()
            right = self.parse_expression(level + 1)
            left = Binary(op.text, left, right, op.location)
        return left

    def parse_unary(self):
        token = self.token
        if token.kind == PUNCT and token.text in ("-", "+", "~", "!", "*"):
            self.advance()
            return Unary(token.text, self.parse_unary(), token.location)
        if token.is_punct("("):
            self.advance()
            inner = self.parse_expression()
            self.expect_punct(")", "to close the expression")
            return inner
        if token.kind == NUMBER:
            self.advance()
            return Number(token.value, token.text, token.location)
        if token.kind == IDENT:
            self.advance()
            return Name(token.text, token.location)
        if token.kind == STRING:
            self.advance()
            return StringLiteral(token.value, token.location)
        raise self.error(f"expected an expression, found {describe(token)}")

    # ------------------------------------------------------------- types

    def parse_type(self):
        start = self.token
        const = False
        if self.token.is_ident("const"):
            self.advance()
            const = True
        name = self.parse_type_name()
        if self.token.is_ident("const"):
            self.advance()
            const = True
        pointers = 0
        while self.accept_punct("*"):
            pointers += 1
            while self.token.is_ident("const"):  # a const pointer: nothing to model
                self.advance()
        return TypeRef(name, pointers, const, start.location)

    def parse_type_name(self):
        token = self.token
        if token.kind != IDENT:
            raise self.error(f"expected a type, found {describe(token)}")
        if token.text in ("unsigned", "signed"):
            self.advance()
            words = [] if token.text == "signed" else ["unsigned"]
            if self.token.kind == IDENT and self.token.text in _KEYWORD_SIZES:
                size = self.advance().text
                if size == "small":
                    raise self.error("'small' is not supported; use char or byte", token)
                words.append(size)
                self._skip_int_after(size)
            elif token.text == "signed":
                raise self.error("expected a size after 'signed'", token)
            return " ".join(words)
        if token.text in ("struct", "enum"):
            self.advance()
            return self.expect_ident(f"a name after '{token.text}'").text
        if token.text == "small":
            raise self.error("'small' is not supported; use char or byte")
        self.advance()
        if token.text in ("long", "short"):
            self._skip_int_after(token.text)
        return token.text

    def _skip_int_after(self, size):
        if size in ("long", "short") and self.token.is_ident("int"):
            self.advance()

    def parse_declarator(self, what):
        name = self.expect_ident(f"a {what} name")
        dims = []
        while self.accept_punct("["):
            if self.token.is_punct("]"):
                raise self.error(f"array '{name.text}' needs a size; use a pointer with size_is")
            dims.append(self.parse_expression())
            self.expect_punct("]", "after the array size")
        return name, dims

    # ------------------------------------------------ typedef, struct, enum

    def parse_typedef(self):
        self.advance()
        attributes = self.parse_attributes() if self.token.is_punct("[") else []
        token = self.token
        if (token.is_ident("struct") or token.is_ident("enum")) and (
                self.peek(1).is_punct("{") or self.peek(2).is_punct("{")):
            declaration = self.parse_struct_or_enum(attributes, "typedef")
            name = self.expect_ident(f"the name of the typedef after '}}' of {token.text}")
            if self.token.is_punct(","):
                raise self.error("a typedef of a struct or enum defines one name")
            self.expect_punct(";", "after the typedef")
            declaration.name = name.text
            return declaration
        type_ = self.parse_type()
        name, dims = self.parse_declarator("typedef")
        if dims:
            raise self.error("array typedefs are not supported", name)
        self.expect_punct(";", "after the typedef")
        return Alias(name.text, type_, attributes, name.location)

    def parse_struct_or_enum(self, attributes, context):
        keyword = self.advance()
        tag = None
        if self.token.kind == IDENT:
            tag = self.advance().text
        self.expect_punct("{", f"to open the {keyword.text}")
        if keyword.text == "struct":
            fields = self.parse_fields()
            result = StructType(tag, tag, fields, attributes, keyword.location)
        else:
            members = self.parse_enumerators()
            result = EnumType(tag, tag, members, attributes, keyword.location)
        if context is None and tag is None:
            raise self.error(f"a {keyword.text} outside a typedef needs a name", keyword)
        return result

    def parse_fields(self):
        fields = []
        while not self.accept_punct("}"):
            if self.token.kind == EOF:
                raise self.error("struct is not closed")
            attributes = self.parse_attributes() if self.token.is_punct("[") else []
            type_ = self.parse_type()
            while True:
                name, dims = self.parse_declarator("field")
                fields.append(Field(name.text, type_, dims, attributes, name.location))
                if not self.accept_punct(","):
                    break
            self.expect_punct(";", "after the field")
        return fields

    def parse_enumerators(self):
        members = []
        while not self.accept_punct("}"):
            if self.token.kind == EOF:
                raise self.error("enum is not closed")
            name = self.expect_ident("an enumerator name")
            expr = None
            if self.accept_punct("="):
                expr = self.parse_expression()
            members.append(Enumerator(name.text, expr, name.location))
            if self.accept_punct("}"):
                break
            self.expect_punct(",", "or '}' after the enumerator")
        return members

    def parse_const(self):
        self.advance()
        type_ = self.parse_type()
        name = self.expect_ident("a constant name")
        self.expect_punct("=", f"after the constant {name.text}")
        expr = self.parse_expression()
        self.expect_punct(";", "after the constant")
        return Const(name.text, type_, expr, name.location)

    # ---------------------------------------------------------- interface

    def parse_interface(self, attributes):
        start = self.advance()
        name = self.expect_ident("an interface name")
        if self.accept_punct(";"):
            if attributes:
                raise self.error("a forward declaration takes no attributes", start)
            return Interface(name.text, None, [], [], name.location, defined=False)
        base = None
        if self.accept_punct(":"):
            base = self.expect_ident("a base interface name").text
        self.expect_punct("{", f"to open interface {name.text}")
        members = []
        while not self.accept_punct("}"):
            if self.token.kind == EOF:
                raise self.error(f"interface {name.text} is not closed")
            members.append(self.parse_interface_member())
        self.accept_punct(";")
        return Interface(name.text, base, attributes, members, name.location)

    def parse_interface_member(self):
        token = self.token
        if token.is_ident("cpp_quote") or token.is_ident("typedef") or token.is_ident("const"):
            return self.parse_common_item([], "interface")
        if (token.is_ident("struct") or token.is_ident("enum")) and (
                self.peek(1).is_punct("{") or self.peek(2).is_punct("{")):
            return self.parse_common_item([], "interface")
        attributes = self.parse_attributes() if token.is_punct("[") else []
        return_type = self.parse_type()
        name = self.expect_ident("a method name")
        self.expect_punct("(", f"after the method name {name.text}")
        params = self.parse_params(name.text)
        self.expect_punct(";", f"after method {name.text}")
        return Method(name.text, return_type, params, attributes, name.location)

    def parse_params(self, method):
        params = []
        if self.accept_punct(")"):
            return params
        if self.token.is_ident("void") and self.peek(1).is_punct(")"):
            self.advance()
            self.advance()
            return params
        while True:
            attributes = self.parse_attributes() if self.token.is_punct("[") else []
            type_ = self.parse_type()
            if self.token.is_punct(",") or self.token.is_punct(")"):
                raise self.error(f"parameter of type {type_} in {method} needs a name")
            name, dims = self.parse_declarator("parameter")
            params.append(Param(name.text, type_, dims, attributes, name.location))
            if self.accept_punct(")"):
                return params
            self.expect_punct(",", "or ')' between parameters")

    # ------------------------------------------------------------ library

    def parse_library(self, attributes):
        self.advance()
        name = self.expect_ident("a library name")
        self.expect_punct("{", f"to open library {name.text}")
        members = []
        while not self.accept_punct("}"):
            if self.token.kind == EOF:
                raise self.error(f"library {name.text} is not closed")
            member = self.parse_library_member()
            if member is not None:
                members.append(member)
        self.accept_punct(";")
        return Library(name.text, attributes, members, name.location)

    def parse_library_member(self):
        token = self.token
        if token.is_punct(";"):
            self.advance()
            return None
        if token.is_ident("importlib"):
            self.advance()
            self.expect_punct("(", "after importlib")
            text = self.expect_string("a type-library name in importlib")
            self.expect_punct(")", "after the importlib name")
            self.expect_punct(";", "after importlib")
            return LibraryReference("importlib", text.value, token.location)
        if token.is_ident("import"):
            raise self.error("import belongs outside the library block")
        if token.is_ident("library"):
            raise self.error("a library cannot contain another library")
        attributes = self.parse_attributes() if token.is_punct("[") else []
        token = self.token
        if token.is_ident("coclass"):
            return self.parse_coclass(attributes)
        if token.is_ident("interface") and self.peek(2).is_punct(";") and not attributes:
            self.advance()
            name = self.advance()
            self.advance()
            return LibraryReference("interface", name.text, name.location)
        if (token.is_ident("enum") or token.is_ident("struct")) and self.peek(2).is_punct(";") \
                and not attributes:
            self.advance()
            name = self.expect_ident(f"a name after '{token.text}'")
            self.advance()
            return LibraryReference(token.text, name.text, name.location)
        if token.is_ident("dispinterface") or token.is_ident("module"):
            raise self.error(f"'{token.text}' is not supported")
        return self.parse_common_item(attributes, "library")

    def parse_coclass(self, attributes):
        self.advance()
        name = self.expect_ident("a coclass name")
        self.expect_punct("{", f"to open coclass {name.text}")
        interfaces = []
        while not self.accept_punct("}"):
            if self.token.kind == EOF:
                raise self.error(f"coclass {name.text} is not closed")
            item_attributes = self.parse_attributes() if self.token.is_punct("[") else []
            if not self.token.is_ident("interface"):
                raise self.error(f"expected 'interface' in coclass {name.text}, found {describe(self.token)}")
            self.advance()
            interface = self.expect_ident("an interface name")
            self.expect_punct(";", "after the interface name")
            interfaces.append(CoclassInterface(interface.text, item_attributes, interface.location))
        self.accept_punct(";")
        return Coclass(name.text, attributes, interfaces, name.location)


def parse(text, file):
    """(imports, items) of one file's text."""
    parser = Parser(text, file)
    items = parser.parse_file()
    imports = [i for i in items if isinstance(i, Import)]
    return imports, [i for i in items if not isinstance(i, Import)]
