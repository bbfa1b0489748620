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
cmake --build "$linux_build" --target qvplayer-linux qvcapture demo_package ffmpeg_stand_in \
  >/dev/null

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

# Again into the same directory, with fewer frames: it then holds exactly the new ones.
capture_args=(--size 320x240 --fps 10 --from 1 --to 1.5 --no-antialiasing frames)
run_capture "$scratch/capture-win" wine "$capture_exe"
[ "$status" = 0 ] || fail "capture again: status $status: $(tail -n1 "$scratch/capture-win.err")"
expected="$(printf 'frame-%06d.png\n' {0..4}; echo music.wav)"
[ "$(ls -A "$frames" 2>/dev/null)" = "$expected" ] ||
  fail "capture again with fewer frames: the directory holds: $(ls -A "$frames" | tr '\n' ' ')"

# ---- Videos of qvcapture.exe, made by a stand-in for ffmpeg (tests/support/ffmpeg_stand_in.c,
# whose head tells what it does in each mode): what it is given, an earlier video replaced, a
# failing or missing ffmpeg, a stop while ffmpeg reads nothing or never ends, and two captures to
# one output at once. Its runs are found as ffmpeg.exe on the Windows PATH (WINEPATH adds to wine's)
# or named by QV_FFMPEG.
stand_in_bin="$scratch/ffmpeg-bin"
mkdir -p "$stand_in_bin"
cp "$win_build/tests/ffmpeg_stand_in.exe" "$stand_in_bin/ffmpeg.exe"
linux_stand_in="$linux_build/tests/ffmpeg_stand_in"
on_path=(WINEPATH="Z:$stand_in_bin")
named=(QV_FFMPEG="$stand_in_bin/ffmpeg.exe")
# What the command line of each of the stand-in's Windows processes holds, however it was started.
stand_in_pattern="$(basename "$scratch").ffmpeg-bin"
video_args=(--size 320x240 --fps 10 --from 1 --to 2 --no-antialiasing)
printf 'an earlier video\n' >"$scratch/earlier"

# Fills directory $1 with the demo, its music and an earlier video OUTPUT ($2).
fill_video_dir() {
  fill_dir "$1" demo-music
  cp "$scratch/earlier" "$1/$2"
}

# Runs env "$@" (settings, then the program) with the video arguments and OUTPUT $2 in directory
# $1, its output in $1.out and $1.err, killed after 90 s; sets $status.
run_video() {
  local dir="$1" output="$2"; shift 2
  status=0
  (cd "$dir" && exec timeout -s KILL 90 env "$@" "${video_args[@]}" "$output" \
     >"$dir.out" 2>"$dir.err" </dev/null) || status=$?
}

# The names in directory $1, on one line.
names_in() { ls -A "$1" | tr '\n' ' '; }

# The last line of a Windows run's standard error, without its CR.
last_error() { tail -n1 "$1.err" | tr -d '\r'; }

# Succeeds once none of the stand-in's processes runs, within 5 s; kills what is left otherwise.
stand_in_gone() {
  local waited=0
  while pgrep -f "$stand_in_pattern" >/dev/null && [ $waited -lt 50 ]; do
    sleep 0.1; waited=$((waited + 1))
  done
  pgrep -f "$stand_in_pattern" >/dev/null || return 0
  pkill -9 -f "$stand_in_pattern" || true
  return 1
}

# Windows' own words for an error, and its number.
windows_reason='[A-Z][^()]+ \(Windows error [0-9]+\)'

# Starts the stand-in holding the files "$@" open without sharing, as a video player may hold a
# video, and waits until it holds them; sets $holder. stand_in_end ends it.
hold_files() {
  rm -f "$scratch/hold.log"
  (exec env QV_STAND_IN=hold QV_STAND_IN_LOG="$scratch/hold.log" wine "$stand_in_bin/ffmpeg.exe" \
     "$@" >/dev/null 2>&1 </dev/null) &
  holder=$!
  local waited=0
  while ! grep -qx held "$scratch/hold.log" 2>/dev/null && [ $waited -lt 300 ]; do
    sleep 0.1; waited=$((waited + 1))
  done
}
stand_in_end() {
  pkill -9 -f "$stand_in_pattern" || true
  wait "$holder" 2>/dev/null || true
}

