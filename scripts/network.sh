#!/usr/bin/env bash
# A three-node TARNWICK network on loopback, carried by real mailers: binkd
# moves the files, crashmail exports the file-attach netmails from each
# node's netmail directory into a BinkleyTerm-style outbound.
#
#   scripts/network.sh --test <tarnwick> [<tarnwickctl>]
#                                                the network test (run by ctest)
#   scripts/network.sh --demo <tarnwick> [dir]   one exchange, reported per node
#   scripts/network.sh --mailer-check [dir]      the mailer path alone, with
#                                                netmails written by hand
#   scripts/network.sh --examples <dir>          the example configurations
#
# The co-ordinator is 1:100/1, the members are 1:100/5 and 1:100/7. Each node
# lives in <scratch>/n<node>/ with its own module (current), list, data,
# netmail, inbound and log directories, binkd.conf and crashmail.prefs. Only
# the co-ordinator runs a binkd server; the members poll it.
#
# Set TARNWICK_NET_KEEP=1 to keep the scratch directory of a passing test.
set -uo pipefail

readonly kZone=1
readonly kNet=100
readonly kCoordinator=1
readonly kMembers=(5 7)
readonly kNodes=(1 5 7)
readonly kDomain=fidonet
readonly kStepTimeout=60     # seconds for one program run, scan or poll
readonly kListenTimeout=15   # seconds for binkd to start listening
readonly kServerLifetime=900 # seconds a binkd server may run at most

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=""          # the scratch directory
tarnwick=""      # the program under test
tarnwickctl=""   # its companion, beside it unless named
tracing=0        # the demo follows one entry from board to board
server_pids=()   # every binkd started, stopped by its pid at exit
declare -A port pass
failures=0
keep_scratch=0


say() { printf '%s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
die() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
  exit 1
}

# --- bytes ----------------------------------------------------------------

