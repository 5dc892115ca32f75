#!/usr/bin/env bash
# Installs what the release build, the runner and the tests need (Debian packages), and
# nothing when all of it is there already. The Windows, thread-sanitizer and fuzz
# toolchains come from .ci/setup-cross.sh; the browser test's packages from
# .ci/setup-viewer.sh when that file exists.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libstb-dev libpng-dev libtinygltf-dev
  libeigen3-dev
  # tenvik-farm: SHA-256 (libcrypto), and the one-node Slurm cluster its tests start
  libssl-dev
  slurm-wlm
  munge
  # bench/aims.sh reads the benchmarks' figures with a script
  python3
  # hostile: Unicode case folding and normalisation of output file names
  libutf8proc-dev
  # install: the manual pages, made from the references; cpack -G DEB (file, dpkg-shlibdeps)
  pandoc file dpkg-dev
  # tenvik-run --live: the local web server of the live panel
  libcpp-httplib-dev
)

# install_missing PACKAGE...: apt-get install of those not installed yet, quietly.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Sourced by the other setup scripts for install_missing alone.
[ "${TENVIK_SETUP_FUNCTIONS_ONLY:-}" = 1 ] && return 0

install_missing "${packages[@]}"

# clients: the Blender round-trip test opens the runner's glb, PC2 and OBJ outputs in
# Debian's Blender, headless; its glTF add-on needs numpy.
install_missing blender
install_missing python3-numpy

if [ -f .ci/setup-viewer.sh ]; then bash .ci/setup-viewer.sh; fi
