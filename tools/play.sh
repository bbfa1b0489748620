#!/usr/bin/env bash
# Builds the player and the bundled demo, then plays the demo from build/demo (the player takes
# the first "*dpk" file of the directory it runs in, and finds the music beside it).
#
# With a display, the player opens its launcher there as usual. Without one (no DISPLAY, as on a
# server), the demo plays under a virtual X server at 1024 x 768 with SDL's dummy audio driver:
# Start is pressed with xdotool, a screenshot of the screen is saved every 5 seconds as PNG in
# build/demo/shots/, and when the demo has ended the player's lines (the benchmark line among them)
# are printed with where the pictures are.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-deps.sh"
source "$root/tools/build-settings.sh"
cmake -S "$root" -B "$root/build" "${build_settings[@]}" >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target qvplayer-linux qvpack
cmake --build "$root/build" --target demo_package
player="$root/build/src/player/qvplayer-linux"
demo="$root/build/demo"
cd "$demo"

if [ -n "${DISPLAY:-}" ]; then
  exec "$player" "$@"
fi

shots="$demo/shots"
rm -rf "$shots"
mkdir -p "$shots"
work="$(mktemp -d)"
xvfb_pid=""
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A server of its own on a free display; it writes the display number once it takes clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 +extension GLX -noreset -nolisten tcp \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "play.sh: the virtual X server did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

SDL_AUDIODRIVER=dummy "$player" "$@" >"$work/out.log" 2>"$work/err.log" &
player_pid=$!
# One search at a time until the window shows: a waiting search (--sync) dies of the X error it
# gets when a window it looks at goes away meanwhile.
window=""
for _ in $(seq 300); do
  window="$(xdotool search --onlyvisible --pid "$player_pid" 2>/dev/null | head -n 1)" || true
  [ -z "$window" ] && kill -0 "$player_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "play.sh: the launcher window did not appear" >&2
  cat "$work/out.log" "$work/err.log" >&2
  exit 1
fi
# Press and release on the launcher's Start button (the launcher polls the mouse, so each step
# gets a moment).
xdotool mousemove --window "$window" 223 185 sleep 0.3 mousedown 1 sleep 0.3 mouseup 1

# One screenshot every 5 seconds after the press, each taken in the background so that the
# next one keeps its time.
start="$(date +%s%N)"
n=1
shot_pids=()
while kill -0 "$player_pid" 2>/dev/null; do
  if [ "$(date +%s%N)" -ge $((start + n * 5000000000)) ]; then
    import -window root "$(printf '%s/shot-%03ds.png' "$shots" $((n * 5)))" 2>/dev/null &
    shot_pids+=($!)
    n=$((n + 1))
  fi
  sleep 0.1
done
status=0
wait "$player_pid" || status=$?
player_pid=""
for pid in "${shot_pids[@]}"; do wait "$pid" || true; done

cat "$work/out.log"
cat "$work/err.log" >&2
count="$(find "$shots" -name '*.png' | wc -l)"
echo "play.sh: the player ended with status $status; $count screenshots (every 5 s after Start) in $shots"
exit "$status"
