#!/usr/bin/env python3
"""Writes a HEIF grid image from single-image HEIC tiles (as heif-enc writes
them): heif_grid.py OUT ROWS COLUMNS WIDTH HEIGHT TILE... (row by row).

No tool on Debian writes grids, yet phones do; the decoder's grid path is
tested with what this makes."""
import struct
import sys


def boxes(data, start=0, end=None):
    """(type, payload start, box end) of each box between start and end."""
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, at)
        header = 8
        if size == 1:
            size = struct.unpack_from(">Q", data, at + 8)[0]
            header = 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            raise ValueError("damaged box")
        yield kind.decode("latin-1"), at + header, at + size
        at += size


def child(data, start, end, kind):
    for k, s, e in boxes(data, start, end):
        if k == kind:
            return s, e
    raise ValueError("no %s box" % kind)


def uint(data, at, size):
    return int.from_bytes(data[at:at + size], "big") if size else 0


def read_tile(path):
    """The primary image's hvcC box and its coded bytes."""
    data = open(path, "rb").read()
    ms, me = child(data, 0, len(data), "meta")
    ms += 4  # FullBox
    ps, _ = child(data, ms, me, "pitm")
    primary = struct.unpack_from(">H", data, ps + 4)[0]
    if item_types(data, ms, me).get(primary) != "hvc1":
        # heif-enc 1.15 wraps its picture in a grid of one tile.
        targets = dimg_targets(data, ms, me).get(primary, [])
        if len(targets) != 1:
            raise ValueError("%s: not a single-picture file" % path)
        primary = targets[0]

    ls, _ = child(data, ms, me, "iloc")
    version = data[ls]
    offset_size, length_size = data[ls + 4] >> 4, data[ls + 4] & 15
    base_size, index_size = data[ls + 5] >> 4, data[ls + 5] & 15
    at = ls + 6
    count = struct.unpack_from(">H" if version < 2 else ">I", data, at)[0]
    at += 2 if version < 2 else 4
    coded = None
    for _ in range(count):
        item = uint(data, at, 2 if version < 2 else 4)
        at += 2 if version < 2 else 4
        method = 0
        if version in (1, 2):
            method = data[at + 1] & 15
            at += 2
        at += 2  # data_reference_index
        base = uint(data, at, base_size)
        at += base_size
        extents = struct.unpack_from(">H", data, at)[0]
        at += 2
        parts = []
        for _ in range(extents):
            if version in (1, 2):
                at += index_size
            offset = uint(data, at, offset_size)
            at += offset_size
            length = uint(data, at, length_size)
            at += length_size
            parts.append(data[base + offset:base + offset + length])
        if item == primary:
            if method != 0:
                raise ValueError("tile data not in the file's body")
            coded = b"".join(parts)

    rs, re_ = child(data, ms, me, "iprp")
    cs, ce = child(data, rs, re_, "ipco")
    properties = [(k, data[s - 8:e]) for k, s, e in boxes(data, cs, ce)]
    as_, _ = child(data, rs, re_, "ipma")
    version, flags = data[as_], uint(data, as_ + 1, 3)
    at = as_ + 4
    entries = struct.unpack_from(">I", data, at)[0]
    at += 4
    hvcc = size = None
    for _ in range(entries):
        item = uint(data, at, 2 if version < 1 else 4)
        at += 2 if version < 1 else 4
        n = data[at]
        at += 1
        for _ in range(n):
            if flags & 1:
                index = struct.unpack_from(">H", data, at)[0] & 0x7FFF
                at += 2
            else:
                index = data[at] & 0x7F
                at += 1
            if item == primary and index and properties[index - 1][0] == "hvcC":
                hvcc = properties[index - 1][1]
            if item == primary and index and properties[index - 1][0] == "ispe":
                size = struct.unpack_from(">II", properties[index - 1][1], 12)
    if coded is None or hvcc is None or size is None:
        raise ValueError("%s: no coded primary image" % path)
    return hvcc, coded, size


