#!/bin/sh
# Frames photos into a style with the vips command line, one operation per
# process with intermediates in vips' own format: the closest vips pipeline to
# `tovin frame --fill`.
#   vips_cli_frame.sh BASE.png WRAP.png WxH OUTDIR LEVEL PHOTO...
# Resize with the cubic (Catmull-Rom) kernel to tovin's cover size, crop the
# centre, multiply the photo's alpha by the base's (dest-in), lay it into the base
# (atop, 5) and the wrap over it (over, 2), save PNG at zlib level LEVEL with all
# row filters ("default": vips' own choice).
set -eu
base=$1 wrap=$2 size=$3 out=$4 level=$5
shift 5
wb=${size%x*} hb=${size#*x}
save_options="[strip]"
[ "$level" = default ] || save_options="[compression=$level,filter=all,strip]"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for photo; do
  name=$(basename "$photo")
  # "photo.jpg: 6000x4000 uchar, 3 bands, srgb, jpegload"
  dims=$(vipsheader "$photo" | sed 's/.*: \([0-9]*\)x\([0-9]*\) .*/\1 \2/')
  wp=${dims% *} hp=${dims#* }
  # The cover size as tovin computes it: one side matches, the other truncates.
  if [ $((wb * hp)) -gt $((hb * wp)) ]; then w=$wb h=$((wb * hp / wp)); else w=$((hb * wp / hp)) h=$hb; fi
  # A quarter pixel more keeps the rounded size at w x h.
  scales=$(awk -v w="$w" -v h="$h" -v wp="$wp" -v hp="$hp" \
    'BEGIN { printf "%.12f %.12f", (w + 0.25) / wp, (h + 0.25) / hp }')
  vips resize "$photo" "$work/scaled.v" "${scales% *}" --vscale "${scales#* }" --kernel cubic --gap 0
  vips extract_area "$work/scaled.v" "$work/cropped.v" $(((w - wb) / 2)) $(((h - hb) / 2)) "$wb" "$hb"
  vips composite2 "$work/cropped.v" "$base" "$work/masked.v" dest-in
  vips composite "$base $work/masked.v $wrap" "$out/${name%.*}.png$save_options" "5 2"
done
