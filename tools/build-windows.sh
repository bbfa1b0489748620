#!/usr/bin/env bash
# Builds the Windows programs qvplayer.exe (64-bit, no console) and qvcapture.exe (a console
# program) and the Windows test programs with Debian's mingw-w64 cross compiler, and with --test
# runs them under wine on a virtual X server.
#
#   tools/build-windows.sh [--test] [BUILD_DIR [LINUX_BUILD_DIR]]
#
# BUILD_DIR defaults to build-win; LINUX_BUILD_DIR (default build) holds the Linux build whose runs
# the Windows program's runs are compared with (tools/test-windows.sh).
#
# The libraries (SDL 1.2, GLEW, TinyXML, libmodplug, stb, googletest) are built from Debian's own
# source packages, once, into a cache outside the clone: $QV_MINGW_CACHE, by default
# /var/cache/quorvel-mingw as root and ~/.cache/quorvel-mingw otherwise. A cache without its
# completion mark is built again from scratch. zlib comes from Debian's libz-mingw-w64-dev.
# Everything is linked statically: neither program needs a DLL beside it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

run_tests=0
dirs=()
for arg in "$@"; do
  case "$arg" in
    --test) run_tests=1 ;;
    -*) echo "usage: $0 [--test] [BUILD_DIR [LINUX_BUILD_DIR]]" >&2; exit 2 ;;
    *) dirs+=("$(realpath -m "$arg")") ;;
  esac
done
build_dir="${dirs[0]:-$root/build-win}"
linux_build_dir="${dirs[1]:-$root/build}"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ -z "${QV_MINGW_CACHE:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then QV_MINGW_CACHE=/var/cache/quorvel-mingw
  else QV_MINGW_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-mingw"; fi
fi
cache="$QV_MINGW_CACHE"
prefix="$cache/prefix"
jobs="$(nproc)"
host=x86_64-w64-mingw32
CC=$host-gcc-posix
CXX=$host-g++-posix
AR=$host-ar
# Raise this when the recipe below changes, so that old caches are rebuilt.
recipe=1

step_start=$SECONDS
step() {
  echo "build-windows: $1 ($((SECONDS - step_start)) s so far)"
}

# --- Packages: the cross compiler, mingw's zlib, wine and what the tests drive it with.
packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine dpkg-dev
          cmake make pkg-config xvfb xauth xdotool libgl1-mesa-dri libglx-mesa0 python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- Sources: Debian's source packages, fetched with deb-src switched on for the same archive.
fetch_sources() {
  local src="$1" list=/etc/apt/sources.list.d/zz-quorvel-deb-src
  mkdir -p "$src"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    list="$list.sources"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
  else
    list="$list.list"
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee "$list" >/dev/null
  fi
  trap '$sudo rm -f "'"$list"'"' EXIT
  $sudo apt-get update -qq
  # As root apt warns that it downloads unsandboxed; that and dpkg-source's chatter go to a log.
  if ! (cd "$src" && apt-get source libsdl1.2 glew tinyxml libmodplug googletest libstb \
          >"$src/fetch.log" 2>&1); then
    cat "$src/fetch.log" >&2
    $sudo rm -f "$list"
    exit 1
  fi
  $sudo rm -f "$list"
  trap - EXIT
  $sudo apt-get update -qq
}

