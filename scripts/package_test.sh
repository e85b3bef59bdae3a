#!/usr/bin/env bash
# The Debian package as a sysop meets it: built (scripts/deb.sh) and checked
# by lintian, its service run under a real systemd in a namespace
# (scripts/systemd_test.sh), installed with dpkg -i, its systemd units verified and left
# disabled, the installed tarnwick and tarnwickctl run on a scratch node,
# then removed with dpkg -r, which keeps only its (edited) conffiles in
# /etc, and dpkg --purge, after which nothing of it may be left.
# Installing needs root; without it the script says so and ends with 0
# after the build and lintian. Prints one line at the end: passed, failed
# or skipped.
#
#   scripts/package_test.sh [build directory]     (default build-deb)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
failures=0
scratch=""
installed_here=0
made_link=""
fail() { printf 'FAIL: package: %s\n' "$*" >&2; failures=$((failures + 1)); }

cleanup() {
  if [ "$installed_here" = 1 ] && dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'install ok'; then
    dpkg -r tarnwick >/dev/null 2>&1
  fi
  [ "$installed_here" = 1 ] && dpkg --purge tarnwick >/dev/null 2>&1
  # The link this test made for a timer, should a failed removal leave it.
  [ -n "$made_link" ] && rm -f "$made_link"
  [ -n "$scratch" ] && rm -rf "$scratch"
}
trap cleanup EXIT

