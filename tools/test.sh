#!/usr/bin/env bash
# Installs what the tests need, builds and runs every test: the Linux suites
# (plain, ASan+UBSan, TSan), then the Windows suites under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/ci/install-deps.sh"
bash "$here/ci/linux-tests.sh"
if [ -f "$here/ci/windows-tests.sh" ]; then
  bash "$here/ci/windows-tests.sh"
fi
