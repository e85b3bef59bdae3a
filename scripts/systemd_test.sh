#!/usr/bin/env bash
# The packaged service under a real systemd. systemd boots as PID 1 of a new
# pid and mount namespace whose root is an overlay of the machine's /: all
# that systemd, dpkg and the test write (its boot cleans /tmp and /run) goes
# into the overlay's upper directory under the build directory, never onto
# the machine. There the .deb is installed, a co-ordinator 1:100/1 and a
# member 1:100/5 are set up by root in /srv/fido/coordinator and /srv/fido
# (the member's step is the package's own tarnwick-exchange@srv-fido-module
# with its conffile unchanged; the directories the user ftn's, TARNWICK.CFG
# and VELDNODE.DAT left root's),
# the co-ordinator's binkd serves on loopback, both timers are enabled and
# the service units are started by hand: the member's step sends an entry,
# the co-ordinator's step takes it into its VELDRIS.DAT and sends it back,
# the member's next step counts it as its own; the package's logrotate file
# rotates the member's log and the next step makes a new one. Every step
# must have run as
# ftn (the journal's _UID, the owner of what it made), and systemctl
# list-timers must show both timers.
#
#   scripts/systemd_test.sh DEB [scratch directory]   (default build-deb/systemd)
#
# The namespace has /tmp and /run of its own: a scratch directory asked for
# below /tmp or /run (a clone there) is made below /var/lib/tarnwick-test
# instead, and what the namespace's part needs (this script, the mailers'
# configurations, the .deb) is copied into the scratch directory first.
#
# Needs root. Where the machine cannot boot systemd so (no root, no
# systemd, no overlay, no namespaces), it says why and ends with 0, its
# last line "systemd test skipped: <reason>"; otherwise the last line is
# "systemd test passed" or "systemd test failed: ...".
#
# Never start systemd without the overlay: its boot cleans /tmp and /run.
set -uo pipefail
self=$(readlink -f "$0")

if [ "${1:-}" = --boot ]; then
  # In the new namespaces: the overlay becomes the root, then systemd.
  set -e
  B=$2
  mkdir -p "$B/up" "$B/wk" "$B/root"
  mount --make-rprivate /
  mount -t overlay overlay -o "lowerdir=/,upperdir=$B/up,workdir=$B/wk" "$B/root"
  mount -t proc proc "$B/root/proc"
  mount --rbind /sys "$B/root/sys"
  mount --rbind /dev "$B/root/dev"
  mount -t tmpfs tmpfs "$B/root/tmp"
  mount -t tmpfs tmpfs "$B/root/run"
  mkdir -p "$B/root/oldroot"
  cd "$B/root"
  pivot_root . oldroot
  umount -l /oldroot
  exec /lib/systemd/systemd --system
fi