# First the -2 revision of the same sources, the upgrade the systemd test
# installs over the package, then the package itself.
build_dir=${1:-build-deb}
upgrade=$(scripts/deb.sh "$build_dir" 2 | tail -n 1) || { echo "package test failed: the -2 revision did not build"; exit 1; }
mkdir -p "$build_dir/upgrade"
rm -f "$build_dir"/upgrade/*.deb
mv "$upgrade" "$build_dir/upgrade/"
upgrade=$(cd "$build_dir/upgrade" && pwd)/$(basename "$upgrade")
case "$upgrade" in *_2.2.1-2_*) ;; *) fail "the -2 revision is $upgrade" ;; esac
# grep reads the whole listing: with -q it would end tar early (pipefail).
dpkg-deb --fsys-tarfile "$upgrade" | tar -t | grep '^./usr/share/doc/tarnwick/changelog.Debian.gz$' >/dev/null ||
  fail "the -2 revision has no changelog.Debian.gz"
deb=$(scripts/deb.sh "$build_dir" | tail -n 1) || { echo "package test failed: the package did not build"; exit 1; }
# The systemd test upgrades to it.
export UPGRADE_DEB=$upgrade
echo "== package $deb"
dpkg-deb -I "$deb" | sed -n 's/^ \(Depends\|Recommends\|Installed-Size\): /   \1: /p'
for f in usr/bin/tarnwick usr/bin/tarnwickctl; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$f" >"${TMPDIR:-/tmp}/tw-pkg-bin.$$" 2>/dev/null
  file_info=$(file -b "${TMPDIR:-/tmp}/tw-pkg-bin.$$" 2>/dev/null || echo "")
  rm -f "${TMPDIR:-/tmp}/tw-pkg-bin.$$"
  case "$file_info" in *"not stripped"*) fail "/$f is not stripped" ;; esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: installing with dpkg -i needs root (the package was built and lintian passed)"
  exit 0
fi

# The service under a real systemd, in a namespace on an overlay of /: the
# package installed there, whatever this machine has installed.
echo "== the service under systemd"
systemd_out=$(dirname "$deb")/systemd_test.out
scripts/systemd_test.sh "$deb" "$(dirname "$deb")/systemd" >"$systemd_out" 2>&1
sed 's/^/   /' "$systemd_out"
systemd_line=$(tail -n 1 "$systemd_out")
systemd_skipped=""
case "$systemd_line" in
  "systemd test passed"*) systemd_done="the service ran as ftn under systemd" ;;
  "systemd test skipped"*) systemd_done="not the service under systemd"; systemd_skipped=${systemd_line#systemd test skipped: } ;;
  *) fail "${systemd_line:-the systemd test said nothing}"; systemd_done="systemd test failed" ;;
esac
if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'install ok'; then
  echo "package test skipped: a tarnwick package is installed on this machine already and is left alone"
  exit 0
fi

echo "== dpkg -i"
installed_here=1
dpkg -i "$deb" >/dev/null || { echo "package test failed: dpkg -i"; exit 1; }
mapfile -t owned < <(dpkg -L tarnwick)
declare -A owned_dir=()
for p in "${owned[@]}"; do [ -d "$p" ] && [ ! -L "$p" ] && owned_dir[$p]=1; done
[ "$(command -v tarnwick)" = /usr/bin/tarnwick ] || fail "tarnwick is not /usr/bin/tarnwick"
[ "$(command -v tarnwickctl)" = /usr/bin/tarnwickctl ] || fail "tarnwickctl is not /usr/bin/tarnwickctl"
for page in tarnwick tarnwickctl; do
  [ -f /usr/share/man/man1/$page.1.gz ] || fail "no man page $page(1)"
  if command -v man >/dev/null; then
    man -w "$page" >/dev/null 2>&1 || fail "man does not find $page(1)"
  fi
done
for f in binkd.conf crashmail.prefs; do
  for role in member coordinator; do
    cmp -s "/usr/share/doc/tarnwick/examples/$role/$f" "examples/$role/$f" || fail "examples/$role/$f not installed"
  done
done
[ -f /usr/share/doc/tarnwick/copyright ] || fail "no copyright file"
grep -q '^License: Expat' /usr/share/doc/tarnwick/copyright || fail "the copyright file names no licence"
[ -f /usr/share/doc/tarnwick/README.Debian ] || fail "no README.Debian"

echo "== configuration in /etc"
conffiles=$(dpkg-query -W -f='${Conffiles}' tarnwick)
for f in /etc/tarnwick/srv-fido-module.conf /etc/logrotate.d/tarnwick; do
  [ -f "$f" ] || fail "$f is not installed"
  grep -q "^ $f " <<<"$conffiles" || fail "$f is not a conffile"
done
cmp -s /etc/tarnwick/srv-fido-module.conf packaging/systemd/tarnwick-exchange.conf \
  || fail "/etc/tarnwick/srv-fido-module.conf is not the example"
if command -v logrotate >/dev/null; then
  out=$(logrotate -d /etc/logrotate.d/tarnwick 2>&1) || fail "logrotate -d /etc/logrotate.d/tarnwick: $out"
  grep -q 'tarnwick.log' <<<"$out" || fail "logrotate does not read /etc/logrotate.d/tarnwick: $out"
else
  fail "logrotate is not installed (apt-get install logrotate)"
fi
echo "   /etc/tarnwick/srv-fido-module.conf and /etc/logrotate.d/tarnwick: conffiles"

echo "== systemd units"
units=(tarnwick-exchange@srv-fido-module.service tarnwick-member@srv-fido-module.timer
       tarnwick-coordinator@srv-fido-module.timer)
man_option=--man=yes
command -v man >/dev/null || man_option=--man=no
if command -v systemd-analyze >/dev/null; then
  out=$(cd /usr/lib/systemd/system && systemd-analyze verify "$man_option" "${units[@]}" 2>&1)
  [ $? = 0 ] && [ -z "$out" ] || fail "systemd-analyze verify: $out"
  echo "   systemd-analyze verify: ${units[*]}: passed"
else
  fail "systemd-analyze is not installed (apt-get install systemd)"
fi
if ls /etc/systemd/system/*.wants/tarnwick-* >/dev/null 2>&1; then
  fail "a unit was enabled by the installation: $(ls /etc/systemd/system/*.wants/tarnwick-*)"
fi

echo "== the installed programs on a scratch node"
scratch=$(mktemp -d /tmp/tw-pkg-XXXXXX)
node=$scratch/node
for d in module list data netmail inbound log; do mkdir -p "$node/$d"; done
# The setup, typed: the member 1:100/5 of the co-ordinator 1:100/1.
(
  printf 'C'
  printf '%s\n' A 1:100/5 B 1:100/1 C "$node/list" D "$node/module" E "$node/data" F "$node/netmail" \
    G "$node/inbound" H "$node/log" J Q
  printf 'Q'
) | (cd "$node/module" && timeout 60 tarnwick -SETUP) >"$scratch/setup.out" 2>&1 || fail "tarnwick -SETUP: $(tail -n 3 "$scratch/setup.out")"
# This node has no binkd of its own: "--binkd -" keeps check from reading
# Debian's /etc/binkd/binkd.cfg, which it reads by default.
(cd "$node/module" && tarnwickctl check --binkd -) >"$scratch/check.out" 2>&1 || fail "tarnwickctl check: $(cat "$scratch/check.out")"
grep -q '^all well: member 1:100/5' "$scratch/check.out" || fail "tarnwickctl check did not say all well: $(cat "$scratch/check.out")"
(cd "$node/module" && tarnwickctl add-entry --key "Package Test Board") >"$scratch/add.out" 2>&1 \
  || fail "tarnwickctl add-entry: $(cat "$scratch/add.out")"
(cd "$node/module" && printf x | timeout 60 tarnwick -IBBSOUT) >"$scratch/out.out" 2>&1 || fail "tarnwick -IBBSOUT: $(cat "$scratch/out.out")"
(cd "$node/module" && tarnwickctl status) >"$scratch/status.out" 2>&1 || fail "tarnwickctl status: $(cat "$scratch/status.out")"
grep -q '^outbound VRI00005.001: 1 entry, netmail 2.MSG unsent' "$scratch/status.out" \
  || fail "tarnwickctl status does not show the packet: $(cat "$scratch/status.out")"
(cd "$node/module" && tarnwickctl show "$node/data/vri00005.001") >"$scratch/show.out" 2>&1
grep -q '^#1 key "Package Test Board"' "$scratch/show.out" || fail "tarnwickctl show: $(cat "$scratch/show.out")"
sed 's/^/   /' "$scratch/status.out"

echo "== dpkg -r, then dpkg --purge"
# The sysop's edit of a conffile survives dpkg -r; --purge removes it.
echo "UPLINK=1:100/9@fidonet" >>/etc/tarnwick/srv-fido-module.conf
# With no systemd running here (as in a chroot or a container) the scripts
# change only the links: a timer enabled is disabled by dpkg -r, enabled
# again by the next install, and forgotten by --purge.
wants=/etc/systemd/system/timers.target.wants
timer=tarnwick-member@srv-fido-module.timer
if [ -d /run/systemd/system ]; then
  echo "   systemd runs here: the links without systemd are not checked"
else
  mkdir -p "$wants"
  ln -s /lib/systemd/system/tarnwick-member@.timer "$wants/$timer"
  made_link=$wants/$timer
  dpkg -r tarnwick >/dev/null || fail "dpkg -r"
  [ ! -L "$wants/$timer" ] || fail "dpkg -r left $wants/$timer"
  dpkg -i "$deb" >/dev/null || fail "dpkg -i after dpkg -r"
  [ "$(readlink "$wants/$timer")" = /lib/systemd/system/tarnwick-member@.timer ] ||
    fail "dpkg -i after dpkg -r did not enable $timer again: $(ls -l "$wants" 2>&1)"
  echo "   without systemd: $timer disabled by dpkg -r, enabled again by dpkg -i"
fi
dpkg -r tarnwick >/dev/null || fail "dpkg -r"
state=$(dpkg-query -W -f='${Status}' tarnwick 2>/dev/null || echo "not-installed")
case "$state" in
  *config-files*) ;;
  *) fail "after dpkg -r the package is $state, not config-files" ;;
esac
grep -q '^UPLINK=1:100/9@fidonet' /etc/tarnwick/srv-fido-module.conf 2>/dev/null \
  || fail "dpkg -r did not keep the edited /etc/tarnwick/srv-fido-module.conf"
# Every file of the package but its conffiles must be gone, and every
# directory of its own but /etc/tarnwick; directories that other packages
# share (/usr/bin, /usr/share/lintian/...) stay as Debian keeps them.
left=()
for p in "${owned[@]}"; do
  case "$p" in /etc/tarnwick | /etc/tarnwick/srv-fido-module.conf | /etc/logrotate.d/tarnwick) continue ;; esac
  if [ "${owned_dir[$p]:-0}" = 1 ]; then
    case "$p" in *tarnwick*) ;; *) continue ;; esac
  fi
  if [ -e "$p" ] || [ -L "$p" ]; then left+=("$p"); fi
done
[ ${#left[@]} = 0 ] || fail "left after dpkg -r: ${left[*]}"
dpkg --purge tarnwick >/dev/null 2>&1 || fail "dpkg --purge"
installed_here=0
for p in /etc/tarnwick /etc/logrotate.d/tarnwick /var/lib/tarnwick "$wants/$timer"; do
  [ ! -e "$p" ] && [ ! -L "$p" ] || fail "$p is left after dpkg --purge"
done

# A systemd test that could not run makes the verdict "skipped", with why.
verdict="package test passed"
[ -z "$systemd_skipped" ] ||
  verdict="package test skipped: the service under systemd could not be tried: $systemd_skipped; the rest passed"
if [ $failures = 0 ]; then
  echo "$verdict: built, lintian, $systemd_done, dpkg -i, conffiles, units verified, installed programs run, dpkg -r kept the conffiles, --purge left nothing"
  exit 0
fi
echo "package test failed: $failures problem(s)"
exit 1
