"""The bytes of each resource, and the blob that holds them all.

String tables are blocks of 16 strings (block id = string id / 16 + 1), each
string a 16-bit length and its UTF-16 text, as the platform's LoadStringW
reads them. Dialogs are extended dialog templates (DLGTEMPLATEEX, with
DLGITEMTEMPLATEEX items), the version resource is a VS_VERSIONINFO tree.

The blob (little-endian), as Source/Platform/Ui/ResourceTable.cpp reads it:
    "UBRSRC1\\0", u32 count,
    count entries of six u32: type, name, language, data offset, data size,
    flags (bit 0: the type is a text at the offset in `type`; bit 1: the name
    is); texts are zero-terminated UTF-16 at their offsets.
"""

import struct

from . import images
from .errors import ResourceError

RT_DIALOG = 5
RT_STRING = 6
RT_VERSION = 16


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def align(buffer, n=4):
    while len(buffer) % n:
        buffer.append(0)


def sz_or_ord(value):
    if value in ("", None, 0):
        return b"\0\0"
    if isinstance(value, int):
        return struct.pack("<HH", 0xFFFF, value)
    return utf16z(value)


def string_blocks(strings):
    """{(language, block id): bytes}."""
    grouped = {}
    for (language, ident), text in strings.items():
        grouped.setdefault((language, ident // 16 + 1), {})[ident % 16] = text
    blocks = {}
    for key, entries in grouped.items():
        data = bytearray()
        for slot in range(16):
            text = entries.get(slot, "")
            encoded = text.encode("utf-16-le")
            if len(encoded) // 2 > 0xFFFF:
                raise ResourceError("<strings>", 0, "a string is longer than 65535 characters")
            data += struct.pack("<H", len(encoded) // 2) + encoded
        blocks[key] = bytes(data)
    return blocks


def dialog_template(dlg):
    data = bytearray()
    data += struct.pack("<HHIIIHhhhh", 1, 0xFFFF, dlg.help_id, dlg.ex_style, dlg.style, len(dlg.controls),
                        _short(dlg.x), _short(dlg.y), _short(dlg.cx), _short(dlg.cy))
    data += sz_or_ord(dlg.menu)
    data += sz_or_ord(dlg.cls)
    data += utf16z(dlg.caption)
    if dlg.font:
        size, face, weight, italic, charset = dlg.font
        data += struct.pack("<HHBB", size, weight, italic, charset) + utf16z(face)
    for ctl in dlg.controls:
        align(data)
        data += struct.pack("<IIIhhhhI", ctl.help_id, ctl.ex_style, ctl.style, ctl.x, ctl.y, ctl.cx, ctl.cy,
                            ctl.id & 0xFFFFFFFF)
        data += sz_or_ord(ctl.cls)
        data += sz_or_ord(ctl.text) if ctl.text != "" else b"\0\0"
        data += struct.pack("<H", 0)
    return bytes(data)


def _short(value):
    return value - 0x100000000 if value >= 0x80000000 else value


def _version_node(key, value_bytes, value_length, is_text, children):
    node = bytearray(struct.pack("<HHH", 0, value_length, 1 if is_text else 0))
    node += utf16z(key)
    align(node)
    node += value_bytes
    for child in children:
        align(node)
        node += child
    struct.pack_into("<H", node, 0, len(node))
    return bytes(node)


def _version_child(item):
    kind, key, rest = item
    if kind == "block":
        return _version_node(key, b"", 0, True, [_version_child(c) for c in rest])
    if all(isinstance(v, str) for v in rest):
        text = "".join(rest)
        return _version_node(key, utf16z(text), len(text) + 1, True, [])
    raw = b"".join(struct.pack("<H", v & 0xFFFF) for v in rest)
    return _version_node(key, raw, len(raw), False, [])


def version_resource(info):
    f = info.fixed
    fv, pv = f["FILEVERSION"], f["PRODUCTVERSION"]
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, (fv[0] << 16) | fv[1], (fv[2] << 16) | fv[3],
                        (pv[0] << 16) | pv[1], (pv[2] << 16) | pv[3], f["FILEFLAGSMASK"], f["FILEFLAGS"],
                        f["FILEOS"], f["FILETYPE"], f["FILESUBTYPE"], 0, 0)
    return _version_node("VS_VERSION_INFO", fixed, len(fixed), False, [_version_child(b) for b in info.blocks])


def file_resource(resource):
    path = resource.path
    if path.endswith(".pix"):
        picture = images.read_pix(path)
        if resource.type == 2:
            return images.dib(picture)
        if resource.type == 14:
            return images.ico(picture)
        if resource.type == 23 or (isinstance(resource.name, str) and resource.name.endswith(".GIF")):
            return images.gif(picture)
        raise ResourceError(path, 0, "a .pix picture makes a BITMAP, ICON or HTML resource")
    with open(path, "rb") as handle:
        return handle.read()


def blob(script):
    """[(type, name, language, bytes)] sorted, then the blob."""
    entries = []
    for (language, block), data in string_blocks(script.strings).items():
        entries.append((RT_STRING, block, language, data))
    for dlg in script.dialogs:
        entries.append((RT_DIALOG, dlg.name, dlg.language, dialog_template(dlg)))
    for info in script.versions:
        entries.append((RT_VERSION, info.name, script.language, version_resource(info)))
    for resource in script.files:
        entries.append((resource.type, resource.name, script.language, file_resource(resource)))
    seen = set()
    for type_, name, language, _ in entries:
        key = (type_, name, language)
        if key in seen:
            raise ResourceError("<script>", 0, f"resource {name} of type {type_} is defined twice")
        seen.add(key)

    def order(entry):
        type_, name, language, _ = entry
        return (isinstance(type_, str), str(type_), isinstance(name, str), str(name), language)

    entries.sort(key=order)
    header_size = 8 + 4 + 24 * len(entries)
    texts = bytearray()
    datas = bytearray()
    records = []
    text_offsets = {}

    def text_offset(text):
        if text not in text_offsets:
            text_offsets[text] = len(texts)
            texts.extend(utf16z(text))
        return text_offsets[text]

    for type_, name, language, data in entries:
        records.append((type_, name, language, len(datas), len(data)))
        datas.extend(data)
        align(datas)
        if isinstance(type_, str):
            text_offset(type_)
        if isinstance(name, str):
            text_offset(name)
    data_base = header_size
    text_base = data_base + len(datas)
    out = bytearray(b"UBRSRC1\0" + struct.pack("<I", len(records)))
    for type_, name, language, offset, size in records:
        flags = 0
        type_value = type_
        name_value = name
        if isinstance(type_, str):
            flags |= 1
            type_value = text_base + text_offsets[type_]
        if isinstance(name, str):
            flags |= 2
            name_value = text_base + text_offsets[name]
        out += struct.pack("<6I", type_value, name_value, language, data_base + offset, size, flags)
    out += datas
    out += texts
    return bytes(out)
