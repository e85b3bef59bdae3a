# Sourced by the scripts: the Debian packages that building, testing and the
# demo need, installed with apt-get when missing (only possible as root).
# clang and libclang-rt-dev both follow Debian's default LLVM, so the fuzzing
# runtime always matches the installed clang. The package test needs
# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags), lintian, file, man-db and
# systemd (systemd-analyze verify, and the service under a real systemd)
# and logrotate (the package's rotation of the log). bindfs puts the list
# directory on a FUSE mount, where leases are not trusted; the check of the
# built program's flushes traces it with strace. tarnwickctl network's tests
# read its outputs with promtool (prometheus), tidy and headless chromium.
# The DOS door test assembles its door with nasm and runs it under dosbox.
TARNWICK_PACKAGES=(cmake g++ make libgtest-dev tmux binkd crashmail bindfs clang libclang-rt-dev strace
                   dpkg-dev lintian file man-db systemd logrotate chromium tidy prometheus
                   dosbox nasm)

install_packages() {
  local missing=()
  local p
  for p in "${TARNWICK_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "== installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}
