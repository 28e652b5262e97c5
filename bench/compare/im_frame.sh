#!/bin/sh
# Frames photos into a style with ImageMagick, one convert process per photo: the
# closest ImageMagick pipeline to `tovin frame --fill`.
#   im_frame.sh CONVERT BASE.png WRAP.png WxH OUTDIR LEVEL HINT PHOTO...
# Cover-resize with Catmull-Rom, centre crop to the base size, multiply the
# photo's alpha by the base's (DstIn), lay it into the base keeping the base's
# alpha (Atop), lay the wrap over (Over), save 8-bit RGBA PNG at zlib level LEVEL
# ("default": ImageMagick's own choice). HINT WxH lets the JPEG decoder shrink
# on load to no less than that size (-define jpeg:size, twice the base as
# ImageMagick's documentation advises); "none" decodes every pixel.
set -eu
convert=$1 base=$2 wrap=$3 size=$4 out=$5 level=$6 hint=$7
shift 7
png_level=""
[ "$level" = default ] || png_level="-define png:compression-level=$level"
size_hint=""
[ "$hint" = none ] || size_hint="-define jpeg:size=$hint"
for photo; do
  name=$(basename "$photo")
  # shellcheck disable=SC2086  # png_level and size_hint are empty or two words
  "$convert" $size_hint "$photo" -alpha set -filter Catrom -resize "$size^" \
    -gravity center -extent "$size" \
    "$base" -compose DstIn -composite \
    "$base" +swap -compose Atop -composite \
    "$wrap" -compose Over -composite \
    $png_level "PNG32:$out/${name%.*}.png"
done
