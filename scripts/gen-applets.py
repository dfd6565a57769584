#!/usr/bin/env python3
"""Generate the applet table and the packed help text store from frame/applets.tab.

Usage: gen-applets.py TABLE SOURCE_ROOT OUT_DIR [--all]

Only applets whose source file exists under SOURCE_ROOT are put in the table
(with --all every applet is, which the tests use to check the full layout).
The help texts are concatenated NUL-terminated in table order and packed with
the bzip2 program; the binary unpacks them only when a text is shown.
"""
import os
import subprocess
import sys

INSTALL_CODES = {"/": 0, "/bin": 1, "/sbin": 2, "/usr/bin": 3, "/usr/sbin": 4}


def c_unescape(lit):
    """Decode a C string literal (with its quotes) into bytes."""
    assert lit[0] == '"' and lit[-1] == '"', lit
    s = lit[1:-1]
    out = bytearray()
    i = 0
    simple = {"n": 10, "t": 9, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8,
              "f": 12, "r": 13, "v": 11, "0": 0}
    while i < len(s):
        c = s[i]
        if c == "\\":
            i += 1
            e = s[i]
            if e == "x":
                j = i + 1
                while j < len(s) and s[j] in "0123456789abcdefABCDEF":
                    j += 1
                out.append(int(s[i + 1:j], 16) & 0xFF)
                i = j
                continue
            if e in "01234567" and i + 1 < len(s) and s[i + 1] in "01234567":
                j = i
                while j < len(s) and j < i + 3 and s[j] in "01234567":
                    j += 1
                out.append(int(s[i:j], 8) & 0xFF)
                i = j
                continue
            out.append(simple[e])
            i += 1
            continue
        out += c.encode()
        i += 1
    return bytes(out)


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != 5:
                sys.exit(f"{path}:{lineno}: expected 5 tab-separated fields")
            name, entry, directory, source, helptext = parts
            if directory not in INSTALL_CODES:
                sys.exit(f"{path}:{lineno}: unknown install directory {directory}")
            text = b"\x08" if helptext == "-" else c_unescape(helptext)
            rows.append((name, entry, INSTALL_CODES[directory], source, text))
    names = [r[0].encode() for r in rows]
    if names != sorted(names) or len(set(names)) != len(names):
        sys.exit(f"{path}: applet names must be unique and in strcmp order")
    return rows


def c_bytes(data, per_line=16):
    lines = []
    for i in range(0, len(data), per_line):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + per_line]) + ",")
    return "\n".join(lines) if lines else "    0"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    table, root, outdir = sys.argv[1:4]
    take_all = "--all" in sys.argv[4:]
    rows = [r for r in read_table(table)
            if take_all or os.path.exists(os.path.join(root, r[3]))]

    pool = b"".join(r[0].encode() + b"\0" for r in rows) + b"\0"
    offsets, pos = [], 0
    for r in rows:
        offsets.append(pos)
        pos += len(r[0]) + 1
    if pos > 0xFFFF:
        sys.exit("name pool too large for 16-bit offsets")
    codes = bytearray((len(rows) + 1) // 2)
    for n, r in enumerate(rows):
        codes[n // 2] |= r[2] << (4 * (n % 2))
    texts = b"".join(r[4] + b"\0" for r in rows)
    packed = subprocess.run(["bzip2", "-1", "-c"], input=texts,
                            stdout=subprocess.PIPE, check=True).stdout

    entries = []
    for r in rows:
        if r[1] not in entries:
            entries.append(r[1])

    os.makedirs(outdir, exist_ok=True)
    header = f"""// Generated from frame/applets.tab by scripts/gen-applets.py; do not edit.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int KX_NUM_APPLETS = {len(rows)};
constexpr std::size_t KX_HELP_TEXT_SIZE = {len(texts)};
constexpr std::size_t KX_HELP_STORE_SIZE = {len(packed)};
constexpr bool KX_HELP_STORE_PACKED = true;

typedef int (*kx_applet_entry)(int argc, char **argv);
extern const char applet_name_pool[];
extern const std::uint16_t applet_name_offsets[];
extern const kx_applet_entry applet_entry_table[];
extern const std::uint8_t applet_install_codes[];
extern const unsigned char help_text_store[];
"""
    body = ["// Generated from frame/applets.tab by scripts/gen-applets.py; do not edit.",
            '#include "applet_table.h"', ""]
    for e in entries:
        body.append(f"int {e}(int argc, char **argv);")
    body.append("")
    pool_c = "".join(f"\\{b:03o}" if b < 32 or b > 126 or b in (34, 92, 63) else chr(b) for b in pool)
    body.append(f'extern const char applet_name_pool[] = "{pool_c}";')
    body.append("extern const std::uint16_t applet_name_offsets[] = {" +
                ", ".join(str(o) for o in offsets) + "};")
    body.append("extern const kx_applet_entry applet_entry_table[] = {" +
                ", ".join(r[1] for r in rows) + "};")
    body.append("extern const std::uint8_t applet_install_codes[] = {" +
                ", ".join(str(c) for c in codes) + "};")
    body.append("extern const unsigned char help_text_store[] = {\n" + c_bytes(packed) + "\n};")
    write_if_changed(os.path.join(outdir, "applet_table.h"), header)
    write_if_changed(os.path.join(outdir, "applet_table.cpp"), "\n".join(body) + "\n")


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
