"""The resource compiler: what it writes for each kind of resource, and the
mistakes it reports with their lines."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("UBRA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
RCC = os.path.join(SOURCE, "Source", "Platform", "Ui", "ResourceCompiler", "rcc.py")
HEADERS = [os.path.join(SOURCE, "Source", "Platform", "Ui", name)
           for name in ("Windowing.h", "Dialogs.h", "Controls.h", "PropertySheets.h")]


def compile_script(text, files=None):
    """(exit code, stderr, entries) for a script; entries maps (type, name) to bytes."""
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "test.rc")
        with open(script, "w", encoding="utf-8") as handle:
            handle.write(text)
        for name, content in (files or {}).items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as handle:
                handle.write(content)
        output = os.path.join(folder, "out.cpp")
        done = subprocess.run([sys.executable, "-B", RCC, script, "--constants", *HEADERS, "--output", output],
                              capture_output=True, text=True)
        if done.returncode != 0:
            return done.returncode, done.stderr, None
        with open(output, encoding="utf-8") as handle:
            source = handle.read()
    body = source[source.index("kResources[] = {"):source.index("};")]
    blob = bytes(int(b, 16) for b in re.findall(r"0x([0-9a-f]{2})", body))
    return 0, "", decode(blob)


def decode(blob):
    assert blob[:8] == b"UBRSRC1\0"
    count = struct.unpack_from("<I", blob, 8)[0]
    entries = {}

    def text_at(offset):
        end = offset
        while blob[end:end + 2] != b"\0\0":
            end += 2
        return blob[offset:end].decode("utf-16-le")

    for i in range(count):
        type_, name, language, offset, size, flags = struct.unpack_from("<6I", blob, 12 + 24 * i)
        if flags & 1:
            type_ = text_at(type_)
        if flags & 2:
            name = text_at(name)
        entries[(type_, name)] = blob[offset:offset + size]
    return entries


def sz_or_ord(data, at):
    first = struct.unpack_from("<H", data, at)[0]
    if first == 0:
        return None, at + 2
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def dialog_items(data):
    """[(style, id, class, title)] of an extended dialog template."""
    header = struct.unpack_from("<HHIIIHhhhh", data)
    style, count = header[4], header[5]
    at = struct.calcsize("<HHIIIHhhhh")
    _, at = sz_or_ord(data, at)   # menu
    _, at = sz_or_ord(data, at)   # class
    _, at = sz_or_ord(data, at)   # caption
    if style & 0x40:
        at += 6
        _, at = sz_or_ord(data, at)
    items = []
    for _ in range(count):
        at = (at + 3) & ~3
        _, _, item_style, _, _, _, _, ident = struct.unpack_from("<IIIhhhhI", data, at)
        at += 24
        cls, at = sz_or_ord(data, at)
        title, at = sz_or_ord(data, at)
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
        items.append((item_style, ident, cls, title))
    return items


def strings_of(block):
    out = []
    at = 0
    for _ in range(16):
        length = struct.unpack_from("<H", block, at)[0]
        at += 2
        out.append(block[at:at + 2 * length].decode("utf-16-le"))
        at += 2 * length
    return out


class GoodScripts(unittest.TestCase):
    def test_string_table_blocks_hold_sixteen_strings_each(self):
        code, err, entries = compile_script(
            'STRINGTABLE\nBEGIN\n 101 "Description"\n 16, "Группы"\n 17 "say ""hi"""\nEND\n')
        self.assertEqual(code, 0, err)
        block = strings_of(entries[(6, 7)])  # ids 96..111
        self.assertEqual(block[101 - 96], "Description")
        second = strings_of(entries[(6, 2)])  # ids 16..31
        self.assertEqual(second[0], "Группы")
        self.assertEqual(second[1], 'say "hi"')
        self.assertEqual(second[2], "")

    def test_dialog_template_is_the_extended_form_with_default_styles(self):
        code, err, entries = compile_script(
            '#define IDC_NAME 238\n'
            '112 DIALOGEX 0, 0, 200, 100\nSTYLE DS_SETFONT | WS_CHILD\nCAPTION "Создание"\n'
            'FONT 8, "MS Shell Dlg"\nBEGIN\n'
            '  EDITTEXT IDC_NAME, 7, 18, 180, 14, ES_AUTOHSCROLL | NOT WS_BORDER\n'
            '  CONTROL "", 227, "SysListView32", LVS_REPORT | WS_TABSTOP, 7, 40, 180, 50\n'
            '  ICON 206, -1, 5, 5\n'
            'END\n')
        self.assertEqual(code, 0, err)
        data = entries[(5, 112)]
        version, signature, help_id, ex_style, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data)
        self.assertEqual((version, signature, count, cx, cy), (1, 0xFFFF, 3, 200, 100))
        self.assertEqual(style, 0x40000000 | 0x40)
        self.assertIn("Создание".encode("utf-16-le"), data)
        edit, listview, icon = dialog_items(data)
        # The edit's defaults (ES_LEFT | WS_BORDER | WS_TABSTOP, child, visible), WS_BORDER taken away.
        self.assertEqual(edit, (0x40000000 | 0x10000000 | 0x00010000 | 0x80, 238, 0x81, None))
        self.assertEqual(listview, (0x40000000 | 0x10000000 | 0x00010000 | 0x1, 227, "SysListView32", None))
        # An icon control names its icon by number, with the static class's atom.
        self.assertEqual(icon, (0x40000000 | 0x10000000 | 0x3, 0xFFFFFFFF, 0x82, 206))

    def test_version_resource_carries_the_product_version(self):
        code, err, entries = compile_script(
            '1 VERSIONINFO\n FILEVERSION 1,2,3,4\n PRODUCTVERSION 5,6,7,8\nBEGIN\n'
            ' BLOCK "StringFileInfo"\n BEGIN\n  BLOCK "041904b0"\n  BEGIN\n   VALUE "ProductName", "ubra"\n  END\n END\n'
            ' BLOCK "VarFileInfo"\n BEGIN\n  VALUE "Translation", 0x419, 1200\n END\nEND\n')
        self.assertEqual(code, 0, err)
        data = entries[(16, 1)]
        length, value_length = struct.unpack_from("<HH", data)
        self.assertEqual(length, len(data))
        self.assertEqual(value_length, 52)
        fixed = data.index(struct.pack("<I", 0xFEEF04BD))
        product_ms, product_ls = struct.unpack_from("<II", data, fixed + 16)
        self.assertEqual((product_ms, product_ls), ((5 << 16) | 6, (7 << 16) | 8))

    def test_pictures_become_bitmap_icon_and_gif(self):
        picture = "size 2 1\ncolor . #008080\ncolor r #FF0000\npixels\n.r\n"
        code, err, entries = compile_script('201 BITMAP "p.pix"\n206 ICON "p.pix"\nPROPS.GIF HTML "p.pix"\n',
                                            {"p.pix": picture})
        self.assertEqual(code, 0, err)
        dib = entries[(2, 201)]
        self.assertEqual(struct.unpack_from("<Iii", dib), (40, 2, 1))
        self.assertEqual(dib[40:46], bytes((0x80, 0x80, 0x00, 0x00, 0x00, 0xFF)))
        self.assertEqual(entries[(14, 206)][:4], b"\0\0\1\0")
        self.assertTrue(entries[(23, "PROPS.GIF")].startswith(b"GIF89a"))
        self.assertTrue(entries[(23, "PROPS.GIF")].endswith(b"\x3b"))


