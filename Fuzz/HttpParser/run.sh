#!/usr/bin/env bash
# Builds the parser's fuzz target with clang (libFuzzer, address and
# undefined-behaviour sanitizers) and runs it for a bounded time over its seed
# corpus.   Fuzz/HttpParser/run.sh [SECONDS] [BUILD_FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
out="${2:-$root/build/fuzz-httpparser}"
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/Source" -I"$root/Tests/Kernel/BusinessRules/HttpParser/Support" \
  "$root"/Source/Kernel/BusinessRules/HttpParser/*.cpp \
  "$root"/Tests/Kernel/BusinessRules/HttpParser/Support/*.cpp \
  "$here/HttpParserFuzz.cpp" -o "$out/httpparser_fuzz"
# New inputs go to the build folder; the seed corpus stays as it is.
exec "$out/httpparser_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  "$out/corpus" "$here/corpus"
