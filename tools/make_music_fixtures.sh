#!/usr/bin/env bash
# Makes the music the tests play, in tests/data/music/: "tone.ogg", 1.5 s of a stereo chord
# synthesised with sox and encoded with oggenc; "surround.ogg", a tenth of a second in six channels
# at the highest quality, whose setup header needs the most decoder memory of the encoder's output
# we measured (0.78 MB; the Ogg decoder's fixed memory must hold it); and "tune.xm", a small module
# written by make_xm_fixture.py. Run it again only to change the fixtures; the files are committed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../tests/data/music"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sox -D -n -r 44100 -b 16 -c 2 "$work/tone.wav" synth 1.5 sine 440 sine 660 fade 0.05 1.5 0.2
oggenc --quiet -q 0 --serial 1 -o "$out/tone.ogg" "$work/tone.wav"
sox -D -n -r 44100 -b 16 -c 6 "$work/surround.wav" synth 0.1 sine 440
oggenc --quiet -q 10 --serial 1 -o "$out/surround.ogg" "$work/surround.wav"
python3 "$here/make_xm_fixture.py" "$out/tune.xm"
ls -l "$out"
