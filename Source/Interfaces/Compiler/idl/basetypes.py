"""The types an IDL file may use without declaring them: the Windows types of
Platform/Base/Types.h with their Windows widths, and the IDL keyword types,
which map onto them (IDL `long` is 32-bit, as LONG is)."""

from .model import Alias, BaseType, Interface, Method, TypeRef
from .errors import Location

_P = None  # pointer-sized

_TABLE = [
    # name, C++ spelling, kind, size, align, signed
    ("BYTE", "BYTE", "int", 1, 1, False),
    ("UCHAR", "UCHAR", "int", 1, 1, False),
    ("BOOLEAN", "BOOLEAN", "int", 1, 1, False),
    ("CHAR", "CHAR", "char", 1, 1, True),
    ("WORD", "WORD", "int", 2, 2, False),
    ("USHORT", "USHORT", "int", 2, 2, False),
    ("SHORT", "SHORT", "int", 2, 2, True),
    ("VARIANT_BOOL", "VARIANT_BOOL", "int", 2, 2, True),
    ("WCHAR", "WCHAR", "wchar", 2, 2, False),
    ("OLECHAR", "OLECHAR", "wchar", 2, 2, False),
    ("DWORD", "DWORD", "int", 4, 4, False),
    ("ULONG", "ULONG", "int", 4, 4, False),
    ("UINT", "UINT", "int", 4, 4, False),
    ("LONG", "LONG", "int", 4, 4, True),
    ("INT", "INT", "int", 4, 4, True),
    ("BOOL", "BOOL", "int", 4, 4, True),
    ("HRESULT", "HRESULT", "int", 4, 4, True),
    ("LONGLONG", "LONGLONG", "int", 8, 8, True),
    ("ULONGLONG", "ULONGLONG", "int", 8, 8, False),
    ("DWORD64", "DWORD64", "int", 8, 8, False),
    ("QWORD", "QWORD", "int", 8, 8, False),
    ("INT_PTR", "INT_PTR", "pointer-int", _P, _P, True),
    ("UINT_PTR", "UINT_PTR", "pointer-int", _P, _P, False),
    ("LONG_PTR", "LONG_PTR", "pointer-int", _P, _P, True),
    ("ULONG_PTR", "ULONG_PTR", "pointer-int", _P, _P, False),
    ("DWORD_PTR", "DWORD_PTR", "pointer-int", _P, _P, False),
    ("SIZE_T", "SIZE_T", "pointer-int", _P, _P, False),
    ("SSIZE_T", "SSIZE_T", "pointer-int", _P, _P, True),
    ("float", "float", "float", 4, 4, True),
    ("double", "double", "float", 8, 8, True),
    ("BSTR", "BSTR", "bstr", _P, _P, False),
    ("GUID", "GUID", "guid", 16, 4, False),
    ("IID", "IID", "guid", 16, 4, False),
    ("CLSID", "CLSID", "guid", 16, 4, False),
    ("UUID", "UUID", "guid", 16, 4, False),
    ("FILETIME", "FILETIME", "record", 8, 4, False),
    ("SYSTEMTIME", "SYSTEMTIME", "record", 16, 2, False),
    ("LARGE_INTEGER", "LARGE_INTEGER", "record", 8, 8, True),
    ("ULARGE_INTEGER", "ULARGE_INTEGER", "record", 8, 8, False),
    ("void", "void", "void", 0, 1, False),
]

# IDL spellings of the integer and character types.
KEYWORD_TYPES = {
    "byte": "BYTE",
    "char": "CHAR",
    "unsigned char": "UCHAR",
    "boolean": "BOOLEAN",
    "short": "SHORT",
    "unsigned short": "USHORT",
    "long": "LONG",
    "unsigned long": "ULONG",
    "int": "INT",
    "unsigned int": "UINT",
    "unsigned": "UINT",
    "hyper": "LONGLONG",
    "__int64": "LONGLONG",
    "unsigned hyper": "ULONGLONG",
    "unsigned __int64": "ULONGLONG",
    "wchar_t": "WCHAR",
}

# Pointer typedefs of Types.h: (name, pointee, const pointee).
_POINTER_ALIASES = [
    ("LPSTR", "CHAR", False),
    ("LPCSTR", "CHAR", True),
    ("LPWSTR", "WCHAR", False),
    ("LPCWSTR", "WCHAR", True),
    ("LPOLESTR", "OLECHAR", False),
    ("LPCOLESTR", "OLECHAR", True),
    ("LPBYTE", "BYTE", False),
    ("LPDWORD", "DWORD", False),
    ("LPVOID", "void", False),
    ("LPCVOID", "void", True),
]

# Const references, as parameters only.
_REFERENCES = ["REFGUID", "REFIID", "REFCLSID"]


def _builtin_location():
    return Location("<built-in>", 0)


def make_builtins():
    """A fresh name table of the built-in types and interfaces."""
    table = {}
    for name, cpp, kind, size, align, signed in _TABLE:
        table[name] = BaseType(name, cpp, kind, size, align, signed)
    for name in _REFERENCES:
        table[name] = BaseType(name, name, "guid", 16, 4, by_ref=True)
    for name, target, const in _POINTER_ALIASES:
        ref = TypeRef(target, 1, const, _builtin_location())
        ref.target = table[target]
        alias = Alias(name, ref, [], _builtin_location())
        alias.builtin = True
        table[name] = alias
    unknown = _builtin_interface("IUnknown", None, "00000000-0000-0000-C000-000000000046", [])
    factory = _builtin_interface("IClassFactory", unknown, "00000001-0000-0000-C000-000000000046",
                                 ["CreateInstance", "LockServer"])
    table["IUnknown"] = unknown
    table["IClassFactory"] = factory
    return table


def _builtin_interface(name, base, uuid, method_names):
    interface = Interface(name, base.name if base else None, [], [], _builtin_location())
    interface.builtin = True
    interface.base = base
    interface.uuid = uuid
    for method_name in method_names:
        method = Method(method_name, None, [], [], _builtin_location())
        method.interface = interface
        interface.members.append(method)
    return interface

