#!/usr/bin/env bash
# Builds the fuzz preset (clang 14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes the codecs.
#   scripts/fuzz.sh [TARGET|all] [SECONDS] [libFuzzer options...]
# TARGET is message_codec_fuzz or bson_codec_fuzz (default: all, one after the
# other), SECONDS the time per target (default 60). Inputs found to add coverage
# are kept in build/fuzz/corpus/TARGET, crashing ones in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-all}"
seconds="${2:-60}"
shift $(($# < 2 ? $# : 2))
targets=(message_codec_fuzz bson_codec_fuzz)
[ "$target" != all ] && targets=("$target")

scripts/bootstrap.sh clang-14 libclang-rt-14-dev llvm-14
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
mkdir -p build/fuzz/findings
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t"
  echo "== $t for ${seconds}s"
  # New inputs go to the first folder, so the seeds in the repository stay as they are.
  "build/fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$t-" "$@" "build/fuzz/corpus/$t" "fuzz/corpus/$t"
done
