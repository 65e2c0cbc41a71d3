#!/usr/bin/env python3
"""Writes the export list of one 32-bit Windows DLL, read from its PE export
table, in the form tools/proxy/CMakeLists.txt builds a proxy from:

    # <comment lines>
    <ordinal> <name>      an export by name (and its ordinal)
    <ordinal>             an export by ordinal only

    list_exports.py <dll> > tools/proxy/exports/<name>.txt

The lists in tools/proxy/exports/ were made this way from the system DLLs of
the Wine prefix the tests run in (drive_c/windows/system32); the proxy test
compares each built proxy's export table with the system DLL's at run time.
"""
import struct
import sys


def exports(data):
    if data[:2] != b"MZ":
        raise SystemExit("not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("no PE signature")
    machine, nsections, _, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    if struct.unpack_from("<H", data, opt)[0] != 0x10B:
        raise SystemExit("not a 32-bit PE file")
    export_rva, export_size = struct.unpack_from("<II", data, opt + 96)
    sections = []
    for i in range(nsections):
        s = opt + optsize + 40 * i
        vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((va, max(vsize, rawsize), rawptr))

    def at(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise SystemExit("RVA %x outside every section" % rva)

    def text(rva):
        o = at(rva)
        return data[o:data.index(b"\0", o)].decode("ascii")

    if export_rva == 0:
        return []
    d = at(export_rva)
    (_, _, _, _, _, base, nfunc, nnames, funcs, names, ords) = struct.unpack_from(
        "<IIHHIIIIIII", data, d)
    named = {}
    for i in range(nnames):
        name_rva = struct.unpack_from("<I", data, at(names) + 4 * i)[0]
        index = struct.unpack_from("<H", data, at(ords) + 2 * i)[0]
        named.setdefault(index, []).append(text(name_rva))
    out = []
    for index in range(nfunc):
        rva = struct.unpack_from("<I", data, at(funcs) + 4 * index)[0]
        if rva == 0:
            continue  # a gap in the ordinals
        for name in named.get(index, [None]):
            out.append((base + index, name))
    return out


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    name = path.replace("\\", "/").rsplit("/", 1)[-1].lower()
    print("# The exports of the system's %s: ordinal and name, or the ordinal" % name)
    print("# alone for an export without a name. Made by tools/proxy/list_exports.py.")
    for ordinal, export in exports(data):
        print(ordinal if export is None else "%d %s" % (ordinal, export))


if __name__ == "__main__":
    main()
