#!/usr/bin/env bash
# Frames the same set of pictures with two installs of tovin and compares every
# result byte for byte: for changes meant to leave the results as they were.
#
#   scripts/compare-builds.sh OLD_PREFIX NEW_PREFIX
#   (a prefix holds bin/tovin, as `cmake --install BUILD --prefix PREFIX` lays it out)
#
# The set: the sample photos and odd files, and large pictures made from a
# sample photo in every format and kind the readers treat apart (JPEG in
# colour, grey, CMYK, with a profile, turned by EXIF; PNG of 8 and 16 bits,
# grey, with alpha, interlaced; TIFF plain, tiled, 16-bit, CMYK; WebP with and
# without alpha; HEIC; AVIF), so that shrink-on-load takes each of its paths.
# Each is framed into two styles (landscape, portrait), filled and fitted, with shrink-on-load and
# with --exact, as PNG and as JPEG. Prints the files compared and each that
# differs; exits 1 when any differs or is missing from one side.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ $# -ne 2 ]; then
    echo "usage: $0 OLD_PREFIX NEW_PREFIX" >&2
    exit 2
fi
old=$(cd "$1" && pwd)/bin/tovin
new=$(cd "$2" && pwd)/bin/tovin
for tovin in "$old" "$new"; do
    [ -x "$tovin" ] || { echo "$0: no tovin at $tovin" >&2; exit 2; }
done

scripts/install-deps.sh --run imagemagick webp libheif-examples libimage-exiftool-perl

# A private work folder (0700 whatever the umask), removed at the end.
work=$(mktemp -d "${TMPDIR:-/tmp}/tovin-compare.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
chmod 700 "$work"
in=$work/in
mkdir "$in"

cp samples/photos/*.jpg samples/photos/*.png "$in"/
for odd in samples/odd/*; do cp "$odd" "$in/odd-$(basename "$odd")"; done

# A large picture (5200 x 3900) to make the others from: large enough to be
# reduced for every style.
big=$work/big.ppm
convert samples/photos/astronaut.png -resize 5200x3900! "$big"
profile=/usr/share/color/icc/ghostscript/a98.icc

convert "$big" -quality 90 "$in/big.jpg"
convert "$big" -colorspace Gray -quality 90 "$in/big-grey.jpg"
convert "$big" -colorspace CMYK -quality 90 "$in/big-cmyk.jpg"
convert "$big" -quality 90 -profile "$profile" "$in/big-profile.jpg"
convert "$big" -resize 5199x3901! -quality 85 "$in/big-odd-size.jpg"
cp "$in/big.jpg" "$in/big-turned.jpg"
exiftool -q -overwrite_original -n -Orientation=6 "$in/big-turned.jpg"
convert "$big" "$in/big.png"
convert "$big" -depth 16 "$in/big16.png"
convert "$big" -colorspace Gray "$in/big-grey.png"
convert "$big" -alpha set -channel A -fx 'i/w' +channel "$in/big-alpha.png"
convert "$big" -interlace PNG "$in/big-interlaced.png"
cp "$in/big.png" "$in/big-turned.png"
exiftool -q -overwrite_original -n -Orientation=8 "$in/big-turned.png"
convert "$big" -compress LZW "$in/big.tif"
convert "$big" -define tiff:tile-geometry=256x256 -compress Zip "$in/big-tiled.tif"
convert "$big" -depth 16 "$in/big16.tif"
convert "$big" -colorspace CMYK "$in/big-cmyk.tif"
convert "$big" -colorspace Gray -profile /usr/share/color/icc/ghostscript/sgray.icc "$in/big-grey-profile.tif"
cwebp -quiet -q 90 "$work/big.png" -o "$in/big.webp" 2>/dev/null || convert "$big" -quality 90 "$in/big.webp"
convert "$in/big-alpha.png" -quality 90 "$in/big-alpha.webp"
convert "$big" -resize 2600x1950! "$work/half.png"
heif-enc -q 80 -o "$in/big.heic" "$work/half.png" >/dev/null
heif-enc -A -q 80 -o "$in/big.avif" "$work/half.png" >/dev/null

out=$work/out
# Both sides write to the same folder, moved aside after each run, so that
# their messages name the same paths. Failures (the odd files) are part of the
# comparison: the messages too.
frame() {  # frame TOVIN NAME ARGS...
    local tovin=$1 name=$2 run=$work/run
    shift 2
    mkdir "$run"
    "$tovin" frame -q "$@" --name "{name}-{srcext}.{ext}" -o "$run" "$in"/* >"$run.out" 2>"$run.err" || true
    mv "$run" "$name"
    mv "$run.out" "$name.out"
    # Pictures are framed on all cores: their messages come in any order.
    sort "$run.err" >"$name.err"
    rm "$run.err"
}
for side in old new; do
    tovin=$old
    [ $side = new ] && tovin=$new
    mkdir -p "$out/$side"
    for style in Film Instant; do
        for mode in fill fit; do
            for exact in shrink exact; do
                flags=(--style "$style" "--$mode")
                [ $exact = exact ] && flags+=(--exact)
                for format in png jpg; do
                    frame "$tovin" "$out/$side/$style-$mode-$exact-$format" "${flags[@]}" --format "$format"
                done
            done
        done
    done
done

compared=0 differ=0
while IFS= read -r -d '' file; do
    relative=${file#"$out/old/"}
    compared=$((compared + 1))
    if ! cmp -s "$file" "$out/new/$relative"; then
        echo "differs: $relative"
        differ=$((differ + 1))
    fi
done < <(find "$out/old" -type f -print0)
only_new=$(cd "$out/new" && find . -type f | while read -r f; do [ -e "$out/old/$f" ] || echo "$f"; done)
if [ -n "$only_new" ]; then
    echo "only in the new results:"
    echo "$only_new"
    differ=$((differ + 1))
fi
pictures=$(find "$out/old" -type f ! -name '*.out' ! -name '*.err' | wc -l)
echo "$compared files compared ($pictures framed pictures, the rest the runs' output), $differ differ"
[ $differ -eq 0 ]
