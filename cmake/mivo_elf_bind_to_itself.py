#!/usr/bin/env python3
"""mivo_elf_bind_to_itself.py FILE: marks a 64-bit little-endian ELF shared
object so that the dynamic loader binds the object's references to names it
defines itself to its own definitions (DF_SYMBOLIC in its DT_FLAGS entry, as
linking with -Bsymbolic would), before any other object of the process is
searched. The file is changed in place; an object without a DT_FLAGS entry
is refused (no entry is added)."""
import struct
import sys

PT_DYNAMIC = 2
DT_NULL = 0
DT_FLAGS = 30
DF_SYMBOLIC = 0x2


def fail(text):
    sys.exit("mivo_elf_bind_to_itself: %s: %s" % (sys.argv[1], text))


def dynamic_section(data):
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        fail("not a 64-bit little-endian ELF file")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for index in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from(
            "<IIQQQQ", data, phoff + index * phentsize)
        if p_type == PT_DYNAMIC:
            return p_offset, p_filesz
    fail("no dynamic section")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: mivo_elf_bind_to_itself.py FILE")
    with open(sys.argv[1], "r+b") as elf:
        data = elf.read()
        offset, size = dynamic_section(data)
        for entry in range(offset, offset + size, 16):
            tag, value = struct.unpack_from("<qQ", data, entry)
            if tag == DT_NULL:
                break
            if tag == DT_FLAGS:
                elf.seek(entry + 8)
                elf.write(struct.pack("<Q", value | DF_SYMBOLIC))
                return
    fail("no DT_FLAGS entry")


main()
