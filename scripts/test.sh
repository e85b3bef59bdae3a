#!/usr/bin/env bash
# Installs what the tests need (Debian packages, when missing and when run as
# root), then configures, builds and tests two builds: a plain one with
# warnings as errors and one with AddressSanitizer and UBSan.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/packages.sh
install_packages

jobs=$(nproc 2>/dev/null || echo 2)
status=0
for variant in build build-asan; do
  flags=(-DTARNWICK_WERROR=ON)
  [ "$variant" = build-asan ] && flags+=(-DTARNWICK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "== configure $variant"
  cmake -S . -B "$variant" "${flags[@]}" >/dev/null
  echo "== build $variant"
  cmake --build "$variant" -j "$jobs"
  echo "== test $variant"
  if ! (cd "$variant" && ctest --output-on-failure -j "$jobs" --timeout 900); then
    status=1
  fi
done
[ -x scripts/fuzz.sh ] && { scripts/fuzz.sh --brief || status=1; }
exit $status
