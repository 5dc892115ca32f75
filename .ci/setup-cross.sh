#!/usr/bin/env bash
# Installs the toolchains of the extra CI stages (Debian packages): clang-14 with LLVM's
# OpenMP and sanitizer runtimes (thread sanitizer, fuzzing) and MinGW-w64 with Wine
# (the Windows cross build and its tests), and the packages stage's checkers. The release
# build and the tests need none of it.
set -euo pipefail
cd "$(dirname "$0")/.."

TENVIK_SETUP_FUNCTIONS_ONLY=1 source .ci/setup.sh

install_missing \
  clang-14 libomp-14-dev libclang-rt-14-dev \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64

# The packages stage (.ci/packages.sh): lintian on the Debian package, man to render its
# pages, unzip for the Windows zip (cpack makes zips itself).
install_missing lintian man-db groff-base unzip
