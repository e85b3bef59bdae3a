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

# The service's conditions, the instance's directory for %f, hold in a
# module directory whatever the case of the configuration's name (the setup
# writes tarnwick.cfg), and fail in one without a configuration.
mapfile -t conditions < <(sed -n 's/^\(Condition[A-Za-z]*=.*\)$/\1/p' "$dir/tarnwick-exchange@.service")
[ ${#conditions[@]} -gt 0 ] || { echo "the service has no condition on the configuration" >&2; exit 1; }
condition_holds() {  # module directory; 0 when every condition holds there
  local c
  for c in "${conditions[@]}"; do
    systemd-analyze condition "${c//%f/$1}" >/dev/null 2>&1 || return 1
  done
}
for name in tarnwick.cfg TARNWICK.CFG Tarnwick.Cfg; do
  mkdir "$dir/node"
  : >"$dir/node/$name"
  condition_holds "$dir/node" || { echo "the service's condition fails beside $name: ${conditions[*]}" >&2; exit 1; }
  rm -r "$dir/node"
done
mkdir "$dir/node"
: >"$dir/node/tarnwick.ini"
if condition_holds "$dir/node"; then
  echo "the service's condition holds in a directory without a configuration: ${conditions[*]}" >&2
  exit 1
fi
echo "systemd units verified; the service's condition finds tarnwick.cfg in any case"
