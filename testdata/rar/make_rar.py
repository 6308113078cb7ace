#!/usr/bin/env python3
"""Writes small STORED (method 0) RAR 4 or RAR 5 archives from a JSON description.

    make_rar.py OUTPUT.rar '{"format": 5, "entries": [...], "drop_tail": 0}'

Each entry is an object:
    name       entry name (str); RAR 4 stores '/' as written, so a Windows-made
               archive passes names with '\\'
    data       file content (str, written as UTF-8); default ""
    dir        true for a folder
    symlink    link target: a Unix symbolic link (RAR 4: S_IFLNK mode and the
               target as data; RAR 5: a file system redirection record)
    hardlink   RAR 5 only: a hard link to the named earlier entry
    mtime      modification time, seconds since 1970 (default 2021-03-04 05:06:08 UTC)
    host       "unix" (default) or "windows"
    mode       Unix permission bits (default 0o644 files, 0o755 folders)
    names      RAR 4 only: "unicode" (default: ASCII as is, other names as the
               CP932 bytes, a NUL and RAR's compact UTF-16 form), "utf8" (the
               Unicode flag and the UTF-8 bytes alone) or "cp932" (the bytes only)
    bad_crc    true stores a data CRC-32 one off
    bad_header_crc  true stores a header CRC one off
    encrypted  true flags the entry encrypted (RAR 4: the header flag and a
               salt; RAR 5: an encryption record); the data is stored as given
"drop_tail" cuts that many bytes off the end of the finished archive.

Output is the same for the same description: nothing depends on the clock or
on chance.
"""
import json
import struct
import sys
import zlib

DEFAULT_MTIME = 1614834368  # 2021-03-04 05:06:08 UTC, an even second for DOS time
S_IFREG, S_IFDIR, S_IFLNK = 0o100000, 0o040000, 0o120000


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def content(entry):
    if "symlink" in entry:
        return entry["symlink"].encode("utf-8")
    return entry.get("data", "").encode("utf-8")


def unix_mode(entry):
    if entry.get("dir"):
        return S_IFDIR | entry.get("mode", 0o755)
    if "symlink" in entry:
        return S_IFLNK | entry.get("mode", 0o777)
    return S_IFREG | entry.get("mode", 0o644)


def windows_attributes(entry):
    return 0x10 if entry.get("dir") else 0x20


# --- RAR 4 -----------------------------------------------------------------


def dos_time(seconds):
    import time

    t = time.gmtime(seconds)
    return ((t.tm_year - 1980) << 25 | t.tm_mon << 21 | t.tm_mday << 16
            | t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)


def rar4_block(body, bad_crc=False):
    """body starts at HEAD_TYPE; the 16-bit CRC covers it and the size field."""
    head_type, flags = body[0], struct.unpack_from("<H", body, 1)[0]
    size = 2 + len(body) + 2
    header = bytes([head_type]) + struct.pack("<HH", flags, size) + body[3:]
    crc = (crc32(header) + (1 if bad_crc else 0)) & 0xFFFF
    return struct.pack("<H", crc) + header


def rar4_compact_unicode(name):
    """RAR's compact UTF-16: a high byte, then a flag byte per four characters,
    every character written whole (flag 2: low byte, high byte)."""
    units = name.encode("utf-16-le")
    chars = [units[i:i + 2] for i in range(0, len(units), 2)]
    out = bytearray([0])
    for start in range(0, len(chars), 4):
        group = chars[start:start + 4]
        flags = 0
        for index in range(len(group)):
            flags |= 2 << (6 - 2 * index)
        out.append(flags)
        for unit in group:
            out += unit
    return bytes(out)


def rar4_name(entry):
    name = entry["name"]
    style = entry.get("names", "unicode")
    if style == "cp932":
        return name.encode("cp932"), False
    if style == "utf8":
        return name.encode("utf-8"), True
    if all(ord(c) < 0x80 for c in name):
        return name.encode("ascii"), False
    return name.encode("cp932", "replace") + b"\0" + rar4_compact_unicode(name), True


