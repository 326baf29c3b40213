#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not formatted as .clang-format
# says; `clang-format -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r file; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "check-format: $file is not formatted (clang-format -i $file)" >&2
    bad=1
  fi
done < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null || find src include tools tests bench fuzz examples -name '*.[ch]' -o -name '*.cpp')
exit $bad
