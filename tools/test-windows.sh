#!/usr/bin/env bash
# Runs the Windows build's tests under wine on a virtual X server (Mesa's llvmpipe draws; SDL's
# dummy audio driver plays): first the cross-built test programs through ctest, then whole runs of
# qvplayer.exe, its launcher clicked with xdotool. Each whole run is compared with the Linux
# program's run in the same directory with the same clicks and keys: "demo.log" must hold the
# Linux program's lines with CR LF line ends, standard error its error lines, and the exit
# statuses must agree. The runs end every way a viewer can end them: the demo's end, no package or
# document, Escape or the window's close button during playback, a sound device that cannot be
# opened, and the launcher closed. Last, qvcapture.exe renders a few frames of the demo to a
# directory; its sound track must have the Linux program's bytes.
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
capture_exe="$win_build/src/capture/qvcapture.exe"
linux_capture="$linux_build/src/capture/qvcapture"
demo_package="$linux_build/demo/demo.dpk"
demo_music="$linux_build/demo/quorvel_demo.xm"
[ -f "$exe" ] || { echo "test-windows: no $exe (run tools/build-windows.sh)" >&2; exit 1; }
[ -f "$capture_exe" ] ||
  { echo "test-windows: no $capture_exe (run tools/build-windows.sh)" >&2; exit 1; }
[ -d "$linux_build" ] || { echo "test-windows: no Linux build in $linux_build" >&2; exit 1; }
cmake --build "$linux_build" --target qvplayer-linux qvcapture demo_package >/dev/null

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
# Wine's error lines are kept for the test programs (ctest shows them only for a test that
# failed): a program that dies inside Wine says no more than that. "-all" first also keeps
# Debian's wine script from printing its wine32 hint.
WINEDEBUG=-all,err+all ctest --test-dir "$win_build" --output-on-failure -j "$(nproc)"
ctest_seconds=$((SECONDS - start))

# ---- Whole runs of the player.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch="$(mktemp -d /tmp/qvwin-XXXXXX)"
# The runs' directories stay for a look when a check failed.
trap '[ "$failures" -ne 0 ] || rm -rf "$scratch"; wineserver -k >/dev/null 2>&1 || true' EXIT
caption="Quorvel Engine v0.257"

# The program started last (one runs at a time), looked at and ended through this shell's job
# table rather than by its number: once the shell has reaped it, the number may be another
# process's. The shell signals a job only while that job has not been reaped.
program_runs() { jobs -rp | grep -qx "$pid"; }
program_kill() { kill -9 %% 2>/dev/null || true; }

# Starts "$@" in directory $dir in the background, with its output in $out.$err, and waits for
# the launcher window; sets $pid and $window.
start_program() {
  local dir="$1"; shift
  (cd "$dir" && exec "$@" >"$scratch/out" 2>"$scratch/err" </dev/null) &
  pid=$!
  # One search at a time until the window shows: a waiting search (--sync) dies of the X error it
  # gets when a window it looks at goes away meanwhile, and Wine's own windows come and go.
  local waited=0
  window=""
  while [ -z "$window" ] && [ $waited -lt 600 ] && program_runs; do
    window="$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n1)" || true
    [ -n "$window" ] || { sleep 0.1; waited=$((waited + 1)); }
  done
  sleep 0.5
}

# A press and a release at launcher pixel (x, y), each held long enough for the launcher's polls.
click() {
  xdotool mousemove --window "$window" "$1" "$2" sleep 0.2 mousedown 1 sleep 0.2 mouseup 1 sleep 0.2
}

