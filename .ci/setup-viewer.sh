#!/usr/bin/env bash
# What the runner's --viewer and its browser test need: three.js, the bundler and the
# browser client from npm (npm ci in viewer/, from the committed lock file), the page's
# script built from them (viewer/dist/tenvik-viewer.js), and Debian's Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."

need_apt=()
command -v npm >/dev/null 2>&1 || need_apt+=(npm)
command -v chromium >/dev/null 2>&1 || need_apt+=(chromium)
if [ ${#need_apt[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "setup-viewer: installing ${need_apt[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${need_apt[@]}"
fi

cd viewer
# Quiet unless something fails: the quick start's first line ends with the runner's lines.
# esbuild's install script (a faster path to its binary) is declined in package.json's
# allowScripts, so npm has nothing to warn about; the bundler works without it.
npm ci --no-audit --no-fund --loglevel=error
npm run --silent build -- --log-level=warning
echo "setup-viewer: built $(pwd)/dist/tenvik-viewer.js"
