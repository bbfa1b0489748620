#!/usr/bin/env bash
# Runs the Windows build's tests under wine on a virtual X server (Mesa's llvmpipe draws; SDL's
# dummy audio driver plays): first the cross-built test programs through ctest, then whole runs of
# qvplayer.exe, its launcher clicked with xdotool. Each whole run is compared with the Linux
# program's run in the same directory with the same clicks: "demo.log" must hold the Linux
# program's lines with CR LF line ends, and the exit statuses must agree.
#
#   tools/test-windows.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]   (build-win and build by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
win_build="$(realpath -m "${1:-$root/build-win}")"
linux_build="$(realpath -m "${2:-$root/build}")"

if [ -z "${QV_WINE_DISPLAY_READY:-}" ]; then
  export QV_WINE_DISPLAY_READY=1
  exec xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX -noreset" \
    "$0" "$win_build" "$linux_build"
fi

start=$SECONDS
exe="$win_build/src/player/qvplayer.exe"
linux_exe="$linux_build/src/player/qvplayer-linux"
demo_package="$linux_build/demo/demo.dpk"
[ -f "$exe" ] || { echo "test-windows: no $exe (run tools/build-windows.sh)" >&2; exit 1; }
[ -d "$linux_build" ] || { echo "test-windows: no Linux build in $linux_build" >&2; exit 1; }
cmake --build "$linux_build" --target qvplayer-linux demo_package >/dev/null

# Wine: its own prefix beside the build, no debug chatter, no crash dialog (a crash then ends the
# program with a non-zero status instead of waiting on a dialog), no .NET or HTML installers.
export WINEPREFIX="$win_build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export SDL_AUDIODRIVER=dummy
unset SDL_STDIO_REDIRECT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: making the wine prefix"
  wineboot --init </dev/null >/dev/null 2>&1
  wineserver -w
fi
# Wine's server and device processes start here with their output detached: started by a test,
# they would hold ctest's output pipe open after the test has ended.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "test-windows: test programs under wine"
ctest --test-dir "$win_build" --output-on-failure -j "$(nproc)"
ctest_seconds=$((SECONDS - start))

# ---- Whole runs of the player.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch="$(mktemp -d /tmp/qvwin-XXXXXX)"
# The runs' directories stay for a look when a check failed.
trap '[ "$failures" -ne 0 ] || rm -rf "$scratch"; wineserver -k >/dev/null 2>&1 || true' EXIT
caption="Quorvel Engine v0.257"

# Starts "$@" in directory $dir in the background, with its output in $out.$err, and waits for
# the launcher window; sets $pid and $window.
start_program() {
  local dir="$1"; shift
  (cd "$dir" && exec "$@" >"$scratch/out" 2>"$scratch/err" </dev/null) &
  pid=$!
  window="$(timeout 60 xdotool search --sync --onlyvisible --name "^$caption\$" 2>/dev/null | head -n1)"
  sleep 0.5
}

# A press and a release at launcher pixel (x, y), each held long enough for the launcher's polls.
click() {
  xdotool mousemove --window "$window" "$1" "$2" sleep 0.2 mousedown 1 sleep 0.2 mouseup 1 sleep 0.2
}

# Waits for the program; sets $status (124 when it had to be killed).
finish_program() {
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
  status=0; wait "$pid" || status=$?
}

# Runs one program through its launcher: ACTION is "start" (Full screen off, then Start demo) or,
# for qvplayer.exe, "close" (the window closed, as its close button does).
run_launcher() {
  local action="$1" dir="$2"; shift 2
  start_program "$dir" "$@"
  if [ -z "$window" ]; then fail "no launcher window for $*"; kill -9 "$pid"; status=-1; return; fi
  case "$action" in
    start) click 163 299; click 223 185 ;;
    # taskkill without /f asks the program's windows to close, as their close buttons do.
    close) wine taskkill /im qvplayer.exe >/dev/null 2>&1 ;;
  esac
  finish_program
}

# The lines of a run with the parts that differ by nature removed: the frames-per-second figure.
normalise() { sed -E 's/^Benchmark result: .* fps$/Benchmark result: N fps/'; }

# Sets up directory $1 by the kind of scenario $2.
fill_dir() {
  local dir="$1" kind="$2"
  mkdir -p "$dir"
  case "$kind" in
    empty) ;;
    demo) cp "$demo_package" "$dir/demo.dpk" ;;
    no-demo-document)
      # A package whose one object is not "demo.xmlz": header, one record, the terminator, "x".
      python3 -c '
import struct, sys
rec = b"other".ljust(32, b"\0") + struct.pack(">II", 75, 75)
sys.stdout.buffer.write(b"DP\1" + rec + bytes(32) + b"x")' >"$dir/demo.dpk" ;;
  esac
}

