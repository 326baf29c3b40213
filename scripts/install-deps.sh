#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and the
# machine lacks.  Idempotent: does nothing when everything is there.
# Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libtinyxml-dev          # classic TinyXML 2.6 (TIXML_USE_STL)
  libgtest-dev            # GoogleTest
  libcli11-dev            # command-line parsing for the kvcache tool
  nlohmann-json3-dev      # JSON for kvcache dump/import
  clang-format            # the format check of the test command
  zsh                     # the check of the zsh completion of the kvcache tool
  python3 python3-pytest  # the Python package and its tests
  python3-setuptools python3-wheel python3-pip  # installing the Python package offline
  python3-mypy            # mypy --strict on the Python package's annotations
  groff-base              # the reference check formats every man page
)
if [ "${KVCACHE_WITH_BENCH:-0}" = 1 ]; then
  packages+=(libbenchmark-dev libsqlite3-dev)
fi
if [ "${KVCACHE_WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
