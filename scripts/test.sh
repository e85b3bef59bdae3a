#!/usr/bin/env bash
# Installs what the tests need (Debian packages, when missing and when run as
# root), then configures, builds and tests two builds: a plain one with
# warnings as errors and one with AddressSanitizer and UBSan; then builds an
# optimized one (warnings as errors, not run); then the brief
# fuzzing run and the Debian package test (build, lintian, dpkg -i, the
# installed programs, the service under a real systemd in a namespace,
# dpkg -r and --purge). Ends with the count of tests in each build
# and one line "tests: N passed, N failed[, N skipped]".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/packages.sh
install_packages

jobs=$(nproc 2>/dev/null || echo 2)
status=0
summary=()
total_passed=0
total_failed=0
total_skipped=0
for variant in build build-asan; do
  flags=(-DTARNWICK_WERROR=ON)
  [ "$variant" = build-asan ] && flags+=(-DTARNWICK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "== configure $variant"
  cmake -S . -B "$variant" "${flags[@]}" >/dev/null
  echo "== build $variant"
  cmake --build "$variant" -j "$jobs"
  echo "== test $variant"
  log=$variant/ctest.out
  set +e
  (cd "$variant" && ctest --output-on-failure -j "$jobs" --timeout 900) 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  [ "$rc" = 0 ] || status=1
  # Each test's output, kept before the next ctest call (ctest -N below)
  # writes LastTest.log afresh.
  cp "$variant/Testing/Temporary/LastTest.log" "$variant/ctest-detail.log" 2>/dev/null || : >"$variant/ctest-detail.log"
  # The network tests (three nodes over binkd and crashmail) are found in
  # their program when it is built: none found is a failure, not a pass.
  if ! (cd "$variant" && ctest -N -L network) | grep -q 'Total Tests: [1-9]'; then
    echo "FAIL: $variant has no network tests"
    status=1
  fi
  # "100% tests passed, 0 tests failed out of 812"; skipped tests count as
  # passed there and are listed as "(Skipped)".
  ran=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
  failed=${ran% *}
  all=${ran#* }
  [ -n "$ran" ] || { failed=1; all=0; status=1; }
  skipped=$(grep -c '(Skipped)' "$log" || true)
  passed=$((all - failed - skipped))
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  summary+=("$variant $all ran ($passed passed, $failed failed, $skipped skipped)")
  # Why each skipped test was skipped: every test ctest lists as "(Skipped)"
  # with the reason from its output (LastTest.log, as kept), where gtest writes
  # "<file>:<line>: Skipped", the reason's lines, then "[  SKIPPED ]".
  if [ "$skipped" -gt 0 ]; then
    awk 'FNR == NR {
           if (/^[0-9]+\/[0-9]+ Test: /) { name = $3; reading = 0 }
           else if (/: Skipped$/) { reading = 1; why[name] = "" }
           else if (/^\[  SKIPPED \]/ || /^--------------------/) reading = 0
           else if (reading && $0 != "") why[name] = why[name] (why[name] == "" ? "" : " ") $0
           next }
         / \(Skipped\)$/ {
           name = $3
           print "   skipped " name ": " ((name in why) && why[name] != "" ? why[name] : "(no reason in its output)") }' \
      "$variant/ctest-detail.log" "$log" 2>/dev/null | sort -u
  fi
done
# The optimized build, warnings as errors, must build too (GCC warns at -O3
# of things it cannot see at -O0); its tests are those of the plain build.
echo "== build build-release"
release="release build passed"
if ! { cmake -S . -B build-release -DTARNWICK_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null &&
       cmake --build build-release -j "$jobs"; }; then
  release="release build FAILED"
  status=1
fi
fuzz="fuzz not run"
if [ -x scripts/fuzz.sh ]; then
  if scripts/fuzz.sh --brief; then fuzz="fuzz passed"; else fuzz="fuzz failed"; status=1; fi
fi
# Shown as it goes and kept in a file: tee onto /dev/stderr by name would
# open the file standard error was redirected to afresh and cut it to
# nothing, so that "scripts/test.sh > log 2>&1" kept only the last lines.
mkdir -p build-deb
set +e
scripts/package_test.sh 2>&1 | tee build-deb/package_test.out
rc=${PIPESTATUS[0]}
set -e
[ "$rc" = 0 ] || status=1
package=$(tail -n 1 build-deb/package_test.out)
case "$package" in
  "package test passed"*) package="package test passed"; total_passed=$((total_passed + 1)) ;;
  "package test skipped: "*)
    # Not tried whole (not root, or no systemd in a namespace here): why.
    echo "   skipped package test: ${package#package test skipped: }"
    package="package test skipped"; total_skipped=$((total_skipped + 1)) ;;
  *) package="package test failed"; total_failed=$((total_failed + 1)); status=1 ;;
esac

echo "== $( [ $status = 0 ] && echo passed || echo FAILED ): ${summary[0]}; ${summary[1]}; $release; $fuzz; $package"
line="tests: $total_passed passed, $total_failed failed"
[ "$total_skipped" -gt 0 ] && line+=", $total_skipped skipped"
echo "$line"
exit $status