def gif_pixels(data):
    """The colour indices of a GIF's one image, decoded independently of the
    encoder (the LZW that GIF files use)."""
    width, height, packed = struct.unpack_from("<HHB", data, 6)
    at = 13 + (3 * (1 << ((packed & 7) + 1)) if packed & 0x80 else 0)
    while data[at] == 0x21:  # extensions
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    assert data[at] == 0x2C
    at += 10
    min_size = data[at]
    at += 1
    stream = bytearray()
    while data[at]:
        stream += data[at + 1:at + 1 + data[at]]
        at += data[at] + 1
    clear, end = 1 << min_size, (1 << min_size) + 1
    size, table, previous, out = min_size + 1, None, None, []
    bit, value_bits = 0, int.from_bytes(stream, "little")
    while True:
        code = (value_bits >> bit) & ((1 << size) - 1)
        bit += size
        if code == clear:
            table = [[i] for i in range(clear)] + [None, None]
            size, previous = min_size + 1, None
            continue
        if code == end:
            break
        if previous is None:
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            table.append(previous + [entry[0]])
        else:
            entry = previous + [previous[0]]
            table.append(entry)
        out += entry
        previous = entry
        if len(table) == (1 << size) and size < 12:
            size += 1
    return width, height, out


class Pictures(unittest.TestCase):
    def test_a_gif_decodes_to_the_pixels_of_its_picture(self):
        # Enough varied pixels that the codes grow past nine bits.
        keys = ".abcd"
        rows = ["".join(keys[(x * 7 + y * 13 + (x * y) % 5) % 5] for x in range(48)) for y in range(40)]
        colours = "".join(f"color {k} #{i * 40:02x}{255 - i * 40:02x}10\n" for i, k in enumerate(keys))
        picture = "size 48 40\n" + colours + "pixels\n" + "\n".join(rows) + "\n"
        code, err, entries = compile_script('PICTURE.GIF HTML "p.pix"\n', {"p.pix": picture})
        self.assertEqual(code, 0, err)
        width, height, pixels = gif_pixels(entries[(23, "PICTURE.GIF")])
        self.assertEqual((width, height), (48, 40))
        self.assertEqual(pixels, [keys.index(c) for row in rows for c in row])


