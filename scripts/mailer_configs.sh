#!/usr/bin/env bash
# The mailers' configuration files of a TARNWICK node: binkd.conf, which
# moves the files, and crashmail.prefs, which exports the file-attach
# netmails from the node's netmail directory into a BinkleyTerm-style
# outbound. The network test writes every node's files with this script, and
# the committed examples are what it writes for a board under /srv/fido.
#
#   scripts/mailer_configs.sh --binkd <node> <base> <listen port> [<node> <port> <password>]...
#   scripts/mailer_configs.sh --crashmail <node> <base> [<linked node>]...
#   scripts/mailer_configs.sh --examples <dir>
#
# Nodes are given by their number in net 1:100; the co-ordinator is 1:100/1.
# <base> holds the node's netmail, inbound, insecure, tmpin, outbound, log
# and crashmail/{tmp,create,packets} directories; the links of binkd.conf
# are the nodes it calls or is called by, each on 127.0.0.1 at its port.
set -euo pipefail

readonly kZone=1
readonly kNet=100
readonly kCoordinator=1
readonly kMembers=(5 7)
readonly kDomain=fidonet

addr() { echo "$kZone:$kNet/$1"; }

# binkd.conf of node $1 under base $2; $3 is the listen port, then the links
# as "node port password" triples.
binkd_conf() {
  local n=$1 base=$2 listen=$3
  shift 3
  cat <<CONF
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
CONF
  while [ $# -ge 3 ]; do
    echo "node $(addr "$1")@$kDomain 127.0.0.1:$2 $3"
    shift 3
  done
}

# crashmail.prefs of node $1 under base $2; then the linked node numbers.
crashmail_prefs() {
  local n=$1 base=$2 l
  shift 2
  cat <<CONF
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
CONF
  for l in "$@"; do echo "NODE $(addr "$l").0 \"\" \"\" PACKNETMAIL"; done
  for l in "$@"; do echo "ROUTE \"$(addr "$l").0\" \"$(addr "$l").0\" $(addr "$n").0"; done
  if [ "$n" != $kCoordinator ]; then
    echo "ROUTE \"*:*/*.*\" \"$(addr $kCoordinator).0\" $(addr "$n").0"
  fi
  echo "NETMAIL \"NETMAIL\" $(addr "$n").0 MSG \"$base/netmail\""
}

# The example configurations: the test's own, with the paths of a board
# under /srv/fido, the co-ordinator at a host name and placeholders where the
# per-link session passwords go.
readonly kExampleBase=/srv/fido
readonly kExampleHost=coordinator.example.net
example_header() {
  printf '%s Example %s for a TARNWICK %s, written by scripts/mailer_configs.sh --examples;\n' "$1" "$2" "$3"
  printf '%s the network test runs with these same settings on loopback.\n' "$1"
  if [ "$2" = binkd.conf ]; then
    printf '%s Session passwords are per-link secrets: replace every CHANGE-ME with a\n' "$1"
    printf '%s long random one, the same on both ends of the link, and keep this file\n' "$1"
    printf '%s readable by the mailer alone (chmod 600).\n' "$1"
  fi
  printf '%s\n' "$1"
}

node_list() {
  printf '%s\r\n%s\r\n' "$(addr 1)" "Co-ordinator Board" "$(addr 5)" "Member Board Five" \
    "$(addr 7)" "Member Board Seven"
}

write_examples() {
  local out=$1 m links=()
  mkdir -p "$out/coordinator" "$out/member"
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

usage() {
  sed -n '8,10p' "$0" | sed 's/^# \{0,1\}/usage: /' >&2
  exit 2
}

case "${1:-}" in
  --binkd)
    [ $# -ge 4 ] && [ $((($# - 4) % 3)) = 0 ] || usage
    shift
    binkd_conf "$@"
    ;;
  --crashmail)
    [ $# -ge 3 ] || usage
    shift
    crashmail_prefs "$@"
    ;;
  --examples)
    [ $# = 2 ] || usage
    write_examples "$2"
    ;;
  *) usage ;;
esac
