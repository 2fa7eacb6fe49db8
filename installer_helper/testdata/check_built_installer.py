#!/usr/bin/env python3
"""Builds an installer with quarvel_pack and reads it back with pefile.

usage: check_built_installer.py QUARVEL_PACK TESTDATA_DIR

The resource tree is read by an independent PE reader: the icon pair, the
version record and the template's own resources must all be there, and the
data blocks must follow the image.
"""
import os
import subprocess
import sys
import tempfile

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


def fail(message):
    print('FAIL:', message)
    sys.exit(1)


def resources(pe):
    found = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        type_key = str(t.name) if t.name is not None else t.id
        for n in t.directory.entries:
            name_key = str(n.name) if n.name is not None else n.id
            for lang in n.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData,
                                   lang.data.struct.Size)
                found[(type_key, name_key, lang.id)] = data
    return found


def main():
    tool, testdata = sys.argv[1], sys.argv[2]
    ico_path = os.path.join(testdata, 'two_images.ico')
    with open(ico_path, 'rb') as f:
        ico = f.read()
    first_size = int.from_bytes(ico[14:18], 'little')
    first_offset = int.from_bytes(ico[18:22], 'little')
    with tempfile.TemporaryDirectory() as tmp:
        for template in ('with_resources.exe', 'rsrc_middle.exe', 'plain.exe'):
            out = os.path.join(tmp, 'setup_' + template)
            res = os.path.join(tmp, 'res.ini')
            key = os.path.join(tmp, 'key.txt')
            with open(res, 'wb') as f:
                f.write(b'[Setup]\r\nName=Patch\r\n')
            with open(key, 'wb') as f:
                f.write(b'k3y')
            cmd = [tool, 'build', '--template',
                   os.path.join(testdata, template), '--output', out,
                   '--key-file', key, '--res', res, '--icon', ico_path,
                   '--version', 'FileVersion=1,2,0,8',
                   '--version', 'ProductVersion=3,4,5,6',
                   '--version', 'ProductName=Sample Patch',
                   '--version', 'CompanyName=Example Works']
            run = subprocess.run(cmd, capture_output=True, text=True)
            if run.returncode != 0:
                fail(f'{template}: build exited {run.returncode}: {run.stderr}')

            pe = pefile.PE(out)
            found = resources(pe)
            group = found.get((RT_GROUP_ICON, 1, 0))
            if group is None or len(group) != 20:
                fail(f'{template}: no 20-byte group icon: {sorted(found)}')
            if group[:6] != b'\0\0\1\0\1\0' or group[6:18] != ico[6:18] or \
                    group[18:20] != b'\3\0':
                fail(f'{template}: group icon record {group.hex()}')
            if found.get((RT_ICON, 3, 0)) != \
                    ico[first_offset:first_offset + first_size]:
                fail(f'{template}: icon 3 is not the first image')
            if (RT_VERSION, 1, 0x0804) not in found:
                fail(f'{template}: no version resource 1/0x0804')

            pe.parse_data_directories()
            fixed = pe.VS_FIXEDFILEINFO[0]
            if (fixed.FileVersionMS, fixed.FileVersionLS) != (0x10002, 0x8):
                fail(f'{template}: file version {fixed.FileVersionMS:#x}.'
                     f'{fixed.FileVersionLS:#x}')
            if (fixed.ProductVersionMS, fixed.ProductVersionLS) != \
                    (0x30004, 0x50006):
                fail(f'{template}: product version')
            strings = {}
            for info in pe.FileInfo[0]:
                if info.Key == b'StringFileInfo':
                    for table in info.StringTable:
                        if table.LangID != b'080404b0':
                            fail(f'{template}: string table {table.LangID}')
                        strings.update(table.entries)
                if info.Key == b'VarFileInfo':
                    if info.Var[0].entry != {b'Translation': '0x0804 0x04b0'}:
                        fail(f'{template}: translation {info.Var[0].entry}')
            if strings.get(b'ProductName') != b'Sample Patch' or \
                    strings.get(b'CompanyName') != b'Example Works' or \
                    len(strings) != 12:
                fail(f'{template}: strings {strings}')

            if template != 'plain.exe':
                if found.get(('TEMPLATEDATA', 101, 0)) != b'template!' or \
                        (24, 1, 0x409) not in found:
                    fail(f'{template}: the template\'s resources were lost')
            if pe.OPTIONAL_HEADER.CheckSum != 0:
                fail(f'{template}: a checksum that appended blocks make stale')
            data = open(out, 'rb').read()
            overlay = pe.get_overlay_data_start_offset()
            if overlay is None or data[overlay:overlay + 2] != b'||':
                fail(f'{template}: the blocks do not follow the image')
            check = subprocess.run([tool, 'check', out], capture_output=True,
                                   text=True)
            if check.returncode != 0:
                fail(f'{template}: check exited {check.returncode}')
    print('ok')


if __name__ == '__main__':
    main()
