#!/usr/bin/env bash
# Builds qvcapture and the bundled demo, then captures the demo to build/demo/demo.mp4 (1920 x 1080
# at 60 fps, H.264 with AAC sound) on a private virtual X server, so no display is needed. Extra
# arguments go to qvcapture before the output name, for example: ./tools/capture.sh --size 1280x720
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-deps.sh"
source "$root/tools/build-settings.sh"
cmake -S "$root" -B "$root/build" "${build_settings[@]}" >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target qvcapture qvpack
cmake --build "$root/build" --target demo_package
cd "$root/build/demo"
"$root/build/src/capture/qvcapture" "$@" demo.mp4
echo "capture: $root/build/demo/demo.mp4"
