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

# The step, with stand-ins for the programs it calls: each writes its words
# to calls, and binkd's writes its log as binkd does after a session that
# got through (BINKD_SAYS=ok) or a call that was refused.
mkdir "$dir/bin"
for p in tarnwick crashmail mytosser; do
  printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$p" >"$dir/bin/$p"
done
cat >"$dir/bin/tarnwickctl" <<'STUB'
#!/bin/sh
echo "tarnwickctl $*" >>"$CALLS"
case "$*" in
  "--json status") echo "{\"role\":\"$ROLE\"}" ;;
  "network --binkd "*"--metrics "*) [ "${METRICS_FAIL:-0}" = 0 ] || exit 1 ;;
esac
STUB
cat >"$dir/bin/binkd" <<'STUB'
#!/bin/sh
echo "binkd $*" >>"$CALLS"
if [ "$BINKD_SAYS" = ok ]; then
  echo "+ 02 Jan 19:18:31 [7] done (to 1:100/1@fidonet, OK, S/R: 1/0 (100/0 bytes))" >>"$BINKD_LOG"
else
  echo "? 02 Jan 19:18:31 [7] connection to 1:100/1@fidonet failed: Connection refused" >>"$BINKD_LOG"
  echo "  02 Jan 19:18:31 [6] rc(7)=0" >>"$BINKD_LOG"
fi
STUB
chmod +x "$dir/bin"/*
export BINKD_LOG=$dir/binkd.log CALLS=$dir/calls
printf 'log %s\n' "$BINKD_LOG" >"$dir/binkd.conf"
step=$top/packaging/systemd/tarnwick-exchange-step
fails=0
# role, what binkd says, module directory's configuration (or - for no
# directory), extra environment, the exit status, the calls in order (| for
# a newline), a text the journal lines must hold (or -).
check_step() {
  local role=$1 says=$2 cfg=$3 env=$4 want_status=$5 want_calls=$6 want_said=$7 node=$dir/node status said calls
  rm -rf "$node" "$CALLS" "$BINKD_LOG"
  if [ "$cfg" != - ]; then mkdir "$node"; : >"$node/$cfg"; fi
  local extra=()
  [ -z "$env" ] || IFS=';' read -ra extra <<<"$env"
  said=$(env -i PATH="$dir/bin:/usr/bin:/bin" CALLS="$CALLS" BINKD_LOG="$BINKD_LOG" ROLE="$role" BINKD_SAYS="$says" \
           BINKD_CONF="$dir/binkd.conf" CRASHMAIL_PREFS=/c.prefs UPLINK=1:100/1@fidonet PRUNE_HOUR=none "${extra[@]}" \
           sh "$step" "$node" 2>&1) && status=0 || status=$?
  calls=""
  [ ! -f "$CALLS" ] || calls=$(tr '\n' '|' <"$CALLS")
  calls=${calls%|}
  if [ "$status" != "$want_status" ] || [ "$calls" != "$want_calls" ] ||
     { [ "$want_said" != - ] && ! grep -qF -- "$want_said" <<<"$said"; }; then
    echo "the step ($role, binkd $says, $cfg, $env): status $status (want $want_status), calls: $calls" >&2
    echo "   want: $want_calls; journal: $said" >&2
    fails=$((fails + 1))
  fi
}
member_calls="tarnwickctl --json status|binkd -p -P 1:100/1@fidonet $dir/binkd.conf|tarnwick -IBBSIN|crashmail SETTINGS /c.prefs TOSS|tarnwick -IBBSOUT|crashmail SETTINGS /c.prefs SCAN|binkd -p -P 1:100/1@fidonet $dir/binkd.conf"
coordinator_calls="tarnwickctl --json status|tarnwick -IBBSIN|crashmail SETTINGS /c.prefs TOSS|tarnwick -IBBSOUT|crashmail SETTINGS /c.prefs SCAN"
# The configuration in any case of its name; a wrong module directory fails
# the step with a line saying so, before it runs anything.
for cfg in tarnwick.cfg TARNWICK.CFG Tarnwick.Cfg; do
  check_step member ok "$cfg" "" 0 "$member_calls" -
done
check_step member ok - "" 1 "" "does not exist"
check_step member ok tarnwick.ini "" 1 "" "holds no tarnwick.cfg"
# Under systemd the journal takes the line's priority from its prefix.
check_step member ok - "JOURNAL_STREAM=8:1" 1 "" "<3>tarnwick-exchange-step: the module directory"
check_step co-ordinator ok tarnwick.cfg "" 0 "$coordinator_calls" -
# A poll that was refused (binkd ends with 0) fails the step after all of it
# ran, with binkd's reason.
check_step member refused tarnwick.cfg "" 1 "$member_calls" "did not get through (binkd's log $BINKD_LOG: connection to 1:100/1@fidonet failed: Connection refused"
# The sysop's tosser, or none.
check_step co-ordinator ok tarnwick.cfg "TOSS_COMMAND=mytosser -x" 0 "${coordinator_calls/crashmail SETTINGS \/c.prefs TOSS/mytosser -x}" -
check_step co-ordinator ok tarnwick.cfg "TOSS_COMMAND=" 0 "${coordinator_calls/crashmail SETTINGS \/c.prefs TOSS|/}" -
# Metrics that could not be written fail the step.
check_step co-ordinator ok tarnwick.cfg "TARNWICK_METRICS_DIR=/m;METRICS_FAIL=1" 1 \
  "$coordinator_calls|tarnwickctl network --binkd $dir/binkd.conf --metrics /m/tarnwick${dir//\//-}-node.prom" "could not write the metrics into /m"
check_step co-ordinator ok tarnwick.cfg "TARNWICK_METRICS_DIR=/m" 0 \
  "$coordinator_calls|tarnwickctl network --binkd $dir/binkd.conf --metrics /m/tarnwick${dir//\//-}-node.prom" -
[ "$fails" = 0 ] || exit 1
echo "systemd units verified; the step finds tarnwick.cfg in any case, fails on a wrong module directory, a poll that did not get through and metrics not written"
