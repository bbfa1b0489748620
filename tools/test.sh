#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows build under wine. Tests run
# under a virtual X server (Mesa's llvmpipe draws) with SDL's dummy audio driver, so no display or
# sound card is needed. The server runs with -noreset: an X server otherwise resets whenever its
# last client leaves, and a test that connects in that moment is refused.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/tools/install-deps.sh"

jobs="$(nproc)"
test_start=$SECONDS
run_suite() {
  local dir="$1"; shift
  local suite_start=$SECONDS
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  SDL_AUDIODRIVER=dummy \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX -noreset" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  echo "test: $(basename "$dir"), built and run, took $((SECONDS - suite_start)) s"
}

# The generated images are exact to the byte at -O2 and -O3: the plain suite checks them at -O3
# (Release), the sanitizer suite at -O2 (RelWithDebInfo).
source "$root/tools/build-settings.sh"
run_suite "$root/build" "${build_settings[@]}"
run_suite "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF
# The fuzz targets (clang, libFuzzer), each on a short fixed run from its corpus.
run_suite "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

# The Windows program and its tests: cross-built with mingw-w64 (the libraries once, into a cache
# outside the clone) and run under wine, whole runs compared with the Linux build's in build/.
windows_start=$SECONDS
"$root/tools/build-windows.sh" --test "$root/build-win"
echo "test: the Windows build and its tests took $((SECONDS - windows_start)) s"
echo "test: everything took $((SECONDS - test_start)) s on $jobs cores"
