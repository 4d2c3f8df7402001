#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need on a Debian
# machine: the mingw-w64 cross compilers (posix thread model), the GoogleTest
# sources, and Wine for 32- and 64-bit programs. Non-interactive and
# idempotent: when everything is already there it only checks and returns.
set -euo pipefail

packages=(cmake ninja-build googletest
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
          wine wine64 wine32:i386
          xvfb imagemagick # the control's windows on a virtual display, and their screenshots
          python3-can socat can-utils) # the peers of the driver's COM-port tests

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
apt_options=(-y -q -o DPkg::Lock::Timeout=600 --no-install-recommends)

echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get -q -o DPkg::Lock::Timeout=600 update
"${sudo_cmd[@]}" apt-get install "${apt_options[@]}" "${missing[@]}"
