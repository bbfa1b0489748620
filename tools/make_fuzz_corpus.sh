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
targets=(package package_tool compressed_object music mesh image document_xml compressed_document)
for target in "${targets[@]}"; do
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

# Music: the test fixtures, two Ogg Vorbis streams (stereo, and six channels) and an XM module.
cp "$root/tests/data/music/tone.ogg" "$root/tests/data/music/surround.ogg" \
  "$root/tests/data/music/tune.xm" "$corpus/music/"

# Images: the texture loader's fixtures (tools/make_texture_images.py), one per format and layout.
python3 "$root/tools/make_texture_images.py" "$work/images" >/dev/null
find "$work/images" -type f ! -name '*.txt' -exec cp {} "$corpus/image/" \;

# Mesh objects (inflated): n vertices, k texture-coordinate sets, then positions, the sets,
# normals and the indices; one with more sets than a mesh uses, one with bytes after its indices.
python3 - "$corpus/mesh" <<'PYTHON'
import struct, sys
def blob(n, k, indices, trailing=b""):
    floats = [float(i) for i in range(n * (6 + 2 * k))]
    return (struct.pack("<IB", n, k) + struct.pack("<%df" % len(floats), *floats) +
            struct.pack("<%dI" % len(indices), *indices) + trailing)
seeds = {"triangle": blob(3, 1, [0, 1, 2]), "quad_two_sets": blob(4, 2, [0, 1, 2, 2, 3, 0]),
         "five_sets": blob(3, 5, [2, 1, 0]), "no_indices": blob(2, 1, []),
         "trailing": blob(3, 1, [0, 1, 2], b"\x01\x02")}
for name, data in seeds.items():
    open("%s/%s" % (sys.argv[1], name), "wb").write(data)
PYTHON

# Documents: the demo's two, and one with an element of each section's shape in every section,
# naming the mesh and image objects the document targets put beside it.
cp "$root/data/demo/demo.xml" "$root/data/demo/loading.xml" "$corpus/document_xml/"
param() { printf '<%s type="%s" value="%s"/>' "$1" "$2" "$3"; }
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<generators><g type="0"><v>1</v><v>0.5</v><v>3</v><v>4</v></g></generators>'
  echo '<texgraph><node type="0" texture_format="0" layer_id="0"><i>0</i><i>0</i><output>1</output><p>0.5</p></node></texgraph>'
  echo '<meshes><mesh filename="mesh.bin"/></meshes>'
  echo '<curves><curve type="0" loop_type="0" loop_begin="0" loop_end="1"><segment type="0" length="10"><p>0</p><p>1</p></segment></curve></curves>'
  echo "<lights><light><g>$(param v constant 1)$(param v constant 1)$(param v constant 1)</g><g>$(param v dynamic 1)$(param v constant 0)$(param v constant 0)</g><g>$(param v constant 0)$(param v constant 0)$(param v constant 1)</g></light></lights>"
  echo '<dyntextures><dyn type="0" resolution="64x64" bpp="8"><p>1</p></dyn></dyntextures>'
  echo '<images><image filename="image.bmp" texture_format="0"/></images>'
  echo '<cubemaps><cube xp="image.bmp" xn="image.bmp" yp="image.bmp" yn="image.bmp" zp="image.bmp" zn="image.bmp" texture_format="1"/></cubemaps>'
  echo '<texturerefs><ref type="0" id="1"/></texturerefs>'
  echo "<materials><material type=\"0\">$(param p static 1)<texture type=\"0\" id=\"1\"/><light type=\"0\" id=\"1\"/></material></materials>"
  echo '<genmeshes><genmesh type="0"><p>1</p></genmesh></genmeshes>'
  echo "<scenes><scene><object type=\"0\" object=\"1\" material=\"1\"><v value=\"0\"/><manipulator type=\"0\"><model type=\"0\" model=\"1\"/>$(param p constant 1)</manipulator></object></scene></scenes>"
  echo "<timeline><track><item id=\"1\" space_before=\"0\" length=\"100\" offset=\"0\" type=\"0\" rtex=\"0\">$(for i in 1 2 3 4 5 6; do param param constant 0; done)$(param fov perspective 60)<fog type=\"0\"/><colour value=\"1\"/></item></track></timeline>"
  echo '<music file="tune.xm"/>'
} >"$corpus/document_xml/every_section.xml"
for document in "$corpus"/document_xml/*.xml; do
  pack compress "$document" "$corpus/compressed_document/$(basename "$document" .xml).xmlz"
done

ls "$corpus" | while read -r target; do
  echo "$target: $(ls "$corpus/$target" | wc -l) inputs"
done