echo "test-windows: videos of qvcapture.exe with a stand-in for ffmpeg"
# An MP4 (the stand-in on the PATH) and an MKV (named by QV_FFMPEG), each over an earlier video,
# on both builds: the two runs of the stand-in (the frames encoded, then the sound track put beside
# them) get the Linux capture's arguments, and the earlier video is replaced by the new one.
for kind in mp4 mkv; do
  ldir="$scratch/$kind-linux" wdir="$scratch/$kind-win"
  fill_video_dir "$ldir" "clip.$kind"; fill_video_dir "$wdir" "clip.$kind"
  run_video "$ldir" "clip.$kind" QV_FFMPEG="$linux_stand_in" QV_STAND_IN_LOG="$ldir.log" \
    "$linux_capture"
  lstatus=$status
  if [ "$kind" = mp4 ]; then how=("${on_path[@]}"); else how=("${named[@]}"); fi
  run_video "$wdir" "clip.$kind" "${how[@]}" QV_STAND_IN_LOG="$wdir.log" wine "$capture_exe"
  [ "$lstatus" = 0 ] || fail "$kind: the Linux program's status $lstatus: $(tail -n1 "$ldir.err")"
  [ "$status" = 0 ] || fail "$kind: status $status: $(last_error "$wdir")"
  [ "$(grep -c '^run work$' "$wdir.log" 2>/dev/null)" = 2 ] ||
    fail "$kind: the stand-in did not run twice: $(cat "$wdir.log" 2>/dev/null | grep '^run')"
  if ! diff "$wdir.log" "$ldir.log" >"$scratch/diff"; then
    fail "$kind: the stand-in's arguments differ from the Linux capture's:"; cat "$scratch/diff"
  fi
  # What the stand-in wrote for ten frames of 320 x 240 x 4 bytes, and the sound track beside them.
  grep -qx 'pipe:0: 3072000 bytes' "$wdir/clip.$kind" &&
    cmp -s "$wdir/clip.$kind" "$ldir/clip.$kind" ||
    fail "$kind: the earlier video was not replaced: $(head -c 200 "$wdir/clip.$kind")"
  [ "$(names_in "$wdir")" = "clip.$kind demo.dpk quorvel_demo.xm " ] ||
    fail "$kind: the directory holds: $(names_in "$wdir")"
  for stream in out err; do
    crlf_lines "$wdir.$stream" || fail "$kind: a line of standard $stream does not end in CR LF"
    if ! diff <(without_speed <"$wdir.$stream") <(without_speed <"$ldir.$stream") >"$scratch/diff"
    then
      fail "$kind: standard $stream differs from the Linux program's:"; cat "$scratch/diff"
    fi
  done
done

# A failing ffmpeg: status 1, its last lines, and the earlier video as it was with nothing beside.
dir="$scratch/failing"; fill_video_dir "$dir" clip.mp4
run_video "$dir" clip.mp4 "${on_path[@]}" QV_STAND_IN=fail wine "$capture_exe"
[ "$status" = 1 ] || fail "failing ffmpeg: status $status"
tail_lines="stand-in: [libx264] broken settings / stand-in: Error while opening encoder"
tail_lines+=" / stand-in: Conversion failed!"
last_error "$dir" | grep -qF "ffmpeg.exe failed (exit code 1): $tail_lines" ||
  fail "failing ffmpeg: the last line is: $(last_error "$dir")"
cmp -s "$dir/clip.mp4" "$scratch/earlier" || fail "failing ffmpeg: the earlier video changed"
[ "$(names_in "$dir")" = "clip.mp4 demo.dpk quorvel_demo.xm " ] ||
  fail "failing ffmpeg: the directory holds: $(names_in "$dir")"

# An earlier video that cannot be replaced (held open without sharing): the commit fails with
# Windows' reason, status 1, and the earlier video stays as it was with nothing beside it.
dir="$scratch/held-video"; fill_video_dir "$dir" clip.mp4
hold_files "$dir/clip.mp4"
run_video "$dir" clip.mp4 "${on_path[@]}" wine "$capture_exe"
stand_in_end
expected="^qvcapture: cannot write clip.mp4: $windows_reason\$"
[ "$status" = 1 ] && last_error "$dir" | grep -qE "$expected" ||
  fail "held video: status $status, the last line: $(last_error "$dir")"
cmp -s "$dir/clip.mp4" "$scratch/earlier" || fail "held video: the earlier video changed"
[ "$(names_in "$dir")" = "clip.mp4 demo.dpk quorvel_demo.xm " ] ||
  fail "held video: the directory holds: $(names_in "$dir")"

