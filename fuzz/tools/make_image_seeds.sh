#!/usr/bin/env bash
# Writes the image seeds with ImageMagick (the PNG target also replays the
# PNG suite from testdata/ by path). Run from fuzz/.
set -euo pipefail
out=corpus
src=(-size 13x9 gradient:red-blue -fill yellow -draw "point 3,4")
mkdir -p $out/todib_bmp $out/todib_jpeg $out/todib_gif $out/todib_png $out/bmp_decode

convert "${src[@]}" -type truecolor BMP3:$out/todib_bmp/rgb24.bmp
convert "${src[@]}" -alpha set -channel A -evaluate set 50% -define bmp:format=bmp4 $out/todib_bmp/rgba32.bmp
convert "${src[@]}" -colors 200 -type palette -compress RLE BMP3:$out/todib_bmp/rle8-magick.bmp
convert "${src[@]}" -colors 2 -type bilevel BMP3:$out/todib_bmp/mono.bmp
convert "${src[@]}" -colors 12 -type palette BMP3:$out/todib_bmp/pal8.bmp
convert "${src[@]}" -define bmp:subtype=ARGB8888 $out/todib_bmp/bitfields32.bmp
cp $out/todib_bmp/* $out/bmp_decode/

convert "${src[@]}" -quality 80 $out/todib_jpeg/baseline.jpg
convert "${src[@]}" -interlace JPEG $out/todib_jpeg/progressive.jpg
convert "${src[@]}" -colorspace Gray $out/todib_jpeg/gray.jpg
convert "${src[@]}" -colorspace CMYK $out/todib_jpeg/cmyk.jpg
convert "${src[@]}" -sampling-factor 2x2 -orient RightTop $out/todib_jpeg/subsampled-oriented.jpg

convert "${src[@]}" -colors 32 $out/todib_gif/static.gif
convert "${src[@]}" -colors 8 -interlace GIF $out/todib_gif/interlaced.gif
convert "${src[@]}" -transparent yellow $out/todib_gif/transparent.gif
convert -delay 10 "${src[@]}" \( -size 13x9 xc:green \) -loop 0 $out/todib_gif/animated.gif

pngsuite=../testdata/pngsuite
for f in basn0g01 basn2c16 basn3p04 basn6a08 basi0g08 tbrn2c08 s01n3p01 xcrn0g04; do
  cp $pngsuite/$f.png $out/todib_png/
done

# Flaws other readers get past, made by byte surgery on the seeds above.
python3 - "$out" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
png = open(f'{out}/todib_png/basn0g01.png', 'rb').read()
ihdr_end = 8 + 25
noise, state = bytearray(), 1
for _ in range(300):  # incompressible, so libpng looks into the stream
    state = (state * 1103515245 + 12345) % 2**32
    noise.append(state >> 16 & 255)
stream = zlib.compress(bytes(noise))
bad_window = bytes([0x88, 0x1c]) + stream[2:]  # CINFO 8: "invalid window size"
open(f'{out}/todib_png/iccp-bad-window.png', 'wb').write(
    png[:ihdr_end] + chunk(b'iCCP', b'ICC\0\0' + bad_window) + png[ihdr_end:])
rows = b''.join(b'\0' + bytes(x * 16 + y for x in range(16)) for y in range(16))
open(f'{out}/todib_png/idat-extra-data.png', 'wb').write(
    b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 0, 0, 0, 0))
    + chunk(b'IDAT', zlib.compress(rows + rows[:17]) + b'junk') + chunk(b'IEND', b''))
jpeg = open(f'{out}/todib_jpeg/baseline.jpg', 'rb').read()
open(f'{out}/todib_jpeg/no-end-marker.jpg', 'wb').write(jpeg[:-2])
sof = jpeg.index(b'\xff\xc0')
open(f'{out}/todib_jpeg/junk-before-frame.jpg', 'wb').write(jpeg[:sof] + b'junk' + jpeg[sof:])
exif = b'Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0'
open(f'{out}/todib_jpeg/short-exif-length.jpg', 'wb').write(
    jpeg[:2] + b'\xff\xe1\x00\x0c' + exif + jpeg[2:])
gif = open(f'{out}/todib_gif/static.gif', 'rb').read()
table = 3 << ((gif[10] & 7) + 1)
open(f'{out}/todib_gif/no-colour-table.gif', 'wb').write(
    gif[:10] + bytes([gif[10] & 0x7f]) + gif[11:13] + gif[13 + table:])
PY
