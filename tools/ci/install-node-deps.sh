#!/usr/bin/env bash
# Installs the npm packages the tests pin (tests/canopen_devices: node-canopen,
# the independent CANopen device stack the master is tested against) with
# `npm ci`, exactly as package-lock.json says. Package scripts are not run:
# node-canopen's node-crc builds a native addon, and the devices give it a
# CRC of their own. Without node and npm, or when the registry cannot be
# reached, it says so and the suites that need the packages report
# themselves skipped.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "install-node-deps: node or npm missing; the node-canopen suites will be skipped"
  exit 0
fi
for folder in "$top/tests/canopen_devices"; do
  if ! (cd "$folder" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null); then
    echo "install-node-deps: npm ci failed in $folder; the suites that need it will be skipped"
  fi
done
exit 0