# A directory capture with fewer frames than the earlier one there, whose surplus frame 7 is held:
# its files are put in place one by one and the earlier ones set aside, and when frame 7 cannot go
# everything is undone: the directory holds the earlier capture's files as they were.
dir="$scratch/held-frame"; fill_dir "$dir" demo-music
cp -r "$scratch/capture-linux/frames" "$dir/frames"
hold_files "$dir/frames/frame-000007.png"
status=0
(cd "$dir" && exec timeout -s KILL 90 wine "$capture_exe" --size 320x240 --fps 10 --from 1 \
   --to 1.5 --no-antialiasing frames >"$dir.out" 2>"$dir.err" </dev/null) || status=$?
stand_in_end
expected="^qvcapture: cannot remove the earlier frames/frame-000007.png: $windows_reason\$"
[ "$status" = 1 ] && last_error "$dir" | grep -qE "$expected" ||
  fail "held frame: status $status, the last line: $(last_error "$dir")"
diff -r "$dir/frames" "$scratch/capture-linux/frames" >"$scratch/diff" ||
  { fail "held frame: the earlier capture was not put back:"; cat "$scratch/diff"; }

# No ffmpeg: the line says what a Windows user can do. An ffmpeg.exe in the directory the capture
# runs in (where a downloaded demo would bring one) is not run. A program QV_FFMPEG names that is
# not there is named.
dir="$scratch/missing"; fill_video_dir "$dir" clip.mp4
cp "$stand_in_bin/ffmpeg.exe" "$dir/"
run_video "$dir" clip.mp4 QV_STAND_IN_LOG="$dir.log" wine "$capture_exe"
[ "$status" = 1 ] || fail "no ffmpeg: status $status"
expected="qvcapture: ffmpeg not found: put ffmpeg.exe in a folder on the PATH, or set QV_FFMPEG to"
expected+=" its full path"
[ "$(last_error "$dir")" = "$expected" ] || fail "no ffmpeg: the last line is: $(last_error "$dir")"
[ ! -e "$dir.log" ] || fail "no ffmpeg: the ffmpeg.exe in the capture's directory ran"
run_video "$dir" clip.mp4 QV_FFMPEG='C:\nowhere\ffmpeg.exe' wine "$capture_exe"
expected='qvcapture: cannot start C:\nowhere\ffmpeg.exe (named by QV_FFMPEG): no such program'
[ "$status" = 1 ] && [ "$(last_error "$dir")" = "$expected" ] ||
  fail "a named ffmpeg missing: status $status, the last line: $(last_error "$dir")"
cmp -s "$dir/clip.mp4" "$scratch/earlier" || fail "no ffmpeg: the earlier video changed"
[ "$(names_in "$dir")" = "clip.mp4 demo.dpk ffmpeg.exe quorvel_demo.xm " ] ||
  fail "no ffmpeg: the directory holds: $(names_in "$dir")"

# One of the capture's own hidden names in another case is one of them on Windows: refused.
dir="$scratch/own-name"; fill_dir "$dir" demo
run_video "$dir" .CLIP.mp4.Lock wine "$capture_exe"
expected='qvcapture: cannot write ".CLIP.mp4.Lock": ".CLIP.mp4.Lock" is a name qvcapture keeps for'
[ "$status" = 2 ] && tr -d '\r' <"$dir.err" | grep -qxF "$expected its own files" ||
  fail "own name in another case: status $status: $(head -n1 "$dir.err")"

# A program QV_FFMPEG names that is no program: Windows' reason, with the program in its place.
dir="$scratch/not-a-program"; fill_video_dir "$dir" clip.mp4
run_video "$dir" clip.mp4 QV_FFMPEG="$dir/demo.dpk" wine "$capture_exe"
expected="^qvcapture: cannot start $dir/demo.dpk: [^%]*$dir/demo.dpk[^%]* \\(Windows error [0-9]+\\)\$"
[ "$status" = 1 ] && last_error "$dir" | grep -qE "$expected" ||
  fail "not a program: status $status, the last line: $(last_error "$dir")"
cmp -s "$dir/clip.mp4" "$scratch/earlier" || fail "not a program: the earlier video changed"

