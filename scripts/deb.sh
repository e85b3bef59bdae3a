#!/usr/bin/env bash
# Builds the Debian package: a Release build without tests or benchmarks,
# with Debian's hardening flags, stripped and packed by cpack, then checked
# with lintian (an error fails the script). Prints the package's path last.
# A revision makes a Debian revision of the version (2 gives 2.2.1-2, its
# changelog changelog.Debian.gz); without one the top entry of
# packaging/changelog says (2.2.1: a native package).
#
#   scripts/deb.sh [build directory] [revision]     (default build-deb)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
dir=${1:-build-deb}
revision=${2:-}
jobs=$(nproc 2>/dev/null || echo 2)

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
echo "== configure $dir (Release, no tests, no benchmarks)" >&2
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DTARNWICK_DEB_REVISION="$revision" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_STRIP="$top/packaging/strip-debian" >/dev/null
echo "== build $dir" >&2
# The compiler's notes go to a log: GCC 12 warns falsely (-Wrestrict) on
# string concatenation with Debian's fortify flags.
mkdir -p "$dir"
cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log" >&2; exit 1; }
rm -f "$dir"/tarnwick_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/tarnwick_*.deb)
if command -v lintian >/dev/null; then
  echo "== lintian $deb" >&2
  # Root is how CI runs; lintian only warns about it.
  lintian --pedantic --allow-root --fail-on error "$deb" >&2 || { echo "lintian found errors in $deb" >&2; exit 1; }
else
  echo "lintian is not installed: the package was not checked (apt-get install lintian)" >&2
fi
echo "$top/$deb"
