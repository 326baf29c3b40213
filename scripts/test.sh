#!/usr/bin/env bash
# Installs what is missing, builds the library and the test suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, runs the fuzz targets
# briefly and the threads test under ThreadSanitizer, then every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every program the tests start uses this scratch store unless it chooses
# one itself, so that no test can write the machine's store by accident.
KVCACHE_STORE_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kvcache-test-run-XXXXXX")
export KVCACHE_STORE_ROOT
trap 'rm -rf "$KVCACHE_STORE_ROOT"' EXIT

bash scripts/install-deps.sh
bash scripts/check-format.sh
# Every public C function has a man page, every public Python name an entry
# in python/README.md (also a test of the suite; here it fails first).
python3 scripts/check-reference.py

build=${KVCACHE_TEST_BUILD_DIR:-build-test}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKVCACHE_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The fuzz targets, briefly (about 30 s in all), so that they keep building
# and running; fuzz/run long runs them for as long as wanted.
KVCACHE_WITH_FUZZ=1 bash scripts/install-deps.sh
fuzz/run short

# The threads tests under ThreadSanitizer: sessions on many threads and one
# session shared by threads, from C, C++ and Python (the Python package over
# the instrumented library, with the sanitizer's runtime preloaded).
tsan=${KVCACHE_TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=Debug -DKVCACHE_TSAN=ON -DKVCACHE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target kvcache_reliability_test KVCacheShared
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$tsan" --output-on-failure -R '^ThreadsTest\.'
LD_PRELOAD=$(${CC:-cc} -print-file-name=libtsan.so) PYTHONPATH=python PYTHONDONTWRITEBYTECODE=1 \
  KVCACHE_LIBRARY="$tsan/src/api/libKVCache.so.1" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests/test_sharing.py -k threads
unset TSAN_OPTIONS

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# last, so that its summary closes the output.
ctest --test-dir "$build" --output-on-failure -j "$jobs"
