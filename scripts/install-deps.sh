#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tovin need, if missing.
#   scripts/install-deps.sh            everything the tests need
#   scripts/install-deps.sh --run      only what building the module and tovin needs
#   scripts/install-deps.sh PACKAGE... everything, and these packages as well
set -euo pipefail

# libheif-dev brings libheif1, which in Debian 12 holds its decoders (libde265,
# dav1d) and encoders (aom for AVIF results, x265 for HEIC) itself.
packages=(cmake ninja-build g++ pkg-config libfreeimage-dev libxml2-dev
  liblcms2-dev libexiv2-dev libheif-dev libwebp-dev libjpeg62-turbo-dev zlib1g-dev libpng-dev libtiff-dev libgs-common libcli11-dev)
if [ "${1:-}" = "--run" ]; then
  shift
else
  packages+=(
    libgtest-dev googletest libbenchmark-dev
    help2man lintian dpkg-dev file bash-completion zsh faketime inotify-tools
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine64
  )
  # The job-array test runs only as root (it starts a one-node Slurm): Slurm and munge there.
  if [ "$(id -u)" -eq 0 ]; then packages+=(slurmctld slurmd slurm-client munge); fi
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