# What xdotool cannot do, done through libX11 from python3:
#   x_window close WINDOW    sends WM_DELETE_WINDOW, the message a window manager sends when the
#                            window's close button is pressed (none runs on this server)
#   x_window await-colour WINDOW RED GREEN BLUE SECONDS
#                            waits until a patch near the window's top-left corner shows the
#                            colour (0..255, within 20 a channel), read from the screen as a
#                            viewer sees it; fails with the colour last seen
x_window() {
  python3 - "$@" <<'EOF'
import ctypes as c, sys, time
x = c.CDLL("libX11.so.6")
x.XOpenDisplay.restype = c.c_void_p
x.XOpenDisplay.argtypes = [c.c_char_p]
x.XCloseDisplay.argtypes = [c.c_void_p]
x.XDefaultRootWindow.restype = c.c_ulong
x.XDefaultRootWindow.argtypes = [c.c_void_p]
x.XInternAtom.restype = c.c_ulong
x.XInternAtom.argtypes = [c.c_void_p, c.c_char_p, c.c_int]
x.XSendEvent.argtypes = [c.c_void_p, c.c_ulong, c.c_int, c.c_long, c.c_void_p]
x.XTranslateCoordinates.argtypes = [c.c_void_p, c.c_ulong, c.c_ulong, c.c_int, c.c_int,
                                    c.c_void_p, c.c_void_p, c.c_void_p]
x.XGetImage.restype = c.c_void_p
x.XGetImage.argtypes = [c.c_void_p, c.c_ulong, c.c_int, c.c_int, c.c_uint, c.c_uint, c.c_ulong,
                        c.c_int]
x.XGetPixel.restype = c.c_ulong
x.XGetPixel.argtypes = [c.c_void_p, c.c_int, c.c_int]
x.XDestroyImage.argtypes = [c.c_void_p]

class ClientMessage(c.Structure):  # XClientMessageEvent, padded to the size of an XEvent
    _fields_ = [("type", c.c_int), ("serial", c.c_ulong), ("send_event", c.c_int),
                ("display", c.c_void_p), ("window", c.c_ulong), ("message_type", c.c_ulong),
                ("format", c.c_int), ("data", c.c_long * 5), ("pad", c.c_long * 24)]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
command, window = sys.argv[1], int(sys.argv[2])
if command == "close":
    event = ClientMessage(type=33, window=window, format=32,  # 33: ClientMessage
                          message_type=x.XInternAtom(display, b"WM_PROTOCOLS", 0))
    event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, window, 0, 0, c.byref(event))
else:
    want = [int(v) for v in sys.argv[3:6]]
    deadline = time.monotonic() + float(sys.argv[6])
    root, left, top, size = x.XDefaultRootWindow(display), c.c_int(), c.c_int(), 16
    x.XTranslateCoordinates(display, window, root, 8, 8, c.byref(left), c.byref(top),
                            c.byref(c.c_ulong()))
    while True:
        image = x.XGetImage(display, root, left, top, size, size, 0xFFFFFFFF, 2)  # 2: ZPixmap
        pixels = [x.XGetPixel(image, i % size, i // size) for i in range(size * size)]
        x.XDestroyImage(image)
        seen = [sum(p >> shift & 255 for p in pixels) // len(pixels) for shift in (16, 8, 0)]
        if all(abs(a - b) <= 20 for a, b in zip(seen, want)):
            break
        if time.monotonic() > deadline:
            sys.exit("the window showed %d %d %d" % tuple(seen))
        time.sleep(0.1)
x.XCloseDisplay(display)
EOF
}

# Waits until the demo plays after Start was clicked; sets $window to the OpenGL window, found by
# its size (1024 x 768, the launcher's default resolution). The demo's opening part clears the
# screen to deep blue (0.06, 0.12, 0.40), which neither the launcher nor the loading screen shows,
# so that colour in the window's corner means the frame loop runs.
await_playback() {
  local waited=0 w
  window=""
  while [ -z "$window" ] && [ $waited -lt 1200 ] && program_runs; do
    for w in $(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null); do
      xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -qx 'WIDTH=1024' && window=$w
    done
    [ -n "$window" ] || { sleep 0.1; waited=$((waited + 1)); }
  done
  [ -n "$window" ] && x_window await-colour "$window" 15 31 102 120
}

# Ends a program that cannot go on as the check meant, if it still runs; sets $status to -1.
stop_program() {
  program_kill
  wait "$pid" 2>/dev/null || true
  status=-1
}

# Waits for the program; sets $status (137 when it had to be killed).
finish_program() {
  local waited=0
  while program_runs && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  if program_runs; then program_kill; fi
  status=0; wait "$pid" || status=$?
}

# Runs one program through its launcher: ACTION is "start" (Full screen off, then Start demo),
# "escape" or "close-playing" (started so, then once the demo plays Escape is pressed or the
# window's close button), or, for qvplayer.exe, "close" (the launcher closed, as its close button
# does).
run_launcher() {
  local action="$1" dir="$2"; shift 2
  start_program "$dir" "$@"
  if [ -z "$window" ]; then fail "no launcher window for $*"; stop_program; return; fi
  case "$action" in
    start) click 163 299; click 223 185 ;;
    escape | close-playing)
      click 163 299; click 223 185
      if ! await_playback; then fail "$*: the demo never played"; stop_program; return; fi
      # Sent to the window alone, Escape stays down for the program (the server's keyboard is
      # not touched), so the frame that reads it sees it held.
      if [ "$action" = escape ]; then
        xdotool keydown --window "$window" Escape >/dev/null 2>&1 || fail "$*: Escape not sent"
      else
        x_window close "$window" || fail "$*: the close message not sent"
      fi ;;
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
    # The package and the music it names, beside it as the build leaves them: the audio device
    # is opened only for music that was found.
    demo-music) cp "$demo_package" "$demo_music" "$dir/" ;;
    no-demo-document)
      # A package whose one object is not "demo.xmlz": header, one record, the terminator, "x".
      python3 -c '
