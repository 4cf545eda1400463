#!/usr/bin/env bash
# scripts/wine-emulator against a stand-in "wine" that plays a scripted run
# per start: only a start that ended at once with no output is started again,
# each retry is counted, and what the program printed and its status pass
# through. Run by ctest in the Linux build.
set -uo pipefail
emulator=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-emulator
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Each start takes the next line of $work/plays: "silent STATUS", "slow-silent
# STATUS" (silent, after 1.2 s), "print STATUS TEXT" (TEXT on standard output),
# "err STATUS TEXT" (TEXT on standard error).
cat >"$work/bin/wine" <<'FAKE'
#!/usr/bin/env bash
n=$(($(cat "$PLAYS.count" 2>/dev/null || echo 0) + 1))
echo "$n" >"$PLAYS.count"
read -r kind status text < <(sed -n "${n}p" "$PLAYS")
case $kind in
  silent) ;;
  slow-silent) sleep 1.2 ;;
  print) echo "$text" ;;
  err) echo "$text" >&2 ;;
esac
exit "$status"
FAKE
chmod +x "$work/bin/wine"

failures=0
# check WHAT PLAYS(;-separated) WANT_STATUS WANT_STDOUT WANT_STARTS WANT_RETRIES_LOGGED
check() {
  local what=$1 plays=$2 want_status=$3 want_out=$4 want_starts=$5 want_logged=$6
  export PLAYS=$work/plays TALLOWMERE_WINE_RETRIES=$work/retries
  tr ';' '\n' <<<"$plays" >"$PLAYS"
  rm -f "$PLAYS.count" "$TALLOWMERE_WINE_RETRIES"
  local out status starts logged
  out=$(PATH=$work/bin:$PATH "$emulator" prog.exe --gtest_filter=X 2>"$work/stderr")
  status=$?
  starts=$(cat "$PLAYS.count")
  logged=0
  [[ ! -f $TALLOWMERE_WINE_RETRIES ]] || logged=$(wc -l <"$TALLOWMERE_WINE_RETRIES")
  if [[ $status != "$want_status" || $out != "$want_out" || $starts != "$want_starts" || $logged != "$want_logged" ]]; then
    echo "FAIL: $what: status $status (want $want_status), stdout '$out' (want '$want_out')," \
      "starts $starts (want $want_starts), retries logged $logged (want $want_logged); stderr:" >&2
    cat "$work/stderr" >&2
    failures=$((failures + 1))
  fi
}

check "a passing run is run once" "print 0 [  PASSED  ]" 0 "[  PASSED  ]" 1 0
check "a failure that printed is never started again" "print 1 [  FAILED  ];print 0 [  PASSED  ]" 1 "[  FAILED  ]" 1 0
check "output on standard error alone counts as output" "err 1 boom;print 0 [  PASSED  ]" 1 "" 1 0
check "a silent start that ended at once is started again and counted" "silent 1;print 0 [  PASSED  ]" 0 "[  PASSED  ]" 2 1
check "a silent start with status 0 is no pass either" "silent 0;print 0 [  PASSED  ]" 0 "[  PASSED  ]" 2 1
check "a silent run of a second or more stands" "slow-silent 3;print 0 [  PASSED  ]" 3 "" 1 0
check "at most three retries, then a failure" "silent 0;silent 0;silent 0;silent 0;print 0 [  PASSED  ]" 1 "" 4 3
check "the retried run's own failure passes through" "silent 1;print 7 [  FAILED  ]" 7 "[  FAILED  ]" 2 1

((failures == 0)) || exit 1
echo "wine-emulator: all cases passed"