if [ "${1:-}" = --inside ]; then
  # In the booted namespace, as root: install, set up, run, look.
  deb=$2
  top=$3
  problems=0
  fail() { printf 'FAIL: systemd: %s\n' "$*" >&2; problems=$((problems + 1)); }
  dpkg -i "$deb" >/dev/null || { fail "dpkg -i $deb"; exit 1; }
  echo "== installed $(dpkg-query -W -f='${Package} ${Version}' tarnwick)"
  getent passwd ftn >/dev/null ||
    useradd --system --user-group --home-dir /var/spool/ftn --shell /usr/sbin/nologin ftn ||
    { fail "no user ftn"; exit 1; }
  ftn_uid=$(id -u ftn)
  port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1:0")->sockport')
  password=$(head -c 18 /dev/urandom | base64)
  entry="Systemd Test Board"

  # Node n in base: its directories, the mailers' files, the setup typed by
  # root in the module directory.
  make_node() {
    local n=$1 base=$2 other=$3 other_port=$4 keys
    for d in module list data netmail inbound insecure tmpin outbound log crashmail/tmp crashmail/create \
             crashmail/packets; do
      mkdir -p "$base/$d"
    done
    "$top/scripts/mailer_configs.sh" --binkd "$n" "$base" "$5" "$other" "$other_port" "$password" >"$base/binkd.conf"
    "$top/scripts/mailer_configs.sh" --crashmail "$n" "$base" "$other" >"$base/crashmail.prefs"
    chmod 600 "$base/binkd.conf"
    chown -R ftn:ftn "$base"
    keys=(A "1:100/$n" B 1:100/1 C "$base/list" D "$base/module" E "$base/data" F "$base/netmail"
          G "$base/inbound" H "$base/log" J)
    [ "$n" = 1 ] && keys+=(K)
    keys+=(Q)
    { printf 'C'; printf '%s\n' "${keys[@]}"; [ "$n" = 1 ] && printf 'N '; printf 'Q'; } |
      (cd "$base/module" && timeout 60 tarnwick -SETUP) >"$base/setup.out" 2>&1 ||
      fail "tarnwick -SETUP for 1:100/$n: $(tail -n 3 "$base/setup.out")"
    # The member's is the package's own /etc/tarnwick/srv-fido-module.conf.
    local conf
    conf=/etc/tarnwick/$(systemd-escape --path "$base/module").conf
    if [ -f "$conf" ]; then
      grep -q "^BINKD_CONF=$base/binkd.conf\$" "$conf" || fail "$conf does not name $base/binkd.conf"
    else
      printf 'BINKD_CONF=%s\nCRASHMAIL_PREFS=%s\n' "$base/binkd.conf" "$base/crashmail.prefs" >"$conf"
    fi
  }
  # The member as the README and the package's conffile have it, in
  # /srv/fido/module; the co-ordinator beside it.
  member=/srv/fido
  coordinator=/srv/fido/coordinator
  make_node 5 "$member" 1 "$port" 0
  mkdir -p "$coordinator/module"
  printf '1:100/1\r\nThe Co-ordinator\r\n1:100/5\r\nThe Member\r\n' >"$coordinator/module/VELDNODE.LST"
  make_node 1 "$coordinator" 5 0 "$port"
  for f in "$coordinator/module/tarnwick.cfg" "$coordinator/module/veldnode.dat" "$member/module/tarnwick.cfg"; do
    [ "$(stat -c %U "$f" 2>/dev/null)" = root ] || fail "$f is not the setup's (root's): $(ls -l "$f" 2>&1)"
  done
  (cd "$member/module" && runuser -u ftn -- tarnwickctl add-entry --key "$entry") >/dev/null ||
    fail "tarnwickctl add-entry at the member"

  # The co-ordinator's binkd serves as ftn; both timers enabled.
  systemd-run --quiet --unit=tarnwick-test-binkd --uid=ftn --gid=ftn binkd -s "$coordinator/binkd.conf" ||
    fail "binkd would not start"
  coordinator_unit=tarnwick-exchange@$(systemd-escape --path "$coordinator/module").service
  member_unit=tarnwick-exchange@$(systemd-escape --path "$member/module").service
  member_timer=tarnwick-member@$(systemd-escape --path "$member/module").timer
  coordinator_timer=tarnwick-coordinator@$(systemd-escape --path "$coordinator/module").timer
  systemctl enable --now --quiet "$member_timer" "$coordinator_timer" || fail "systemctl enable --now the timers"
  timers=$(systemctl list-timers --all --no-pager 'tarnwick-*')
  echo "$timers" | sed 's/^/   /'
  for t in "$member_timer" "$coordinator_timer"; do
    grep -q "$t" <<<"$timers" || fail "systemctl list-timers does not show $t"
  done
  for _ in $(seq 1 20); do
    ss -ltn 2>/dev/null | grep -q "127.0.0.1:$port " && break
    sleep 0.25
  done

  # The order of events, by hand: member, co-ordinator, member.
  step() {
    local unit=$1 what=$2
    systemctl start "$unit" || fail "$what: systemctl start $unit failed: $(systemctl status --no-pager "$unit" | tail -n 8)"
    local result condition
    result=$(systemctl show -P Result "$unit")
    condition=$(systemctl show -P ConditionResult "$unit")
    [ "$result" = success ] || fail "$what: $unit ended with $result"
    [ "$condition" = yes ] || fail "$what: $unit's condition failed"
    echo "   $what: $unit: $result"
  }
  step "$member_unit" "member sends"
  grep -q "Packet to Node 1:100/1" "$member/log/tarnwick.log" 2>/dev/null || fail "the member's log names no packet"
  step "$coordinator_unit" "co-ordinator takes in and sends on"
  shown=$(cd "$coordinator/module" && tarnwickctl show "$coordinator/list/veldris.dat" 2>&1)
  grep -q "key \"$entry\"" <<<"$shown" || fail "the co-ordinator's VELDRIS.DAT lacks the member's entry: $shown"
  step "$member_unit" "member takes in"
  grep -q "Skipped  1 Duplicate Records\|Skipped 1 Duplicate Records" "$member/log/tarnwick.log" ||
    fail "the member's log does not count its own entry come back: $(tail -n 5 "$member/log/tarnwick.log")"

  # The package's rotation of the member's log, then a step: the run makes
  # a new log, with its header, as ftn.
  if command -v logrotate >/dev/null; then
    logrotate -f /etc/logrotate.d/tarnwick || fail "logrotate -f /etc/logrotate.d/tarnwick"
    [ -f "$member/log/tarnwick.log.1" ] && [ ! -e "$member/log/tarnwick.log" ] ||
      fail "logrotate did not rotate $member/log/tarnwick.log: $(ls "$member/log")"
    step "$member_unit" "member after the log's rotation"
    head -c 40 "$member/log/tarnwick.log" 2>/dev/null | grep -q '^ << TARNWICK v2.2.1 Log Created' ||
      fail "the run after the rotation made no new log: $(ls -l "$member/log")"
  else
    fail "logrotate is not installed (apt-get install logrotate)"
  fi

  # As ftn: the journal's lines of every step, the files the steps made.
  for unit in "$member_unit" "$coordinator_unit"; do
    lines=$(journalctl --no-pager -o cat -u "$unit" _UID="$ftn_uid" | wc -l)
    [ "$lines" -gt 0 ] || fail "$unit wrote nothing to the journal as ftn ($ftn_uid)"
    echo "   $unit: $lines journal lines as ftn"
  done
  for f in "$member/log/tarnwick.log" "$member/module/tarnwick.lck" "$coordinator/log/tarnwick.log" \
           "$coordinator/module/tarnwick.lck" "$coordinator/list/veldris.dat"; do
    [ "$(stat -c %U "$f" 2>/dev/null)" = ftn ] || fail "$f was not made by ftn: $(ls -l "$f" 2>&1)"
  done
  packets=$(find "$member/data" "$coordinator/data" -type f ! -user ftn)
  [ -z "$packets" ] || fail "packets not made by ftn: $packets"
  journalctl --no-pager -o short-precise -u "$member_unit" -u "$coordinator_unit" | tail -n 12 | sed 's/^/   journal: /'
  systemctl stop tarnwick-test-binkd.service >/dev/null 2>&1
  exit $((problems > 0))
