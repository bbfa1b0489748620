#!/usr/bin/env bash
# Makes the seed inputs of the fuzz targets in tests/fuzz/corpus/TARGET/ from the project's own
# data, packed with qvpack (QVPACK, else build/tools/qvpack or build-fuzz/tools/qvpack). Run it
# again only to change the seeds; the files are committed, together with the inputs of past
# findings (named finding-*), which this script leaves alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$root/tests/fuzz/corpus"
qvpack="${QVPACK:-}"
for candidate in "$root/build/tools/qvpack" "$root/build-fuzz/tools/qvpack"; do
  if [ -z "$qvpack" ] && [ -x "$candidate" ]; then qvpack="$candidate"; fi
done
[ -n "$qvpack" ] || { echo "make_fuzz_corpus: build qvpack first (or set QVPACK)" >&2; exit 1; }
pack() { "$qvpack" "$@" >/dev/null; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Seeds are replaced, findings kept.
for target in package package_tool compressed_object music; do
  mkdir -p "$corpus/$target"
  find "$corpus/$target" -type f ! -name 'finding-*' -delete
done

# Compressed objects: the demo's documents, an empty object, long repeats (a high ratio) and a
# binary file.
mkdir -p "$work/files"
: >"$work/files/empty"
python3 -c 'print("<textures>" + "<texture/>" * 60 + "</textures>")' >"$work/files/repeats.xml"
cp "$root/data/check_mark.bmp" "$work/files/check_mark.bmp"
for source in "$root/data/demo/demo.xml" "$root/data/demo/loading.xml" "$work/files/empty" \
  "$work/files/repeats.xml" "$work/files/check_mark.bmp"; do
  name="$(basename "$source")"
  pack compress "$source" "$work/$name.z"
  cp "$work/$name.z" "$corpus/compressed_object/$name.z"
done

# Packages: the demo's two documents; names of 1 and 31 bytes, one the prefix of another, an empty
# object; and a package whose table is empty.
mkdir -p "$work/objects"
cp "$work/demo.xml.z" "$work/objects/demo.xmlz"
cp "$work/loading.xml.z" "$work/objects/loading.xmlz"
pack create "$work/demo.dpk" "$work/objects/demo.xmlz" "$work/objects/loading.xmlz"
printf 'm' >"$work/objects/m"
printf 'a mesh' >"$work/objects/mesh"
printf 'another mesh' >"$work/objects/mesh2"
: >"$work/objects/empty"
long="$work/objects/$(printf 'n%.0s' $(seq 31))"
printf 'a long name' >"$long"
pack create "$work/names.dpk" "$work/objects/m" "$work/objects/mesh" "$work/objects/mesh2" \
  "$work/objects/empty" "$long"
pack create "$work/none.dpk" "$work/objects/m"
pack remove "$work/none.dpk" m
for package in demo names none; do
  cp "$work/$package.dpk" "$corpus/package/$package.dpk"
  # The package tool's first byte: command (list, add, remove, export, extract), -v, record.
  for selector in 0 1 2 3 4 5 6 7 8 9 12 13 22 23; do
    { printf "\\x$(printf %02x "$selector")"; cat "$work/$package.dpk"; } \
      >"$corpus/package_tool/$package-$selector"
  done
done

# Music: the test fixtures, an Ogg Vorbis stream and an XM module.
cp "$root/tests/data/music/tone.ogg" "$root/tests/data/music/tune.xm" "$corpus/music/"

ls "$corpus" | while read -r target; do
  echo "$target: $(ls "$corpus/$target" | wc -l) inputs"
done
