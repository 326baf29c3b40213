#!/usr/bin/env bash
# The main job: installs what is missing, builds everything that
# `cmake --install build` installs (the libraries and the kvcache tool;
# Release, in build/), and shows the tool at work on a store of its own in
# a temporary folder, which it removes again.  The machine's store
# (/var/lib/Orlyn/KVCache) is only read: it is left as it was found.
# KVCACHE_TOOL=PATH uses a kvcache binary built elsewhere instead.
set -euo pipefail
cd "$(dirname "$0")/.."

kvcache=${KVCACHE_TOOL:-}
if [ -z "$kvcache" ]; then
  bash scripts/install-deps.sh
  build=${KVCACHE_MAIN_BUILD_DIR:-build}
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKVCACHE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
  kvcache="$build/tools/kvcache"
fi

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT

# Runs kvcache on the demo store and shows the command first.
k() {
  echo "\$ kvcache $*"
  "$kvcache" --root "$demo" "$@"
}

"$kvcache" --version
k set demo greeting hello
k get demo greeting
printf 'two\nlines' | k set demo text --stdin
k set demo offset -- -1
k get --json demo greeting offset
k set-feature demo dark-mode 1
k list
k keys demo
k features demo
echo "\$ kvcache dump --sorted > backup.json"
"$kvcache" --root "$demo" dump --sorted >"$demo/backup.json"
cat "$demo/backup.json"
k delete demo offset
k import --replace --dry-run "$demo/backup.json"
k import --replace "$demo/backup.json"
k verify

echo "\$ kvcache list    # the machine's own store, read only"
"$kvcache" list
