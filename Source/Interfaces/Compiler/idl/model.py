"""The in-memory model of IDL files.

Everything a back end needs is here: directions, array sizes (size_is,
length_is and fixed dimensions), pointer levels and pointer kinds, string
attributes, record layouts, vtable slots. The C++ header back end uses part of
it; a proxy/stub back end reads the rest."""


# ---------------------------------------------------------------- expressions

class Expr:
    location = None


class Number(Expr):
    def __init__(self, value, text, location):
        self.value = value
        self.text = text
        self.location = location

    def __str__(self):
        return self.text


class Name(Expr):
    def __init__(self, name, location):
        self.name = name
        self.location = location

    def __str__(self):
        return self.name


class Unary(Expr):
    def __init__(self, op, operand, location):
        self.op = op
        self.operand = operand
        self.location = location

    def __str__(self):
        return f"{self.op}{self.operand}"


class Binary(Expr):
    def __init__(self, op, left, right, location):
        self.op = op
        self.left = left
        self.right = right
        self.location = location

    def __str__(self):
        return f"({self.left} {self.op} {self.right})"


class StringLiteral(Expr):
    def __init__(self, value, location):
        self.value = value
        self.location = location

    def __str__(self):
        return '"' + self.value + '"'


def names_in(expr):
    """The names an expression refers to."""
    if isinstance(expr, Name):
        return [expr.name]
    if isinstance(expr, Unary):
        return names_in(expr.operand)
    if isinstance(expr, Binary):
        return names_in(expr.left) + names_in(expr.right)
    return []


def has_hex(expr):
    if isinstance(expr, Number):
        return expr.text.lower().startswith("0x")
    if isinstance(expr, Unary):
        return has_hex(expr.operand)
    if isinstance(expr, Binary):
        return has_hex(expr.left) or has_hex(expr.right)
    return False


# ---------------------------------------------------------------------- types

class BaseType:
    """A type that the platform headers declare (Platform/Base/Types.h) or an
    IDL keyword type mapped onto one of them.

    kind tells a marshaller what the bytes are: "int" (with signed and size),
    "float", "char" (8-bit text unit), "wchar" (16-bit text unit), "bstr",
    "guid", "record" (a fixed platform record: FILETIME, SYSTEMTIME,
    LARGE_INTEGER...), "void", or "pointer-int" (pointer-sized integer)."""

    def __init__(self, name, cpp, kind, size, align, signed=False, by_ref=False):
        self.name = name
        self.cpp = cpp
        self.kind = kind
        self._size = size    # None: pointer-sized
        self._align = align
        self.signed = signed
        self.by_ref = by_ref  # REFGUID and friends: a const reference, parameters only

    def size(self, pointer_size):
        return pointer_size if self._size is None else self._size

    def align(self, pointer_size):
        return pointer_size if self._align is None else self._align

    @property
    def is_integral(self):
        return self.kind in ("int", "pointer-int", "char", "wchar")

    def __repr__(self):
        return f"BaseType({self.name})"


class TypeRef:
    """A type as written at one place: a name, pointer stars and const.

    After checking, `target` is the BaseType, EnumType, StructType, Interface or
    Alias that the name denotes; `pointers` counts the stars written here and
    `total_pointers()` adds those an alias brings."""

    def __init__(self, name, pointers, const, location):
        self.name = name
        self.pointers = pointers
        self.const = const
        self.location = location
        self.target = None

    def resolved(self):
        """(final target, total pointer levels, const of the pointee) through aliases."""
        target, pointers, const = self.target, self.pointers, self.const
        while isinstance(target, Alias):
            pointers += target.type.pointers
            const = const or target.type.const
            target = target.type.target
        return target, pointers, const

    def total_pointers(self):
        return self.resolved()[1]

    def final(self):
        return self.resolved()[0]

    def __str__(self):
        return ("const " if self.const else "") + self.name + "*" * self.pointers


class Declaration:
    """Anything with a name that a file declares; `file` is the IdlFile."""

    kind = "declaration"

    def __init__(self, name, location):
        self.name = name
        self.location = location
        self.file = None
        self.builtin = False


class Alias(Declaration):
    """typedef <type> Name;"""

    kind = "typedef"

    def __init__(self, name, type_, attributes, location):
        super().__init__(name, location)
        self.type = type_
        self.attributes = attributes


class Enumerator:
    def __init__(self, name, expr, location):
        self.name = name
        self.expr = expr      # None: previous value + 1
        self.location = location
        self.value = None
        self.enum = None


class EnumType(Declaration):
    kind = "enum"

    def __init__(self, name, tag, members, attributes, location):
        super().__init__(name, location)
        self.tag = tag
        self.members = members
        self.attributes = attributes

    def size(self, pointer_size):
        return 4

    def align(self, pointer_size):
        return 4


class Field:
    def __init__(self, name, type_, dims, attributes, location):
        self.name = name
        self.type = type_
        self.dims = dims            # fixed array dimensions as written (Expr)
        self.dim_values = []        # evaluated
        self.attributes = attributes
        self.location = location
        self.size_is = []
        self.length_is = []
        self.string = False
        self.pointer_kind = None    # "ref", "unique", "ptr" or None (the default)


