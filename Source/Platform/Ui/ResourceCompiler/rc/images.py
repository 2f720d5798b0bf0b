"""Pictures of a module, written as text pixel maps (.pix) and compiled into
the formats their resources hold: a packed device-independent bitmap for
BITMAP, an icon file for ICON and a GIF for HTML-type pictures.

A .pix file:
    # a comment
    size 48 16
    color . #008080        (one character per colour; "none" is transparent)
    color k #000000
    pixels
    ................................................
    ...                      (as many rows as the height, each as wide)
"""

import struct

from .errors import ResourceError


class Picture:
    def __init__(self, width, height, rows, palette):
        self.width = width
        self.height = height
        self.rows = rows          # list of strings of palette keys
        self.palette = palette    # key -> (r, g, b) or None for transparent

    def rgb(self, x, y):
        return self.palette[self.rows[y][x]]


def read_pix(path):
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    width = height = None
    palette = {}
    rows = []
    in_pixels = False
    for number, raw in enumerate(lines, 1):
        line = raw.rstrip()
        if in_pixels:
            if not line:
                continue
            rows.append(line)
            if len(line) != width:
                raise ResourceError(path, number, f"a row of {len(line)} pixels where the width is {width}")
            for key in line:
                if key not in palette:
                    raise ResourceError(path, number, f"the colour {key!r} is not declared")
            continue
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        parts = stripped.split()
        if parts[0] == "size" and len(parts) == 3:
            width, height = int(parts[1]), int(parts[2])
            if not (0 < width <= 1024 and 0 < height <= 1024):
                raise ResourceError(path, number, "a picture is 1 to 1024 pixels each way")
        elif parts[0] == "color" and len(parts) == 3 and len(parts[1]) == 1:
            value = parts[2]
            if value == "none":
                palette[parts[1]] = None
            elif len(value) == 7 and value.startswith("#"):
                palette[parts[1]] = tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))
            else:
                raise ResourceError(path, number, f"a colour is #RRGGBB or none, not {value}")
        elif parts[0] == "pixels" and len(parts) == 1:
            if width is None:
                raise ResourceError(path, number, "the size comes before the pixels")
            in_pixels = True
        else:
            raise ResourceError(path, number, f"cannot read {stripped!r}")
    if not in_pixels or len(rows) != height:
        raise ResourceError(path, len(lines), f"{len(rows)} rows of pixels where the height is {height}")
    return Picture(width, height, rows, palette)


def _transparent_as(picture):
    """The colour a transparent pixel takes in a format without transparency:
    the first declared colour that no pixel uses is not needed; mask colour
    magenta keeps the picture usable with a mask colour."""
    return (255, 0, 255)


def dib(picture):
    """A packed bitmap: BITMAPINFOHEADER and 24-bit rows, bottom-up, each
    padded to four bytes."""
    stride = (picture.width * 3 + 3) & ~3
    header = struct.pack("<IiiHHIIiiII", 40, picture.width, picture.height, 1, 24, 0,
                         stride * picture.height, 2835, 2835, 0, 0)
    body = bytearray()
    fallback = _transparent_as(picture)
    for y in range(picture.height - 1, -1, -1):
        row = bytearray()
        for x in range(picture.width):
            r, g, b = picture.rgb(x, y) or fallback
            row += bytes((b, g, r))
        row += b"\0" * (stride - len(row))
        body += row
    return header + bytes(body)


def ico(picture):
    """An icon file with one 32-bit image (its AND mask from the transparent
    pixels)."""
    w, h = picture.width, picture.height
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            rgb = picture.rgb(x, y)
            xor += bytes((0, 0, 0, 0)) if rgb is None else bytes((rgb[2], rgb[1], rgb[0], 255))
    mask_stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(w):
            if picture.rgb(x, y) is None:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def _lzw(indices, min_code_size):
    """GIF's variable-length LZW, with a clear code whenever the table fills."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bit_buffer = 0
    bit_count = 0

    def emit(code, size):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    size = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear, size)
    current = ()
    for index in indices:
        candidate = current + (index,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current], size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            size = min_code_size + 1
        current = (index,)
    if current:
        emit(table[current], size)
    emit(end, size)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def gif(picture):
    """A GIF89a with a global colour table (transparent pixels as its own
    entry, marked in a graphic control extension)."""
    colours = []
    transparent = None
    keys = {}
    for key, rgb in picture.palette.items():
        if rgb is None:
            transparent = len(colours)
            colours.append((0, 0, 0))
        else:
            colours.append(rgb)
        keys[key] = len(colours) - 1
    if len(colours) > 256:
        raise ResourceError("<gif>", 0, "a GIF holds at most 256 colours")
    bits = 1
    while (1 << bits) < max(len(colours), 2):
        bits += 1
    table = bytearray()
    for i in range(1 << bits):
        table += bytes(colours[i] if i < len(colours) else (0, 0, 0))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", picture.width, picture.height, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    out += table
    if transparent is not None:
        out += bytes((0x21, 0xF9, 4, 0x01, 0, 0, transparent, 0))
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, picture.width, picture.height, 0)
    min_code_size = max(bits, 2)
    indices = [keys[key] for row in picture.rows for key in row]
    data = _lzw(indices, min_code_size)
    out.append(min_code_size)
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3b"
    return bytes(out)