build_libraries() {
  local src="$cache/src" build="$cache/build"
  rm -rf "$prefix" "$build"
  if ! ls -d "$src"/libsdl1.2-*/ "$src"/glew-*/ "$src"/tinyxml-*/ "$src"/libmodplug-*/ \
       "$src"/googletest-*/ "$src"/libstb-*/ >/dev/null 2>&1; then
    rm -rf "$src"
    step "fetching the libraries' Debian source packages"
    fetch_sources "$src"
  fi
  mkdir -p "$prefix/include/GL" "$prefix/lib/pkgconfig" "$build"

  # SDL 1.2. Without --disable-stdio-redirect its WinMain would send standard output and error to
  # files whenever SDL_STDIO_REDIRECT is unset; with it, only a non-zero number there redirects.
  step "SDL 1.2"
  cp -a "$src"/libsdl1.2-*/ "$build/sdl"
  (cd "$build/sdl" &&
   ./configure -q --host=$host --prefix="$prefix" CC=$CC --disable-shared --enable-static \
     --disable-stdio-redirect >/dev/null &&
   make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null)
  # pkg_check_modules links with Libs only: put the static libraries' needs there, SDLmain first.
  sed -i -e 's|^Libs:.*|Libs: -L${libdir} -lmingw32 -lSDLmain -lSDL -mwindows -lm -luser32 -lgdi32 -lwinmm -ldxguid|' \
         -e 's|^Libs.private:.*|Libs.private:|' "$prefix/lib/pkgconfig/sdl.pc"

  step "GLEW"
  local g; g=$(echo "$src"/glew-*/)
  mkdir -p "$build/glew"
  $CC -O2 -DGLEW_NO_GLU -DGLEW_STATIC -I"$g/include" -c "$g/src/glew.c" -o "$build/glew/glew.o"
  $AR rcs "$prefix/lib/libglew32.a" "$build/glew/glew.o"
  cp "$g/include/GL/glew.h" "$g/include/GL/wglew.h" "$prefix/include/GL/"
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' \
    'Name: glew' 'Description: OpenGL Extension Wrangler (static)' 'Version: 2.2.0' \
    'Cflags: -I${includedir} -DGLEW_STATIC' 'Libs: -L${libdir} -lglew32 -lopengl32' \
    > "$prefix/lib/pkgconfig/glew.pc"

  # TinyXML in STL mode, as Debian's header asks; tinystr.cpp is not used then.
  step "TinyXML"
  local x; x=$(echo "$src"/tinyxml-*/)
  mkdir -p "$build/tinyxml"
  for f in tinyxml tinyxmlparser tinyxmlerror; do
    $CXX -O2 -DTIXML_USE_STL -c "$x/$f.cpp" -o "$build/tinyxml/$f.o"
  done
  $AR rcs "$prefix/lib/libtinyxml.a" "$build"/tinyxml/*.o
  cp "$x/tinyxml.h" "$prefix/include/"
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' \
    'Name: TinyXml' 'Description: simple, small, C++ XML parser (static)' 'Version: 2.6.2' \
    'Cflags: -I${includedir} -DTIXML_USE_STL' 'Libs: -L${libdir} -ltinyxml' \
    > "$prefix/lib/pkgconfig/tinyxml.pc"

  step "libmodplug"
  cp -a "$src"/libmodplug-*/ "$build/modplug"
  (cd "$build/modplug" &&
   ./configure -q --host=$host --prefix="$prefix" CC=$CC CXX=$CXX --enable-static \
     --disable-shared >/dev/null &&
   make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null)
  sed -i 's|^Cflags:.*|Cflags: -I${includedir} -DMODPLUG_STATIC|' "$prefix/lib/pkgconfig/libmodplug.pc"

  # stb: Debian's Makefile builds libstb.a with every implementation, stb_vorbis's included.
  step "stb"
  cp -a "$src"/libstb-*/ "$build/stb"
  (cd "$build/stb" &&
   make -s -j"$jobs" CC=$CC AR=$AR MULTIARCH= CFLAGS=-O2 libstb.a >/dev/null 2>&1 &&
   make -s CC=$CC AR=$AR MULTIARCH= PREFIX="$prefix" LIBDIR=lib install-static install-header >/dev/null)

  step "googletest"
  cmake -S "$(echo "$src"/googletest-*/)" -B "$build/gtest" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DQV_WIN_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$build/gtest" -j "$jobs" >/dev/null
  cmake --install "$build/gtest" >/dev/null

  rm -rf "$build"
  echo "$recipe" > "$prefix/.complete"
}

if [ "$(cat "$prefix/.complete" 2>/dev/null)" != "$recipe" ]; then
  step "building the libraries into $prefix"
  lib_start=$SECONDS
  build_libraries
  step "libraries built in $((SECONDS - lib_start)) s"
else
  step "libraries present in $prefix"
fi

# --- The program and the Windows test programs.
cmake -S "$root" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQV_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs"
step "built $build_dir/src/player/qvplayer.exe and $build_dir/src/capture/qvcapture.exe"

[ "$run_tests" -eq 1 ] || exit 0
exec "$root/tools/test-windows.sh" "$build_dir" "$linux_build_dir"
