#!/usr/bin/env python3
"""Writes the hand-made seeds: WAV layouts, ID3 tags, entry names, command
lines and the BMP variants ImageMagick does not write. Run from fuzz/:
python3 tools/make_handmade_seeds.py"""
import struct
from pathlib import Path

CORPUS = Path(__file__).resolve().parent.parent / "corpus"


def put(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def chunk(cid, body, pad=True):
    out = cid + struct.pack("<I", len(body)) + body
    return out + (b"\0" if pad and len(body) % 2 else b"")


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def pcm_fmt(channels, rate, bits, extra=None):
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * align, align, bits)
    return fmt if extra is None else fmt + struct.pack("<H", len(extra)) + extra


def wav_seeds():
    put("wav_riff", "pcm16-stereo", riff(chunk(b"fmt ", pcm_fmt(2, 44100, 16)), chunk(b"data", bytes(range(64)))))
    put("wav_riff", "pcm8-odd-data", riff(chunk(b"fmt ", pcm_fmt(1, 8000, 8)), chunk(b"data", b"\x80" * 11)))
    put("wav_riff", "list-before-data", riff(chunk(b"fmt ", pcm_fmt(1, 22050, 16)),
                                             chunk(b"LIST", b"INFOINAM" + struct.pack("<I", 5) + b"song\0\0"),
                                             chunk(b"data", b"\0\1" * 8)))
    ext = struct.pack("<HHIIHHHHIH14s", 0xFFFE, 2, 48000, 48000 * 8, 8, 32, 22, 32, 3, 1,
                      b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")
    put("wav_riff", "extensible", riff(chunk(b"fmt ", ext), chunk(b"data", bytes(32))))
    put("wav_riff", "empty-data-first", riff(chunk(b"data", b""), chunk(b"fmt ", pcm_fmt(1, 8000, 16)),
                                             chunk(b"data", bytes(4))))
    put("wav_riff", "junk-riff-first", chunk(b"JUNK", b"xyz") + riff(chunk(b"fmt ", pcm_fmt(1, 8000, 16, b"")),
                                                                     chunk(b"data", bytes(6))))
    # The header sox writes to a pipe: sizes it cannot go back to fix.
    pipe = 0x7FFFF000
    put("wav_riff", "pipe-size-past-the-end", b"RIFF" + struct.pack("<I", pipe + 36) + b"WAVE" +
        chunk(b"fmt ", pcm_fmt(1, 8000, 16)) + b"data" + struct.pack("<I", pipe) + bytes(40))


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v23(frames, flags=0):
    body = b"".join(fid + struct.pack(">I", len(data)) + b"\0\0" + data for fid, data in frames)
    return b"ID3\x03\x00" + bytes([flags]) + syncsafe(len(body)) + body


def id3v24(frames):
    body = b"".join(fid + syncsafe(len(data)) + b"\0\0" + data for fid, data in frames)
    return b"ID3\x04\x00\x00" + syncsafe(len(body)) + body


def id3v22(frames):
    body = b"".join(fid + struct.pack(">I", len(data))[1:] + data for fid, data in frames)
    return b"ID3\x02\x00\x00" + syncsafe(len(body)) + body


def id3v1(title, artist, album, year, comment, track, genre):
    return (b"TAG" + title.ljust(30, b"\0") + artist.ljust(30, b"\0") + album.ljust(30, b"\0") +
            year.ljust(4, b"\0") + comment.ljust(28, b"\0") + b"\0" + bytes([track, genre]))


def id3_seeds():
    audio = b"\xff\xfb\x90\x00" + bytes(60)
    put("id3_tags", "v23-latin1-utf16", id3v23([
        (b"TIT2", b"\x00Title"), (b"TPE1", b"\x01\xff\xfeA\x00r\x00t\x00"),
        (b"TALB", b"\x00Album"), (b"TYER", b"\x002001"), (b"TCON", b"\x00(17)Rock"),
        (b"COMM", b"\x00eng\x00comment text")]) + audio)
    put("id3_tags", "v24-utf8", id3v24([
        (b"TIT2", b"\x03" + "曲名".encode()), (b"TPE1", b"\x02\x30\xa2\x30\xfc"),
        (b"TDRC", b"\x032024-01-02"), (b"COMM", b"\x03jpn" + "説明\0本文".encode())]) + audio)
    put("id3_tags", "v22", id3v22([(b"TT2", b"\x00Old title"), (b"TP1", b"\x00Old artist"),
                                  (b"COM", b"\x00eng\x00c")]) + audio)
    put("id3_tags", "v1-only", audio + id3v1(b"T1", b"A1", b"B1", b"1999", b"c1", 3, 17))
    put("id3_tags", "v23-unsync-and-v1", id3v23([(b"TIT2", b"\x00Sync\xff\x00test")], flags=0x80) + audio +
        id3v1(b"Tv1", b"Av1", b"", b"", b"", 0, 255))
    put("id3_tags", "v1-cp932", audio + id3v1("日本語".encode("cp932"), b"", b"", b"", b"", 0, 0))
    put("id3_tags", "v1-latin1", audio + id3v1("Hélène".encode("latin-1"), "Größe".encode("latin-1"),
                                               b"", b"", b"", 0, 0))
    # Version 2.4 with plain big-endian frame sizes and a stray extended-header
    # flag, and iTunes' described comments ahead of the user's.
    body = b"".join(fid + struct.pack(">I", len(data)) + b"\0\0" + data for fid, data in [
        (b"TIT2", b"\x00" + b"t" * 200), (b"COMM", b"\x00engiTunNORM\x00 0000"),
        (b"COMM", b"\x00eng\x00mine")])
    put("id3_tags", "v24-bigendian-sizes", b"ID3\x04\x00\x40" + syncsafe(len(body)) + body + audio)


def entry_seeds():
    def entry(name, utf8=False, field=None):
        flags = (1 if utf8 else 0) | (2 if field is not None else 0)
        return bytes([flags, len(name)]) + name + (field or b"")

    def unicode_field(raw, name):
        import zlib
        return b"\x01" + struct.pack("<I", zlib.crc32(raw)) + name.encode()

    put("unzip_entryname", "ascii", entry(b"dir/file.txt"))
    put("unzip_entryname", "utf8-flagged", entry("写真/夏.jpg".encode(), utf8=True))
    put("unzip_entryname", "cp932", entry("資料\\表.xls".encode("cp932")))
    raw = "旧名.txt".encode("cp932")
    put("unzip_entryname", "unicode-path-field", entry(raw, field=unicode_field(raw, "新名.txt")))
    put("unzip_entryname", "dot-dot", entry(b"a/../../etc/passwd"))
    put("unzip_entryname", "absolute-drive", entry(b"C:\\Windows\\x.dll"))
    put("unzip_entryname", "directory", entry(b"./folder/sub/"))


def commandline_seeds():
    for name, line in {
        "gui": '-x -o -q "/in/song.zip" "/app/Compress/song/" *.*',
        "japanese": '-x -o -q "/my files/曲 1.zip" "/app/Compress/曲 1/" *.*',
        "combined-options": "-xoq a.zip out *.txt *.md",
        "unterminated": '-x -o "a.zip "out/"',
    }.items():
        put("unzip_commandline", name, line)
    for name, line in {
        "gui": '-r  -9 "/app/Compress/a.zip" "/pics/" @/app/Com.lst',
        "japanese": '-r  -9 "/ア プリ/Compress/a b.zip" "/写 真/" @/ア プリ/Com list.lst',
        "names": '"a.zip" "" x.txt "y z.txt"',
        "level": "-1 a.zip base/ x",
    }.items():
        put("zip_commandline", name, line)


def bmp(width, height, bits, compression, palette, pixels, header_size=40, masks=b""):
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, len(palette) // 4, 0) + masks
    info = info.ljust(header_size, b"\0")
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def bmp_seeds():
    palette16 = b"".join(bytes([i * 16, 255 - i * 16, i * 8, 0]) for i in range(16))
    # Encoded runs, an absolute run with its pad byte, a delta, end of line and end of bitmap.
    rle4 = (b"\x02\x12" + b"\x00\x05\x34\x56\x70\x00" + b"\x00\x00" +
            b"\x00\x02\x01\x01" + b"\x03\xab" + b"\x00\x00" + b"\x00\x01")
    rle8 = b"\x03\x07" + b"\x00\x03\x01\x02\x03\x00" + b"\x00\x00" + b"\x00\x02\x02\x01" + b"\x01\x0f\x00\x01"
    row565 = b"".join(struct.pack("<H", v) for v in (0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x1234))
    for target in ("todib_bmp", "bmp_decode"):
        put(target, "rle4.bmp", bmp(7, 4, 4, 2, palette16, rle4))
        put(target, "rle8.bmp", bmp(6, 4, 8, 1, palette16, rle8))
        put(target, "rgb565-top-down.bmp", bmp(6, -2, 16, 3, b"", row565 * 2, header_size=56,
                                               masks=struct.pack("<IIII", 0xF800, 0x07E0, 0x001F, 0)))
        put(target, "rgb555.bmp", bmp(6, 1, 16, 0, b"", row565))


if __name__ == "__main__":
    bmp_seeds()
    wav_seeds()
    id3_seeds()
    entry_seeds()
    commandline_seeds()