def item_types(data, ms, me):
    s, e = child(data, ms, me, "iinf")
    version = data[s]
    at = s + 4 + (2 if version == 0 else 4)
    types = {}
    for kind, bs, be in boxes(data, at, e):
        if kind == "infe" and data[bs] >= 2:
            wide = data[bs] >= 3
            item = uint(data, bs + 4, 4 if wide else 2)
            at = bs + 4 + (4 if wide else 2) + 2
            types[item] = data[at:at + 4].decode("latin-1")
    return types


def dimg_targets(data, ms, me):
    s, e = child(data, ms, me, "iref")
    wide = data[s] == 1
    n = 4 if wide else 2
    links = {}
    for kind, bs, be in boxes(data, s + 4, e):
        if kind == "dimg":
            source = uint(data, bs, n)
            count = uint(data, bs + n, 2)
            links[source] = [uint(data, bs + n + 2 + i * n, n) for i in range(count)]
    return links


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind.encode()) + payload


def full(kind, version, flags, payload):
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def ispe(width, height):
    return full("ispe", 0, 0, struct.pack(">II", width, height))


def grid_file(rows, columns, width, height, tiles, tile_size):
    count = len(tiles)
    grid_id = 1
    tile_ids = list(range(2, count + 2))
    ftyp = box("ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    hdlr = full("hdlr", 0, 0, struct.pack(">I", 0) + b"pict" + bytes(12) + b"\0")
    pitm = full("pitm", 0, 0, struct.pack(">H", grid_id))
    infe = [full("infe", 2, 0, struct.pack(">HH", grid_id, 0) + b"grid\0")]
    infe += [full("infe", 2, 1, struct.pack(">HH", i, 0) + b"hvc1\0") for i in tile_ids]
    iinf = full("iinf", 0, 0, struct.pack(">H", len(infe)) + b"".join(infe))
    iref = full("iref", 0, 0, box("dimg", struct.pack(">HH", grid_id, count) +
                                  b"".join(struct.pack(">H", i) for i in tile_ids)))
    # ipco: the tiles' hvcC boxes, then the tile and the canvas sizes.
    ipco = box("ipco", b"".join(t[0] for t in tiles) + ispe(*tile_size) + ispe(width, height))
    tile_ispe, grid_ispe = count + 1, count + 2
    entries = [struct.pack(">HB", grid_id, 1) + bytes([grid_ispe])]
    entries += [struct.pack(">HB", i, 2) + bytes([0x80 | (k + 1), tile_ispe])
                for k, i in enumerate(tile_ids)]
    ipma = full("ipma", 0, 0, struct.pack(">I", len(entries)) + b"".join(entries))
    iprp = box("iprp", ipco + ipma)
    grid_data = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, width, height)
    idat = box("idat", grid_data)

    def meta(body_at):
        items = [struct.pack(">HHHH", grid_id, 1, 0, 1) + struct.pack(">II", 0, len(grid_data))]
        at = body_at
        for i, (_, coded, _) in zip(tile_ids, tiles):
            items.append(struct.pack(">HHHH", i, 0, 0, 1) + struct.pack(">II", at, len(coded)))
            at += len(coded)
        iloc = full("iloc", 1, 0, bytes([0x44, 0x00]) + struct.pack(">H", len(items)) +
                    b"".join(items))
        return full("meta", 0, 0, hdlr + pitm + iloc + iinf + iref + iprp + idat)

    body = b"".join(t[1] for t in tiles)
    head = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(head) + box("mdat", body)


def main(argv):
    if len(argv) < 7:
        sys.exit(__doc__)
    out, rows, columns, width, height = argv[1], *map(int, argv[2:6])
    paths = argv[6:]
    if len(paths) != rows * columns:
        sys.exit("ROWS x COLUMNS tiles are needed")
    tiles = [read_tile(p) for p in paths]
    with open(out, "wb") as f:
        f.write(grid_file(rows, columns, width, height, tiles, tiles[0][2]))


if __name__ == "__main__":
    main(sys.argv)
