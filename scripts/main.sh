#!/usr/bin/env bash
# The main job: installs what is missing, builds everything that
# `cmake --install build` installs (the libraries and the kvcache tool;
# Release, in build/), and runs the tool against the machine's default
# store (/var/lib/Orlyn/KVCache; run as root).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${KVCACHE_MAIN_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKVCACHE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

kvcache="$build/tools/kvcache"
"$kvcache" --version
"$kvcache" set demo greeting "hello"
"$kvcache" get demo greeting
"$kvcache" list
"$kvcache" dump demo
