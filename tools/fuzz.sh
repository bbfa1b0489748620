#!/usr/bin/env bash
# Runs one libFuzzer target of tests/fuzz (clang, AddressSanitizer, UndefinedBehaviorSanitizer).
#
#   tools/fuzz.sh TARGET SECONDS   builds the target in build-fuzz and fuzzes it for SECONDS,
#                                  starting from tests/fuzz/corpus/TARGET. Inputs that reach new
#                                  code are kept in build-fuzz/fuzz-corpus/TARGET; a crash, a hang
#                                  (10 s), an allocation over 512 MB or a failed check leaves its
#                                  input in build-fuzz/fuzz-findings/TARGET/.
#   tools/fuzz.sh --runs N TARGET  the test suite's short run: N inputs from the corpus with a fixed
#                                  seed, on a target already built (QV_FUZZ_BUILD names the build).
#
# TARGET is the file name without _fuzz.cpp (package, package_tool, compressed_object, music, ...).
# Targets print what the readers print; it is discarded, libFuzzer's own lines and the sanitizer
# reports stay. Without a display the run gets a virtual X server for the OpenGL loaders.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_FUZZ_BUILD:-$root/build-fuzz}"

usage() {
  echo "usage: tools/fuzz.sh TARGET SECONDS | tools/fuzz.sh --runs N TARGET" >&2
  exit 2
}

runs=""
if [ "${1:-}" = "--runs" ]; then
  [ $# -eq 3 ] || usage
  runs="$2"
  target="$3"
else
  [ $# -eq 2 ] || usage
  target="$1"
  seconds="$2"
fi
[ -f "$root/tests/fuzz/${target}_fuzz.cpp" ] || { echo "fuzz.sh: no target $target" >&2; exit 2; }

corpus="$root/tests/fuzz/corpus/$target"
program="$build/tests/fuzz/${target}_fuzz"
options=(-timeout=10 -malloc_limit_mb=512 -close_fd_mask=3 -print_final_stats=1)
# A target may come with a dictionary of the words its format is made of.
dictionary="$root/tests/fuzz/$target.dict"
if [ -f "$dictionary" ]; then options+=(-dict="$dictionary"); fi

if [ -n "$runs" ]; then
  # libFuzzer adds new inputs to its first corpus directory: a scratch one, so the committed corpus
  # stays as it is and every run starts from the same inputs.
  scratch="$build/fuzz-scratch/$target"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  options+=(-runs="$runs" -seed=1 -artifact_prefix="$scratch/" "$scratch" "$corpus")
else
  # Configured once; later builds reconfigure by themselves when the lists change.
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  fi
  cmake --build "$build" -j 3 --target "${target}_fuzz" >/dev/null
  kept="$build/fuzz-corpus/$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$kept" "$findings"
  options+=(-max_total_time="$seconds" -artifact_prefix="$findings/" "$kept" "$corpus")
fi

export SDL_AUDIODRIVER=dummy
# A request beyond what the allocator can give returns null, as malloc does outside the sanitizer:
# the decoders of the system's libraries ask for such sizes on some damaged headers and
# handle the null. The -malloc_limit_mb above still stops any allocation over 512 MB that succeeds.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX -noreset" "$program" "${options[@]}"
fi
exec "$program" "${options[@]}"