# A text field of width $1 holding $2, blank-padded and cut at the width.
text_blank() { printf '%-*.*s' "$1" "$1" "$2"; }
# A text field of width $1 holding $2, NUL-padded and cut at the width.
text_nul() {
  local s=${2:0:$1}
  printf '%s' "$s"
  [ ${#s} -lt "$1" ] && head -c $(($1 - ${#s})) /dev/zero
  return 0
}
byte() { printf "\\x$(printf %02x $(($1 & 255)))"; }
le16() { byte $(($1 & 255)); byte $((($1 >> 8) & 255)); }
# The unsigned 16-bit little-endian number at offset $2 of file $1.
get_le16() { od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '; }
file_size() { stat -c %s "$1"; }

# The host file named $2 in directory $1, matched ignoring case, as the
# program finds it; empty when there is none.
find_ci() { find "$1" -maxdepth 1 -type f -iname "$2" 2>/dev/null | sort | head -n 1; }

# --- the network's layout ---------------------------------------------------

addr() { echo "$kZone:$kNet/$1"; }
node_dir() { echo "$root/n$1"; }

# 0 when something listens on loopback port $1.
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Picks three free loopback ports in a random place of the dynamic range, so
# that parallel test runs on one machine do not meet.
pick_ports() {
  local base n ok
  for _ in $(seq 1 50); do
    base=$((20000 + (RANDOM * 32768 + RANDOM) % 30000))
    ok=1
    for n in 0 1 2; do
      port_open $((base + n)) && ok=0
    done
    if [ $ok = 1 ]; then
      port[1]=$base; port[5]=$((base + 1)); port[7]=$((base + 2))
      return 0
    fi
  done
  die "no free loopback ports found"
}

# A session password per link; nothing is built in.
make_passwords() {
  local m
  for m in "${kMembers[@]}"; do
    pass[$m]=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  done
}

make_dirs() {
  local n d sub
  for n in "${kNodes[@]}"; do
    d=$(node_dir "$n")
    for sub in module list data netmail inbound insecure tmpin log outbound \
               crashmail crashmail/tmp crashmail/create crashmail/packets; do
      mkdir -p "$d/$sub" || die "cannot create $d/$sub"
    done
  done
}

# binkd.conf of node $1 under base $2; $3 is the listen port, then the links
# as "node port password" triples.
binkd_conf() {
  local n=$1 base=$2 listen=$3
  shift 3
  cat <<EOF
# binkd for $(addr "$n"), a TARNWICK $([ "$n" = $kCoordinator ] && echo co-ordinator || echo member node)
domain $kDomain $base/outbound $kZone
address $(addr "$n")@$kDomain
sysname "TARNWICK node $(addr "$n")"
sysop "Sysop of $(addr "$n")"
location "Loopback"
nodeinfo 115200,TCP,BINKP
listen 127.0.0.1:$listen
log $base/log/binkd.log
loglevel 4
conlog 0
pid-file $base/binkd.pid
# TARNWICK's inboundDir is this directory: only password-checked sessions
# deliver into it, and a packet's name is the only sign of who sent it.
inbound $base/inbound
inbound-nonsecure $base/insecure
temp-inbound $base/tmpin
try 3
hold 0
EOF
  while [ $# -ge 3 ]; do
    echo "node $(addr "$1")@$kDomain 127.0.0.1:$2 $3"
    shift 3
  done
}

# crashmail.prefs of node $1 under base $2; then the linked node numbers.
crashmail_prefs() {
  local n=$1 base=$2 l
  shift 2
  cat <<EOF
; crashmail for $(addr "$n"): exports TARNWICK's file-attach netmails
SYSOP "Sysop of $(addr "$n")"
LOGFILE "$base/log/crashmail.log"
LOGLEVEL 3
DUPEFILE "$base/crashmail/dupes" 200
INBOUND "$base/inbound"
OUTBOUND "$base/outbound"
TEMPDIR "$base/crashmail/tmp"
CREATEPKTDIR "$base/crashmail/create"
; crashmail copies each attached file into PACKETDIR and sends the copy:
; neither PACKETDIR nor OUTBOUND may be TARNWICK's dataDir
PACKETDIR "$base/crashmail/packets"
STATSFILE "$base/crashmail/stats"
AKA $(addr "$n").0
DOMAIN "$kDomain"
EOF
  for l in "$@"; do echo "NODE $(addr "$l").0 \"\" \"\" PACKNETMAIL"; done
  for l in "$@"; do echo "ROUTE \"$(addr "$l").0\" \"$(addr "$l").0\" $(addr "$n").0"; done
  if [ "$n" != $kCoordinator ]; then
    echo "ROUTE \"*:*/*.*\" \"$(addr $kCoordinator).0\" $(addr "$n").0"
  fi
  echo "NETMAIL \"NETMAIL\" $(addr "$n").0 MSG \"$base/netmail\""
}

write_mailer_configs() {
  local m links=() links_cm=()
  for m in "${kMembers[@]}"; do
    binkd_conf "$m" "$(node_dir "$m")" "${port[$m]}" \
      $kCoordinator "${port[$kCoordinator]}" "${pass[$m]}" >"$(node_dir "$m")/binkd.conf"
    crashmail_prefs "$m" "$(node_dir "$m")" $kCoordinator >"$(node_dir "$m")/crashmail.prefs"
    links+=("$m" "${port[$m]}" "${pass[$m]}")
    links_cm+=("$m")
  done
  binkd_conf $kCoordinator "$(node_dir $kCoordinator)" "${port[$kCoordinator]}" \
    "${links[@]}" >"$(node_dir $kCoordinator)/binkd.conf"
  crashmail_prefs $kCoordinator "$(node_dir $kCoordinator)" "${links_cm[@]}" \
    >"$(node_dir $kCoordinator)/crashmail.prefs"
  for m in "${kNodes[@]}"; do chmod 600 "$(node_dir "$m")/binkd.conf"; done
}

# The example configurations: the test's own, with the paths of a board
# under /srv/fido, the co-ordinator at a host name and placeholders where the
# per-link session passwords go.
readonly kExampleBase=/srv/fido
readonly kExampleHost=coordinator.example.net
example_header() {
  printf '%s Example %s for a TARNWICK %s, written by scripts/network.sh --examples;\n' "$1" "$2" "$3"
  printf '%s the network test runs with these same settings on loopback.\n' "$1"
  if [ "$2" = binkd.conf ]; then
    printf '%s Session passwords are per-link secrets: replace every CHANGE-ME with a\n' "$1"
    printf '%s long random one, the same on both ends of the link, and keep this file\n' "$1"
    printf '%s readable by the mailer alone (chmod 600).\n' "$1"
  fi
  printf '%s\n' "$1"
}

write_examples() {
  local out=$1 m links=()
  mkdir -p "$out/coordinator" "$out/member" || die "cannot create $out"
  {
    example_header '#' binkd.conf "member node (1:100/5)"
    binkd_conf 5 $kExampleBase 24554 $kCoordinator 24554 CHANGE-ME-link-1-5 \
      | sed -e "s|127.0.0.1:24554 CHANGE|$kExampleHost:24554 CHANGE|" -e 's|^listen 127.0.0.1:|listen *:|' \
            -e 's|^location .*|location "Somewhere"|'
  } >"$out/member/binkd.conf"
  {
    example_header ';' crashmail.prefs "member node (1:100/5)"
    crashmail_prefs 5 $kExampleBase $kCoordinator
  } >"$out/member/crashmail.prefs"
  for m in "${kMembers[@]}"; do links+=("$m" 24554 "CHANGE-ME-link-1-$m"); done
  {
    example_header '#' binkd.conf "co-ordinator (1:100/1)"
    binkd_conf $kCoordinator $kExampleBase 24554 "${links[@]}" \
      | sed -e 's|^listen 127.0.0.1:|listen *:|' -e 's|127.0.0.1:24554 CHANGE|- CHANGE|' \
            -e 's|^location .*|location "Somewhere"|'
  } >"$out/coordinator/binkd.conf"
  {
    example_header ';' crashmail.prefs "co-ordinator (1:100/1)"
    crashmail_prefs $kCoordinator $kExampleBase "${kMembers[@]}"
  } >"$out/coordinator/crashmail.prefs"
  node_list >"$out/VELDNODE.LST"
}

# The committed examples must be what this script writes.
check_examples() {
  write_examples "$root/examples" >/dev/null
  diff -r -x README.md "$root/examples" "$top/examples" >"$root/examples.diff" 2>&1 \
    || fail "examples/ is not what scripts/network.sh --examples writes: $(head -n 20 "$root/examples.diff")"
}

# --- the mailers ------------------------------------------------------------

dump_logs() {
  local f
  [ -n "$root" ] && [ -d "$root" ] || return 0
  echo "---- logs in $root ----" >&2
  for f in $(find "$root" \( -iname '*.log' -o -name '*.out' \) -type f 2>/dev/null | sort); do
    echo "==== $f" >&2
    tail -n 80 "$f" | tr -d '\r' >&2
  done
  echo "---- files ----" >&2
  (cd "$root" && find . -type f ! -path '*/crashmail/*' | sort) >&2
}

# Starts node $1's binkd server; 1 when it did not come to listen (its port
# may have been taken meanwhile), and then it is stopped again.
start_server() {
  local n=$1 d pid i
  d=$(node_dir "$n")
  # Bounded, so that a server never outlives a test that was killed outright.
  timeout $kServerLifetime binkd -s "$d/binkd.conf" >>"$d/log/binkd-server.out" 2>&1 </dev/null &
  pid=$!
  server_pids+=("$pid")
  for i in $(seq 1 $((kListenTimeout * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    grep -q "listen on 127.0.0.1:${port[$n]}" "$d/log/binkd.log" 2>/dev/null && return 0
    sleep 0.1
  done
  stop_servers
  return 1
}

# The mailers' configurations and the co-ordinator's server, on new ports
# when the first ones were taken.
start_mailers() {
  local try
  for try in 1 2 3; do
    [ "$try" -gt 1 ] && echo "binkd of $(addr $kCoordinator) did not listen on 127.0.0.1:${port[$kCoordinator]}; trying other ports" >&2
    pick_ports
    write_mailer_configs
    start_server $kCoordinator && return 0
  done
  die "binkd of $(addr $kCoordinator) did not start listening within ${kListenTimeout}s"
}

# Stops process $1 by its pid: TERM, then KILL after five seconds.
stop_pid() {
  local i
  kill -TERM "$1" 2>/dev/null || return 0
  for i in $(seq 1 50); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null
}

# Stops every binkd server started here: the timeout that bounds it passes
# the signal on; the pid in binkd's pid-file is then checked to be gone.
stop_servers() {
  local pid n f binkd_pid
  for pid in "${server_pids[@]}"; do
    stop_pid "$pid"
    wait "$pid" 2>/dev/null
  done
  server_pids=()
  [ -n "$root" ] || return 0
  for n in "${kNodes[@]}"; do
    f=$(node_dir "$n")/binkd.pid
    [ -f "$f" ] || continue
    binkd_pid=$(tr -dc 0-9 <"$f")
    if [ -n "$binkd_pid" ] && tr '\0' ' ' <"/proc/$binkd_pid/cmdline" 2>/dev/null | grep -qF "$(node_dir "$n")/binkd.conf"; then
      stop_pid "$binkd_pid"
    fi
  done
}

# Exports the unsent netmails of node $1 into its outbound.
scan_netmail() {
  local n=$1 d
  d=$(node_dir "$n")
  timeout $kStepTimeout crashmail SETTINGS "$d/crashmail.prefs" SCAN \
    >>"$d/log/crashmail.out" 2>&1 </dev/null \
    || die "crashmail SCAN at $(addr "$n") failed"
}

# Completed sessions in node $1's binkd log.
sessions_done() {
  local c
  c=$(grep -c "done (to $(addr $kCoordinator)@$kDomain, OK" "$(node_dir "$1")/log/binkd.log" 2>/dev/null)
  echo "${c:-0}"
}

# Member $1 calls the co-ordinator once: its outbound goes up, the
# co-ordinator's outbound for it comes down.
poll_coordinator() {
  local n=$1 d
  local done_before done_after
  d=$(node_dir "$n")
  done_before=$(sessions_done "$n")
  timeout $kStepTimeout binkd -p -P "$(addr $kCoordinator)@$kDomain" "$d/binkd.conf" \
    >>"$d/log/binkd-poll.out" 2>&1 </dev/null \
    || die "binkd poll from $(addr "$n") to $(addr $kCoordinator) failed"
  done_after=$(sessions_done "$n")
  [ "$done_after" -gt "$done_before" ] \
    || die "binkd session from $(addr "$n") to $(addr $kCoordinator) did not complete"
}

# Files still waiting in node $1's outbound: flow files and the packets and
# attaches they name.
outbound_waiting() {
  find "$(node_dir "$1")/outbound" -type f ! -name '*.bsy' ! -name '*.try' ! -name '*.hld' \
    2>/dev/null | sort
}

# --- stored messages --------------------------------------------------------

# An FTS-0001 stored message with a file attach, as the program writes it:
# header, then the kludge lines ending in LF CR. $1 file, $2 subject (the
# attached file's host path), $3 from node, $4 to node.
write_attach_netmail() {
  local file=$1 subject=$2 from=$3 to=$4
  {
    text_nul 36 "NETWORK CHECK"
    text_nul 36 "Sysop"
    text_nul 72 "$subject"
    text_nul 20 "$(LC_ALL=C date '+%d %b %y  %H:%M:%S')"
    le16 1; le16 "$from"; le16 "$from"; le16 0    # timesRead destNode origNode cost
    le16 $kNet; le16 $kNet; le16 $kZone; le16 $kZone
    le16 0; le16 0; le16 0
    le16 $((1 + 16 + 128 + 256))                  # Private FileAttached KillSent Local
    le16 0
    printf '\001IBBS: %s %s\n\r' "$(addr "$to")" "$(addr "$from")"
    printf '\001INTL %s %s\n\r' "$(addr "$to")" "$(addr "$from")"
    printf '\001FLAGS KFS DIR\n\r'
    printf '\001TID: TARNWICK 200\n\r'
  } >"$file"
}

# 0 when the stored message $1 has its Sent bit set.
netmail_sent() { [ $(($(get_le16 "$1" 186) & 8)) -ne 0 ]; }

# --- records ------------------------------------------------------------------

# One 450-byte ListEntry with key $1; the other texts are blank-padded.
list_entry() {
  text_blank 35 "Board $1"
  text_blank 10 "555-0100"
  byte 0
  text_blank 60 "$1"
  text_blank 40 "Sysop of $1"
  le16 7; le16 2
  text_blank 60 "telnet://$1.example.net"
  text_blank 60 "Added by the network test"
  text_blank 60 ""
  text_blank 60 ""
  text_blank 60 ""
}

# The keys of the ListEntry file $1, one a line, trailing blanks removed.
list_keys() {
  local f=$1 n i
  [ -f "$f" ] || return 0
  n=$(($(file_size "$f") / 450))
  for ((i = 0; i < n; i++)); do
    dd if="$f" bs=1 skip=$((i * 450 + 46)) count=60 status=none | sed 's/ *$//'
    echo
  done
}

# A category table of 40 CategoryEntry records; $1 tells tables apart.
category_table() {
  local i
  for ((i = 1; i <= 40; i++)); do
    text_blank 35 "$1 category $i"
    le16 $((i * 3))
  done
}

node_list() {
  printf '%s\r\n%s\r\n' "$(addr 1)" "Co-ordinator Board" "$(addr 5)" "Member Board Five" \
    "$(addr 7)" "Member Board Seven"
}

# One 41-byte NodeEntry.
node_entry() { le16 $kZone; le16 $kNet; le16 "$1"; text_blank 35 "$2"; }

# The ConfigRecord of node $1 as the setup saves it (attach off, direct on):
# the setup stores directories upper-cased, and the program finds the host's
# lower-case directories by them, as on DOS.
config_record() {
  local n=$1 d coord=0
  d=$(node_dir "$n" | tr a-z A-Z)
  [ "$n" = $kCoordinator ] && coord=5
  text_blank 35 "$(addr "$n")"
  text_blank 35 "$(addr $kCoordinator)"
  text_blank 60 "$d/LIST"
  text_blank 60 "$d/MODULE"
  text_blank 60 "$d/DATA"
  text_blank 60 "$d/NETMAIL"
  text_blank 60 "$d/INBOUND"
  text_blank 60 "$d/LOG"
  byte 0; byte 0; byte 5; byte $coord
  le16 $kZone; le16 $kNet; le16 "$n"
  text_blank 35 "Sysop of $(addr "$n")"
  text_blank 35 "TARNWICK node $(addr "$n")"
}

# The keys a sysop types into "tarnwick -SETUP" to configure node $1: the
# configuration menu's items, its save, and at the co-ordinator the node
# list compiler; then the main menu's Q.
setup_keys() {
  local n=$1 d
  d=$(node_dir "$n")
  printf 'C'
  printf '%s\n' A "$(addr "$n")" B "$(addr $kCoordinator)" \
    C "$d/list" D "$d/module" E "$d/data" F "$d/netmail" G "$d/inbound" H "$d/log" \
    J L "Sysop of $(addr "$n")" M "TARNWICK node $(addr "$n")"
  [ "$n" = $kCoordinator ] && printf 'K\n'
  printf 'Q\n'
  [ "$n" = $kCoordinator ] && printf 'N '
  printf 'Q'
}

# Configures node $1 through the setup, reading its keys from a pipe, and
# checks what it saved and compiled.
configure_node() {
  local n=$1 d out rc
  d=$(node_dir "$n")
  out=$d/log/setup.out
  [ "$n" = $kCoordinator ] && node_list >"$d/module/VELDNODE.LST"
  (cd "$d/module" && setup_keys "$n" | timeout $kStepTimeout "$tarnwick" -SETUP; exit "${PIPESTATUS[1]}") >"$out" 2>&1
  rc=$?
  [ $rc = 0 ] || die "tarnwick -SETUP at $(addr "$n") ended with status $rc: $(tail -n 5 "$out")"
  config_record "$n" >"$root/expected.cfg"
  cmp -s "$(find_ci "$d/module" TARNWICK.CFG)" "$root/expected.cfg" \
    || die "tarnwick -SETUP at $(addr "$n") did not save the settings typed: $(cmp "$(find_ci "$d/module" TARNWICK.CFG)" "$root/expected.cfg" 2>&1)"
  if [ "$n" = $kCoordinator ]; then
    {
      node_entry 1 "Co-ordinator Board"
      node_entry 5 "Member Board Five"
      node_entry 7 "Member Board Seven"
    } >"$root/expected.dat"
    cmp -s "$(find_ci "$d/module" VELDNODE.DAT)" "$root/expected.dat" \
      || die "the node list compiler did not turn VELDNODE.LST into the three NodeEntry records"
  fi
}

# The list door adds entries at node $1: to its list and to VELDRIS.IBT.
# $2 is a tag that keeps the keys of one round apart; $3 the count.
add_entries() {
  local n=$1 tag=$2 count=$3 d i key dat ibt
  d=$(node_dir "$n")/list
  dat=$(find_ci "$d" VELDRIS.DAT); dat=${dat:-$d/VELDRIS.DAT}
  ibt=$(find_ci "$d" VELDRIS.IBT); ibt=${ibt:-$d/VELDRIS.IBT}
  for ((i = 1; i <= count; i++)); do
    key="NODE$n-$tag-ENTRY$i"
    list_entry "$key" >>"$dat"
    list_entry "$key" >>"$ibt"
    echo "$key" >>"$root/keys-$n"
  done
}

# --- the mailer check ---------------------------------------------------------

setup_network_files() {
  make_passwords
  make_dirs
  start_mailers
}

new_root() {
  local base=${TMPDIR:-/tmp} i
  # The packet path must fit the 72-byte subject, and the setup stores paths
  # upper-cased: a name of lower-case letters and digits resolves to this
  # directory alone.
  [ ${#base} -gt 20 ] && base=/tmp
  for i in $(seq 1 20); do
    root=$base/tarnwick-net-$$-$RANDOM
    mkdir -m 700 "$root" 2>/dev/null && return 0
  done
  root=""
  die "cannot make a scratch directory in $base"
}

use_root() {
  root=$1
  case "$root" in
    *' '* | *,*) root=""; die "the scratch directory must hold no blanks or commas: $1" ;;
  esac
  [ ${#root} -le 32 ] || { root=""; die "the scratch directory path is too long for a 72-byte subject: $1"; }
  if [ -e "$root" ]; then
    # Only a directory that this script made before is emptied for a new run.
    if [ -f "$root/.tarnwick-network" ]; then
      rm -rf "${root:?}"/n1 "${root:?}"/n5 "${root:?}"/n7 "$root"/keys-* "$root"/*.diff "$root"/*-keys
    elif [ -n "$(ls -A "$root" 2>/dev/null)" ]; then
      local other=$root
      root=""
      die "$other exists and is not a network made by this script; choose another directory"
    fi
  fi
  mkdir -p "$root" || die "cannot create $root"
  root=$(cd "$root" && pwd)
  : >"$root/.tarnwick-network"
}

# A netmail written by hand at node $1 for node $2, attaching a file of the
# data directory; after the scan and the poll the file lies in $2's inbound.
mailer_check() {
  local from=$1 to=$2 d f msg
  d=$(node_dir "$from")
  f=$d/data/check$from.$to
  head -c 1000 /dev/urandom >"$f"
  msg=$d/netmail/$(($(find "$d/netmail" -maxdepth 1 -name '*.msg' | wc -l) + 2)).msg
  write_attach_netmail "$msg" "$f" "$from" "$to"
  scan_netmail "$from"
  netmail_sent "$msg" || die "crashmail did not export $msg"
  [ -n "$(outbound_waiting "$from")" ] || die "crashmail wrote no flow file at $(addr "$from")"
}

run_mailer_check() {
  local m f
  setup_network_files
  for m in "${kMembers[@]}"; do
    mailer_check "$m" $kCoordinator
    mailer_check $kCoordinator "$m"
  done
  for m in "${kMembers[@]}"; do poll_coordinator "$m"; done
  for m in "${kMembers[@]}"; do
    for f in "check$m.$kCoordinator:$kCoordinator:$m" "check$kCoordinator.$m:$m:$kCoordinator"; do
      IFS=: read -r name at from <<<"$f"
      cmp -s "$(node_dir "$at")/inbound/$name" "$(node_dir "$from")/data/$name" \
        || fail "$name did not reach the secure inbound of $(addr "$at")"
    done
  done
  for m in "${kNodes[@]}"; do
    [ -z "$(outbound_waiting "$m")" ] || fail "files left in the outbound of $(addr "$m"): $(outbound_waiting "$m")"
  done
  stop_servers
  [ $failures = 0 ] && say "mailer check passed: file attaches exported by crashmail and carried by binkd"
}

# --- the exchange -----------------------------------------------------------

run_count=0

# Runs the program at node $1 with switch $2 in its module directory. A key
# byte on standard input ends the final one-second pause at once.
run_tarnwick() {
  local n=$1 switch=$2 d out rc
  d=$(node_dir "$n")
  run_count=$((run_count + 1))
  out=$d/log/run-$(printf %03d $run_count)$switch.out
  (cd "$d/module" && printf 'x' | timeout $kStepTimeout "$tarnwick" "$switch"; exit "${PIPESTATUS[1]}") >"$out" 2>&1
  rc=$?
  [ $rc = 0 ] || die "tarnwick $switch at $(addr "$n") ended with status $rc: $(tr -d '\r' <"$out" | tail -n 5)"
}

log_file() { find_ci "$(node_dir "$1")/log" TARNWICK.LOG; }

# Marks where each node's log stands, so that a cycle's lines can be told
# from the earlier ones.
declare -A log_mark
mark_logs() {
  local n f
  for n in "${kNodes[@]}"; do
    f=$(log_file "$n")
    log_mark[$n]=$([ -n "$f" ] && file_size "$f" || echo 0)
  done
}
# The log lines that node $1 wrote since mark_logs, messages only.
new_log_lines() {
  local f
  f=$(log_file "$1")
  [ -n "$f" ] || return 0
  tail -c +$((log_mark[$1] + 1)) "$f" | tr -d '\r' | grep '^>' | cut -c 28-
}

# One exchange, in the order a network's mailer events would run it.
# One exchange step of node $1 as the systemd unit runs it: the packaged
# step program in the module directory, the mailers' files from the
# environment, tarnwick and tarnwickctl found on the PATH.
readonly kStepProgram=$top/packaging/systemd/tarnwick-exchange-step
run_step() {
  local n=$1 d out rc
  d=$(node_dir "$n")
  run_count=$((run_count + 1))
  out=$d/log/run-$(printf %03d $run_count)-step.out
  (cd "$d/module" && PATH="$(dirname "$tarnwick"):$(dirname "$tarnwickctl"):$PATH" \
     BINKD_CONF=$d/binkd.conf CRASHMAIL_PREFS=$d/crashmail.prefs UPLINK="$(addr $kCoordinator)@$kDomain" \
     timeout $((kStepTimeout * 3)) "$kStepProgram" </dev/null) >"$out" 2>&1
  rc=$?
  [ $rc = 0 ] || die "the exchange step at $(addr "$n") ended with status $rc: $(tail -n 5 "$out")"
}

# The same exchange by the steps of the systemd timers: the members' step,
# the co-ordinator's, the members' again.
run_cycle_by_steps() {
  local m
  for m in "${kMembers[@]}"; do run_step "$m"; done
  run_step $kCoordinator
  for m in "${kMembers[@]}"; do run_step "$m"; done
}

run_cycle() {
  local m
  if [ "${cycle_by_steps:-0}" = 1 ]; then
    run_cycle_by_steps
    return
  fi
  for m in "${kMembers[@]}"; do run_tarnwick "$m" -IBBSOUT; done
  trace member-out
  for m in "${kMembers[@]}"; do scan_netmail "$m"; done
  trace member-scan
  for m in "${kMembers[@]}"; do poll_coordinator "$m"; done
  trace coordinator-received
  run_tarnwick $kCoordinator -IBBSIN
  trace coordinator-in
  run_tarnwick $kCoordinator -IBBSOUT
  trace coordinator-out
  scan_netmail $kCoordinator
  for m in "${kMembers[@]}"; do
    poll_coordinator "$m"
    trace "member-received-$m"
    run_tarnwick "$m" -IBBSIN
    trace "member-in-$m"
  done
}

count_lines() { grep -c . || true; }

# Checks after cycle $1; $2.. are "node:count" of the entries each node's
# list door added before it.
check_cycle() {
  local cycle=$1 n m d f own others want got lines names name msg
  shift
  declare -A added=()
  for f in "$@"; do added[${f%%:*}]=${f#*:}; done
  sort -u "$root"/keys-* >"$root/expected-keys"

  for n in "${kNodes[@]}"; do
    d=$(node_dir "$n")
    # Every entry of the network is in every list, once.
    f=$(find_ci "$d/list" VELDRIS.DAT)
    list_keys "$f" >"$root/got-keys"
    if ! diff <(sort "$root/got-keys") "$root/expected-keys" >"$root/keys.diff"; then
      fail "cycle $cycle: the list of $(addr "$n") differs from the network's entries: $(tr '\n' ' ' <"$root/keys.diff")"
    fi
    # Nothing left behind in the inbound, the staging file or the outbound.
    names=$(find "$d/inbound" -maxdepth 1 -type f \( -iname 'vro*' -o -iname 'vri*' -o -iname 'vrg*' \) -printf '%f ')
    [ -z "$names" ] || fail "cycle $cycle: packets left in the inbound of $(addr "$n"): $names"
    [ -z "$(find_ci "$d/module" TARNWICK.TMP)" ] || fail "cycle $cycle: TARNWICK.TMP left at $(addr "$n")"
    [ -z "$(outbound_waiting "$n")" ] || fail "cycle $cycle: files still waiting in the outbound of $(addr "$n"): $(outbound_waiting "$n" | tr '\n' ' ')"
    [ -z "$(find_ci "$d/list" VELDRIS.IBT)" ] || fail "cycle $cycle: VELDRIS.IBT left at $(addr "$n")"

    lines=$(new_log_lines "$n")
    if grep -q 'Updated Existing IBBS Data Packet' <<<"$lines"; then
      fail "cycle $cycle: $(addr "$n") extended a packet that was no longer waiting"
    fi
    # Every netmail of the cycle was exported: crashmail set its Sent bit.
    want=$([ "$n" = $kCoordinator ] && echo $((2 * ${#kMembers[@]})) || echo 1)
    names=$(sed -n 's/^Packet to Node .*, attached to \(.*\)$/\1/p' <<<"$lines")
    got=$(count_lines <<<"$names")
    [ "$got" = "$want" ] || fail "cycle $cycle: $(addr "$n") wrote $got netmails, not $want"
    for msg in "$d"/netmail/*.msg; do
      [ -f "$msg" ] && ! netmail_sent "$msg" && fail "cycle $cycle: $msg at $(addr "$n") was left unsent"
    done
    for name in $names; do
      msg=$(find_ci "$d/netmail" "$name")
      if [ -z "$msg" ]; then
        fail "cycle $cycle: $name of $(addr "$n") is gone from its netmail directory"
      elif ! netmail_sent "$msg"; then
        fail "cycle $cycle: crashmail did not export $name of $(addr "$n")"
      fi
    done
  done

  # The co-ordinator merged each member's packet whole.
  want=$(for m in "${kMembers[@]}"; do echo "Added ${added[$m]:-0} Records to VELDRIS.DAT"; done | sort)
  got=$(new_log_lines $kCoordinator | grep '^Added ' | sort)
  [ "$got" = "$want" ] \
    || fail "cycle $cycle: the co-ordinator logged $(tr '\n' '|' <<<"$got") instead of $(tr '\n' '|' <<<"$want")"

  for m in "${kMembers[@]}"; do
    d=$(node_dir "$m")
    lines=$(new_log_lines "$m")
    own=${added[$m]:-0}
    others=0
    for n in "${kNodes[@]}"; do [ "$n" = "$m" ] || others=$((others + ${added[$n]:-0})); done
    # The member's own entries came back from the co-ordinator.
    grep -qx "Skipped $own Duplicate Records" <<<"$lines" \
      || fail "cycle $cycle: $(addr "$m") did not log Skipped $own Duplicate Records; it logged: $(tr '\n' '|' <<<"$lines")"
    grep -qx "Added $others Records to VELDRIS.DAT" <<<"$lines" \
      || fail "cycle $cycle: $(addr "$m") did not log Added $others Records to VELDRIS.DAT"
    # The category table is the co-ordinator's.
    if ! cmp -s -n 1480 "$(find_ci "$d/list" VELDRIS.GRP)" "$(find_ci "$(node_dir $kCoordinator)/list" VELDRIS.GRP)"; then
      fail "cycle $cycle: VELDRIS.GRP of $(addr "$m") is not the co-ordinator's 40 categories"
    fi
  done
}

# Sets the packet sequence counter of node $1 to $2.
set_counter() {
  local d f
  d=$(node_dir "$1")/module
  f=$(find_ci "$d" PACKET.CTL)
  le16 "$2" >"${f:-$d/PACKET.CTL}"
}

prepare_network() {
  local n
  setup_network_files
  for n in "${kNodes[@]}"; do configure_node "$n"; done
  category_table "Network" >"$(node_dir $kCoordinator)/list/VELDRIS.GRP"
  for n in "${kMembers[@]}"; do category_table "Old local" >"$(node_dir "$n")/list/VELDRIS.GRP"; done
  : >"$root/keys-$kCoordinator"
}

# One round: the list doors add entries, the network exchanges, the test
# checks. $1 the cycle, $2 the key tag, then the counts for nodes 1, 5, 7.
round() {
  local cycle=$1 tag=$2 c1=$3 c5=$4 c7=$5
  add_entries 1 "$tag" "$c1"
  add_entries 5 "$tag" "$c5"
  add_entries 7 "$tag" "$c7"
  mark_logs
  run_cycle
  check_cycle "$cycle" "1:$c1" "5:$c5" "7:$c7"
}

run_test() {
  local n m before
  check_examples
  prepare_network

  say "== tarnwickctl check on every node, with its binkd.conf and crashmail.prefs"
  check_all_nodes
  break_mailer_settings

  say "== cycle 1: first exchange"
  round 1 C1 1 3 2
  [ -z "$(find_ci "$(node_dir $kCoordinator)/list" VELDRIS.IBT)" ] \
    || fail "the co-ordinator's VELDRIS.IBT is still there"

  say "== cycle 2: a second exchange, with a changed category table, run by the systemd units' step"
  category_table "Changed" >"$(find_ci "$(node_dir $kCoordinator)/list" VELDRIS.GRP)"
  cycle_by_steps=1
  round 2 C2 2 1 4
  cycle_by_steps=0

  say "== cycles 3 and 4: the sequence counter wraps from 999 to 1"
  for n in "${kNodes[@]}"; do set_counter "$n" 998; done
  round 3 C3 1 2 1
  for m in "${kMembers[@]}"; do
    [ -n "$(find_ci "$(node_dir "$m")/data" "VRI0000$m.999")" ] \
      || fail "$(addr "$m") did not send VRI0000$m.999 after its counter was set to 998"
  done
  # Cycle 1's packets may still lie in the data directories under the names
  # the wrapped counter now hands out again; none of them is waiting.
  before=""
  for m in "${kMembers[@]}"; do
    [ -n "$(find_ci "$(node_dir "$m")/data" "VRI0000$m.001")" ] && before+=" VRI0000$m.001"
  done
  [ -n "$before" ] && say "   stale packets under reused names:$before"
  round 4 C4 1 2 3

  [ $failures = 0 ] || exit 1
  say "network test passed: 4 exchanges over binkd and crashmail"
}

# --- tarnwickctl ---------------------------------------------------------------

# tarnwickctl at node $1 in its module directory, with the arguments after it.
ctl_at() {
  local n=$1
  shift
  (cd "$(node_dir "$n")/module" && timeout $kStepTimeout "$tarnwickctl" "$@")
}

# Every node's set-up is well by tarnwickctl check, its own binkd.conf and
# crashmail.prefs included.
check_all_nodes() {
  local n d out rc
  for n in "${kNodes[@]}"; do
    d=$(node_dir "$n")
    out=$(ctl_at "$n" check --binkd "$d/binkd.conf" --crashmail "$d/crashmail.prefs" 2>&1)
    rc=$?
    if [ $rc != 0 ] || ! grep -q '^all well: ' <<<"$out"; then
      fail "tarnwickctl check at $(addr "$n") (status $rc): $out"
    else
      say "   $(addr "$n"): $(tail -n 1 <<<"$out")"
    fi
  done
}

# Breaks one mailer setting of node $1 in a copy of its file $2 (binkd.conf
# or crashmail.prefs) with the sed script $3; tarnwickctl check must name it
# by the problem $4, and by nothing else.
break_setting() {
  local n=$1 file=$2 script=$3 want=$4 d broken out rc codes binkd crashmail
  d=$(node_dir "$n")
  broken=$root/broken-$n-$file
  sed -e "$script" "$d/$file" >"$broken"
  cmp -s "$broken" "$d/$file" && { fail "the break for $want changed nothing in $file of $(addr "$n")"; return; }
  binkd=$d/binkd.conf
  crashmail=$d/crashmail.prefs
  [ "$file" = binkd.conf ] && binkd=$broken || crashmail=$broken
  out=$(ctl_at "$n" --json check --binkd "$binkd" --crashmail "$crashmail" 2>&1)
  rc=$?
  codes=$(grep -o '"code":"[^"]*"' <<<"$out" | sed 's/"code":"\(.*\)"/\1/' | sort -u | tr '\n' ' ')
  if [ $rc != 1 ] || [ "$codes" != "$want " ]; then
    fail "$file of $(addr "$n") broken for $want: tarnwickctl check gave status $rc and [$codes]: $out"
  fi
  rm -f "$broken"
}

break_mailer_settings() {
  local d m=5 c=$kCoordinator count=0
  d=$(node_dir $m)
  local cases=(
    "$m|binkd.conf|s|^inbound .*|inbound $d/tmpin||binkd-inbound"
    "$m|binkd.conf|s|^inbound .*|inbound $d/insecure|;s|^inbound-nonsecure .*|inbound-nonsecure $d/inbound||binkd-inbound-nonsecure"
    "$m|binkd.conf|s|^inbound-nonsecure .*|inbound-nonsecure $d/inbound||binkd-inbound-shared"
    "$m|binkd.conf|/^node /d|binkd-node"
    "$m|binkd.conf|s|^\(node [^ ]* [^ ]*\) .*|\1 -||binkd-password"
    "$m|binkd.conf|s|^address .*|address 1:100/99@fidonet||binkd-address"
    "$m|crashmail.prefs|s|^\(NETMAIL .* MSG\) .*|\1 \"$d/tmpin\"||crashmail-netmail-path"
    "$m|crashmail.prefs|s| MSG \"| JAM \"||crashmail-netmail-type"
    "$m|crashmail.prefs|s|^PACKETDIR .*|PACKETDIR \"$d/data\"||crashmail-packetdir"
    "$m|crashmail.prefs|s|^OUTBOUND .*|OUTBOUND \"$d/data\"||crashmail-outbound"
    "$m|crashmail.prefs|/^ROUTE /d|crashmail-route"
    "$c|binkd.conf|/^node 1:100\/7@/d|binkd-node"
    "$c|binkd.conf|s|^\(node 1:100/5@[^ ]* [^ ]*\) .*|\1 -||binkd-password"
    "$c|crashmail.prefs|/^ROUTE \"1:100\/7.0\"/d|crashmail-route"
  )
  local entry n file script want
  for entry in "${cases[@]}"; do
    n=${entry%%|*}; entry=${entry#*|}
    file=${entry%%|*}; entry=${entry#*|}
    want=${entry##*|}; script=${entry%|*}
    break_setting "$n" "$file" "$script" "$want"
    count=$((count + 1))
  done
  say "   $count mailer settings broken one at a time, each named by tarnwickctl check"
}

# The demo follows this entry from the member 1:100/5 to the member 1:100/7.
readonly kTracedKey="TRACED-ENTRY-FROM-1-100-5"
traced_file=""

# The traced entry's line of tarnwickctl show on file $1 (node $2), cut
# before its other fields.
show_traced() {
  local f=$1 n=$2 line
  [ -n "$f" ] && [ -f "$f" ] || { echo "     (no file)"; return; }
  line=$(ctl_at "$n" show "$f" | grep -F "key \"$kTracedKey\"" | sed 's/ textA .*//')
  echo "     \$ tarnwickctl show $f"
  echo "     ${line:-(the entry is not in it)}"
}

newest() { ls -t "$1" 2>/dev/null | grep -i "^$2" | head -n 1 | sed "s|^|$1/|"; }

# The netmail that names packet $2 at node $1, shown by its header line.
show_netmail_of() {
  local n=$1 packet=$2 msg
  for msg in $(ls -t "$(node_dir "$n")/netmail"/*.msg 2>/dev/null); do
    if ctl_at "$n" show "$msg" | grep -qF "subject \"$packet\""; then
      echo "     \$ tarnwickctl show $msg"
      ctl_at "$n" show "$msg" | head -n 1 | sed 's/^/     /'
      return
    fi
  done
  echo "     (no netmail names $packet)"
}

trace() {
  [ "$tracing" = 1 ] || return 0
  local s=$1 d5 d1 d7
  d5=$(node_dir 5); d1=$(node_dir $kCoordinator); d7=$(node_dir 7)
  case "$s" in
    member-out)
      traced_file=$(newest "$d5/data" VRI00005)
      echo "  2. $(addr 5) tarnwick -IBBSOUT packs it into a packet and announces it in a netmail:"
      show_traced "$traced_file" 5
      show_netmail_of 5 "$traced_file" ;;
    member-scan)
      echo "  3. crashmail SCAN exports the netmail (now sent) and queues the packet for binkd:"
      show_netmail_of 5 "$traced_file" ;;
    coordinator-received)
      echo "  4. binkd carries the packet into the secure inbound of $(addr $kCoordinator):"
      show_traced "$(newest "$d1/inbound" VRI00005)" $kCoordinator ;;
    coordinator-in)
      echo "  5. $(addr $kCoordinator) tarnwick -IBBSIN merges it into its list (and its VELDRIS.IBT, to pass on):"
      show_traced "$(find_ci "$d1/list" VELDRIS.DAT)" $kCoordinator ;;
    coordinator-out)
      traced_file=$(newest "$d1/data" VRO00007)
      echo "  6. $(addr $kCoordinator) tarnwick -IBBSOUT packs it for every other node, here $(addr 7):"
      show_traced "$traced_file" $kCoordinator
      show_netmail_of $kCoordinator "$traced_file" ;;
    member-received-7)
      echo "  7. crashmail SCAN and binkd bring it into the inbound of $(addr 7):"
      show_traced "$(newest "$d7/inbound" VRO00007)" 7 ;;
    member-in-7)
      echo "  8. $(addr 7) tarnwick -IBBSIN merges it into its list:"
      show_traced "$(find_ci "$d7/list" VELDRIS.DAT)" 7
      echo "  9. and back at $(addr 5), where -IBBSIN ran before, it came as a duplicate of its own: $(new_log_lines 5 | grep Skipped)" ;;
  esac
}

# --- the demo -----------------------------------------------------------------

role_of() { [ "$1" = $kCoordinator ] && echo co-ordinator || echo member; }

report_node() {
  local n=$1 d f sub
  d=$(node_dir "$n")
  echo
  echo "== $(addr "$n"), $(role_of "$n"): $d"
  f=$(find_ci "$d/list" VELDRIS.DAT)
  echo "   list      $d/list   (VELDRIS.DAT: $(($(file_size "$f") / 450)) entries)"
  for sub in module data netmail inbound outbound log; do
    printf '   %-9s %s\n' "$sub" "$d/$sub"
  done
  echo "   mailers   $d/binkd.conf  $d/crashmail.prefs"
  echo "   TARNWICK.LOG:"
  f=$(log_file "$n")
  [ -n "$f" ] && tr -d '\r' <"$f" | grep '^>' | sed 's/^/     /'
  echo "   binkd sent and received:"
  grep -h -E '(sent|rcvd): ' "$d/log/binkd.log" | sed -E 's/^. [0-9]+ [A-Za-z]+ ([0-9:]+) \[[0-9]+\] /     \1 /'
}

run_demo() {
  local n
  prepare_network
  say "TARNWICK demo: co-ordinator $(addr $kCoordinator), members $(addr 5) and $(addr 7), on loopback"
  say "   every board's files are under $root: n1/, n5/, n7/ (module, list, data, netmail, inbound, log)"
  say
  say "== tarnwickctl check on every node, with its binkd.conf and crashmail.prefs"
  check_all_nodes
  break_mailer_settings
  say
  say "   the list doors add entries: 1 at $(addr 1), 3 at $(addr 5), 2 at $(addr 7)"
  add_entries 1 DEMO 1
  add_entries 5 DEMO 2
  add_entries 7 DEMO 2
  ctl_at 5 add-entry --key "$kTracedKey" --field "textA=Board Five" --field "textD=Sysop of 1:100/5" \
    >"$(node_dir 5)/log/add-entry.out" 2>&1 || die "tarnwickctl add-entry at $(addr 5): $(cat "$(node_dir 5)/log/add-entry.out")"
  echo "$kTracedKey" >>"$root/keys-5"
  mark_logs
  say
  say "== one entry's way from board to board"
  say "  1. at $(addr 5) the list door (here tarnwickctl add-entry) appends it to VELDRIS.DAT and VELDRIS.IBT:"
  sed 's/^/     /' "$(node_dir 5)/log/add-entry.out"
  show_traced "$(find_ci "$(node_dir 5)/list" VELDRIS.IBT)" 5
  tracing=1
  run_cycle
  tracing=0
  check_cycle 1 1:1 5:3 7:2
  stop_servers
  for n in "${kNodes[@]}"; do report_node "$n"; done
  echo
  if [ $failures = 0 ]; then
    echo "Every board now lists all 6 entries and the co-ordinator's category table."
  fi
  echo "Everything stays in $root: look inside (cd $root/n5/module && $tarnwickctl status), or run this again."
}

# --- entry ----------------------------------------------------------------

require_mailers() {
  local missing=()
  command -v binkd >/dev/null || missing+=(binkd)
  command -v crashmail >/dev/null || missing+=(crashmail)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "FAIL: the network test needs ${missing[*]}, which is not installed." >&2
    echo "Install it with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    echo "(scripts/test.sh installs it itself when run as root.)" >&2
    exit 1
  fi
}

on_exit() {
  local rc=$?
  stop_servers
  if [ $failures -gt 0 ] || [ $rc -ne 0 ]; then
    dump_logs
    [ -n "$root" ] && echo "scratch directory kept: $root" >&2
    exit 1
  fi
  if [ -n "$root" ] && [ "$keep_scratch" = 0 ] && [ "${TARNWICK_NET_KEEP:-0}" = 0 ]; then
    rm -rf "$root"
  fi
}

usage() {
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

main() {
  # The program under test or shown, the mailers it needs, and the clean-up
  # of whatever this script starts, however it ends.
  take_program() {
    [ -n "$1" ] || usage
    require_mailers
    tarnwick=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    [ -x "$tarnwick" ] || die "no program at $1"
    tarnwickctl=${2:-$(dirname "$tarnwick")/tarnwickctl}
    [ -x "$tarnwickctl" ] || die "no tarnwickctl at $tarnwickctl (build it: cmake --build build --target tarnwickctl)"
    tarnwickctl=$(cd "$(dirname "$tarnwickctl")" && pwd)/$(basename "$tarnwickctl")
    trap on_exit EXIT
    trap 'exit 1' INT TERM HUP
  }

  case "${1:-}" in
    --mailer-check)
      require_mailers
      trap on_exit EXIT
      trap 'exit 1' INT TERM HUP
      if [ -n "${2:-}" ]; then use_root "$2"; keep_scratch=1; else new_root; fi
      run_mailer_check
      ;;
    --test)
      take_program "${2:-}" "${3:-}"
      new_root
      run_test
      ;;
    --demo)
      take_program "${2:-}"
      use_root "${3:-/tmp/tarnwick-demo}"
      keep_scratch=1
      run_demo
      ;;
    --examples)
      [ -n "${2:-}" ] || usage
      write_examples "$2"
      ;;
    *) usage ;;
  esac
}

main "$@"
