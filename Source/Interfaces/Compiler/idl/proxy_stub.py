"""The proxy/stub back end: for every interface an IDL file defines (and that
is not [local]), a proxy class that sends each call as a request and a stub
that decodes it and calls the object, over the buffers of
Platform/Remote/Remote.h. The marshal library made from the file registers
the table it ends with.

What a parameter is follows from its direction, its pointer levels, size_is
and length_is, [string] and [unique]; each shape is a class of its own that
writes its part of the proxy and of the stub:
  ValueShape     an [in] value (an interface pointer and a [string] pointer
                 count as values)
  RefShape       a pointer to one value: [in], [out] or [in, out]
  ArrayShape     a pointer to size_is values, filled by the caller ([in]) or
                 by the callee up to length_is ([out])
  OutArrayShape  [out, size_is(, n)] T**: an array the callee allocates in
                 task memory
A new shape is a new class and a case of make_shape."""

from .cpp_header import cpp_type, cpp_declarator
from .errors import IdlError
from .model import BaseType, EnumType, Interface, StructType

SCALAR_KINDS = ("int", "float", "char", "wchar", "pointer-int", "record", "guid")


class Value:
    """How one value of a type crosses: write, read and free expressions."""

    def __init__(self, target, string, location):
        self.target = target
        self.string = string
        if isinstance(target, Interface):
            self.kind = "interface"
        elif isinstance(target, StructType):
            self.kind = "struct"
        elif isinstance(target, EnumType):
            self.kind = "scalar"
        elif isinstance(target, BaseType):
            if string and target.kind == "wchar":
                self.kind = "wstring"
            elif target.kind == "bstr":
                self.kind = "bstr"
            elif target.kind in SCALAR_KINDS:
                self.kind = "scalar"
            else:
                raise IdlError(location, f"a value of type {target.name} cannot cross processes")
        else:
            raise IdlError(location, f"a value of type {target.name} cannot cross processes")

    @property
    def base_pointers(self):
        return 1 if self.kind in ("interface", "wstring") else 0

    def put(self, expr):
        if self.kind == "interface":
            return f"w.iface({expr}, IID_{self.target.name});"
        if self.kind == "bstr":
            return f"w.bstr({expr});"
        if self.kind == "wstring":
            return f"w.wstring({expr});"
        if self.kind == "struct":
            return f"Put_{self.target.name}(w, {expr});"
        return f"w.scalar({expr});"

    def get(self, expr):
        if self.kind == "interface":
            return f"r.iface(IID_{self.target.name}, reinterpret_cast<void**>(&({expr})));"
        if self.kind == "bstr":
            return f"r.bstr({expr});"
        if self.kind == "wstring":
            return f"r.wstring({expr});"
        if self.kind == "struct":
            return f"Get_{self.target.name}(r, {expr});"
        return f"r.scalar({expr});"

    def free(self, expr):
        if self.kind == "interface":
            return f"if ({expr}) ({expr})->Release(); {expr} = nullptr;"
        if self.kind == "bstr":
            return f"SysFreeString({expr}); {expr} = nullptr;"
        if self.kind == "wstring":
            return f"CoTaskMemFree({expr}); {expr} = nullptr;"
        if self.kind == "struct" and struct_needs_free(self.target):
            return f"Free_{self.target.name}({expr});"
        return None

    def min_wire(self, ctype):
        return f"sizeof({ctype})" if self.kind == "scalar" else "1"


def struct_needs_free(struct):
    for field in struct.fields:
        v = field_value(field)
        if v.kind in ("interface", "bstr", "wstring"):
            return True
        if v.kind == "struct" and struct_needs_free(v.target):
            return True
    return False


def field_value(field):
    target, pointers, _ = field.type.resolved()
    value = Value(target, field.string, field.location)
    if pointers != value.base_pointers:
        raise IdlError(field.location, f"field {field.name}: pointers in records cannot cross processes")
    if field.dim_values and value.kind != "scalar":
        raise IdlError(field.location, f"field {field.name}: only arrays of plain values cross processes")
    return value


