#!/usr/bin/env bash
# Writes the WebP, TIFF, HEIF and AVIF seeds with the formats' own encoders
# (cwebp/img2webp/webpmux, tiffcp/tiffset and ImageMagick, heif-enc,
# avifenc) from pictures generated here. Run from fuzz/.
set -euo pipefail
out=corpus
magick=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p $out/todib_webp $out/todib_tiff $out/todib_heif $out/todib_avif

# An odd-sized, lopsided picture so a wrong turn or mirror shows, with and
# without alpha, plus a 16-bit one and a second frame.
$magick -size 29x19 gradient:red-blue -fill yellow -draw "rectangle 2,3 8,6" \
  -fill white -draw "point 27,17" -depth 8 "$tmp/rgb.png"
$magick "$tmp/rgb.png" -alpha set -channel A -fx "i/w" +channel "$tmp/rgba.png"
$magick "$tmp/rgb.png" -depth 16 "PNG48:$tmp/rgb16.png"
$magick -size 29x19 xc:green -fill black -draw "line 0,0 28,18" "$tmp/frame2.png"
$magick "$tmp/rgb.png" -quality 90 -orient RightTop "$tmp/oriented.jpg"

# WebP: lossy, lossless, alpha both ways, animated both ways, EXIF orientation.
w=$out/todib_webp
cwebp -quiet -q 70 "$tmp/rgb.png" -o $w/lossy.webp
cwebp -quiet -lossless "$tmp/rgb.png" -o $w/lossless.webp
cwebp -quiet -q 70 "$tmp/rgba.png" -o $w/lossy-alpha.webp
cwebp -quiet -lossless "$tmp/rgba.png" -o $w/lossless-alpha.webp
img2webp -loop 0 -d 100 -lossy "$tmp/rgb.png" "$tmp/frame2.png" -o $w/animated-lossy.webp >/dev/null 2>&1
img2webp -loop 0 -d 100 -lossless "$tmp/rgba.png" -mixed "$tmp/frame2.png" -o $w/animated-mixed.webp >/dev/null 2>&1
# An EXIF chunk holding only the Orientation tag: a bare TIFF header (as
# webpmux stores it) turning 6, and one behind the JPEG "Exif" prefix turning 8.
python3 - "$tmp" <<'PY'
import struct, sys
def exif(orientation):
    return b'MM\0\x2a' + struct.pack('>IH', 8, 1) + struct.pack('>HHIHH', 0x112, 3, 1, orientation, 0) + b'\0' * 4
open(sys.argv[1] + '/orientation-6.exif', 'wb').write(exif(6))
open(sys.argv[1] + '/orientation-8.exif', 'wb').write(b'Exif\0\0' + exif(8))
PY
webpmux -set exif "$tmp/orientation-6.exif" $w/lossy.webp -o $w/exif-orientation-6.webp >/dev/null 2>&1
webpmux -set exif "$tmp/orientation-8.exif" $w/lossless.webp -o $w/exif-prefixed-orientation-8.webp >/dev/null 2>&1

# TIFF: depths, colour models, every compression libtiff writes, tiles,
# pages, both byte orders, BigTIFF and the Orientation tag.
t=$out/todib_tiff
$magick "$tmp/rgb.png" -type TrueColor -compress none $t/rgb8.tif
$magick "$tmp/rgb16.png" -type TrueColor -depth 16 -endian MSB -compress none $t/rgb16-msb.tif
$magick "$tmp/rgb.png" -colorspace Gray -compress none $t/grey.tif
$magick "$tmp/rgb.png" -colors 16 -type palette -compress none $t/palette.tif
$magick "$tmp/rgb.png" -colorspace CMYK -compress none $t/cmyk.tif
$magick "$tmp/rgba.png" -compress none $t/rgba.tif
$magick "$tmp/rgb.png" -monochrome -type bilevel -depth 1 -compress none "$tmp/bilevel.tif"
tiffcp -c g4 "$tmp/bilevel.tif" $t/bilevel-g4.tif
tiffcp -c lzw:2 $t/rgb8.tif $t/lzw-predictor.tif
tiffcp -c zip $t/rgb16-msb.tif $t/deflate16.tif
tiffcp -c packbits $t/grey.tif $t/packbits-grey.tif
tiffcp -c jpeg:r $t/rgb8.tif $t/jpeg.tif
tiffcp -t -w 16 -l 16 -c lzw $t/rgba.tif $t/tiled-lzw.tif
tiffcp -B -8 $t/palette.tif $t/bigtiff-msb.tif
tiffcp $t/cmyk.tif $t/rgb8.tif $t/two-pages.tif
cp $t/rgb8.tif $t/orientation-6.tif
tiffset -s 274 6 $t/orientation-6.tif
$magick "$tmp/rgb.png" -orient LeftBottom -compress lzw $t/orientation-8-lzw.tif

# HEIF: 8 and 10 bits, alpha, an EXIF block, and an irot made from the
# pixi property of the same size (heif-enc writes no transform).
h=$out/todib_heif
heif-enc -q 60 "$tmp/rgb.png" -o $h/rgb8.heic >/dev/null
heif-enc -q 60 -b 10 "$tmp/rgb16.png" -o $h/rgb10.heic >/dev/null
heif-enc -q 60 "$tmp/rgba.png" -o $h/alpha.heic >/dev/null
heif-enc -q 60 "$tmp/oriented.jpg" -o $h/exif.heic >/dev/null
python3 - $h/rgb8.heic $h/irot.heic <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.index(b'pixi')
size = int.from_bytes(data[at - 4:at], 'big')
data[at:at + 4] = b'irot'
data[at + 4:at - 4 + size] = bytes(size - 8)
data[at + 4] = 3
open(sys.argv[2], 'wb').write(data)
PY

# AVIF: 8, 10 and 12 bits, 4:4:4 and monochrome, alpha, irot and imir, a
# 2x1 grid and a two-frame sequence.
a=$out/todib_avif
avifenc -s 10 --min 20 --max 40 -y 420 "$tmp/rgb.png" $a/rgb8-420.avif >/dev/null
avifenc -s 10 --min 20 --max 40 -d 10 -y 444 "$tmp/rgb.png" $a/rgb10-444.avif >/dev/null
avifenc -s 10 --min 20 --max 40 -d 12 -y 400 "$tmp/rgb16.png" $a/grey12.avif >/dev/null
avifenc -s 10 --min 20 --max 40 "$tmp/rgba.png" $a/alpha.avif >/dev/null
avifenc -s 10 --min 20 --max 40 --irot 1 --imir 1 "$tmp/rgb.png" $a/irot-imir.avif >/dev/null
$magick -size 128x64 gradient:white-black -fill red -draw "circle 80,32 88,32" "$tmp/wide.png"
avifenc -s 10 --min 20 --max 40 -d 8 -g 2x1 "$tmp/wide.png" $a/grid.avif >/dev/null
avifenc -s 10 --min 20 --max 40 -d 8 "$tmp/rgb.png" "$tmp/frame2.png" $a/sequence.avif >/dev/null
