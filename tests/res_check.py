#!/usr/bin/env python3
"""The Windows resource script res/ovisto.rc against the program's own tables: the menu and
dialog tables of res/*.cpp that the Linux layer builds its widgets from, the resource numbers
of platform/resources.h, and the PNG pictures the icons and bitmaps were converted from.

The script is read as text, and, where windres is installed, also compiled and read back as
the Windows program will find it (the texts as UTF-16, every style bit the compiler set).
Prints what differs and exits 1; exits 0 when all agree. Standard library only."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
RES = os.path.join(ROOT, "res")
RC = os.path.join(RES, "ovisto.rc")

LANG_RUSSIAN = 0x0419

# The platform's values of the names the script uses.
WIN32 = {
    "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000, "WS_VISIBLE": 0x10000000,
    "WS_CAPTION": 0x00C00000, "WS_BORDER": 0x00800000, "WS_SYSMENU": 0x00080000,
    "WS_GROUP": 0x00020000, "WS_TABSTOP": 0x00010000, "WS_EX_TOPMOST": 0x00000008,
    "DS_SETFONT": 0x40, "DS_MODALFRAME": 0x80, "DS_CENTER": 0x800,
    "ES_LEFT": 0x0, "ES_PASSWORD": 0x20, "ES_AUTOHSCROLL": 0x80, "ES_NUMBER": 0x2000,
    "BS_PUSHBUTTON": 0x0, "BS_DEFPUSHBUTTON": 0x1, "BS_AUTOCHECKBOX": 0x3,
    "SS_LEFT": 0x0, "SS_NOPREFIX": 0x80,
}
W = WIN32
# Atoms of the predefined control classes in a compiled dialog.
CLASS_ATOMS = {0x80: "button", 0x81: "edit", 0x82: "static"}

problems = []


def problem(text):
    problems.append(text)


# ----- the C++ tables -----

CPP_TOKEN = re.compile(r'L?"(?:\\.|[^"\\])*"|[A-Za-z_][\w:]*|0[xX][0-9a-fA-F]+|\d+|\S')


def cpp_tokens(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return CPP_TOKEN.findall(text)


def cpp_string(token):
    body = token[2:-1] if token.startswith('L"') else token[1:-1]
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), body)


def braced(tokens, start):
    """The top-level comma-separated fields of the braces opening at tokens[start], and the
    index after the closing brace; a field is a list of tokens or a nested list of fields."""
    assert tokens[start] == "{"
    fields, current, i = [], [], start + 1
    while tokens[i] != "}":
        if tokens[i] == "{":
            inner, i = braced(tokens, i)
            current.append(inner)
            continue
        if tokens[i] == ",":
            fields.append(current)
            current = []
        else:
            current.append(tokens[i])
        i += 1
    if current:
        fields.append(current)
    return fields, i + 1


class Constants:
    """Named integer constants, `constexpr T name = a | b;`, of some files; names not found
    there are looked up in `outer` (the headers, for a source file's own constants)."""

    def __init__(self, paths, outer=None):
        self.values, self.outer = {}, outer
        pattern = re.compile(r"constexpr\s+(?:int|unsigned|std::uint16_t)\s+(\w+)\s*=\s*([^;]+);")
        for path in paths:
            with open(path, encoding="utf-8") as f:
                for name, expression in pattern.findall(f.read()):
                    self.values.setdefault(name, expression)

    def value(self, tokens):
        total = 0
        for token in tokens:
            if token != "|":
                total |= self.scalar(token)
        return total

    def scalar(self, token):
        if re.fullmatch(r"0[xX][0-9a-fA-F]+|\d+", token):
            return int(token, 0)
        name = token.split("::")[-1]
        if name not in self.values:
            if self.outer is None:
                raise KeyError(f"unknown constant {token}")
            return self.outer.scalar(name)
        expression = self.values[name]
        if isinstance(expression, str):
            text = expression.strip()
            value = -int(text[1:], 0) if text.startswith("-") else self.value(cpp_tokens(text))
            self.values[name] = value
            return value
        return expression


def table_int(constants, field):
    if len(field) == 2 and field[0] == "-":
        return -constants.scalar(field[1])
    return constants.value(field)


def cpp_tables():
    """The dialog tables and menu tables the program lists, by number and by name; and the
    constants of the headers."""
    names = sorted(os.listdir(RES))
    headers = Constants([os.path.join(RES, n) for n in names if n.endswith(".h")] +
                        [os.path.join(ROOT, "platform", n) for n in ("dialog.h", "resources.h")])
    # Each source's arrays and constants are its own (they sit in anonymous namespaces).
    objects = {}
    for name in names:
        if not name.endswith(".cpp"):
            continue
        path = os.path.join(RES, name)
        constants = Constants([path], headers)
        with open(path, encoding="utf-8") as f:
            tokens = cpp_tokens(f.read())
        arrays = {}
        for i, token in enumerate(tokens):
            if tokens[i:i + 4] == ["[", "]", "=", "{"]:
                arrays[tokens[i - 1]] = braced(tokens, i + 3)[0]
            elif token.split("::")[-1] in ("DialogTemplate", "MenuResource") and \
                    tokens[i + 2] == "{":
                objects[tokens[i + 1]] = (token.split("::")[-1], braced(tokens, i + 2)[0],
                                          arrays, constants)

    with open(os.path.join(RES, "resource_tables.cpp"), encoding="utf-8") as f:
        listed = re.findall(r"&(\w+)", f.read())

    dialogs, menus = {}, {}
    for name in listed:
        kind, fields, arrays, c = objects[name]
        if kind == "DialogTemplate":
            items = []
            for (row,) in arrays[fields[6][0]]:
                items.append({
                    "id": table_int(c, row[0]),
                    "kind": row[1][0].split("::")[-1],
                    "text": cpp_string(row[2][0]),
                    "rect": tuple(table_int(c, f) for f in row[3:7]),
                    "style": table_int(c, row[7]) if len(row) > 7 else 0,
                })
            dialogs[table_int(c, fields[0])] = {
                "caption": cpp_string(fields[1][0]),
                "size": (table_int(c, fields[2]), table_int(c, fields[3])),
                "font": table_int(c, fields[4]),
                "topmost": fields[5][0] == "true",
                "items": items,
                "where": name,
            }
        else:
            rows = [(row[0][0].split("::")[-1], table_int(c, row[1]), table_int(c, row[2]),
                     cpp_string(row[3][0])) for (row,) in arrays[fields[1][0]]]
            menus[cpp_string(fields[0][0]).upper()] = {"rows": rows, "where": name}
    return dialogs, menus, headers


# ----- the resource script as text -----

RC_TOKEN = re.compile(r'"(?:""|[^"])*"|[A-Za-z_]\w*|-?0[xX][0-9a-fA-F]+|-?\d+|\S')


def rc_string(token):
    return token[1:-1].replace('""', '"').replace("\\n", "\n").replace("\\t", "\t")


def rc_value(tokens):
    total = 0
    for token in tokens:
        if token in ("|", "(", ")"):
            continue
        if re.fullmatch(r"-?0[xX][0-9a-fA-F]+|-?\d+", token):
            total |= int(token, 0) & 0xFFFFFFFF
        elif token in WIN32:
            total |= WIN32[token]
        else:
            raise KeyError(f"unknown name {token} in the resource script")
    return total


def split_commas(tokens):
    fields, current = [], []
    for token in tokens:
        if token == ",":
            fields.append(current)
            current = []
        else:
            current.append(token)
    fields.append(current)
    return fields


def rc_statements():
    """The script's statements, one per list of tokens; a line that ends with a comma or a
    bar goes on in the next one."""
    with open(RC, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    statements, pending = [], []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("//") or line.startswith("#") or not line:
            if line.startswith("#pragma"):
                statements.append(["#pragma", line])
            continue
        pending += RC_TOKEN.findall(line)
        if pending[-1] in (",", "|"):
            continue
        statements.append(pending)
        pending = []
    return statements


def rc_from_text():
    """Dialogs by number, menus by name, icons and bitmaps, and the code page of the script."""
    dialogs, menus, pictures = {}, {}, []
    code_page, language = None, None
    statements = rc_statements()
    i = 0
    while i < len(statements):
        s = statements[i]
        i += 1
        if s[0] == "#pragma":
            m = re.match(r"#pragma\s+code_page\((\d+)\)", s[1])
            if m:
                code_page = int(m.group(1))
        elif s[0] == "LANGUAGE":
            language = tuple(s[1:])
        elif len(s) >= 2 and s[1] == "DIALOGEX":
            fields = split_commas(s[2:])
            dialog = {"size": (int(fields[2][0]), int(fields[3][0])), "style": 0, "exstyle": 0,
                      "caption": None, "font": None, "items": [], "language": language}
            while statements[i][0] != "BEGIN":
                head, rest = statements[i][0], statements[i][1:]
                if head == "STYLE":
                    dialog["style"] = rc_value(rest)
                elif head == "EXSTYLE":
                    dialog["exstyle"] = rc_value(rest)
                elif head == "CAPTION":
                    dialog["caption"] = rc_string(rest[0])
                elif head == "FONT":
                    font = split_commas(rest)
                    dialog["font"] = (int(font[0][0]), rc_string(font[1][0]))
                i += 1
            i += 1
            while statements[i][0] != "END":
                t = statements[i]
                i += 1
                if t[0] != "CONTROL":
                    problem(f"dialog {s[0]}: {t[0]} line; every control is a CONTROL line with "
                            "all its styles written out")
                    continue
                f = split_commas(t[1:])
                dialog["items"].append({
                    "text": rc_string(f[0][0]), "id": int(f[1][0], 0),
                    "class": rc_string(f[2][0]).lower(), "style": rc_value(f[3]),
                    "rect": tuple(int(v[0]) for v in f[4:8]),
                })
            i += 1
            dialogs[int(s[0])] = dialog
        elif len(s) >= 2 and s[1] == "MENU":
            rows, level = [], -1
            while True:
                t = statements[i]
                i += 1
                if t[0] == "BEGIN":
                    level += 1
                elif t[0] == "END":
                    level -= 1
                    if level < 0:
                        break
                elif t[0] == "POPUP":
                    rows.append(("kPopup", level, 0, rc_string(t[1])))
                elif t[:2] == ["MENUITEM", "SEPARATOR"]:
                    rows.append(("kSeparator", level, 0, ""))
                elif t[0] == "MENUITEM":
                    f = split_commas(t[1:])
                    rows.append(("kItem", level, int(f[1][0], 0), rc_string(f[0][0])))
            menus[s[0].upper()] = {"rows": rows, "language": language}
        elif len(s) == 3 and s[1] in ("ICON", "BITMAP"):
            pictures.append((s[1], int(s[0]), rc_string(s[2])))
    return dialogs, menus, pictures, code_page


# ----- the compiled resources -----


def compiled_resources(windres):
    """(type, name, language, data) of each resource windres makes of the script."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "ovisto.res")
        subprocess.run([windres, "-I", ROOT, RC, "-O", "res", "-o", out], check=True)
        with open(out, "rb") as f:
            data = f.read()
    resources, at = [], 0

    def name_or_number(offset):
        if struct.unpack_from("<H", data, offset)[0] == 0xFFFF:
            return struct.unpack_from("<H", data, offset + 2)[0], offset + 4
        end = offset
        while struct.unpack_from("<H", data, end)[0] != 0:
            end += 2
        return data[offset:end].decode("utf-16-le"), end + 2

    while at + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, at)
        kind, p = name_or_number(at + 8)
        name, p = name_or_number(p)
        p = (p + 3) & ~3
        language = struct.unpack_from("<H", data, p + 6)[0]
        body = data[at + header:at + header + size]
        if size:
            resources.append((kind, name, language, body))
        at = (at + header + size + 3) & ~3
    return resources


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, layout):
        values = struct.unpack_from("<" + layout, self.data, self.at)
        self.at += struct.calcsize("<" + layout)
        return values if len(values) > 1 else values[0]

    def text(self):
        end = self.at
        while struct.unpack_from("<H", self.data, end)[0] != 0:
            end += 2
        value = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return value

    def text_or_atom(self):
        first = struct.unpack_from("<H", self.data, self.at)[0]
        if first == 0xFFFF:
            self.at += 2
            return self.take("H")
        return self.text()

    def align(self):
        self.at = (self.at + 3) & ~3


def compiled_dialog(data, language):
    r = Reader(data)
    version, signature, _, exstyle, style, count, _, _, cx, cy = r.take("HHIIIHhhhh")
    if (version, signature) != (1, 0xFFFF):
        problem("a dialog that is not an extended template")
    r.text_or_atom()  # menu
    r.text_or_atom()  # class
    dialog = {"size": (cx, cy), "style": style, "exstyle": exstyle, "caption": r.text(),
              "items": [], "language": language, "font": None}
    if style & W["DS_SETFONT"]:
        points, _, _, _ = r.take("HHBB")
        dialog["font"] = (points, r.text())
    for _ in range(count):
        r.align()
        _, _, item_style, x, y, w, h, number = r.take("IIIhhhhi")
        kind = r.text_or_atom()
        text = r.text_or_atom()
        extra = r.take("H")
        r.at += extra
        dialog["items"].append({
            "text": text if isinstance(text, str) else f"#{text}",
            "id": number,
            "class": CLASS_ATOMS.get(kind, f"atom {kind}") if isinstance(kind, int) else kind.lower(),
            "style": item_style, "rect": (x, y, w, h)})
    return dialog


def compiled_menu(data, language):
    r = Reader(data)
    r.take("HH")
    rows = []

    def items(level):
        while True:
            flags = r.take("H")
            popup = flags & 0x10
            number = 0 if popup else r.take("H")
            text = r.text()
            if popup:
                rows.append(("kPopup", level, 0, text))
                items(level + 1)
            elif flags == 0 and number == 0 and text == "" or flags & 0x800:
                rows.append(("kSeparator", level, 0, ""))
            else:
                rows.append(("kItem", level, number, text))
            if flags & 0x80:
                return

    items(0)
    return {"rows": rows, "language": language}


# ----- the comparison -----

KIND_OF_CLASS = {"static": "kLabel", "edit": "kEdit", "msctls_hotkey32": "kHotkey",
                 "msctls_trackbar32": "kSlider"}


def control_kind(item):
    if item["class"] == "button":
        return {W["BS_AUTOCHECKBOX"]: "kCheckBox", W["BS_PUSHBUTTON"]: "kPushButton",
                W["BS_DEFPUSHBUTTON"]: "kPushButton"}.get(item["style"] & 0xF, "other button")
    return KIND_OF_CLASS.get(item["class"], item["class"])


def table_styles(item, c):
    """The table's style bits as the resource's styles give them."""
    s, kind = item["style"], control_kind(item)
    bits = 0
    if s & W["WS_TABSTOP"]:
        bits |= c.scalar("kStyleTabStop")
    if s & W["WS_BORDER"]:
        bits |= c.scalar("kStyleBorder")
    if kind == "kEdit":
        for style, name in (("ES_AUTOHSCROLL", "kStyleAutoHScroll"),
                            ("ES_PASSWORD", "kStylePassword"), ("ES_NUMBER", "kStyleNumber")):
            if s & W[style]:
                bits |= c.scalar(name)
    if item["class"] == "button" and s & 0xF == W["BS_DEFPUSHBUTTON"]:
        bits |= c.scalar("kStyleDefault")
    return bits


def style_names(bits, c):
    names = ["kStyleTabStop", "kStyleBorder", "kStyleAutoHScroll", "kStylePassword",
             "kStyleNumber", "kStyleDefault"]
    return " | ".join(n for n in names if bits & c.scalar(n)) or "none"


def compare_dialog(where, number, table, dialog, constants):
    if dialog["language"] not in (LANG_RUSSIAN, ("LANG_RUSSIAN", ",", "SUBLANG_DEFAULT")):
        problem(f"{where} dialog {number}: not in the Russian language")
    if dialog["caption"] != table["caption"]:
        problem(f"{where} dialog {number}: caption {dialog['caption']!r}, "
                f"the table says {table['caption']!r}")
    if dialog["size"] != table["size"]:
        problem(f"{where} dialog {number}: size {dialog['size']}, the table says {table['size']}")
    if dialog["font"] != (table["font"], "MS Shell Dlg"):
        problem(f"{where} dialog {number}: font {dialog['font']}, the table says "
                f"{table['font']} points of MS Shell Dlg")
    frame = W["WS_POPUP"] | W["WS_CAPTION"] | W["WS_SYSMENU"] | W["DS_MODALFRAME"] | W["DS_CENTER"]
    if dialog["style"] & frame != frame:
        problem(f"{where} dialog {number}: not a centred pop-up with a caption, a close box and "
                "a modal frame")
    if bool(dialog["exstyle"] & W["WS_EX_TOPMOST"]) != table["topmost"]:
        problem(f"{where} dialog {number}: topmost is {not table['topmost']}, the table says "
                f"{table['topmost']}")
    rows, items = table["items"], dialog["items"]
    if len(rows) != len(items):
        problem(f"{where} dialog {number}: {len(items)} controls, the table has {len(rows)}")
    for n, (row, item) in enumerate(zip(rows, items), 1):
        here = f"{where} dialog {number}, control {n} ({row['text'] or row['id']!r})"
        got = {"id": item["id"], "kind": control_kind(item), "text": item["text"],
               "rect": item["rect"], "style": table_styles(item, constants)}
        for key in ("id", "kind", "text", "rect"):
            if got[key] != row[key]:
                problem(f"{here}: {key} {got[key]!r}, the table says {row[key]!r}")
        if got["style"] != row["style"]:
            problem(f"{here}: styles {style_names(got['style'], constants)}, the table says "
                    f"{style_names(row['style'], constants)}")
        needed = W["WS_CHILD"] | W["WS_VISIBLE"]
        if item["style"] & needed != needed:
            problem(f"{here}: not a visible child")
        if got["kind"] == "kLabel" and not item["style"] & W["SS_NOPREFIX"]:
            problem(f"{here}: a label shows its text as it is (SS_NOPREFIX), an ampersand too")


def compare_menu(where, name, table, menu):
    if menu["language"] not in (LANG_RUSSIAN, ("LANG_RUSSIAN", ",", "SUBLANG_DEFAULT")):
        problem(f"{where} menu {name}: not in the Russian language")
    if menu["rows"] != table["rows"]:
        problem(f"{where} menu {name}: rows {menu['rows']}, the table has {table['rows']}")


def compare_all(where, dialogs, menus, tables, table_menus, constants):
    for number in sorted(set(tables) | set(dialogs)):
        if number not in dialogs:
            problem(f"{where}: no dialog {number} ({tables[number]['where']})")
        elif number not in tables:
            problem(f"{where}: dialog {number} is in no table of the program")
        else:
            compare_dialog(where, number, tables[number], dialogs[number], constants)
    for name in sorted(set(table_menus) | set(menus)):
        if name not in menus:
            problem(f"{where}: no menu {name}")
        elif name not in table_menus:
            problem(f"{where}: menu {name} is in no table of the program")
        else:
            compare_menu(where, name, table_menus[name], menus[name])


# ----- pictures -----


def png_pixels(path):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat, header = 8, b"", None
    while at < len(data):
        size, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA, not interlaced")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            a = row[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + a) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + b) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        previous = row
        rows.append([tuple(row[x:x + channels]) + ((255,) if channels == 3 else ())
                     for x in range(0, stride, channels)])
    return width, height, rows


def dib_pixels(data, offset, width, height):
    """Rows of (r, g, b, a), top first, of a bottom-up 24- or 32-bit DIB at `offset` (its
    bitmap header), the height being the DIB's own (an icon's counts its mask too)."""
    header_size, _, _, _, bits = struct.unpack_from("<IiiHH", data, offset)
    if bits not in (24, 32):
        raise ValueError(f"a {bits}-bit picture; 24 or 32 only")
    at = offset + header_size
    stride = (width * bits // 8 + 3) & ~3
    rows = []
    for y in range(height):
        line = data[at + y * stride:at + y * stride + width * bits // 8]
        step = bits // 8
        rows.append([(line[x + 2], line[x + 1], line[x], line[x + 3] if step == 4 else 255)
                     for x in range(0, len(line), step)])
    rows.reverse()
    return rows


def check_pictures(pictures, constants):
    wanted = {("ICON", constants.scalar("kIconProgram")): [16, 24, 32, 64, 128, 256],
              ("ICON", constants.scalar("kIconProgramSmall")): [16]}
    for name in ("kBitmapTitleStrip", "kBitmapClose", "kBitmapSettings", "kBitmapHide"):
        wanted[("BITMAP", constants.scalar(name))] = None
    got = {(kind, number): path for kind, number, path in pictures}
    for key in sorted(set(wanted) | set(got)):
        if key not in got:
            problem(f"resource script: no {key[0]} {key[1]}")
            continue
        if key not in wanted:
            problem(f"resource script: {key[0]} {key[1]} is not a resource of the program")
            continue
        path = os.path.join(RES, got[key])
        with open(path, "rb") as f:
            data = f.read()
        if key[0] == "BITMAP":
            source = os.path.join(RES, f"bitmap_{key[1]}.png")
            width, height, expected = png_pixels(source)
            _, w, h, _, bits = struct.unpack_from("<IiiHH", data, 14)
            if (w, h, bits) != (width, height, 24):
                problem(f"{got[key]}: {w} x {h}, {bits} bits; {os.path.basename(source)} is "
                        f"{width} x {height}, and a bitmap resource is 24-bit")
            elif dib_pixels(data, 14, width, height) != expected:
                problem(f"{got[key]}: its pixels are not those of {os.path.basename(source)}")
            continue
        count = struct.unpack_from("<HHH", data, 0)[2]
        sizes = []
        for n in range(count):
            w, h, _, _, _, _, _, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * n)
            size = w or 256
            sizes.append(size)
            source = os.path.join(RES, f"icon_{size}.png")
            if not os.path.exists(source):
                continue
            _, _, expected = png_pixels(source)
            if data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n":
                with tempfile.NamedTemporaryFile(suffix=".png") as f:
                    end = offset + struct.unpack_from("<I", data, 6 + 16 * n + 8)[0]
                    f.write(data[offset:end])
                    f.flush()
                    _, _, pixels = png_pixels(f.name)
            else:
                pixels = dib_pixels(data, offset, size, size)
            if pixels != expected:
                problem(f"{got[key]}: its {size} x {size} picture is not icon_{size}.png")
        if sorted(sizes) != wanted[key]:
            problem(f"{got[key]}: sizes {sorted(sizes)}, wanted {wanted[key]}")


def main():
    tables, table_menus, constants = cpp_tables()
    dialogs, menus, pictures, code_page = rc_from_text()
    if code_page != 65001:
        problem("resource script: no #pragma code_page(65001); its Russian texts are UTF-8")
    compare_all("resource script", dialogs, menus, tables, table_menus, constants)
    check_pictures(pictures, constants)

    windres = shutil.which("x86_64-w64-mingw32-windres") or shutil.which("windres")
    if windres:
        built_dialogs, built_menus = {}, {}
        for kind, name, language, body in compiled_resources(windres):
            if kind == 5:
                built_dialogs[name] = compiled_dialog(body, language)
            elif kind == 4:
                built_menus[str(name).upper()] = compiled_menu(body, language)
        compare_all("compiled resources", built_dialogs, built_menus, tables, table_menus,
                    constants)
    else:
        print("res_check: no windres here; the script was checked as text only")

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