class Shape:
    """One parameter as it crosses: each kind of parameter (see the module's
    text) is a class of its own that writes its part of the proxy's request,
    of the reply's reading, of the stub's decoding and of the stub's reply."""

    def __init__(self, param, value, level):
        self.p = param
        self.name = param.name
        self.value = value
        self.level = level
        self.unique = param.pointer_kind in ("unique", "ptr")
        self.decl = cpp_type(param.type)

    @property
    def element(self):
        """The C++ type of one value that the parameter points at."""
        t = self.decl
        for _ in range(self.level):
            t = f"std::remove_pointer_t<{t}>"
        return f"std::remove_cv_t<{t}>"

    @property
    def returns(self):
        """Whether the reply carries it back."""
        return self.p.is_out

    # The proxy: checks before anything is sent, the request, the reply, and
    # checks after the whole reply was read.
    def proxy_check(self, add):
        pass

    def proxy_send(self, add):
        pass

    def proxy_receive(self, add):
        pass

    def proxy_final_checks(self):
        return []

    # The stub: the request decoded into the call's arguments, what the
    # arguments must agree with, and the reply.
    def stub_decode(self, add):
        pass

    def stub_check(self, add):
        pass

    def stub_reply(self, add):
        pass


class ValueShape(Shape):
    """An [in] value (an interface pointer and a [string] pointer count as
    values)."""

    @property
    def returns(self):
        return False

    def proxy_send(self, add):
        add(self.value.put(self.name))

    def stub_decode(self, add):
        v = self.value
        add(f"{self.decl} {self.name}{{}};")
        free = v.free(self.name)
        if free:
            add(f"cleanup.add([&] {{ {free} }});")
        add(v.get(self.name))


class RefShape(Shape):
    """A pointer to one value: [in], [out] or [in, out]."""

    def proxy_check(self, add):
        if not self.unique:
            add(f"if (!{self.name}) return kNullRefPointer;")
        if self.p.direction == "out":
            add(f"if ({self.name}) *{self.name} = {self.element}{{}};")

    def proxy_send(self, add):
        if self.unique:
            add(f"w.scalar(static_cast<uint8_t>({self.name} ? 1 : 0));")
        if self.p.is_in:
            add(f"if ({self.name}) {self.value.put('*' + self.name)}")

    def proxy_receive(self, add):
        v = self.value
        reads = []
        if self.p.direction == "inout" and v.free("*" + self.name):
            reads.append(v.free("*" + self.name))
        reads.append(v.get("*" + self.name))
        add(f"if ({self.name}) {{ " + " ".join(reads) + " }")

    def stub_decode(self, add):
        v, n = self.value, self.name
        add(f"{self.element} {n}_v{{}};")
        add(f"{self.decl} {n} = &{n}_v;")
        free = v.free(n + "_v")
        if free:
            add(f"cleanup.add([&] {{ {free} }});")
        if self.unique:
            add(f"uint8_t {n}_present = 0;")
            add(f"r.scalar({n}_present);")
            add(f"if ({n}_present > 1) r.fail();")
            add(f"if (!{n}_present) {n} = nullptr;")
        if self.p.is_in:
            add(f"if ({n}) {v.get('*' + n)}")

    def stub_reply(self, add):
        if self.p.is_out:
            add(f"if ({self.name}) {self.value.put('*' + self.name)}")


