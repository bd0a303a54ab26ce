#!/usr/bin/env python3
"""Writes the benchmark corpus into FOLDER: 514 files, about 133 MB of
text, semi-compressible binaries and random data, with one 30 MB text and
one 20 MB random file, 100 64-bit DLLs that register nothing (as an
application's libraries and plug-ins are), and a setup.dat that copies
every file (so the packer has nothing to warn about). The same seed gives
the same files.

With --without-incompressible the random files (31 MB in 112 files) are
left out and every other file is the same. Both installers store what
does not compress (zelto-pack unless --no-store), so on that corpus they
differ only in how fast they decode and write what does."""
import os
import random
import sys

MB = 1 << 20
rng = random.Random(20241211)
words = ("install folder program file registry value shortcut version setup windows "
         "the of and to a in is that for it with as on be by this are or from at which "
         "license update service user system data error message window button page "
         "configuration network printer display keyboard mouse document picture music").split()


def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choices(words, k=rng.randint(4, 16))) + ".\r\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def binary(size):
    # Records of slowly changing numbers with some noise and repeated blocks,
    # as program files and data tables look to a compressor.
    out = bytearray()
    value = 0
    while len(out) < size:
        kind = rng.random()
        if kind < 0.5:
            for _ in range(256):
                value = (value + rng.randint(-3, 7)) & 0xFFFFFFFF
                out += value.to_bytes(4, "little")
        elif kind < 0.8:
            out += rng.randbytes(rng.randint(16, 512))
        else:
            start = max(0, len(out) - rng.randint(64, 65536))
            out += out[start:start + rng.randint(64, 4096)]
    return bytes(out[:size])


def plain_dll64(body):
    # A 64-bit DLL's headers (no export table, so no DllRegisterServer)
    # before its body: what a 32-bit installer can neither load nor
    # register, and what it should not hand to regsvr32.
    def u16(v): return v.to_bytes(2, "little")
    def u32(v): return v.to_bytes(4, "little")
    def u64(v): return v.to_bytes(8, "little")
    header_size, alignment = 0x200, 0x200
    raw_size = (len(body) + alignment - 1) // alignment * alignment
    virtual_size = (len(body) + 0xFFF) // 0x1000 * 0x1000
    dos = b"MZ" + bytes(0x3A) + u32(0x40)
    coff = u16(0x8664) + u16(1) + u32(0) + u32(0) + u32(0) + u16(240) + u16(0x2022)
    optional = (u16(0x20B) + bytes(2) + u32(raw_size) + u32(0) + u32(0) + u32(0x1000) + u32(0x1000)
                + u64(0x180000000) + u32(0x1000) + u32(alignment) + u16(6) + u16(0) + u16(0) + u16(0)
                + u16(6) + u16(0) + u32(0) + u32(0x1000 + virtual_size) + u32(header_size) + u32(0)
                + u16(2) + u16(0x160) + u64(0x100000) + u64(0x1000) + u64(0x100000) + u64(0x1000)
                + u32(0) + u32(16) + bytes(16 * 8))
    section = b".text\0\0\0" + u32(virtual_size) + u32(0x1000) + u32(raw_size) + u32(header_size) + bytes(12) + u32(0x60000020)
    headers = dos + b"PE\0\0" + coff + optional + section
    return headers + bytes(header_size - len(headers)) + body + bytes(raw_size - len(body))


def write(root, name, data):
    if data is None:
        return
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(root, incompressible=True):
    def random_bytes(size):
        data = rng.randbytes(size)
        return data if incompressible else None

    write(root, "large/manual.txt", text(30 * MB))
    write(root, "large/media.bin", random_bytes(20 * MB))
    for i in range(40):
        write(root, f"docs/chapter{i:02}.txt", text(rng.randint(200, 700) * 1024))
    for i in range(60):
        write(root, f"lib/module{i:02}.bin", binary(rng.randint(300, 1000) * 1024))
    for i in range(12):
        write(root, f"data/sample{i:02}.dat", random_bytes(rng.randint(300, 900) * 1024))
    for i in range(300):
        size = rng.randint(1024, 64 * 1024)
        kind = i % 3
        data = text(size) if kind == 0 else binary(size) if kind == 1 else random_bytes(size)
        write(root, f"res/file{i:03}.{['txt', 'bin', 'ico'][kind]}", data)
    for i in range(100):
        write(root, f"bin/plugin{i:03}.dll", plain_dll64(binary(rng.randint(16, 200) * 1024)))

    script = ["[Project Name]", "Benchmark", "[Install To]", "<Program Files>Zelto Bench\\"]
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            item = os.path.relpath(os.path.join(folder, name), root).replace("/", "\\")
            script += ["[CopyFile]", item, "<Destination>" + item]
    write(root, "setup.dat", ("\r\n".join(script) + "\r\n").encode())


if __name__ == "__main__":
    arguments = sys.argv[1:]
    without = "--without-incompressible" in arguments
    folders = [a for a in arguments if a != "--without-incompressible"]
    if len(folders) != 1:
        sys.exit("usage: corpus.py FOLDER [--without-incompressible]")
    main(folders[0], not without)
