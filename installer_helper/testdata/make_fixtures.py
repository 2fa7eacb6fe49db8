#!/usr/bin/env python3
"""Writes the small PE32 executables and the icon file the tests use.

Run from anywhere; the files land beside this script. The executables are
minimal but well-formed 32-bit images (entry point: xor eax, eax; ret):

  plain.exe          .text only, room in the headers for more sections
  with_resources.exe .text and a last .rsrc holding a manifest and a
                     resource of a named type
  rsrc_middle.exe    .text, .rsrc, .data: the resource section is not last
  crowded.exe        five sections, .rsrc not last, no room for a sixth header
  two_images.ico     a 16x16 and a 32x32 image, 32 bits per pixel
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FILE_ALIGN = 0x200
SECT_ALIGN = 0x1000
E_LFANEW = 0x40


def align(v, a):
    return (v + a - 1) // a * a


def resource_tree(base_rva, entries):
    """entries: list of (type, name, lang, data); type/name int or str."""
    tree = {}
    for t, n, l, d in entries:
        tree.setdefault(t, {}).setdefault(n, {})[l] = d

    def order(keys):
        named = sorted(k for k in keys if isinstance(k, str))
        ids = sorted(k for k in keys if isinstance(k, int))
        return named + ids

    dirs = []  # (offset placeholder) built in a second pass
    size = lambda n: 16 + 8 * n
    off = size(len(tree))
    type_off, name_off = {}, {}
    for t in order(tree):
        type_off[t] = off
        off += size(len(tree[t]))
    for t in order(tree):
        for n in order(tree[t]):
            name_off[(t, n)] = off
            off += size(len(tree[t][n]))
    entry_off = {}
    for t in order(tree):
        for n in order(tree[t]):
            for l in sorted(tree[t][n]):
                entry_off[(t, n, l)] = off
                off += 16
    str_off = {}
    for t in order(tree):
        for k in [t] + list(tree[t]):
            if isinstance(k, str) and k not in str_off:
                str_off[k] = off
                off += 2 + 2 * len(k)
    data_off = {}
    for t in order(tree):
        for n in order(tree[t]):
            for l in sorted(tree[t][n]):
                off = align(off, 8)
                data_off[(t, n, l)] = off
                off += len(tree[t][n][l])
    out = bytearray(align(off, 8))

    def put_dir(at, keys, target):
        named = sum(isinstance(k, str) for k in keys)
        struct.pack_into('<IIHHHH', out, at, 0, 0, 0, 0, named,
                         len(keys) - named)
        for i, k in enumerate(keys):
            name = (0x80000000 | str_off[k]) if isinstance(k, str) else k
            struct.pack_into('<II', out, at + 16 + 8 * i, name, target(k))

    put_dir(0, order(tree), lambda t: 0x80000000 | type_off[t])
    for t in order(tree):
        put_dir(type_off[t], order(tree[t]),
                lambda n, t=t: 0x80000000 | name_off[(t, n)])
        for n in order(tree[t]):
            put_dir(name_off[(t, n)], sorted(tree[t][n]),
                    lambda l, t=t, n=n: entry_off[(t, n, l)])
    for key, at in entry_off.items():
        t, n, l = key
        struct.pack_into('<IIII', out, at, base_rva + data_off[key],
                         len(tree[t][n][l]), 0, 0)
    for s, at in str_off.items():
        struct.pack_into('<H', out, at, len(s))
        out[at + 2:at + 2 + 2 * len(s)] = s.encode('utf-16-le')
    for key, at in data_off.items():
        t, n, l = key
        out[at:at + len(tree[t][n][l])] = tree[t][n][l]
    return bytes(out)


MANIFEST = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" '
            b'manifestVersion="1.0"></assembly>\r\n')
RESOURCES = [(24, 1, 0x409, MANIFEST), ('TEMPLATEDATA', 101, 0, b'template!')]


def build(sections):
    """sections: list of (name, kind) with kind in text/rsrc/data."""
    headers_end = E_LFANEW + 4 + 20 + 224 + 40 * len(sections)
    size_of_headers = align(headers_end, FILE_ALIGN)
    va, raw = SECT_ALIGN, size_of_headers
    table, bodies, rsrc_dir = [], [], (0, 0)
    for name, kind in sections:
        if kind == 'text':
            body, flags = b'\x31\xc0\xc3', 0x60000020
        elif kind == 'rsrc':
            body, flags = resource_tree(va, RESOURCES), 0x40000040
            rsrc_dir = (va, len(body))
        else:
            body, flags = b'data section', 0xC0000040
        raw_size = align(len(body), FILE_ALIGN)
        table.append(struct.pack('<8sIIIIIIHHI', name, len(body), va, raw_size,
                                 raw, 0, 0, 0, 0, flags))
        bodies.append(body.ljust(raw_size, b'\0'))
        va = align(va + len(body), SECT_ALIGN)
        raw += raw_size
    size_of_image = va
    dos = bytearray(E_LFANEW)
    dos[0:2] = b'MZ'
    struct.pack_into('<I', dos, 0x3C, E_LFANEW)
    coff = struct.pack('<HHIIIHH', 0x14C, len(sections), 0, 0, 0, 224, 0x0102)
    dirs = [(0, 0)] * 16
    dirs[2] = rsrc_dir
    opt = struct.pack('<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII', 0x10B, 14, 0,
                      FILE_ALIGN, 0, 0, SECT_ALIGN, SECT_ALIGN, 0, 0x400000,
                      SECT_ALIGN, FILE_ALIGN, 6, 0, 0, 0, 6, 0, 0,
                      size_of_image, size_of_headers, 0, 2, 0x0100, 0x100000,
                      0x1000, 0x100000, 0x1000, 0, 16)
    opt += b''.join(struct.pack('<II', *d) for d in dirs)
    assert len(opt) == 224
    head = bytes(dos) + b'PE\0\0' + coff + opt + b''.join(table)
    return head.ljust(size_of_headers, b'\0') + b''.join(bodies)


def icon():
    images = []
    for side in (16, 32):
        dib = struct.pack('<IiiHHIIiiII', 40, side, side * 2, 1, 32, 0, 0, 0,
                          0, 0, 0)
        pixels = bytes([side, 0x40, 0x80, 0xFF]) * (side * side)
        mask = bytes(align(side, 32) // 8 * side)
        images.append((side, dib + pixels + mask))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for side, data in images:
        out += struct.pack('<BBBBHHII', side, side, 0, 0, 1, 32, len(data),
                           offset)
        offset += len(data)
    return out + b''.join(d for _, d in images)


def main():
    files = {
        'plain.exe': build([(b'.text', 'text')]),
        'with_resources.exe': build([(b'.text', 'text'), (b'.rsrc', 'rsrc')]),
        'rsrc_middle.exe': build([(b'.text', 'text'), (b'.rsrc', 'rsrc'),
                                  (b'.data', 'data')]),
        'crowded.exe': build([(b'.text', 'text'), (b'.rsrc', 'rsrc'),
                              (b'.data', 'data'), (b'.tls', 'data'),
                              (b'.bss', 'data')]),
        'two_images.ico': icon(),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