class ArrayShape(Shape):
    """A pointer to size_is values, filled by the caller ([in]) or by the
    callee up to length_is ([out])."""

    def __init__(self, param, value, level, size, length):
        super().__init__(param, value, level)
        self.size = size
        self.length = length

    def proxy_check(self, add):
        if not self.unique:
            add(f"if (!{self.name}) return kNullRefPointer;")

    def proxy_send(self, add):
        v, n = self.value, self.name
        add(f"const uint32_t {n}_n = {n} ? static_cast<uint32_t>({self.size}) : 0;")
        if self.unique:
            add(f"w.scalar(static_cast<uint8_t>({n} ? 1 : 0));")
        add(f"w.count({n}_n);")
        if self.p.is_in:
            if v.kind == "scalar":
                add(f"if ({n}_n) w.bytes({n}, size_t{{{n}_n}} * sizeof({self.element}));")
            else:
                add(f"for (uint32_t i = 0; i < {n}_n; ++i) {v.put(n + '[i]')}")

    def proxy_receive(self, add):
        v, n = self.value, self.name
        add(f"uint32_t {n}_m = 0;")
        add(f"r.count({n}_m, {v.min_wire(self.element)});")
        add(f"if ({n}_m > {n}_n) r.fail();")
        if v.kind == "scalar":
            add(f"if (r.ok() && {n}_m) r.bytes({n}, size_t{{{n}_m}} * sizeof({self.element}));")
        else:
            add(f"for (uint32_t i = 0; r.ok() && i < {n}_m; ++i) {v.get(n + '[i]')}")

    def stub_decode(self, add):
        v, n, e = self.value, self.name, self.element
        add(f"std::vector<{e}> {n}_v;")
        add(f"{self.decl} {n} = nullptr;")
        add(f"uint32_t {n}_n = 0;")
        free = v.free(n + "_v[i]")
        if free:
            add(f"cleanup.add([&] {{ for (size_t i = 0; i < {n}_v.size(); ++i) {{ {free} }} }});")
        present = "1"
        if self.unique:
            add(f"uint8_t {n}_present = 0;")
            add(f"r.scalar({n}_present);")
            add(f"if ({n}_present > 1) r.fail();")
            present = f"{n}_present"
        if self.p.is_in:
            add(f"r.count({n}_n, {v.min_wire(e)});")
        else:
            # A capacity: the callee's buffer, bounded like a frame.
            add(f"r.count({n}_n, 0);")
            add(f"if (size_t{{{n}_n}} * sizeof({e}) > kMaxFramePayload) return kBadStubData;")
        add(f"if (r.ok() && {present}) {{")
        add(f"    {n}_v.resize({n}_n ? {n}_n : 1);")
        if self.p.is_in:
            if v.kind == "scalar":
                add(f"    if ({n}_n) r.bytes({n}_v.data(), size_t{{{n}_n}} * sizeof({e}));")
            else:
                add(f"    for (uint32_t i = 0; r.ok() && i < {n}_n; ++i) {v.get(n + '_v[i]')}")
        add(f"    {n} = {n}_v.data();")
        add("}")

    def stub_check(self, add):
        # The size the caller sent must be the one its arguments state.
        add(f"if ({self.name} && {self.name}_n != static_cast<uint32_t>({self.size})) return RPC_E_INVALID_DATA;")

    def stub_reply(self, add):
        if not self.p.is_out:
            return
        v, n = self.value, self.name
        length = self.length if self.length else self.size
        add(f"if ({n}) {{")
        add(f"    const long long given = static_cast<long long>({length});")
        add(f"    const uint32_t m = given < 0 ? 0 : given > {n}_n ? {n}_n : static_cast<uint32_t>(given);")
        add("    w.count(m);")
        if v.kind == "scalar":
            add(f"    if (m) w.bytes({n}, size_t{{m}} * sizeof({self.element}));")
        else:
            add(f"    for (uint32_t i = 0; i < m; ++i) {v.put(n + '[i]')}")
        add("} else {")
        add("    w.count(0);")
        add("}")


class OutArrayShape(Shape):
    """[out, size_is(, n)] T**: an array the callee allocates in task memory."""

    def __init__(self, param, value, level, size):
        super().__init__(param, value, level)
        self.size = size

    def proxy_check(self, add):
        if not self.unique:
            add(f"if (!{self.name}) return kNullRefPointer;")
        add(f"*{self.name} = nullptr;")

    def proxy_receive(self, add):
        v, n, e = self.value, self.name, self.element
        add(f"uint8_t {n}_present = 0;")
        add(f"uint32_t {n}_m = 0;")
        add(f"r.scalar({n}_present);")
        add(f"if ({n}_present) {{")
        add(f"    r.count({n}_m, {v.min_wire(e)});")
        add(f"    if (r.ok()) {{")
        add(f"        auto* block = static_cast<{e}*>(CoTaskMemAlloc(size_t{{{n}_m ? {n}_m : 1}} * sizeof({e})));")
        add("        if (!block) return E_OUTOFMEMORY;")
        add(f"        for (uint32_t i = 0; i < {n}_m; ++i) block[i] = {e}{{}};")
        if v.kind == "scalar":
            add(f"        if ({n}_m) r.bytes(block, size_t{{{n}_m}} * sizeof({e}));")
        else:
            add(f"        for (uint32_t i = 0; r.ok() && i < {n}_m; ++i) {v.get('block[i]')}")
        add(f"        *{n} = block;")
        add("    }")
        add("}")

    def proxy_final_checks(self):
        return [f"if (r.ok() && {self.name}_m != static_cast<uint32_t>({self.size})) r.fail();"]

    def stub_decode(self, add):
        v, n, e = self.value, self.name, self.element
        add(f"{e}* {n}_v = nullptr;")
        add(f"{self.decl} {n} = &{n}_v;")
        add(f"uint32_t {n}_m = 0;")
        free = v.free(n + "_v[i]")
        inner = f"for (uint32_t i = 0; {n}_v && i < {n}_m; ++i) {{ {free} }} " if free else ""
        add(f"cleanup.add([&] {{ {inner}CoTaskMemFree({n}_v); }});")

    def stub_reply(self, add):
        v, n = self.value, self.name
        add(f"w.scalar(static_cast<uint8_t>({n}_v ? 1 : 0));")
        add(f"if ({n}_v) {{")
        add(f"    const long long given = static_cast<long long>({self.size});")
        add(f"    {n}_m = given < 0 ? 0 : static_cast<uint32_t>(given);")
        add(f"    w.count({n}_m);")
        if v.kind == "scalar":
            add(f"    if ({n}_m) w.bytes({n}_v, size_t{{{n}_m}} * sizeof({self.element}));")
        else:
            add(f"    for (uint32_t i = 0; i < {n}_m; ++i) {v.put(n + '_v[i]')}")
        add("}")


