"""The proxy/stub back end: for every interface an IDL file defines (and that
is not [local]), a proxy class that sends each call as a request and a stub
that decodes it and calls the object, over the buffers of
Platform/Remote/Remote.h. The marshal library made from the file registers
the table it ends with.

What a parameter is follows from its direction, its pointer levels, size_is
and length_is, [string] and [unique]:
  value     an [in] value (an interface pointer and a [string] pointer count
            as values)
  ref       a pointer to one value: [in], [out] or [in, out]
  array     a pointer to size_is values, filled by the caller ([in]) or by
            the callee up to length_is ([out])
  outarray  [out, size_is(, n)] T**: an array the callee allocates in task
            memory"""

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


class Param:
    def __init__(self, param):
        self.p = param
        self.name = param.name
        target, pointers, _ = param.type.resolved()
        self.value = Value(target, param.string, param.location)
        self.level = pointers - self.value.base_pointers
        self.unique = param.pointer_kind in ("unique", "ptr")
        self.decl = cpp_type(param.type)
        size_is = list(param.size_is) + [None, None]
        length_is = list(param.length_is) + [None, None]
        location = param.location
        if param.dim_values:
            raise IdlError(location, f"parameter {self.name}: fixed arrays cannot cross processes")
        if self.level == 0:
            if param.is_out:
                raise IdlError(location, f"parameter {self.name}: an [out] parameter must be a pointer")
            self.shape = "value"
        elif self.level == 1 and size_is[0] is None:
            self.shape = "ref"
        elif self.level == 1:
            if param.direction == "inout":
                raise IdlError(location, f"parameter {self.name}: [in, out] arrays are not supported")
            self.shape = "array"
            self.size = str(size_is[0])
            self.length = str(length_is[0]) if length_is[0] is not None else None
        elif self.level == 2 and size_is[0] is None and size_is[1] is not None and param.direction == "out":
            self.shape = "outarray"
            self.size = str(size_is[1])
        else:
            raise IdlError(location, f"parameter {self.name}: this pointer form cannot cross processes")
        if param.iid_is is not None:
            raise IdlError(location, f"parameter {self.name}: iid_is is not supported across processes")

    @property
    def element(self):
        """The C++ type of one value that the parameter points at."""
        t = self.decl
        for _ in range(self.level):
            t = f"std::remove_pointer_t<{t}>"
        return f"std::remove_cv_t<{t}>"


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
                params[id(method)] = [Param(p) for p in method.params]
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
            if p.shape in ("ref", "array", "outarray") and not p.unique:
                add(f"if (!{p.name}) return kNullRefPointer;")
            if p.shape == "ref" and p.p.direction == "out":
                add(f"if ({p.name}) *{p.name} = {p.element}{{}};")
            if p.shape == "outarray":
                add(f"*{p.name} = nullptr;")
        add(f"ProxyCall call(manager_, IID_{interface.name}, {method.slot});")
        add("Writer& w = call.in();")
        add("(void)w;")
        for p in params:
            v = p.value
            if p.shape == "value":
                add(v.put(p.name))
            elif p.shape == "ref":
                if p.unique:
                    add(f"w.scalar(static_cast<uint8_t>({p.name} ? 1 : 0));")
                if p.p.is_in:
                    add(f"if ({p.name}) {v.put('*' + p.name)}")
            elif p.shape == "array":
                add(f"const uint32_t {p.name}_n = {p.name} ? static_cast<uint32_t>({p.size}) : 0;")
                if p.unique:
                    add(f"w.scalar(static_cast<uint8_t>({p.name} ? 1 : 0));")
                add(f"w.count({p.name}_n);")
                if p.p.is_in:
                    if v.kind == "scalar":
                        add(f"if ({p.name}_n) w.bytes({p.name}, size_t{{{p.name}_n}} * sizeof({p.element}));")
                    else:
                        add(f"for (uint32_t i = 0; i < {p.name}_n; ++i) {v.put(p.name + '[i]')}")
        add("const HRESULT hr = call.invoke();")
        add("if (!call.replied()) return hr;")
        outs = [p for p in params if p.shape != "value" and p.p.is_out]
        if outs:
            add("Reader& r = call.out();")
        checks = []
        for p in outs:
            v = p.value
            if p.shape == "ref":
                reads = []
                if p.p.direction == "inout" and v.free("*" + p.name):
                    reads.append(v.free("*" + p.name))
                reads.append(v.get("*" + p.name))
                add(f"if ({p.name}) {{ " + " ".join(reads) + " }")
            elif p.shape == "array":
                add(f"uint32_t {p.name}_m = 0;")
                add(f"r.count({p.name}_m, {v.min_wire(p.element)});")
                add(f"if ({p.name}_m > {p.name}_n) r.fail();")
                if v.kind == "scalar":
                    add(f"if (r.ok() && {p.name}_m) r.bytes({p.name}, size_t{{{p.name}_m}} * sizeof({p.element}));")
                else:
                    add(f"for (uint32_t i = 0; r.ok() && i < {p.name}_m; ++i) {v.get(p.name + '[i]')}")
            elif p.shape == "outarray":
                add(f"uint8_t {p.name}_present = 0;")
                add(f"uint32_t {p.name}_m = 0;")
                add(f"r.scalar({p.name}_present);")
                add(f"if ({p.name}_present) {{")
                add(f"    r.count({p.name}_m, {v.min_wire(p.element)});")
                add(f"    if (r.ok()) {{")
                add(f"        auto* block = static_cast<{p.element}*>(CoTaskMemAlloc(size_t{{{p.name}_m ? {p.name}_m : 1}} "
                    f"* sizeof({p.element})));")
                add("        if (!block) return E_OUTOFMEMORY;")
                add(f"        for (uint32_t i = 0; i < {p.name}_m; ++i) block[i] = {p.element}{{}};")
                if v.kind == "scalar":
                    add(f"        if ({p.name}_m) r.bytes(block, size_t{{{p.name}_m}} * sizeof({p.element}));")
                else:
                    add(f"        for (uint32_t i = 0; r.ok() && i < {p.name}_m; ++i) {v.get('block[i]')}")
                add(f"        *{p.name} = block;")
                add("    }")
                add("}")
                checks.append(f"if (r.ok() && {p.name}_m != static_cast<uint32_t>({p.size})) r.fail();")
        for c in checks:
            add(c)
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
            v = p.value
            e = p.element
            if p.shape == "value":
                add(f"{p.decl} {p.name}{{}};")
                free = v.free(p.name)
                if free:
                    add(f"cleanup.add([&] {{ {free} }});")
                add(v.get(p.name))
            elif p.shape == "ref":
                add(f"{e} {p.name}_v{{}};")
                add(f"{p.decl} {p.name} = &{p.name}_v;")
                free = v.free(p.name + "_v")
                if free:
                    add(f"cleanup.add([&] {{ {free} }});")
                if p.unique:
                    add(f"uint8_t {p.name}_present = 0;")
                    add(f"r.scalar({p.name}_present);")
                    add(f"if ({p.name}_present > 1) r.fail();")
                    add(f"if (!{p.name}_present) {p.name} = nullptr;")
                if p.p.is_in:
                    add(f"if ({p.name}) {v.get('*' + p.name)}")
            elif p.shape == "array":
                add(f"std::vector<{e}> {p.name}_v;")
                add(f"{p.decl} {p.name} = nullptr;")
                add(f"uint32_t {p.name}_n = 0;")
                free = v.free(p.name + "_v[i]")
                if free:
                    add(f"cleanup.add([&] {{ for (size_t i = 0; i < {p.name}_v.size(); ++i) {{ {free} }} }});")
                present = "1"
                if p.unique:
                    add(f"uint8_t {p.name}_present = 0;")
                    add(f"r.scalar({p.name}_present);")
                    add(f"if ({p.name}_present > 1) r.fail();")
                    present = f"{p.name}_present"
                if p.p.is_in:
                    add(f"r.count({p.name}_n, {v.min_wire(e)});")
                else:
                    # A capacity: the callee's buffer, bounded like a frame.
                    add(f"r.count({p.name}_n, 0);")
                    add(f"if (size_t{{{p.name}_n}} * sizeof({e}) > kMaxFramePayload) return kBadStubData;")
                add(f"if (r.ok() && {present}) {{")
                add(f"    {p.name}_v.resize({p.name}_n ? {p.name}_n : 1);")
                if p.p.is_in:
                    if v.kind == "scalar":
                        add(f"    if ({p.name}_n) r.bytes({p.name}_v.data(), size_t{{{p.name}_n}} * sizeof({e}));")
                    else:
                        add(f"    for (uint32_t i = 0; r.ok() && i < {p.name}_n; ++i) {v.get(p.name + '_v[i]')}")
                add(f"    {p.name} = {p.name}_v.data();")
                add("}")
            elif p.shape == "outarray":
                add(f"{e}* {p.name}_v = nullptr;")
                add(f"{p.decl} {p.name} = &{p.name}_v;")
                add(f"uint32_t {p.name}_m = 0;")
                free = v.free(p.name + "_v[i]")
                inner = f"for (uint32_t i = 0; {p.name}_v && i < {p.name}_m; ++i) {{ {free} }} " if free else ""
                add(f"cleanup.add([&] {{ {inner}CoTaskMemFree({p.name}_v); }});")
        add("if (FAILED(r.finish())) return r.status();")
        # The sizes the caller sent must be the ones its arguments state.
        for p in params:
            if p.shape == "array":
                add(f"if ({p.name} && {p.name}_n != static_cast<uint32_t>({p.size})) return RPC_E_INVALID_DATA;")
        args = ", ".join(p.name for p in params)
        add(f"*result = self->{method.name}({args});")
        for p in params:
            v = p.value
            if p.shape == "ref" and p.p.is_out:
                add(f"if ({p.name}) {v.put('*' + p.name)}")
            elif p.shape == "array" and p.p.is_out:
                length = p.length if p.length else p.size
                add(f"if ({p.name}) {{")
                add(f"    const long long given = static_cast<long long>({length});")
                add(f"    const uint32_t m = given < 0 ? 0 : given > {p.name}_n ? {p.name}_n : "
                    f"static_cast<uint32_t>(given);")
                add("    w.count(m);")
                if v.kind == "scalar":
                    add(f"    if (m) w.bytes({p.name}, size_t{{m}} * sizeof({p.element}));")
                else:
                    add(f"    for (uint32_t i = 0; i < m; ++i) {v.put(p.name + '[i]')}")
                add("} else {")
                add("    w.count(0);")
                add("}")
            elif p.shape == "outarray":
                add(f"w.scalar(static_cast<uint8_t>({p.name}_v ? 1 : 0));")
                add(f"if ({p.name}_v) {{")
                add(f"    const long long given = static_cast<long long>({p.size});")
                add(f"    {p.name}_m = given < 0 ? 0 : static_cast<uint32_t>(given);")
                add(f"    w.count({p.name}_m);")
                if v.kind == "scalar":
                    add(f"    if ({p.name}_m) w.bytes({p.name}_v, size_t{{{p.name}_m}} * sizeof({p.element}));")
                else:
                    add(f"    for (uint32_t i = 0; i < {p.name}_m; ++i) {v.put(p.name + '_v[i]')}")
                add("}")
        add("return S_OK;")
        self.line(f"    case {method.slot}: {{")
        for text in body:
            self.line("        " + text)
        self.line("    }")


def generate(idl):
    return Writer(idl).generate()