class BadScripts(unittest.TestCase):
    CASES = [
        ("STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", 4, "defined twice"),
        ("STRINGTABLE\nBEGIN\n 70000 \"a\"\nEND\n", 3, "does not fit 16 bits"),
        ("1 DIALOGEX 0, 0, 10, 10\nBEGIN\n EDITTEXT NOSUCH, 1, 1, 1, 1\nEND\n", 3, "unknown name NOSUCH"),
        ("1 DIALOGEX 0, 0, 10, 10\nBEGIN\n SLIDER 1, 1, 1, 1\nEND\n", 3, "unknown control statement"),
        ("1 DIALOGEX 0, 0, 10, 10\nTITLE \"x\"\nBEGIN\nEND\n", 2, "unknown dialog statement"),
        ("1 DIALOGEX 0, 0, 10, 10\nBEGIN\n LTEXT \"x\", 1, 1, 1, 40000, 1\nEND\n", 3, "does not fit 16 bits"),
        ("STRINGTABLE\nBEGIN\n 1 \"never ends\nEND\n", 3, "does not end on its line"),
        ("201 BITMAP \"missing.pix\"\n", 1, "cannot find"),
        ("#include \"missing.h\"\n", 1, "cannot find the included file"),
        ("#ifdef X\n", 1, "not supported"),
        ("1 VERSIONINFO\n FILEVERSION 1,2,3,4,5\nBEGIN\nEND\n", 2, "at most four parts"),
        ("1 DIALOGEX 0, 0, 10, 10\nBEGIN\n", 2, "ends too early"),
    ]

    def test_each_mistake_is_reported_at_its_line(self):
        for text, line, reason in self.CASES:
            with self.subTest(reason=reason):
                code, err, _ = compile_script(text)
                self.assertEqual(code, 1)
                self.assertRegex(err, rf"test\.rc:{line}: .*{re.escape(reason)}")

    def test_a_bad_picture_is_reported_in_its_file(self):
        code, err, _ = compile_script('201 BITMAP "p.pix"\n', {"p.pix": "size 2 1\ncolor . #000000\npixels\n.x\n"})
        self.assertEqual(code, 1)
        self.assertRegex(err, r"p\.pix:4: the colour 'x' is not declared")


if __name__ == "__main__":
    unittest.main()
