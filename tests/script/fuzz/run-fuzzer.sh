#!/usr/bin/env bash
# Builds the script fuzzer with clang and libFuzzer and runs it for a bounded time: every input
# goes through the lexer, the parser, both compile entries and a bounded simulation of whatever
# compiles.
#   tests/script/fuzz/run-fuzzer.sh [seconds, default 180] [build folder]
# KOVA_FUZZ_JOBS sets the build's parallel jobs (default 4).
# Any crash, sanitizer report, timeout (10 s per input) or broken property fails the run; the
# reproducer is left in the build folder's fuzz-artifacts directory.
set -euo pipefail
seconds="${1:-180}"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${2:-$root/build/fuzz}"

"$root/scripts/install-deps.sh" --fuzz

# Built for this machine's processor: clang refuses the effects' eight-lane vectors in code
# built without AVX, and the fuzzer only ever runs where it was built.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-march=native -DKOVA_FUZZ=ON -DKOVA_WERROR=OFF -DKOVA_BUILD_APP=OFF -DKOVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_script_frontend fuzz_script_seeds -j "${KOVA_FUZZ_JOBS:-4}"

corpus="$build/tests/script/fuzz-corpus"
seeds="$build/tests/script/fuzz-seeds"
artifacts="$build/tests/script/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
"$build/tests/script/fuzz_script_seeds" "$seeds"
"$build/tests/script/fuzz_script_frontend" "$corpus" "$root/tests/script/fuzz/corpus" "$seeds" \
  -dict="$root/tests/script/fuzz/script.dict" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$artifacts/" -print_final_stats=1
