#!/usr/bin/env bash
# Installs the Debian packages the Linux build and tests need (quick when
# they are already there).
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev binutils clang libclang-rt-14-dev
          python3-can socat can-utils) # peers and tools of the driver's real-port tests
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
