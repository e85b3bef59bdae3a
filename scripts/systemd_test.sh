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
  upgrade=${4:-$2}
  problems=0
  fail() { printf 'FAIL: systemd: %s\n' "$*" >&2; problems=$((problems + 1)); }
  # A policy-rc.d of this machine (a container's "start no service") would
  # keep the maintainer scripts from starting and stopping units, as it
  # should there; a Debian host that boots systemd has none. Only the
  # overlay's copy goes.
  if [ -e /usr/sbin/policy-rc.d ]; then
    [ "$(stat -f -c %T /)" = overlayfs ] || { fail "/ is not the overlay: $(stat -f -c %T /)"; exit 1; }
    rm -f /usr/sbin/policy-rc.d
  fi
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
  # As the examples have it: the co-ordinator never calls a member.
  sed -i 's|^\(node [^ ]*\) 127\.0\.0\.1:0 |\1 - |' "$coordinator/binkd.conf"
  for f in "$coordinator/module/tarnwick.cfg" "$coordinator/module/veldnode.dat" "$member/module/tarnwick.cfg"; do
    [ "$(stat -c %U "$f" 2>/dev/null)" = root ] || fail "$f is not the setup's (root's): $(ls -l "$f" 2>&1)"
  done
  (cd "$member/module" && runuser -u ftn -- tarnwickctl add-entry --key "$entry") >/dev/null ||
    fail "tarnwickctl add-entry at the member"

  # The co-ordinator's binkd serves as ftn under Debian's own binkd.service,
  # which writes only /var/log/binkd and /var/spool/ftn unless the drop-in
  # of the examples lets it write /srv/fido; both timers enabled.
  mkdir -p /etc/systemd/system/binkd.service.d
  sed "s|/srv/fido/binkd.conf|$coordinator/binkd.conf|" \
    /usr/share/doc/tarnwick/examples/systemd/binkd.service.d/tarnwick.conf >/etc/systemd/system/binkd.service.d/tarnwick.conf
  systemctl daemon-reload
  systemctl restart binkd.service || fail "binkd.service with the examples' drop-in would not start: $(systemctl status --no-pager binkd.service | tail -n 5)"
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
  # The steps tossed crashmail's *.pkt of the netmails at both ends.
  left=$(find "$member/inbound" "$coordinator/inbound" -iname '*.pkt')
  [ -z "$left" ] || fail "the steps left crashmail's packets in the inbound: $left"
  [ -f "$coordinator/log/binkd.log" ] || fail "binkd.service wrote no $coordinator/log/binkd.log"
  # Steps forced by hand, six in a row, all run.
  for i in 1 2 3 4 5 6; do
    systemctl start "$member_unit" || { fail "the forced step $i: $(systemctl status --no-pager "$member_unit" | tail -n 3)"; break; }
  done
  echo "   six steps forced by hand: $(systemctl show -P Result "$member_unit")"
  # A timer instance whose module directory has a typo: the step fails, and
  # the journal says why.
  typo=tarnwick-exchange@$(systemd-escape --path "$member/modul").service
  if systemctl start "$typo" 2>/dev/null; then
    fail "$typo (no such module directory) succeeded"
  fi
  [ "$(systemctl show -P Result "$typo")" = exit-code ] || fail "$typo ended with $(systemctl show -P Result "$typo")"
  journalctl --no-pager -o cat -p err -u "$typo" | grep "the module directory $member/modul does not exist" >/dev/null ||
    fail "the journal does not say why $typo failed: $(journalctl --no-pager -o cat -u "$typo" | tail -n 3)"
  echo "   $typo: failed, the journal says why (priority err)"
  # The co-ordinator's binkd down: the member's step fails, its journal
  # says the poll did not get through.
  systemctl stop binkd.service
  systemctl start "$member_unit" 2>/dev/null && fail "the member's step succeeded with the co-ordinator's binkd down"
  journalctl --no-pager -o cat -p err -u "$member_unit" | grep "the poll of 1:100/1@fidonet did not get through" >/dev/null ||
    fail "the member's journal does not say the poll failed: $(journalctl --no-pager -o cat -u "$member_unit" | tail -n 3)"
  echo "   the co-ordinator's binkd down: the member's step failed, the journal says the poll did not get through"
  systemctl start binkd.service || fail "binkd.service would not start again"
  for _ in $(seq 1 20); do
    ss -ltn 2>/dev/null | grep -q "127.0.0.1:$port " && break
    sleep 0.25
  done

  # The package's rotation of the member's log, then a step: the run makes
  # a new log, with its header, as ftn.
  if command -v logrotate >/dev/null; then
    logrotate -f /etc/logrotate.d/tarnwick || fail "logrotate -f /etc/logrotate.d/tarnwick"
    [ -f "$member/log/tarnwick.log.1" ] && [ ! -e "$member/log/tarnwick.log" ] ||
      fail "logrotate did not rotate $member/log/tarnwick.log: $(ls "$member/log")"
    for f in binkd.log crashmail.log; do
      [ -f "$member/log/$f.1" ] || fail "logrotate did not rotate $member/log/$f: $(ls "$member/log")"
    done
    step "$member_unit" "member after the log's rotation"
    head -c 40 "$member/log/tarnwick.log" 2>/dev/null | grep -q '^ << TARNWICK v2.2.1 Log Created' ||
      fail "the run after the rotation made no new log: $(ls -l "$member/log")"
    for f in binkd.log crashmail.log; do
      [ "$(stat -c %U "$member/log/$f" 2>/dev/null)" = ftn ] || fail "the step after the rotation made no new $f as ftn: $(ls -l "$member/log")"
    done
  else
    fail "logrotate is not installed (apt-get install logrotate)"
  fi

  # The metrics in node_exporter's textfile directory, as README.Debian
  # has it: the directory Debian's (root's, 0755) given to the group ftn.
  metrics=/var/lib/prometheus/node-exporter
  mkdir -p "$metrics"
  chown root:root "$metrics"
  chmod 0755 "$metrics"
  dpkg-statoverride --update --add root ftn 0775 "$metrics" || fail "dpkg-statoverride on $metrics"
  conf=/etc/tarnwick/$(systemd-escape --path "$member/module").conf
  cp "$conf" "$conf.saved"
  echo "TARNWICK_METRICS_DIR=$metrics" >>"$conf"
  step "$member_unit" "member with TARNWICK_METRICS_DIR=$metrics"
  [ "$(stat -c %U "$metrics/tarnwick-srv-fido-module.prom" 2>/dev/null)" = ftn ] ||
    fail "the step wrote no $metrics/tarnwick-srv-fido-module.prom: $(ls -l "$metrics")"
  mv "$conf.saved" "$conf"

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
  systemctl stop binkd.service >/dev/null 2>&1

  # The package's life under systemd: upgraded, installed again, removed,
  # installed after the removal, removed and purged, installed after the
  # purge; at each step what systemd and /etc hold.
  timers_state() {  # "active enabled" or what each timer is
    local t out=""
    for t in "$member_timer" "$coordinator_timer"; do
      out+="$t $(systemctl is-active "$t" 2>/dev/null) $(systemctl is-enabled "$t" 2>/dev/null); "
    done
    echo "$out"
  }
  timers_run() {  # what: both timers active, enabled, no unit to reload
    local t
    for t in "$member_timer" "$coordinator_timer"; do
      [ "$(systemctl is-active "$t")" = active ] && [ "$(systemctl is-enabled "$t")" = enabled ] ||
        fail "$1: $(timers_state)"
    done
    for t in "$member_timer" "$coordinator_timer" "$member_unit"; do
      [ "$(systemctl show -P NeedDaemonReload "$t")" = no ] || fail "$1: $t changed on disk, not reloaded"
    done
    grep -q "$member_timer" <<<"$(systemctl list-timers --no-pager 'tarnwick-*')" || fail "$1: list-timers does not show $member_timer"
  }
  timers_gone() {  # what: no timer running, none enabled, nothing failed
    local links failed
    links=$(find /etc/systemd/system -path '*.wants/tarnwick-*' 2>/dev/null)
    [ -z "$links" ] || fail "$1: the enable links are left: $links"
    systemctl list-timers --all --no-pager --no-legend 'tarnwick-*' | grep tarnwick >/dev/null &&
      fail "$1: list-timers still shows $(systemctl list-timers --all --no-pager --no-legend 'tarnwick-*')"
    failed=$(systemctl --failed --plain --no-legend --no-pager | grep tarnwick)
    [ -z "$failed" ] || fail "$1: systemctl --failed shows $failed"
  }
  version() { dpkg-query -W -f='${Version} ${Status}' tarnwick 2>/dev/null; }
  echo "== the package's life under systemd"
  timers_run "installed"
  dpkg -i "$upgrade" >/dev/null || fail "dpkg -i $upgrade (the upgrade)"
  timers_run "after the upgrade to $(version)"
  echo "   upgraded: $(version); $(timers_state)"
  dpkg -i "$upgrade" >/dev/null || fail "dpkg -i $upgrade again"
  timers_run "after installing $(version) again"
  echo "   installed again: $(timers_state)"
  # The failed step of the typo stays failed until the package goes.
  dpkg -r tarnwick >/dev/null || fail "dpkg -r"
  timers_gone "after dpkg -r"
  case "$(version)" in *config-files*) ;; *) fail "after dpkg -r the package is $(version)" ;; esac
  [ -f /etc/tarnwick/srv-fido-module.conf ] || fail "dpkg -r removed /etc/tarnwick/srv-fido-module.conf"
  echo "   removed: $(timers_state)"
  dpkg -i "$upgrade" >/dev/null || fail "dpkg -i after dpkg -r"
  timers_run "installed after dpkg -r (the instances enabled before)"
  echo "   installed after the removal: $(timers_state)"
  dpkg -r tarnwick >/dev/null || fail "dpkg -r (the second)"
  dpkg --purge tarnwick >/dev/null || fail "dpkg --purge"
  timers_gone "after dpkg --purge"
  [ -z "$(version)" ] || fail "after dpkg --purge dpkg still knows $(version)"
  for p in /etc/tarnwick /var/lib/tarnwick; do
    [ ! -e "$p" ] || fail "$p is left after dpkg --purge: $(ls -la "$p")"
  done
  [ "$(systemctl show -P LoadState "$member_timer")" = not-found ] ||
    fail "after dpkg --purge systemd still has $member_timer: $(systemctl show -P LoadState "$member_timer")"
  echo "   purged: $(timers_state)"
  dpkg -i "$upgrade" >/dev/null || fail "dpkg -i after dpkg --purge"
  timers_gone "installed after dpkg --purge (nothing enabled)"
  [ "$(systemctl show -P LoadState "$member_timer")" = loaded ] ||
    fail "installed after the purge, systemd does not know $member_timer"
  systemctl enable --now --quiet "$member_timer" || fail "systemctl enable --now $member_timer after the purge"
  [ "$(systemctl is-active "$member_timer")" = active ] || fail "$member_timer does not run after the purge and install"
  echo "   installed after the purge: nothing enabled; enabled again: $(systemctl is-active "$member_timer")"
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
# The upgrade's package too: a tree below /tmp is not seen in the namespace.
upgrade=${UPGRADE_DEB:-$deb}
mkdir -p "$scratch/carry/upgrade" || skip "the scratch directory $scratch cannot be made"
cp "$self" "$top/scripts/mailer_configs.sh" "$scratch/carry/scripts/" && cp "$deb" "$scratch/carry/" &&
  cp "$upgrade" "$scratch/carry/upgrade/" ||
  skip "what the namespace needs cannot be copied into $scratch"
self=$scratch/carry/scripts/$(basename "$self")
deb=$scratch/carry/$(basename "$deb")
upgrade=$scratch/carry/upgrade/$(basename "$upgrade")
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
in_ns env PATH=/usr/sbin:/usr/bin:/sbin:/bin "$self" --inside "$deb" "$top" "$upgrade" || failures=$((failures + 1))
stop_systemd
if [ $failures = 0 ]; then
  rm -rf "$scratch"
  echo "systemd test passed: both roles' steps ran as ftn under systemd, an entry went from member to co-ordinator and back"
  exit 0
fi
echo "systemd test failed: the overlay's files are kept in $scratch"
exit 1