fi

top=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:?usage: systemd_test.sh DEB [scratch directory]}
scratch=$(realpath -m "${2:-$top/build-deb/systemd}")
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

skip() { echo "systemd test skipped: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "booting systemd in a namespace needs root"
[ -x /lib/systemd/systemd ] || skip "systemd is not installed (apt-get install systemd)"
for tool in unshare nsenter setsid; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (util-linux)"
done
case "$scratch" in
  /tmp | /tmp/* | /run | /run/*)
    mkdir -p /var/lib/tarnwick-test && scratch=$(mktemp -d /var/lib/tarnwick-test/systemd-XXXXXX) ||
      skip "the scratch directory ($scratch) is below /tmp or /run, and /var/lib/tarnwick-test cannot be made"
    echo "== the overlay's scratch directory in $scratch (the namespace has its own /tmp and /run)" ;;
esac

rm -rf "$scratch"
mkdir -p "$scratch/carry/scripts" || skip "the scratch directory $scratch cannot be made"
cp "$self" "$top/scripts/mailer_configs.sh" "$scratch/carry/scripts/" && cp "$deb" "$scratch/carry/" ||
  skip "what the namespace needs cannot be copied into $scratch"
self=$scratch/carry/scripts/$(basename "$self")
deb=$scratch/carry/$(basename "$deb")
top=$scratch/carry
boot_log=$scratch/boot.log
ns=""
pid1=""
failures=0
fail() { printf 'FAIL: systemd: %s\n' "$*" >&2; failures=$((failures + 1)); }
in_ns() { nsenter -t "$pid1" -m -p -- "$@"; }

stop_systemd() {
  [ -n "$ns" ] || return 0
  if [ -n "$pid1" ] && kill -0 "$pid1" 2>/dev/null; then
    in_ns systemctl --no-block poweroff >/dev/null 2>&1
    for _ in $(seq 1 60); do kill -0 "$ns" 2>/dev/null || break; sleep 0.5; done
    # PID 1 of the namespace gone, everything in it goes.
    kill -KILL "$pid1" 2>/dev/null
  fi
  wait "$ns" 2>/dev/null
  ns=""
}
trap stop_systemd EXIT

setsid unshare --pid --fork --mount "$self" --boot "$scratch" </dev/null >"$boot_log" 2>&1 &
ns=$!
for _ in $(seq 1 50); do
  pid1=$(cut -d ' ' -f 1 "/proc/$ns/task/$ns/children" 2>/dev/null)
  [ -n "$pid1" ] && [ "$(cat /proc/"$pid1"/comm 2>/dev/null)" = systemd ] && break
  kill -0 "$ns" 2>/dev/null || break
  pid1=""
  sleep 0.2
done
[ -n "$pid1" ] || skip "systemd could not be started in a namespace on an overlay of /: $(tail -n 3 "$boot_log" | tr '\n' ' ')"
state=""
for _ in $(seq 1 120); do
  state=$(in_ns systemctl is-system-running 2>/dev/null)
  case "$state" in running | degraded) break ;; esac
  sleep 1
done
case "$state" in
  running | degraded) ;;
  *) skip "systemd in the namespace did not finish booting in 120 s (is-system-running: ${state:-no answer})" ;;
esac
echo "== systemd booted in a namespace ($state); its overlay in $scratch"

# Everything else runs in the namespace, this script's --inside part.
in_ns env PATH=/usr/sbin:/usr/bin:/sbin:/bin "$self" --inside "$deb" "$top" || failures=$((failures + 1))
stop_systemd
if [ $failures = 0 ]; then
  rm -rf "$scratch"
  echo "systemd test passed: both roles' steps ran as ftn under systemd, an entry went from member to co-ordinator and back"
  exit 0
fi
echo "systemd test failed: the overlay's files are kept in $scratch"
exit 1