import struct, sys
rec = b"other".ljust(32, b"\0") + struct.pack(">II", 75, 75)
sys.stdout.buffer.write(b"DP\1" + rec + bytes(32) + b"x")' >"$dir/demo.dpk" ;;
  esac
}

# Succeeds when every line of file $1 ends in one CR and a LF and holds no other CR (an empty file
# has no lines). "\r\n" written to a text-mode stream would end its line in CR CR LF.
crlf_lines() {
  [ "$(wc -l <"$1")" -eq "$(grep -c $'\r$' "$1")" ] && ! grep -q $'\r.' "$1" &&
    [ -z "$(tail -c1 "$1" | tr -d '\n')" ]
}

# One scenario on both builds, with the environment settings given after ACTION: the Windows log
# must equal the Linux standard output with CR LF line ends (the package reader's lines excepted:
# on Windows they stay on standard output), standard error must hold the same lines on both, and
# the statuses must agree. Leaves $status as the Windows run's.
compare_scenario() {
  local name="$1" kind="$2" action="$3"; shift 3
  local wdir="$scratch/$name-win" ldir="$scratch/$name-linux"
  fill_dir "$wdir" "$kind"; fill_dir "$ldir" "$kind"
  run_launcher "$action" "$ldir" env "$@" "$linux_exe"
  local lstatus=$status
  cp "$scratch/out" "$scratch/$name.linux-out"; cp "$scratch/err" "$scratch/$name.linux-err"
  run_launcher "$action" "$wdir" env "$@" wine "$exe"
  local wstatus=$status
  cp "$scratch/out" "$scratch/$name.win-out"; cp "$scratch/err" "$scratch/$name.win-err"
  local log="$wdir/demo.log"
  if [ ! -f "$log" ]; then fail "$name: no demo.log"; return; fi
  crlf_lines "$log" || fail "$name: a line of demo.log does not end in CR LF"
  crlf_lines "$scratch/$name.win-err" || fail "$name: a line of standard error does not end in CR LF"
  if ! diff <(tr -d '\r' <"$scratch/$name.win-err") "$scratch/$name.linux-err" >"$scratch/diff"; then
    fail "$name: standard error differs from the Linux program's:"; cat "$scratch/diff"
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

# The demo with its music, stopped during playback. Escape: the package closed, "Bye!" alone after
# the lines of loading, status 0.
compare_scenario escape demo-music escape
log="$scratch/escape-win/demo.log"
[ "$status" = 0 ] || fail "escape: status $status"
[ "$(tail -n1 "$log")" = $'Bye!\r' ] && ! grep -q '^Benchmark' "$log" ||
  fail "escape: demo.log does not end in \"Bye!\" alone: $(tail -n2 "$log" | cat -A)"

# The window's close button: the process ends at once with status 0 and no closing line; what
# was logged before stays.
compare_scenario closed-playing demo-music close-playing
log="$scratch/closed-playing-win/demo.log"
[ "$status" = 0 ] || fail "closed while playing: status $status"
! grep -Eq '^(Bye!|Benchmark)' "$log" || fail "closed while playing: a closing line in demo.log"
grep -qx $'Starting the demo.\r' "$log" || fail "closed while playing: demo.log lost its lines"

# A sound device that cannot be opened (SDL is named an audio driver it does not have): after
# loading, the error on standard error, not in demo.log, and status 1.
compare_scenario no-audio demo-music start SDL_AUDIODRIVER=no-such-driver
[ "$status" = 1 ] || fail "no audio device: status $status"
[ "$(tr -d '\r' <"$scratch/no-audio.win-err" | grep -c "^Couldn't open audio: ")" = 1 ] ||
  fail "no audio device: standard error holds: $(cat -A "$scratch/no-audio.win-err")"
! grep -Eq "^(Couldn't open audio|Bye!)" "$scratch/no-audio-win/demo.log" ||
  fail "no audio device: demo.log holds the error or a closing line"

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

# ---- A short capture to a directory on both builds: ten frames at 320 x 240 of the bundled demo
# with its music. qvcapture.exe draws in a window of its own on this server (whose screen is
# larger); the Linux program on a private Xvfb of its own.
capture_args=(--size 320x240 --fps 10 --from 1 --to 2 --no-antialiasing frames)
# Runs "$@" with the capture's arguments in directory $1, its output in $1.out and $1.err; sets
# $status.
run_capture() {
  local dir="$1"; shift
  fill_dir "$dir" demo-music
  (cd "$dir" && exec "$@" "${capture_args[@]}" >"$dir.out" 2>"$dir.err" </dev/null) &
  pid=$!
  finish_program
}

# Succeeds when every file named is a whole 8-bit RGB PNG of 320 x 240: its signature (which holds
# a CR LF and a lone LF, so a text-mode write breaks it), chunks that pass their CRC, the header,
# and pixel rows that inflate to the picture's size.
whole_pngs() {
  python3 - "$@" <<'EOF'
import struct, sys, zlib
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("%s: no PNG signature" % name)
    at, header, idat = 8, None, b""
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if at + 12 + size > len(data):
            sys.exit("%s: a cut chunk" % name)
        body = data[at + 8:at + 8 + size]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + size:at + 12 + size])[0]:
            sys.exit("%s: chunk %s fails its CRC" % (name, kind))
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    if header != (320, 240, 8, 2):
        sys.exit("%s: header %s" % (name, header))
    if len(zlib.decompress(idat)) != 240 * (1 + 320 * 3):
        sys.exit("%s: the pixel rows are not whole" % name)
EOF
}

