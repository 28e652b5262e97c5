#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it: lintian finds no
# error or warning; it holds the manual page (with its EXIT STATUS and SEE
# ALSO), the completions, the copyright, the changelog, the manual, design and
# speed pages and the settings file as a configuration file; and tovin frames
# pictures from the package unpacked into a scratch root (it is never installed
# on this machine).
#   scripts/test-package.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?usage: test-package.sh BUILD_DIR}")
source_dir=$(realpath "$(dirname "$0")/..")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "test-package: $*" >&2; exit 1; }

(cd "$build" && cpack -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(echo "$scratch"/out/tovin_*.deb)
[ -f "$deb" ] || fail "cpack made no tovin_*.deb"
echo "package: $(basename "$deb")"

lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/tovin ./usr/lib/tovin/Tovin.so \
            ./usr/share/man/man1/tovin.1.gz \
            ./usr/share/bash-completion/completions/tovin \
            ./usr/share/zsh/vendor-completions/_tovin \
            ./usr/share/doc/tovin/copyright ./usr/share/doc/tovin/changelog.Debian.gz \
            ./usr/share/doc/tovin/manual.md ./usr/share/doc/tovin/design.md \
            ./usr/share/doc/tovin/speed.md \
            ./etc/tovin/Tovin.setting; do
  grep -q " $path\( \|$\)" <<<"$contents" || fail "the package lacks $path"
done
grep -q ' ./usr/lib/tovin/Tovin.setting -> /etc/tovin/Tovin.setting$' <<<"$contents" ||
  fail "the module's Tovin.setting is not a link to /etc/tovin/Tovin.setting"
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/tovin/Tovin.setting ] ||
  fail "conffiles does not list exactly /etc/tovin/Tovin.setting"
# Without Ghostscript's default CMYK profile, CMYK pictures without one of their
# own could not be colour-managed: a dependency, not a recommendation.
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -qx ' *libgs-common' ||
  fail "the package does not depend on libgs-common: $(dpkg-deb -f "$deb" Depends)"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
# The link names /etc as seen from the installed system; here that is the
# scratch root's /etc.
ln -sfn "$root/etc/tovin/Tovin.setting" "$root/usr/lib/tovin/Tovin.setting"
tovin="$root/usr/bin/tovin"
export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"  # no styles of the user's
cd "$scratch"

"$tovin" styles >styles.txt || fail "tovin styles failed"
grep -q '^Instant .* preloaded$' styles.txt || fail "Instant is not listed as preloaded: $(cat styles.txt)"
for style in Instant Film; do  # one preloaded, one read from disk for each picture
  "$tovin" frame --quiet --style "$style" -o "framed-$style" "$root/usr/share/tovin/photos/chelsea.png" ||
    fail "tovin frame --style $style failed"
  [ -s "framed-$style/chelsea.png" ] || fail "no framed-$style/chelsea.png"
done

# The module reads the settings through the link, and still finds its styles
# beside its own real file: an edit in /etc shows in the listing.
sed -i 's|<Preload>Instant</Preload>|<Preload>Film</Preload>|' "$root/etc/tovin/Tovin.setting"
"$tovin" styles >styles.txt
grep -q '^Film .* preloaded$' styles.txt && ! grep -q '^Instant .* preloaded$' styles.txt ||
  fail "an edit of /etc/tovin/Tovin.setting does not show: $(cat styles.txt)"
"$tovin" frame --quiet --style Film -o framed-edited "$root/usr/share/tovin/photos/rocket.jpg" ||
  fail "tovin frame with the edited settings failed"

zcat "$root/usr/share/man/man1/tovin.1.gz" | grep -q -- '\\-\\-style' ||
  fail "the manual page does not describe --style"
# The sections a manual page of a command is expected to have beside those
# made from the help: what the exit status means, and where to read on.
for section in 'EXIT STATUS' 'SEE ALSO'; do
  zcat "$root/usr/share/man/man1/tovin.1.gz" | grep -q "^\.SH \"\?$section\"\?\$" ||
    fail "the manual page has no $section section"
done
zcat "$root/usr/share/man/man1/tovin.1.gz" | grep -q 'vipsthumbnail' ||
  fail "the manual page's SEE ALSO names no related command"
# Each example a paragraph of its own: two command lines in a row would be
# filled into one line by man.
zcat "$root/usr/share/man/man1/tovin.1.gz" |
  awk '/^\.SH EXAMPLES/ { inside = 1; next } /^\.S[HS]/ { inside = 0 }
       inside && /^tovin / && previous ~ /^tovin / { found = 1 } { previous = $0 }
       END { exit !found }' &&
  fail "the manual page's EXAMPLES run two commands into one line"
echo "package: lintian clean, contents complete, tovin frames from the unpacked package"
