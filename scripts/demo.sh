#!/usr/bin/env bash
# The first command to run: builds TARNWICK and lets three boards exchange
# list entries and their category table over real mailers on this machine
# (binkd and crashmail, installed here when missing and run as root). It
# checks every board's set-up with tarnwickctl, follows one entry from board
# to board with tarnwickctl show, prints what each board sent and received
# and leaves the network in a scratch directory to look inside: the one the
# README names (/tmp/tarnwick-demo) unless another is given.
#
#   scripts/demo.sh [scratch directory]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/packages.sh
# What the demo needs of the package list: the build and the two mailers.
# shellcheck disable=SC2034
TARNWICK_PACKAGES=(cmake g++ make libgtest-dev binkd crashmail)
install_packages
echo "== building (cmake -S . -B build && cmake --build build --target tarnwick tarnwickctl tarnwick_network_demo)"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target tarnwick tarnwickctl tarnwick_network_demo >/dev/null
echo "== running the network"
exec build/tests/tarnwick_network_demo "${1:-/tmp/tarnwick-demo}"
