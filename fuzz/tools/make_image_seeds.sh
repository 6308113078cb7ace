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