def make_shape(param):
    """The shape of a parameter, or why it cannot cross."""
    target, pointers, _ = param.type.resolved()
    value = Value(target, param.string, param.location)
    level = pointers - value.base_pointers
    size_is = list(param.size_is) + [None, None]
    length_is = list(param.length_is) + [None, None]
    location, name = param.location, param.name
    if param.dim_values:
        raise IdlError(location, f"parameter {name}: fixed arrays cannot cross processes")
    if level == 0:
        if param.is_out:
            raise IdlError(location, f"parameter {name}: an [out] parameter must be a pointer")
        shape = ValueShape(param, value, level)
    elif level == 1 and size_is[0] is None:
        shape = RefShape(param, value, level)
    elif level == 1:
        if param.direction == "inout":
            raise IdlError(location, f"parameter {name}: [in, out] arrays are not supported")
        length = str(length_is[0]) if length_is[0] is not None else None
        shape = ArrayShape(param, value, level, str(size_is[0]), length)
    elif level == 2 and size_is[0] is None and size_is[1] is not None and param.direction == "out":
        shape = OutArrayShape(param, value, level, str(size_is[1]))
    else:
        raise IdlError(location, f"parameter {name}: this pointer form cannot cross processes")
    if param.iid_is is not None:
        raise IdlError(location, f"parameter {name}: iid_is is not supported across processes")
    return shape