# One scenario on both builds: the Windows log must equal the Linux standard output with CR LF line
# ends (the package reader's lines excepted: on Windows they stay on standard output), and the
# statuses must agree.
compare_scenario() {
  local name="$1" kind="$2" action="$3"
  local wdir="$scratch/$name-win" ldir="$scratch/$name-linux"
  fill_dir "$wdir" "$kind"; fill_dir "$ldir" "$kind"
  run_launcher "$action" "$ldir" "$linux_exe"
  local lstatus=$status; cp "$scratch/out" "$scratch/$name.linux-out"
  run_launcher "$action" "$wdir" wine "$exe"
  local wstatus=$status; cp "$scratch/out" "$scratch/$name.win-out"
  local log="$wdir/demo.log"
  if [ ! -f "$log" ]; then fail "$name: no demo.log"; return; fi
  if [ "$(tr -d '\r' <"$log" | wc -l)" -ne "$(grep -c $'\r$' "$log")" ] ||
     [ -n "$(tail -c1 "$log" | tr -d '\n')" ]; then
    fail "$name: a line of demo.log does not end in CR LF"
  fi
  local reader='^(End of object table reached!|unexpected error|Package object .*)$'
  if ! diff <(tr -d '\r' <"$log" | normalise) \
            <(grep -Ev "$reader" "$scratch/$name.linux-out" | normalise) >"$scratch/diff"; then
    fail "$name: demo.log differs from the Linux lines:"; cat "$scratch/diff"
  fi
  if ! diff <(tr -d '\r' <"$scratch/$name.win-out") \
            <(grep -E "$reader" "$scratch/$name.linux-out" || true) >"$scratch/diff"; then
    fail "$name: standard output differs from the Linux package reader lines:"; cat "$scratch/diff"
  fi
  [ "$wstatus" = "$lstatus" ] || fail "$name: status $wstatus on Windows, $lstatus on Linux"
  echo "test-windows: $name: status $wstatus, $(wc -l <"$log") log lines"
}

echo "test-windows: whole runs of qvplayer.exe"
compare_scenario no-package empty start
compare_scenario no-demo-document no-demo-document start
compare_scenario demo demo start
grep -q "^$(printf '=%.0s' {1..74})"$'\r$' "$scratch/demo-win/demo.log" ||
  fail "demo: no capability report in demo.log"

# The launcher closed: "Bye!" after the banner, status 0.
dir="$scratch/closed"; fill_dir "$dir" demo
run_launcher close "$dir" wine "$exe"
[ "$status" = 0 ] || fail "launcher closed: status $status"
[ "$(cat "$dir/demo.log")" = $'Quorvel Engine v0.257\r\nBye!\r' ] ||
  fail "launcher closed: demo.log holds: $(cat -A "$dir/demo.log")"

# "demo.log" cannot be made (a directory of that name): nothing is logged, the run goes on.
dir="$scratch/unwritable"; fill_dir "$dir" demo; mkdir "$dir/demo.log"
run_launcher start "$dir" wine "$exe"
[ "$status" = 0 ] || fail "unwritable log: status $status"
[ -z "$(ls -A "$dir/demo.log")" ] || fail "unwritable log: something was written"
[ ! -s "$scratch/out" ] || fail "unwritable log: standard output got: $(cat "$scratch/out")"

# SDL's entry wrapper sends standard output and error to "stdout.txt" and "stderr.txt" beside the
# program only when SDL_STDIO_REDIRECT holds a non-zero number. The package reader's line on
# standard output shows where the output went; empty files are removed at exit.
for setting in unset 0 1 yes; do
  dir="$scratch/redirect-$setting"; fill_dir "$dir" no-demo-document
  mkdir "$dir/bin"; cp "$exe" "$dir/bin/"
  if [ "$setting" = unset ]; then run_launcher start "$dir" wine "$dir/bin/qvplayer.exe"
  else run_launcher start "$dir" env SDL_STDIO_REDIRECT="$setting" wine "$dir/bin/qvplayer.exe"; fi
  # The reader looks for "loading.xmlz", then "demo.xmlz"; neither is there.
  expected=$'End of object table reached!\r\nEnd of object table reached!\r'
  case "$setting" in
    1)
      [ "$(cat "$dir/bin/stdout.txt" 2>/dev/null)" = "$expected" ] ||
        fail "SDL_STDIO_REDIRECT=$setting: stdout.txt missing or wrong"
      [ ! -s "$scratch/out" ] || fail "SDL_STDIO_REDIRECT=$setting: output not redirected"
      [ ! -e "$dir/bin/stderr.txt" ] || fail "SDL_STDIO_REDIRECT=$setting: empty stderr.txt kept" ;;
    *)
      [ "$(cat "$scratch/out")" = "$expected" ] ||
        fail "SDL_STDIO_REDIRECT=$setting: standard output holds: $(cat -A "$scratch/out")"
      [ ! -e "$dir/bin/stdout.txt" ] && [ ! -e "$dir/bin/stderr.txt" ] ||
        fail "SDL_STDIO_REDIRECT=$setting: redirect files made" ;;
  esac
  [ "$status" = 1 ] || fail "SDL_STDIO_REDIRECT=$setting: status $status"
done

echo "test-windows: wine start-up and test programs $ctest_seconds s, whole runs $((SECONDS - start - ctest_seconds)) s"
if [ "$failures" -ne 0 ]; then
  echo "test-windows: $failures whole-run checks failed; the runs are in $scratch"
  exit 1
fi
echo "test-windows: all whole-run checks passed"