# The speed figures of the progress lines differ by nature.
without_speed() { tr -d '\r' | sed -E 's/, [0-9.]+ fps, [0-9]+:[0-9]+ left$/, N fps/'; }

echo "test-windows: a capture of qvcapture.exe"
run_capture "$scratch/capture-linux" "$linux_capture"
lstatus=$status
run_capture "$scratch/capture-win" wine "$capture_exe"
[ "$lstatus" = 0 ] ||
  fail "capture: the Linux program's status $lstatus: $(tail -n1 "$scratch/capture-linux.err")"
[ "$status" = 0 ] || fail "capture: status $status: $(tail -n1 "$scratch/capture-win.err" | cat -A)"
# Exactly the ten frames and the sound track: no frame more or less, no temporary file left.
frames="$scratch/capture-win/frames"
expected="$(printf 'frame-%06d.png\n' {0..9}; echo music.wav)"
if [ "$(ls -A "$frames" 2>/dev/null)" != "$expected" ]; then
  fail "capture: the output directory holds: $(ls -A "$frames" 2>/dev/null | tr '\n' ' ')"
else
  whole_pngs "$frames"/frame-*.png || fail "capture: a frame is not a whole 320 x 240 PNG"
fi
cmp "$frames/music.wav" "$scratch/capture-linux/frames/music.wav" ||
  fail "capture: music.wav differs from the Linux program's"
# The log lines on standard output and the messages on standard error are the Linux program's,
# with CR LF line ends; no "demo.log" is made.
for stream in out:output err:error; do
  name="standard ${stream#*:}"; stream="${stream%:*}"
  crlf_lines "$scratch/capture-win.$stream" || fail "capture: a line of $name does not end in CR LF"
  if ! diff <(without_speed <"$scratch/capture-win.$stream") \
            <(without_speed <"$scratch/capture-linux.$stream") >"$scratch/diff"; then
    fail "capture: $name differs from the Linux program's:"; cat "$scratch/diff"
  fi
done
[ ! -e "$scratch/capture-win/demo.log" ] || fail "capture: demo.log made"
echo "test-windows: capture: status $status, $(ls "$frames" 2>/dev/null | grep -c '^frame-') frames"

echo "test-windows: wine start-up and test programs $ctest_seconds s, whole runs $((SECONDS - start - ctest_seconds)) s"
if [ "$failures" -ne 0 ]; then
  echo "test-windows: $failures whole-run checks failed; the runs are in $scratch"
  exit 1
fi
echo "test-windows: all whole-run checks passed"