# A capture that cannot go on once ffmpeg runs (no window of that size): ffmpeg and what it
# started are ended, the earlier video stays as it was, and a directory the capture made goes.
for output in clip.mp4 frames; do
  dir="$scratch/no-window-$output"; fill_video_dir "$dir" clip.mp4
  status=0
  (cd "$dir" && exec timeout -s KILL 90 env "${on_path[@]}" QV_STAND_IN=wrapper \
     QV_STAND_IN_LOG="$dir.log" wine "$capture_exe" --size 16385x16 "$output" \
     >"$dir.out" 2>"$dir.err" </dev/null) || status=$?
  [ "$status" = 1 ] &&
    [ "$(last_error "$dir")" = "qvcapture: cannot make a window of 16385x16 to draw in" ] ||
    fail "no window ($output): status $status, the last line: $(last_error "$dir")"
  cmp -s "$dir/clip.mp4" "$scratch/earlier" || fail "no window ($output): the earlier video changed"
  [ "$(names_in "$dir")" = "clip.mp4 demo.dpk quorvel_demo.xm " ] ||
    fail "no window ($output): the directory holds: $(names_in "$dir")"
  stand_in_gone || fail "no window ($output): ffmpeg's processes were left running"
done
grep -q '^run deaf$' "$scratch/no-window-clip.mp4.log" ||
  fail "no window: ffmpeg had not started a process of its own"

# An output named with Windows' separator, beside what a killed capture left at its hidden names
# (a directory at the lock's name, a staging directory with a file in it): those go, and the
# video takes its place.
dir="$scratch/leftovers"; fill_dir "$dir" demo-music
mkdir -p "$dir/sub/.clip.mp4.lock/inner" "$dir/sub/.clip.mp4.partial-AbC123"
echo left >"$dir/sub/.clip.mp4.partial-AbC123/video.mp4"
run_video "$dir" 'sub\clip.mp4' "${on_path[@]}" wine "$capture_exe"
[ "$status" = 0 ] || fail "leftovers: status $status: $(last_error "$dir")"
[ "$(names_in "$dir/sub")" = "clip.mp4 " ] && grep -qx 'pipe:0: 3072000 bytes' "$dir/sub/clip.mp4" ||
  fail "leftovers: sub holds: $(names_in "$dir/sub")"

# Unix links where a capture removes or opens what stands, which wine, unlike Windows, takes for
# what they lead to: removed or opened so, they would remove a file or an empty directory outside
# in their stead. At the lock's name (to a file, to an empty directory, and to nothing) the link is
# left and the capture refused; in a killed capture's staging directory, the link is left with it
# and the capture goes on. Nothing outside is written or removed.
outside="$scratch/outside"
mkdir -p "$outside/empty"
echo keep >"$outside/file"
for target in file empty nowhere; do
  dir="$scratch/lock-link-$target"; fill_video_dir "$dir" clip.mp4
  ln -s "$outside/$target" "$dir/.clip.mp4.lock"
  run_video "$dir" clip.mp4 "${on_path[@]}" wine "$capture_exe"
  expected="qvcapture: cannot write clip.mp4: cannot remove what stands at .clip.mp4.lock"
  [ "$status" = 1 ] && [ "$(last_error "$dir")" = "$expected" ] ||
    fail "link at the lock ($target): status $status, the last line: $(last_error "$dir")"
  cmp -s "$dir/clip.mp4" "$scratch/earlier" || fail "link at the lock ($target): the video changed"
  [ -L "$dir/.clip.mp4.lock" ] || fail "link at the lock ($target): the link went"
done
# (Beside it, a lock file whose holder was cut off, a plain file: it is taken, and goes at the
# end.)
dir="$scratch/staging-link"; fill_video_dir "$dir" clip.mp4
mkdir "$dir/.clip.mp4.partial-XyZ789"
ln -s "$outside/file" "$dir/.clip.mp4.partial-XyZ789/video.mp4"
: >"$dir/.clip.mp4.lock"
run_video "$dir" clip.mp4 "${on_path[@]}" wine "$capture_exe"
[ "$status" = 0 ] && grep -qx 'pipe:0: 3072000 bytes' "$dir/clip.mp4" ||
  fail "a link in a staging directory left: status $status: $(last_error "$dir")"
[ ! -e "$dir/.clip.mp4.lock" ] || fail "a lock file left from before: it stays after the capture"
[ "$(names_in "$outside")" = "empty file " ] && [ "$(cat "$outside/file")" = keep ] &&
  [ -z "$(ls -A "$outside/empty")" ] ||
  fail "links: what is outside changed: $(names_in "$outside")"

