#!/usr/bin/env python3
"""Writes the seeds of unzip_directory: small archives made by Info-ZIP's zip,
bsdtar and Python's zipfile (installed by scripts/setup), a few byte-built
name encodings, and the tails that read two ways. Run from fuzz/:
python3 tools/make_directory_seeds.py

With --wrapped PATH it also writes the 65,537-record archive whose end record
counts 1 (3 MB, too big for a seed; the tests build it too)."""
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib
from pathlib import Path

CORPUS = Path(__file__).resolve().parent.parent / "corpus" / "unzip_directory"


def run(argv, folder, stdin=None):
    return subprocess.run(argv, cwd=folder, input=stdin, stdout=subprocess.PIPE,
                          check=True).stdout


def real_zippers(out):
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        (folder / "d/sub").mkdir(parents=True)
        (folder / "d/a.txt").write_text("hi\n")
        (folder / "d/sub/text.txt").write_text("".join(f"line {i}\n" for i in range(200)))
        (folder / "d/sub/empty.dat").write_bytes(b"")
        (folder / "b.txt").write_text("inner\n")

        def zip_made(name, argv, stdin=None, pipe=False):
            """The archive x.zip, or what the program wrote to a pipe."""
            path = folder / "x.zip"
            if path.exists():
                path.unlink()
            data = run(argv, folder, stdin)
            out[name] = data if pipe else path.read_bytes()

        zip_made("zip", ["zip", "-qr", "x.zip", "d"])
        zip_made("zip-zip64", ["zip", "-qr", "-fz", "x.zip", "d"])
        zip_made("zip-descriptors", ["zip", "-qr", "-fd", "x.zip", "d"])
        zip_made("zip-streamed", ["zip", "-qr", "-", "d"], pipe=True)
        zip_made("zip-stdin", ["zip", "-q"], b"x\n", pipe=True)
        zip_made("bsdtar", ["bsdtar", "-a", "-cf", "x.zip", "d"])
        zip_made("bsdtar-zip64", ["bsdtar", "--format", "zip", "--options", "zip:zip64",
                                  "-cf", "x.zip", "d"])
        zip_made("bsdtar-stored", ["bsdtar", "--format", "zip", "--options",
                                   "zip:compression=store", "-cf", "x.zip", "d"])

        run(["zip", "-q", "inner.zip", "b.txt"], folder)
        zipfile.ZipFile(folder / "empty.zip", "w").close()
        zip_made("zip-inner-zip-last", ["zip", "-q", "x.zip", "b.txt", "inner.zip"])
        # libzip alone lists no entries here: bsdtar's stored local headers
        # carry a CRC of 0, so it prefers the empty archive's end record.
        zip_made("bsdtar-stored-empty-zip-last",
                 ["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf",
                  "x.zip", "b.txt", "empty.zip"])

        path = folder / "x.zip"
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("stored.txt", "stored")
            z.writestr("deflated.txt", "deflated " * 20, compress_type=zipfile.ZIP_DEFLATED)
            z.writestr("日本語.txt", "utf-8 flagged")
            with z.open("forced-zip64.txt", "w", force_zip64=True) as f:
                f.write(b"zip64 local field")
        out["python-zipfile"] = path.read_bytes()


def put16(v):
    return struct.pack("<H", v & 0xFFFF)


def put32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def header(signature, name, crc, compressed, size, method=0, flags=0, extra=b"", offset=0):
    body = put16(20) + put16(flags) + put16(method) + put32(0) + put32(crc) + \
        put32(compressed) + put32(size) + put16(len(name)) + put16(len(extra))
    if signature == 0x02014b50:
        return put32(signature) + put16(20) + body + put16(0) * 3 + put32(0) + \
            put32(offset) + name + extra
    return put32(signature) + body + name + extra


def end_record(entries, size, offset, disk=0, comment_length=0):
    return put32(0x06054b50) + put16(disk) + put16(disk) + put16(entries) + put16(entries) + \
        put32(size) + put32(offset) + put16(comment_length)


def build(entries):
    """entries: (name bytes, data bytes, extra bytes, flags) stored."""
    body, central = b"", b""
    for name, data, extra, flags in entries:
        crc = zlib.crc32(data)
        central += header(0x02014b50, name, crc, len(data), len(data), 0, flags, extra, len(body))
        body += header(0x04034b50, name, crc, len(data), len(data), 0, flags, extra) + data
    return body + central + end_record(len(entries), len(central), len(body))


def shared_stream(zeros):
    data = bytes(zeros)
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream = deflate.compress(data) + deflate.flush()
    crc = zlib.crc32(data)
    local = header(0x04034b50, b"a", crc, len(stream), len(data), 8) + stream

    def records(count, same_name):
        return b"".join(header(0x02014b50, b"a" if same_name else b"a%d" % i, crc,
                               len(stream), len(data), 8) for i in range(count))
    return local, records


def two_directories(decoy_disk):
    """The bomb's directory with its end record, then a one-entry decoy
    directory and its end record as the first one's comment."""
    local, records = shared_stream(1 << 16)
    bomb, decoy = records(20, True), records(1, True)
    decoy_end = end_record(1, len(decoy), len(local) + len(bomb) + 22, decoy_disk)
    return local + bomb + end_record(20, len(bomb), len(local), 0, len(decoy) + 22) + \
        decoy + decoy_end


def counted(records_count, declared):
    local, records = shared_stream(4096)
    directory = records(records_count, False)
    return local + directory + end_record(declared, len(directory), len(local))


def byte_built(out):
    cp932 = "名前.txt".encode("cp932")
    field = struct.pack("<HHB", 0x7075, 5 + len("ユニコード.txt".encode()), 1) + \
        put32(zlib.crc32(cp932)) + "ユニコード.txt".encode()
    out["cp932-and-unicode-path"] = build([(cp932, b"cp932", b"", 0),
                                           (cp932, b"field", field, 0),
                                           ("フラグ.txt".encode(), b"flag", b"", 1 << 11)])
    out["decoy-end-record-other-disk"] = two_directories(1)
    out["two-end-records"] = two_directories(0)
    # The wrapped count's shape at seed size: records beyond the count.
    out["records-left-over"] = counted(3, 1)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--wrapped":
        Path(sys.argv[2]).write_bytes(counted(65537, 65537))
        return
    seeds = {}
    real_zippers(seeds)
    byte_built(seeds)
    CORPUS.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (CORPUS / name).write_bytes(data)


if __name__ == "__main__":
    main()
