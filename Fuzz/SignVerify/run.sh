#!/usr/bin/env bash
# Builds the signature verifier's fuzz target with clang (libFuzzer, address
# and undefined-behaviour sanitizers) and runs it for a bounded time over its
# seed corpus.   Fuzz/SignVerify/run.sh [SECONDS] [BUILD_FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-30}"
out="${2:-$root/build/fuzz-signverify}"
mkdir -p "$out/corpus"
signature="$root/Source/Common/Signature"
# The verifier without its registry setting, which needs the platform.
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root/Source" \
  "$signature"/BigNum.cpp "$signature"/BigNumMontgomery.cpp "$signature"/Sha1.cpp \
  "$signature"/SignatureVerifier.cpp "$signature"/SignatureVerifierBuiltinKey.cpp \
  "$signature"/SignatureVerifierCheck.cpp "$signature"/SignatureVerifierKey.cpp \
  "$signature"/SignatureVerifierText.cpp "$signature"/SignatureVerifierTrailer.cpp \
  "$here/SignVerifyFuzz.cpp" -o "$out/signverify_fuzz"
# New inputs go to the build folder; the seed corpus stays as it is.
exec "$out/signverify_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  "$out/corpus" "$here/corpus"
