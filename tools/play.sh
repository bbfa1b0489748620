#!/usr/bin/env bash
# Builds the player and the package tool, then plays the bundled demo from build/demo: the player
# takes the first "*dpk" file of the directory it runs in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target qvplayer-linux qvpack
cmake --build "$root/build" --target demo_package
cd "$root/build/demo"
exec "$root/build/src/player/qvplayer-linux" "$@"