def rar4_entry(entry):
    data = content(entry)
    name, unicode_name = rar4_name(entry)
    windows = entry.get("host") == "windows"
    flags = 0x8000
    if entry.get("dir"):
        flags |= 0xE0
    if unicode_name:
        flags |= 0x200
    salt = b""
    if entry.get("encrypted"):
        flags |= 0x04 | 0x400
        salt = bytes(range(8))
    crc = crc32(data) + (1 if entry.get("bad_crc") else 0)
    attributes = windows_attributes(entry) if windows else unix_mode(entry)
    body = struct.pack(
        "<BHIIBIIBBHI", 0x74, flags, len(data), len(data), 2 if windows else 3,
        crc & 0xFFFFFFFF, dos_time(entry.get("mtime", DEFAULT_MTIME)), 29, 0x30,
        len(name), attributes)
    return rar4_block(body + name + salt, entry.get("bad_header_crc", False)) + data


def rar4(entries):
    out = bytearray(b"Rar!\x1a\x07\x00")
    out += rar4_block(struct.pack("<BHHI", 0x73, 0, 0, 0))
    for entry in entries:
        out += rar4_entry(entry)
    out += rar4_block(struct.pack("<BH", 0x7B, 0x4000))
    return bytes(out)


# --- RAR 5 -----------------------------------------------------------------


def vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def rar5_block(fields, bad_crc=False):
    """fields start at the header type; the CRC-32 covers the size and them."""
    header = vint(len(fields)) + fields
    crc = (crc32(header) + (1 if bad_crc else 0)) & 0xFFFFFFFF
    return struct.pack("<I", crc) + header


def rar5_record(record_type, data):
    body = vint(record_type) + data
    return vint(len(body)) + body


def rar5_entry(entry):
    data = b"" if "symlink" in entry or "hardlink" in entry else content(entry)
    name = entry["name"].encode("utf-8")
    windows = entry.get("host") == "windows"
    extra = b""
    if "symlink" in entry or "hardlink" in entry:
        kind, target = (1, entry["symlink"]) if "symlink" in entry else (4, entry["hardlink"])
        target = target.encode("utf-8")
        extra += rar5_record(5, vint(kind) + vint(0) + vint(len(target)) + target)
    if entry.get("encrypted"):
        # version 0 (AES-256), a password check, 2^15 rounds, salt, IV, check value
        extra += rar5_record(1, vint(0) + vint(1) + bytes([15]) + bytes(range(16))
                             + bytes(range(16, 32)) + bytes(12))
    file_flags = 0x02 | (0x01 if entry.get("dir") else 0x04)
    crc = (crc32(data) + (1 if entry.get("bad_crc") else 0)) & 0xFFFFFFFF
    attributes = windows_attributes(entry) if windows else unix_mode(entry)
    # Every file header carries a data area, if only an empty one.
    header_flags = (0x01 if extra else 0) | 0x02
    fields = vint(2) + vint(header_flags)
    if extra:
        fields += vint(len(extra))
    fields += vint(len(data))
    fields += vint(file_flags) + vint(len(data)) + vint(attributes)
    fields += struct.pack("<I", entry.get("mtime", DEFAULT_MTIME))
    if not entry.get("dir"):
        fields += struct.pack("<I", crc)
    fields += vint(0) + vint(0 if windows else 1) + vint(len(name)) + name + extra
    return rar5_block(fields, entry.get("bad_header_crc", False)) + data


def rar5(entries):
    out = bytearray(b"Rar!\x1a\x07\x01\x00")
    out += rar5_block(vint(1) + vint(0) + vint(0))
    for entry in entries:
        out += rar5_entry(entry)
    out += rar5_block(vint(5) + vint(0) + vint(0))
    return bytes(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    description = json.loads(argv[2])
    writer = {4: rar4, 5: rar5}[description.get("format", 5)]
    archive = writer(description["entries"])
    drop = description.get("drop_tail", 0)
    if drop:
        archive = archive[:-drop]
    with open(argv[1], "wb") as out:
        out.write(archive)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
