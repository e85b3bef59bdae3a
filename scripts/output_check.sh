#!/usr/bin/env bash
# The scripts keep their whole output when it is redirected to a file
# ("scripts/test.sh > log 2>&1"): none opens /dev/stdout or /dev/stderr by
# name, which opens the file afresh (a tee or a ">" cuts it to nothing and
# writes from its start). ">&2" and "| tee FILE" are the ways. Also: every
# script parses. Run by ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
problems=0
for f in scripts/*.sh packaging/systemd/tarnwick-exchange-step; do
  if ! bash -n "$f" 2>/dev/null; then
    echo "$f does not parse: $(bash -n "$f" 2>&1)" >&2
    problems=$((problems + 1))
  fi
  while IFS= read -r hit; do
    echo "$f:$hit: writes to a standard stream by its name; use >&2, or tee into a file" >&2
    problems=$((problems + 1))
  done < <(grep -n -E '/dev/(stdout|stderr|fd/[12])([^0-9]|$)' "$f" | grep -v -E '^[0-9]+:[[:space:]]*#' || true)
done
[ "$problems" = 0 ] || exit 1
echo "scripts keep their whole output when redirected"