class StructType(Declaration):
    kind = "struct"

    def __init__(self, name, tag, fields, attributes, location):
        super().__init__(name, location)
        self.tag = tag
        self.fields = fields
        self.attributes = attributes
        self.complete = False

    def layout(self, pointer_size):
        """(size, alignment, [offset of each field]) with natural alignment,
        as the Windows and Linux compilers lay records out."""
        offset = 0
        alignment = 1
        offsets = []
        for field in self.fields:
            size, align = field_size_align(field, pointer_size)
            offset = (offset + align - 1) // align * align
            offsets.append(offset)
            offset += size
            alignment = max(alignment, align)
        size = (offset + alignment - 1) // alignment * alignment
        return size, alignment, offsets

    def size(self, pointer_size):
        return self.layout(pointer_size)[0]

    def align(self, pointer_size):
        return self.layout(pointer_size)[1]


def type_size_align(type_ref, pointer_size):
    target, pointers, _ = type_ref.resolved()
    if pointers:
        return pointer_size, pointer_size
    return target.size(pointer_size), target.align(pointer_size)


def field_size_align(field, pointer_size):
    size, align = type_size_align(field.type, pointer_size)
    for dim in field.dim_values:
        size *= dim
    return size, align


class Param:
    def __init__(self, name, type_, dims, attributes, location):
        self.name = name
        self.type = type_
        self.dims = dims
        self.dim_values = []
        self.attributes = attributes
        self.location = location
        self.direction = "in"          # "in", "out" or "inout"
        self.direction_written = False  # False: no [in]/[out] attribute, [in] assumed
        self.retval = False
        self.size_is = []               # per pointer level, Expr or None
        self.length_is = []
        self.string = False
        self.pointer_kind = None        # top-level pointer: "ref", "unique", "ptr"
        self.iid_is = None              # Expr naming the parameter with the IID

    @property
    def is_in(self):
        return self.direction in ("in", "inout")

    @property
    def is_out(self):
        return self.direction in ("out", "inout")


class Method:
    def __init__(self, name, return_type, params, attributes, location):
        self.name = name
        self.return_type = return_type
        self.params = params
        self.attributes = attributes
        self.location = location
        self.slot = None    # vtable index, IUnknown's three included
        self.interface = None


class Interface(Declaration):
    kind = "interface"

    def __init__(self, name, base_name, attributes, members, location, defined=True):
        super().__init__(name, location)
        self.base_name = base_name
        self.base = None
        self.attributes = attributes
        self.members = members   # methods and the nested items, in order
        self.defined = defined
        self.uuid = None
        self.helpstring = None
        self.local = False
        self.dual = False
        self.oleautomation = False
        self.pointer_default = None

    @property
    def methods(self):
        return [m for m in self.members if isinstance(m, Method)]

    @property
    def automation(self):
        return self.dual or self.oleautomation

    def all_methods(self):
        """Every method of the vtable after IUnknown's three, bases first."""
        inherited = self.base.all_methods() if self.base is not None else []
        return inherited + self.methods

    def method_count(self):
        return len(self.all_methods())

    def size(self, pointer_size):
        raise AssertionError("an interface has no size")


class Const(Declaration):
    kind = "const"

    def __init__(self, name, type_, expr, location):
        super().__init__(name, location)
        self.type = type_
        self.expr = expr
        self.value = None


class CppQuote:
    def __init__(self, text, location):
        self.text = text
        self.location = location


class CoclassInterface:
    def __init__(self, name, attributes, location):
        self.name = name
        self.attributes = attributes
        self.location = location
        self.interface = None
        self.default = False
        self.source = False


class Coclass(Declaration):
    kind = "coclass"

    def __init__(self, name, attributes, interfaces, location):
        super().__init__(name, location)
        self.attributes = attributes
        self.interfaces = interfaces
        self.uuid = None
        self.helpstring = None


class LibraryReference:
    """interface IX; enum E; struct S; inside a library block."""

    def __init__(self, kind, name, location):
        self.kind = kind
        self.name = name
        self.location = location
        self.target = None


class Library(Declaration):
    kind = "library"

    def __init__(self, name, attributes, members, location):
        super().__init__(name, location)
        self.attributes = attributes
        self.members = members
        self.uuid = None
        self.version = (1, 0)
        self.helpstring = None
        self.importlibs = []

    @property
    def coclasses(self):
        return [m for m in self.members if isinstance(m, Coclass)]

    def interfaces(self):
        """The interfaces the library names: defined or referenced in it, then
        those of its coclasses, each once, in order of appearance."""
        seen = []
        for m in self.members:
            if isinstance(m, Interface) and m.defined:
                seen.append(m)
            elif isinstance(m, LibraryReference) and m.kind == "interface":
                seen.append(m.target)
        for c in self.coclasses:
            seen.extend(ci.interface for ci in c.interfaces)
        result = []
        for i in seen:
            if i is not None and i not in result:
                result.append(i)
        return result


class Attribute:
    """[name] or [name(args)] as written; args are Exprs (None for an empty slot)."""

    def __init__(self, name, args, location):
        self.name = name
        self.args = args   # None: no parentheses
        self.location = location


class IdlFile:
    def __init__(self, path, display):
        self.path = path          # absolute
        self.display = display    # as reported in errors
        self.imports = []         # IdlFile objects, in order
        self.import_names = []    # as written
        self.items = []           # top-level items in order

    @property
    def stem(self):
        import os
        return os.path.splitext(os.path.basename(self.path))[0]

    def declarations(self):
        """Every declaration of this file, libraries' members included, in order."""
        for item in self.items:
            yield from _walk(item)


def _walk(item):
    if isinstance(item, Declaration):
        yield item
    if isinstance(item, Interface):
        for m in item.members:
            if not isinstance(m, Method):
                yield from _walk(m)
    elif isinstance(item, Library):
        for m in item.members:
            yield from _walk(m)
