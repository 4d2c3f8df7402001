#!/usr/bin/env bash
# Installs the Debian packages the Linux build and tests need (quick when
# they are already there). "install-deps.sh build" installs only what
# building the project needs (the demo); without an argument, also what the
# tests need. As a user other than root it installs through sudo, and only
# when something is missing.
set -euo pipefail
packages=(cmake g++ make pkgconf libedit-dev)  # libedit: the tool shell's line editing
# The master's network descriptions in YAML.
packages+=(libyaml-dev)
# The tool's network page (serve): its HTTP/WebSocket server and JSON.
packages+=(libcivetweb-dev nlohmann-json3-dev)
# npm brings the page's plotting library at build time (a machine without it
# builds the page without its plot); Debian's when there is none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
if [ "${1:-}" != build ]; then
  # GoogleTest; the fuzz build (Clang); the tool's tests (Debian's Python,
  # python-can, pkg-config for the installed package).
  packages+=(libgtest-dev libgmock-dev binutils clang libclang-rt-14-dev python3 python3-can python3-pytest pkgconf
            socat can-utils  # peers and tools of the driver's real-port tests (socat also the tool's)
            python3-websocket chromium  # the network page's tests: its stream, the page in a browser
            netcat-openbsd)  # the gateway's tests talk to it through nc too
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
if [ "${1:-}" != build ]; then
  # The network page's browser driver, at the version of its lock file.
  (cd "$(dirname "$0")/../../tests/cli/serve" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
  # node-canopen, the device stack the master is tested against.
  bash "$(dirname "$0")/install-node-deps.sh"
fi
