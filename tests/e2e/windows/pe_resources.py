"""Reads the resources of a PE file (.exe or .dll) with the standard library only.

Windows refuses to start a program whose manifest it cannot parse, where Wine
ignores it; so the built files themselves are read and checked.
"""

import dataclasses
import struct

RT_VERSION = 16
RT_MANIFEST = 24

_RESOURCE_DIRECTORY_INDEX = 2


@dataclasses.dataclass(frozen=True)
class Resource:
    type: object  # a number, or a name as text
    name: object
    language: int
    data: bytes


class PEFormatError(ValueError):
    pass


class _Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PEFormatError("no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PEFormatError("no PE signature")
        sections, optional_size = self.u16(pe + 6), self.u16(pe + 20)
        optional = pe + 24
        magic = self.u16(optional)
        directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
        if directories < optional:
            raise PEFormatError(f"unknown optional header magic {magic:#x}")
        if self.u32(directories - 4) <= _RESOURCE_DIRECTORY_INDEX:
            self.resource_rva = 0
        else:
            self.resource_rva = self.u32(directories + 8 * _RESOURCE_DIRECTORY_INDEX)
        table = optional + optional_size
        # (virtual size, virtual address, raw size, raw offset) of each section
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise PEFormatError(f"RVA {rva:#x} is in no section")


def _entries(image, base, directory):
    """(id or name, offset, is_directory) of one resource directory's entries."""
    count = image.u16(directory + 12) + image.u16(directory + 14)
    for i in range(count):
        name, target = struct.unpack_from("<II", image.data, directory + 16 + 8 * i)
        if name & 0x80000000:
            at = base + (name & 0x7FFFFFFF)
            length = image.u16(at)
            name = image.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        yield name, base + (target & 0x7FFFFFFF), bool(target & 0x80000000)


def read_resources(path):
    """Every resource of the file at path, as a list of Resource."""
    with open(path, "rb") as f:
        image = _Image(f.read())
    if not image.resource_rva:
        return []
    base = image.offset(image.resource_rva)
    resources = []
    # Three levels: type, name, language; the language entries are leaves.
    for type_, types, is_dir in _entries(image, base, base):
        if not is_dir:
            raise PEFormatError("a resource type without a directory")
        for name, names, is_dir in _entries(image, base, types):
            if not is_dir:
                raise PEFormatError("a resource name without a directory")
            for language, leaf, is_dir in _entries(image, base, names):
                if is_dir:
                    raise PEFormatError("a resource language with a directory")
                rva, size = struct.unpack_from("<II", image.data, leaf)
                start = image.offset(rva)
                resources.append(Resource(type_, name, language, image.data[start:start + size]))
    return resources
