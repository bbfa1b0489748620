#!/usr/bin/env bash
# Makes the music the tests play, in tests/data/music/: "tone.ogg", 1.5 s of a stereo chord
# synthesised with sox and encoded with oggenc, and "tune.xm", a small module written by
# make_xm_fixture.py. Run it again only to change the fixtures; the files are committed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../tests/data/music"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sox -D -n -r 44100 -b 16 -c 2 "$work/tone.wav" synth 1.5 sine 440 sine 660 fade 0.05 1.5 0.2
oggenc --quiet -q 0 --serial 1 -o "$out/tone.ogg" "$work/tone.wav"
python3 "$here/make_xm_fixture.py" "$out/tune.xm"
ls -l "$out"