class Writer:
    def __init__(self, idl):
        self.idl = idl
        self.out = []
        self.structs = []

    def line(self, text=""):
        self.out.append(text)

    def generate(self):
        idl = self.idl
        interfaces = [d for d in idl.declarations()
                      if isinstance(d, Interface) and d.defined and not d.local and not d.builtin]
        self.line(f"// Generated by the interface compiler from {idl.stem}.idl; edit the IDL, not this file.")
        self.line("// The proxies and stubs of its interfaces.")
        self.line(f'#include "Interfaces/{idl.stem}.h"')
        self.line()
        self.line("#include <type_traits>")
        self.line("#include <vector>")
        self.line()
        self.line('#include "Platform/Com/ComApi.h"')
        self.line('#include "Platform/Remote/Remote.h"')
        self.line()
        self.line("namespace {")
        self.line()
        self.line("using namespace platform::remote;")
        self.line("constexpr HRESULT kNullRefPointer = HRESULT_FROM_WIN32(RPC_X_NULL_REF_POINTER);")
        self.line("constexpr HRESULT kBadStubData = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);")
        params = {}
        for interface in interfaces:
            for method in interface.all_methods():
                params[id(method)] = [make_shape(p) for p in method.params]
                for p in params[id(method)]:
                    self.collect_struct(p.value)
        for struct in self.structs:
            self.struct_helpers(struct)
        for interface in interfaces:
            self.proxy(interface, params)
            self.stub(interface, params)
        self.line("const InterfaceMarshaller kEntries[] = {")
        for interface in interfaces:
            self.line(f'    {{&IID_{interface.name}, u"{interface.name}", {interface.method_count() + 3}, '
                      f'MakeProxy_{interface.name}, Invoke_{interface.name}}},')
        if not interfaces:
            self.line("    {nullptr, nullptr, 0, nullptr, nullptr},")
        self.line("};")
        self.line()
        self.line("}  // namespace")
        self.line()
        self.line(f"extern const MarshalTable kMarshalTable_{idl.stem};")
        self.line(f"const MarshalTable kMarshalTable_{idl.stem} = {{kEntries, {len(interfaces)}}};")
        self.line("// The class of the proxy/stub factory: the first interface's IID, as is usual.")
        self.line(f"extern const CLSID kProxyStubClsid_{idl.stem};")
        first = f"IID_{interfaces[0].name}" if interfaces else "CLSID_NULL"
        self.line(f"const CLSID kProxyStubClsid_{idl.stem} = {first};")
        return "\n".join(self.out) + "\n"

    def collect_struct(self, value):
        if value.kind != "struct" or value.target in self.structs:
            return
        for field in value.target.fields:
            self.collect_struct(field_value(field))
        self.structs.append(value.target)

    def struct_helpers(self, struct):
        name = struct.name
        fields = [(f, field_value(f)) for f in struct.fields]
        self.line()
        self.line(f"void Put_{name}(Writer& w, const {name}& v)")
        self.line("{")
        for f, v in fields:
            if f.dim_values:
                self.line(f"    w.bytes(v.{f.name}, sizeof v.{f.name});")
            else:
                self.line(f"    {v.put('v.' + f.name)}")
        self.line("}")
        self.line()
        self.line(f"void Get_{name}(Reader& r, {name}& v)")
        self.line("{")
        for f, v in fields:
            if f.dim_values:
                self.line(f"    r.bytes(v.{f.name}, sizeof v.{f.name});")
            else:
                self.line(f"    {v.get('v.' + f.name)}")
        self.line("}")
        if struct_needs_free(struct):
            self.line()
            self.line(f"void Free_{name}({name}& v)")
            self.line("{")
            for f, v in fields:
                free = v.free("v." + f.name)
                if free:
                    self.line(f"    {free}")
            self.line("}")

    # ------------------------------------------------------------ the proxy

    def proxy(self, interface, params):
        name = interface.name
        self.line()
        self.line(f"class Proxy_{name} final : public {name}, public InterfaceProxy {{")
        self.line("public:")
        self.line(f"    explicit Proxy_{name}(ProxyManager* manager) : manager_(manager) {{}}")
        self.line(f"    IUnknown* unknown() override {{ return static_cast<{name}*>(this); }}")
        self.line("    HRESULT QueryInterface(REFIID iid, void** object) override "
                  "{ return ProxyQueryInterface(manager_, iid, object); }")
        self.line("    ULONG AddRef() override { return ProxyAddRef(manager_); }")
        self.line("    ULONG Release() override { return ProxyRelease(manager_); }")
        for method in interface.all_methods():
            self.proxy_method(interface, method, params[id(method)])
        self.line()
        self.line("private:")
        self.line("    ProxyManager* manager_;")
        self.line("};")
        self.line()
        self.line(f"InterfaceProxy* MakeProxy_{name}(ProxyManager* manager) {{ return new Proxy_{name}(manager); }}")

    def proxy_method(self, interface, method, params):
        decls = ", ".join(cpp_declarator(p.type, p.name, p.dim_values) for p in method.params)
        self.line()
        self.line(f"    HRESULT {method.name}({decls}) override")
        self.line("    {")
        body = []
        add = body.append
        # Pointers checked and [out] values emptied before anything is sent.
        for p in params:
            p.proxy_check(add)
        add(f"ProxyCall call(manager_, IID_{interface.name}, {method.slot});")
        add("Writer& w = call.in();")
        add("(void)w;")
        for p in params:
            p.proxy_send(add)
        add("const HRESULT hr = call.invoke();")
        add("if (!call.replied()) return hr;")
        outs = [p for p in params if p.returns]
        if outs:
            add("Reader& r = call.out();")
        for p in outs:
            p.proxy_receive(add)
        for p in outs:
            for check in p.proxy_final_checks():
                add(check)
        add("return call.finish(hr);")
        for text in body:
            self.line("        " + text)
        self.line("    }")

    # ------------------------------------------------------------- the stub

    def stub(self, interface, params):
        name = interface.name
        self.line()
        self.line(f"HRESULT Invoke_{name}(IUnknown* object, ULONG method, Reader& r, Writer& w, HRESULT* result)")
        self.line("{")
        self.line(f"    auto* self = static_cast<{name}*>(object);")
        self.line("    (void)self;")
        self.line("    (void)r;")
        self.line("    (void)w;")
        self.line("    switch (method) {")
        for method in interface.all_methods():
            self.stub_case(method, params[id(method)])
        self.line("    default:")
        self.line("        return RPC_E_INVALID_DATA;")
        self.line("    }")
        self.line("}")

    def stub_case(self, method, params):
        body = []
        add = body.append
        add("StubCleanup cleanup;")
        for p in params:
            p.stub_decode(add)
        add("if (FAILED(r.finish())) return r.status();")
        for p in params:
            p.stub_check(add)
        args = ", ".join(p.name for p in params)
        add(f"*result = self->{method.name}({args});")
        for p in params:
            p.stub_reply(add)
        add("return S_OK;")
        self.line(f"    case {method.slot}: {{")
        for text in body:
            self.line("        " + text)
        self.line("    }")


def generate(idl):
    return Writer(idl).generate()