# Ctrl-C (SIGINT to wine, with SIGINT at its default as in a terminal) while ffmpeg reads nothing,
# while it reads everything and never ends, and while a process it started itself holds its input
# and reads nothing: status 130 within the 5 s grace and a few seconds, the earlier video as it
# was, and none of ffmpeg's processes left. A frame of 640 x 480 is more than the pipe holds, so
# a write of frames waits on ffmpeg when the stop comes.
for mode in deaf drain wrapper; do
  dir="$scratch/stop-$mode"; fill_video_dir "$dir" clip.mp4
  (cd "$dir" && exec env --default-signal=INT "${on_path[@]}" QV_STAND_IN=$mode \
     QV_STAND_IN_LOG="$dir.log" wine "$capture_exe" --size 640x480 --fps 10 --from 1 \
     --no-antialiasing clip.mp4 >"$dir.out" 2>"$dir.err" </dev/null) &
  pid=$!
  # Frames reached ffmpeg (or the process it started): the capture is past its first frame.
  waited=0
  while ! grep -qx fed "$dir.log" 2>/dev/null && [ $waited -lt 600 ] && program_runs; do
    sleep 0.1; waited=$((waited + 1))
  done
  asked=$(date +%s%N)
  kill -INT %% 2>/dev/null || true
  finish_program
  took=$((($(date +%s%N) - asked) / 1000000))
  [ "$status" = 130 ] || fail "stop ($mode): status $status: $(last_error "$dir")"
  [ "$took" -le 15000 ] || fail "stop ($mode): the capture ended $took ms after SIGINT"
  tail -n2 "$dir.err" | head -n1 |
    grep -qE '^qvcapture: .*ffmpeg\.exe did not finish within 5 s of the stop and was ended.$' &&
    [ "$(last_error "$dir")" = "qvcapture: stopped by SIGINT; clip.mp4 is as it was" ] ||
    fail "stop ($mode): standard error ends: $(tail -n2 "$dir.err" | tr -d '\r')"
  cmp -s "$dir/clip.mp4" "$scratch/earlier" || fail "stop ($mode): the earlier video changed"
  [ "$(names_in "$dir")" = "clip.mp4 demo.dpk quorvel_demo.xm " ] ||
    fail "stop ($mode): the directory holds: $(names_in "$dir")"
  stand_in_gone || fail "stop ($mode): ffmpeg's processes were left running"
  echo "test-windows: stop while ffmpeg is $mode: status $status after $took ms"
done

# Two captures to one output at once. The first holds the output's lock from before it starts
# ffmpeg, whose stand-in waits for a gate meanwhile: the second is refused with status 1 and
# starts nothing, and the first, let go on, makes its video.
dir="$scratch/two-at-once"; fill_dir "$dir" demo-music
(cd "$dir" && exec env "${on_path[@]}" QV_STAND_IN=gate QV_STAND_IN_GATE="$scratch/gate" \
   QV_STAND_IN_LOG="$dir.log" wine "$capture_exe" "${video_args[@]}" clip.mp4 \
   >"$dir.first.out" 2>"$dir.first.err" </dev/null) &
pid=$!
waited=0
while ! grep -q '^run gate$' "$dir.log" 2>/dev/null && [ $waited -lt 600 ] && program_runs; do
  sleep 0.1; waited=$((waited + 1))
done
run_video "$dir" clip.mp4 "${on_path[@]}" QV_STAND_IN_LOG="$dir.log" wine "$capture_exe"
second=$status
second_error="$(last_error "$dir")"
touch "$scratch/gate"
finish_program
expected="qvcapture: cannot write clip.mp4: another capture is writing it"
[ "$second" = 1 ] && [ "$second_error" = "$expected" ] ||
  fail "two at once: the second's status $second, its last line: $second_error"
[ "$status" = 0 ] || fail "two at once: the first's status $status: $(last_error "$dir.first")"
cmp -s "$dir/clip.mp4" "$scratch/mp4-linux/clip.mp4" ||
  fail "two at once: the first's video is not whole"
runs="$(grep -c '^run ' "$dir.log")"
[ "$runs" = 2 ] || fail "two at once: the stand-in ran $runs times"
[ "$(names_in "$dir")" = "clip.mp4 demo.dpk quorvel_demo.xm " ] ||
  fail "two at once: the directory holds: $(names_in "$dir")"

echo "test-windows: wine start-up and test programs $ctest_seconds s, whole runs $((SECONDS - start - ctest_seconds)) s"
if [ "$failures" -ne 0 ]; then
  echo "test-windows: $failures whole-run checks failed; the runs are in $scratch"
  exit 1
fi
echo "test-windows: all whole-run checks passed"
