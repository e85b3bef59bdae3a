#!/usr/bin/env bash
# systemd-analyze verify on the units as the source has them, the step
# program named by its place in the source: run by ctest, root or not.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed (apt-get install systemd)" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|@TARNWICK_STEP_PROGRAM@|$top/packaging/systemd/tarnwick-exchange-step|" \
  "$top/packaging/systemd/tarnwick-exchange@.service.in" >"$dir/tarnwick-exchange@.service"
cp "$top"/packaging/systemd/*.timer "$dir/"
cd "$dir"
out=$(systemd-analyze verify --man=no ./tarnwick-exchange@srv-fido-module.service \
        ./tarnwick-member@srv-fido-module.timer ./tarnwick-coordinator@srv-fido-module.timer 2>&1) \
  || { echo "systemd-analyze verify failed: $out" >&2; exit 1; }
[ -z "$out" ] || { echo "systemd-analyze verify: $out" >&2; exit 1; }
echo "systemd units verified"
