"""Names, types and attributes of the parsed files: every rule that makes an
IDL file usable by the back ends is checked here, and each mistake is reported
with its file and line."""

from .basetypes import KEYWORD_TYPES, make_builtins
from .errors import IdlError, IdlErrors
from .lexer import UUID_TEXT
from .loader import visible_files
from .model import (Alias, BaseType, Binary, Coclass, Const, CppQuote, EnumType, Interface,
                    Library, LibraryReference, Method, Name, Number, StringLiteral, StructType,
                    Unary, names_in)

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t
char16_t char32_t class compl concept const consteval constexpr constinit const_cast
continue co_await co_return co_yield decltype default delete do double dynamic_cast else
enum explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected public
register reinterpret_cast requires return short signed sizeof static static_assert
static_cast struct switch template this thread_local throw true try typedef typeid
typename union unsigned using virtual void volatile wchar_t while xor xor_eq
""".split())

_BINARY = {"|": lambda a, b: a | b, "^": lambda a, b: a ^ b, "&": lambda a, b: a & b,
           "<<": lambda a, b: a << b, ">>": lambda a, b: a >> b, "+": lambda a, b: a + b,
           "-": lambda a, b: a - b, "*": lambda a, b: a * b}

INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1

_FLAG = "flag"
_ONE = "one"        # exactly one argument
_LIST = "list"      # one or more arguments, empty slots allowed

INTERFACE_ATTRIBUTES = {"uuid": _ONE, "object": _FLAG, "local": _FLAG, "dual": _FLAG,
                        "oleautomation": _FLAG, "pointer_default": _ONE, "helpstring": _ONE,
                        "version": _ONE}
METHOD_ATTRIBUTES = {"id": _ONE, "helpstring": _ONE, "propget": _FLAG, "propput": _FLAG}
PARAM_ATTRIBUTES = {"in": _FLAG, "out": _FLAG, "retval": _FLAG, "size_is": _LIST,
                    "length_is": _LIST, "string": _FLAG, "unique": _FLAG, "ref": _FLAG,
                    "ptr": _FLAG, "iid_is": _ONE}
FIELD_ATTRIBUTES = {"size_is": _LIST, "length_is": _LIST, "string": _FLAG, "unique": _FLAG,
                    "ref": _FLAG, "ptr": _FLAG}
TYPEDEF_ATTRIBUTES = {"v1_enum": _FLAG, "public": _FLAG, "helpstring": _ONE, "uuid": _ONE}
LIBRARY_ATTRIBUTES = {"uuid": _ONE, "version": _ONE, "helpstring": _ONE, "lcid": _ONE}
COCLASS_ATTRIBUTES = {"uuid": _ONE, "helpstring": _ONE, "version": _ONE, "noncreatable": _FLAG}
COCLASS_ITEM_ATTRIBUTES = {"default": _FLAG, "source": _FLAG}


class _Stop(Exception):
    """A mistake that leaves nothing sensible to check in the rest of a declaration."""


class Checker:
    def __init__(self):
        self.errors = []
        self.types = make_builtins()      # type, interface names -> declaration
        self.values = {}                  # const and enumerator names -> Const/Enumerator
        self.coclasses = {}
        self.libraries = {}
        self.uuids = {}                   # uuid -> declaration
        self.file = None
        self.visible = []
        self.later = {}

    # ------------------------------------------------------------ reports

    def error(self, location, reason):
        self.errors.append(IdlError(location, reason))

    def fail(self, location, reason):
        self.error(location, reason)
        raise _Stop()

    # -------------------------------------------------------------- entry

    def check(self, files):
        for idl in files:
            self.file = idl
            self.visible = visible_files(idl)
            self._predeclare_interfaces(idl)
            for item in idl.items:
                self._item(item)
        if self.errors:
            raise IdlErrors(self.errors)

    def _item(self, item):
        try:
            if isinstance(item, CppQuote):
                return
            if isinstance(item, Interface):
                self._interface(item)
            elif isinstance(item, StructType):
                self._struct(item)
            elif isinstance(item, EnumType):
                self._enum(item)
            elif isinstance(item, Alias):
                self._alias(item)
            elif isinstance(item, Const):
                self._const(item)
            elif isinstance(item, Library):
                self._library(item)
        except _Stop:
            pass

    # -------------------------------------------------------------- names

    def _check_identifier(self, name, location, what):
        if name in CPP_KEYWORDS:
            self.fail(location, f"{what} name '{name}' is a C++ keyword")

    def _declare_type(self, declaration, name=None):
        name = name or declaration.name
        self._check_identifier(name, declaration.location, declaration.kind)
        previous = self.types.get(name) or self.values.get(name)
        if previous is not None:
            if getattr(previous, "builtin", False):
                self.fail(declaration.location, f"'{name}' is a built-in type")
            self.fail(declaration.location, f"'{name}' is already defined at {previous.location}")
        declaration.file = self.file
        self.types[name] = declaration

    def _declare_value(self, declaration):
        self._check_identifier(declaration.name, declaration.location, "constant")
        previous = self.types.get(declaration.name) or self.values.get(declaration.name)
        if previous is not None:
            self.fail(declaration.location,
                      f"'{declaration.name}' is already defined at {previous.location}")
        self.values[declaration.name] = declaration

    def _visible(self, declaration):
        return (getattr(declaration, "builtin", False) or getattr(declaration, "file", None) is None
                or declaration.file in self.visible)

    def _lookup_type(self, type_ref):
        name = KEYWORD_TYPES.get(type_ref.name, type_ref.name)
        target = self.types.get(name)
        if target is None:
            if name in self.values:
                self.fail(type_ref.location, f"'{name}' is a constant, not a type")
            later = self.later.get(name)
            if later is not None:
                self.fail(type_ref.location, f"'{name}' is used before its definition at {later.location}")
            self.fail(type_ref.location, f"unknown type '{type_ref.name}'")
        if not self._visible(target):
            self.fail(type_ref.location, f"'{name}' is declared in {target.file.display}, "
                                         f"which {self.file.display} does not import")
        type_ref.target = target
        return target

    def _predeclare_interfaces(self, idl):
        """Interfaces may point at each other in any order within a file;
        other types must be defined before they are used."""
        self.later = {}
        for declaration in idl.declarations():
            if isinstance(declaration, (StructType, EnumType, Alias)):
                self.later.setdefault(declaration.name, declaration)
            if not isinstance(declaration, Interface):
                continue
            previous = self.types.get(declaration.name)
            if previous is None:
                try:
                    self._declare_type(declaration)
                except _Stop:
                    pass
                continue
            if isinstance(previous, Interface) and not previous.builtin:
                if declaration.defined and previous.defined and previous is not declaration:
                    self.error(declaration.location, f"interface '{declaration.name}' is already "
                                                     f"defined at {previous.location}")
                elif declaration.defined and not previous.defined:
                    # The definition replaces an earlier forward declaration.
                    declaration.file = idl
                    self.types[declaration.name] = declaration
                continue
            if previous.builtin:
                self.error(declaration.location, f"'{declaration.name}' is a built-in interface")
            else:
                self.error(declaration.location,
                           f"'{declaration.name}' is already defined at {previous.location}")

    # ------------------------------------------------------- attributes

    def _attributes(self, attributes, allowed, what):
        """The attributes as a dict name -> args, each checked for its shape."""
        result = {}
        for attribute in attributes:
            shape = allowed.get(attribute.name)
            if shape is None:
                self.fail(attribute.location, f"unknown attribute '{attribute.name}' on {what}")
            if attribute.name in result:
                self.fail(attribute.location, f"attribute '{attribute.name}' is given twice")
            args = attribute.args
            if shape == _FLAG and args is not None:
                self.fail(attribute.location, f"attribute '{attribute.name}' takes no arguments")
            if shape == _ONE and (args is None or len(args) != 1 or args[0] is None):
                self.fail(attribute.location, f"attribute '{attribute.name}' takes one argument")
            if shape == _LIST and (not args or all(a is None for a in args)):
                self.fail(attribute.location, f"attribute '{attribute.name}' needs an argument")
            result[attribute.name] = (args, attribute.location)
        return result

    def _string_arg(self, attributes, name):
        args, location = attributes[name]
        if not isinstance(args[0], StringLiteral):
            self.fail(location, f"{name}(...) takes a string")
        return args[0].value

    def _uuid(self, attributes, declaration, required=True):
        if "uuid" not in attributes:
            if required:
                self.fail(declaration.location, f"{declaration.kind} '{declaration.name}' has no uuid")
            return None
        args, location = attributes["uuid"]
        if not isinstance(args[0], StringLiteral):
            self.fail(location, "malformed uuid")
        value = args[0].value
        if not UUID_TEXT.fullmatch(value):
            self.fail(location, f"malformed uuid '{value}'")
        value = value.upper()
        previous = self.uuids.get(value)
        if previous is not None and previous is not declaration:
            self.fail(location, f"uuid {value} is already used by '{previous.name}' at {previous.location}")
        self.uuids[value] = declaration
        return value

    # ------------------------------------------------------- expressions

    def evaluate(self, expr, what):
        """The integer value of a constant expression (consts and enumerators
        defined before it)."""
        if isinstance(expr, Number):
            if expr.value is None:
                self.fail(expr.location, f"'{expr.text}' is not an integer in {what}")
            return expr.value
        if isinstance(expr, Name):
            value = self.values.get(expr.name)
            if value is None:
                self.fail(expr.location, f"unknown constant '{expr.name}' in {what}")
            if value.value is None:
                self.fail(expr.location, f"'{expr.name}' has no value yet in {what}")
            if not self._visible(value):
                self.fail(expr.location, f"'{expr.name}' is declared in {value.file.display}, "
                                         f"which {self.file.display} does not import")
            return value.value
        if isinstance(expr, StringLiteral):
            self.fail(expr.location, f"a string is not allowed in {what}")
        if isinstance(expr, Unary):
            if expr.op == "*":
                self.fail(expr.location, f"'*' is not allowed in {what}")
            v = self.evaluate(expr.operand, what)
            return {"-": -v, "+": v, "~": ~v, "!": int(not v)}[expr.op]
        if isinstance(expr, Binary):
            a = self.evaluate(expr.left, what)
            b = self.evaluate(expr.right, what)
            if expr.op in ("/", "%") and b == 0:
                self.fail(expr.location, f"division by zero in {what}")
            if expr.op in ("<<", ">>") and not 0 <= b < 64:
                self.fail(expr.location, f"shift by {b} in {what}")
            if expr.op == "/":
                return int(a / b)  # C truncates toward zero
            if expr.op == "%":
                return a - int(a / b) * b
            return _BINARY[expr.op](a, b)
        raise AssertionError(expr)

    # ------------------------------------------------------------- types

    def _resolve(self, type_ref, usage):
        """Resolves a type used as a field, parameter, typedef or constant."""
        target = self._lookup_type(type_ref)
        final, pointers, _ = type_ref.resolved()
        if isinstance(final, Interface) and pointers == 0:
            self.fail(type_ref.location,
                      f"interface '{final.name}' can only be used through a pointer ({final.name}*)")
        if isinstance(final, BaseType):
            if final.kind == "void" and pointers == 0 and usage != "typedef":
                self.fail(type_ref.location, f"a {usage} cannot be void")
            if final.by_ref:
                if usage != "parameter":
                    self.fail(type_ref.location, f"{final.name} is a reference: parameters only")
                if pointers:
                    self.fail(type_ref.location, f"{final.name} cannot be used through a pointer")
        if isinstance(final, StructType) and not final.complete and usage != "typedef":
            if pointers == 0 and final is getattr(self, "_current_struct", None):
                self.fail(type_ref.location, f"struct '{final.name}' cannot contain itself")
            if pointers == 0:
                self.fail(type_ref.location, f"struct '{final.name}' is used before its definition")
        return target

    def _is_char(self, type_ref):
        final = type_ref.final()
        return isinstance(final, BaseType) and final.kind in ("char", "wchar")

    # ---------------------------------------------------------- typedefs

    def _alias(self, alias):
        self._attributes(alias.attributes, TYPEDEF_ATTRIBUTES, f"typedef {alias.name}")
        self._declare_type(alias)
        self._resolve(alias.type, "typedef")

    def _enum(self, enum):
        attributes = self._attributes(enum.attributes, TYPEDEF_ATTRIBUTES, f"enum {enum.name}")
        enum.v1_enum = "v1_enum" in attributes
        self._declare_type(enum)
        if enum.tag and enum.tag != enum.name:
            self._declare_type(enum, enum.tag)
        if not enum.members:
            self.fail(enum.location, f"enum '{enum.name}' has no values")
        value = -1
        for member in enum.members:
            member.enum = enum
            member.file = self.file
            try:
                value = value + 1 if member.expr is None else self.evaluate(
                    member.expr, f"enumerator {member.name}")
                if not INT32_MIN <= value <= INT32_MAX:
                    self.fail(member.location,
                              f"value of '{member.name}' ({value:#x}) does not fit in 32 signed bits")
                member.value = value
                self._declare_value(member)
            except _Stop:
                pass
        enum.complete = True

    def _struct(self, struct):
        self._attributes(struct.attributes, TYPEDEF_ATTRIBUTES, f"struct {struct.name}")
        self._declare_type(struct)
        if struct.tag and struct.tag != struct.name:
            self._declare_type(struct, struct.tag)
        if not struct.fields:
            self.fail(struct.location, f"struct '{struct.name}' has no fields")
        names = {}
        self._current_struct = struct
        try:
            for field in struct.fields:
                try:
                    self._field(struct, field, names)
                except _Stop:
                    pass
            for field in struct.fields:
                if not hasattr(field, "attribute_map"):
                    continue
                try:
                    self._sizes(field, struct.fields, "field", in_struct=True)
                except _Stop:
                    pass
        finally:
            self._current_struct = None
        struct.complete = True

    def _field(self, struct, field, names):
        self._check_identifier(field.name, field.location, "field")
        if field.name in names:
            self.fail(field.location, f"field '{field.name}' is already defined at line {names[field.name]}")
        names[field.name] = field.location.line
        attributes = self._attributes(field.attributes, FIELD_ATTRIBUTES, f"field {field.name}")
        self._resolve(field.type, "field")
        field.dim_values = [self._dimension(d, field.name) for d in field.dims]
        self._pointer_attributes(field, attributes)
        field.string = "string" in attributes
        if field.string and not self._string_ok(field):
            self.fail(field.location, f"[string] field '{field.name}' must be a character pointer or array")
        field.attribute_map = attributes

    def _dimension(self, expr, name):
        value = self.evaluate(expr, f"the size of array '{name}'")
        if value <= 0:
            self.fail(expr.location, f"array '{name}' must have a positive size, not {value}")
        return value

    def _string_ok(self, item):
        pointers = item.type.total_pointers()
        return self._is_char(item.type) and pointers + len(item.dims) == 1

    def _pointer_attributes(self, item, attributes):
        kinds = [k for k in ("ref", "unique", "ptr") if k in attributes]
        if len(kinds) > 1:
            self.fail(item.location, f"'{item.name}' has more than one of [ref], [unique] and [ptr]")
        if kinds and item.type.total_pointers() == 0:
            self.fail(attributes[kinds[0]][1], f"[{kinds[0]}] needs a pointer, and '{item.name}' is not one")
        item.pointer_kind = kinds[0] if kinds else None

    def _const(self, const):
        self._lookup_type(const.type)
        final, pointers, _ = const.type.resolved()
        if pointers or not (isinstance(final, EnumType) or
                            (isinstance(final, BaseType) and final.is_integral)):
            self.fail(const.type.location, f"constant '{const.name}' must have an integer type")
        value = self.evaluate(const.expr, f"constant {const.name}")
        low, high = self._range(final)
        if not low <= value <= high:
            self.fail(const.expr.location,
                      f"value {value:#x} of '{const.name}' does not fit its type {const.type.name}")
        const.value = value
        const.file = self.file
        self._declare_value(const)

    def _range(self, final):
        if isinstance(final, EnumType):
            size, signed = 4, True
        else:
            size, signed = final.size(8), final.signed
        bits = size * 8
        if signed:
            return -(1 << (bits - 1)), (1 << (bits - 1)) - 1
        return 0, (1 << bits) - 1

    # --------------------------------------------------------- interfaces

    def _interface(self, interface):
        if not interface.defined:
            return
        attributes = self._attributes(interface.attributes, INTERFACE_ATTRIBUTES,
                                      f"interface {interface.name}")
        if "object" not in attributes:
            self.fail(interface.location,
                      f"interface '{interface.name}' must be an [object] interface")
        interface.uuid = self._uuid(attributes, interface)
        interface.local = "local" in attributes
        interface.dual = "dual" in attributes
        interface.oleautomation = "oleautomation" in attributes
        if "helpstring" in attributes:
            interface.helpstring = self._string_arg(attributes, "helpstring")
        if "pointer_default" in attributes:
            args, location = attributes["pointer_default"]
            if not isinstance(args[0], Name) or args[0].name not in ("ref", "unique", "ptr"):
                self.fail(location, "pointer_default takes ref, unique or ptr")
            interface.pointer_default = args[0].name
        self._base(interface)
        interface.file = self.file
        slot = 3 + (len(interface.base.all_methods()) if interface.base else 0)
        names = {m.name: m for m in interface.base.all_methods()} if interface.base else {}
        for name in ("QueryInterface", "AddRef", "Release"):
            names[name] = None
        for member in interface.members:
            if isinstance(member, Method):
                try:
                    self._method(interface, member, names)
                except _Stop:
                    pass
                member.slot = slot
                slot += 1
            else:
                self._item(member)
        interface.complete = True

    def _base(self, interface):
        if interface.base_name is None:
            self.fail(interface.location, f"interface '{interface.name}' needs a base interface "
                                          "(IUnknown or another interface)")
        base = self.types.get(interface.base_name)
        if base is None:
            self.fail(interface.location,
                      f"unknown base interface '{interface.base_name}' of '{interface.name}'")
        if not isinstance(base, Interface):
            self.fail(interface.location, f"base of '{interface.name}': "
                                          f"'{interface.base_name}' is not an interface")
        if not self._visible(base):
            self.fail(interface.location, f"'{base.name}' is declared in {base.file.display}, "
                                          f"which {self.file.display} does not import")
        if not base.builtin and not getattr(base, "complete", False):
            self.fail(interface.location,
                      f"base interface '{base.name}' must be defined before '{interface.name}'")
        interface.base = base

    def _method(self, interface, method, names):
        method.interface = interface
        self._check_identifier(method.name, method.location, "method")
        if method.name in names:
            other = names[method.name]
            where = ("in IUnknown" if other is None else f"in {other.interface.name}"
                     if other.interface.builtin else f"at {other.location}")
            self.fail(method.location, f"method '{method.name}' is already defined {where}")
        names[method.name] = method
        self._attributes(method.attributes, METHOD_ATTRIBUTES, f"method {method.name}")
        self._lookup_type(method.return_type)
        if method.return_type.final() is not self.types["HRESULT"] or method.return_type.total_pointers():
            self.fail(method.return_type.location, f"method '{method.name}' must return HRESULT")
        seen = {}
        for param in method.params:
            try:
                self._param(interface, method, param, seen)
            except _Stop:
                pass
        for index, param in enumerate(method.params):
            if not getattr(param, "checked", False):
                continue
            try:
                if param.retval and index != len(method.params) - 1:
                    self.fail(param.location, f"[retval] parameter '{param.name}' must be the last one")
                self._sizes(param, method.params, "parameter", in_struct=False)
                self._iid_is(param, method.params)
            except _Stop:
                pass

    def _param(self, interface, method, param, seen):
        self._check_identifier(param.name, param.location, "parameter")
        if param.name in seen:
            self.fail(param.location, f"parameter '{param.name}' is given twice in {method.name}")
        seen[param.name] = param
        attributes = self._attributes(param.attributes, PARAM_ATTRIBUTES, f"parameter {param.name}")
        param.attribute_map = attributes
        self._resolve(param.type, "parameter")
        param.dim_values = [self._dimension(d, param.name) for d in param.dims]
        is_in, is_out = "in" in attributes, "out" in attributes
        param.direction_written = is_in or is_out
        param.direction = "inout" if is_in and is_out else "out" if is_out else "in"
        param.retval = "retval" in attributes
        final, pointers, _ = param.type.resolved()
        levels = pointers + len(param.dims)
        if param.is_out:
            if levels == 0:
                self.fail(param.location, f"[out] parameter '{param.name}' must be a pointer")
            if isinstance(final, Interface) and pointers < 2:
                self.fail(param.location, f"[out] interface parameter '{param.name}' needs two "
                                          f"pointer levels ({final.name}**)")
        if param.retval and param.direction != "out":
            self.fail(param.location, f"[retval] parameter '{param.name}' must be [out] and not [in]")
        self._pointer_attributes(param, attributes)
        param.string = "string" in attributes
        if param.string and not self._string_ok(param):
            self.fail(param.location, f"[string] parameter '{param.name}' must be a character pointer or array")
        if (isinstance(final, BaseType) and final.kind == "void" and not interface.local
                and "iid_is" not in attributes):
            self.fail(param.location, f"parameter '{param.name}': void* cannot be marshalled; "
                                      "use byte* with size_is, or iid_is for an interface")
        param.checked = True

    def _sizes(self, item, siblings, what, in_struct):
        """size_is and length_is: one expression per pointer level, naming
        integer siblings (parameters of the method or fields of the record)."""
        attributes = item.attribute_map
        levels = item.type.total_pointers() + len(item.dims)
        by_name = {s.name: s for s in siblings}
        for key in ("size_is", "length_is"):
            if key not in attributes:
                setattr(item, key, [])
                continue
            args, location = attributes[key]
            if len(args) > levels:
                self.fail(location, f"{key} of '{item.name}' gives {len(args)} sizes, "
                                    f"but it has {levels} pointer or array level(s)")
            for level, expr in enumerate(args):
                if expr is not None:
                    self._size_expression(item, expr, by_name, key, level, what, in_struct)
            setattr(item, key, list(args) + [None] * (levels - len(args)))

    def _size_expression(self, item, expr, by_name, key, level, what, in_struct):
        target, pointers = self._expression_type(expr, by_name, key, item)
        if pointers or not (isinstance(target, EnumType) or
                            (isinstance(target, BaseType) and target.is_integral)):
            names = [n for n in names_in(expr) if n in by_name]
            hint = f"; write *{names[0]}" if pointers and names else ""
            self.fail(expr.location, f"{key}({expr}) of '{item.name}' is not an integer{hint}")
        if in_struct:
            return
        for name in names_in(expr):
            other = by_name.get(name)
            if other is None:
                continue
            # What the server needs before the call: the whole [in] data and
            # the caller's buffer of an [out] pointer (its first level).
            needs_in = item.is_in or (key == "size_is" and level == 0)
            if needs_in and not other.is_in:
                self.fail(expr.location, f"{key} of '{item.name}' uses [out] parameter '{name}', "
                                         "which has no value before the call")

    def _expression_type(self, expr, by_name, key, item):
        """(type, pointer levels) of a size expression."""
        if isinstance(expr, Number):
            if expr.value is None:
                self.fail(expr.location, f"'{expr.text}' is not an integer in {key}")
            return self.types["LONG"], 0
        if isinstance(expr, Name):
            sibling = by_name.get(expr.name)
            if sibling is None:
                if expr.name in self.values:
                    return self.types["LONG"], 0
                self.fail(expr.location, f"{key} of '{item.name}' refers to unknown name '{expr.name}'")
            if sibling is item:
                self.fail(expr.location, f"{key} of '{item.name}' refers to itself")
            final, pointers, _ = sibling.type.resolved()
            return final, pointers + len(sibling.dims)
        if isinstance(expr, Unary):
            target, pointers = self._expression_type(expr.operand, by_name, key, item)
            if expr.op == "*":
                if pointers == 0:
                    self.fail(expr.location, f"{key}: cannot dereference '{expr.operand}', "
                                             "it is not a pointer")
                return target, pointers - 1
            return target, pointers
        if isinstance(expr, Binary):
            for side in (expr.left, expr.right):
                target, pointers = self._expression_type(side, by_name, key, item)
                if pointers:
                    self.fail(side.location, f"{key}: '{side}' is a pointer")
            return self.types["LONG"], 0
        self.fail(expr.location, f"{key} takes an integer expression")

    def _iid_is(self, param, params):
        attributes = param.attribute_map
        if "iid_is" not in attributes:
            return
        args, location = attributes["iid_is"]
        final, pointers, _ = param.type.resolved()
        interface_like = isinstance(final, Interface) or (
            isinstance(final, BaseType) and final.kind == "void")
        if not interface_like or pointers < 1:
            self.fail(location, f"iid_is needs an interface or void pointer, and '{param.name}' is not one")
        expr = args[0]
        name = expr.operand.name if isinstance(expr, Unary) and isinstance(expr.operand, Name) else \
            expr.name if isinstance(expr, Name) else None
        other = next((p for p in params if p.name == name), None)
        if other is None:
            self.fail(location, f"iid_is of '{param.name}' must name a parameter")
        target = other.type.final()
        if not (isinstance(target, BaseType) and target.kind == "guid"):
            self.fail(location, f"iid_is of '{param.name}': '{name}' is not an IID")
        param.iid_is = expr

    # ------------------------------------------------------------ library

    def _library(self, library):
        attributes = self._attributes(library.attributes, LIBRARY_ATTRIBUTES, f"library {library.name}")
        self._check_identifier(library.name, library.location, "library")
        if library.name in self.libraries:
            self.fail(library.location, f"library '{library.name}' is already defined at "
                                        f"{self.libraries[library.name].location}")
        library.uuid = self._uuid(attributes, library)
        if "version" in attributes:
            library.version = self._version(attributes["version"])
        if "helpstring" in attributes:
            library.helpstring = self._string_arg(attributes, "helpstring")
        library.file = self.file
        self.libraries[library.name] = library
        for member in library.members:
            try:
                if isinstance(member, Coclass):
                    self._coclass(member)
                elif isinstance(member, LibraryReference):
                    self._reference(library, member)
                else:
                    self._item(member)
            except _Stop:
                pass

    def _version(self, arg):
        args, location = arg
        expr = args[0]
        text = expr.text if isinstance(expr, Number) else None
        parts = text.split(".") if text else []
        if len(parts) not in (1, 2) or not all(p.isdigit() for p in parts) or \
                any(int(p) > 0xFFFF for p in parts):
            self.fail(location, "version takes major.minor, each from 0 to 65535")
        return int(parts[0]), int(parts[1]) if len(parts) == 2 else 0

    def _reference(self, library, reference):
        if reference.kind == "importlib":
            library.importlibs.append(reference.name)
            return
        target = self.types.get(reference.name)
        wanted = {"interface": Interface, "enum": EnumType, "struct": StructType}[reference.kind]
        if not isinstance(target, wanted) or not self._visible(target):
            self.fail(reference.location, f"library '{library.name}' names unknown "
                                          f"{reference.kind} '{reference.name}'")
        if isinstance(target, Interface) and not target.defined:
            self.fail(reference.location, f"interface '{reference.name}' is declared but never defined")
        reference.target = target

    def _coclass(self, coclass):
        attributes = self._attributes(coclass.attributes, COCLASS_ATTRIBUTES, f"coclass {coclass.name}")
        self._check_identifier(coclass.name, coclass.location, "coclass")
        if coclass.name in self.coclasses:
            self.fail(coclass.location, f"coclass '{coclass.name}' is already defined at "
                                        f"{self.coclasses[coclass.name].location}")
        coclass.uuid = self._uuid(attributes, coclass)
        if "helpstring" in attributes:
            coclass.helpstring = self._string_arg(attributes, "helpstring")
        coclass.file = self.file
        self.coclasses[coclass.name] = coclass
        if not coclass.interfaces:
            self.fail(coclass.location, f"coclass '{coclass.name}' names no interface")
        defaults = 0
        for item in coclass.interfaces:
            item_attributes = self._attributes(item.attributes, COCLASS_ITEM_ATTRIBUTES,
                                               f"interface {item.name} of coclass {coclass.name}")
            target = self.types.get(item.name)
            if not isinstance(target, Interface) or not self._visible(target):
                self.fail(item.location, f"coclass '{coclass.name}' names unknown interface '{item.name}'")
            if not target.defined and not target.builtin:
                self.fail(item.location, f"interface '{item.name}' is declared but never defined")
            item.interface = target
            item.default = "default" in item_attributes
            item.source = "source" in item_attributes
            defaults += item.default and not item.source
        if defaults > 1:
            self.fail(coclass.location, f"coclass '{coclass.name}' has more than one [default] interface")
        if defaults == 0:
            coclass.interfaces[0].default = True

    # ---------------------------------------------------------- finishing

    def check_defined(self, files):
        """Interfaces that are used but only ever forward-declared."""
        for idl in files:
            for declaration in idl.declarations():
                if isinstance(declaration, Interface) and declaration.defined:
                    for method in declaration.methods:
                        for param in method.params:
                            final = param.type.final()
                            if isinstance(final, Interface) and not final.defined and not final.builtin:
                                self.error(param.location, f"interface '{final.name}' is used but "
                                                           "never defined")
        if self.errors:
            raise IdlErrors(self.errors)


def check(files):
    checker = Checker()
    checker.check(files)
    checker.check_defined(files)
    return checker
