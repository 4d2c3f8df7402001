#!/usr/bin/env bash
# Installs what the tests need, builds and runs every test: the Linux suites
# (plain, ASan+UBSan, TSan), a short run of every fuzz target, then the
# Windows suites under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/ci/install-deps.sh"
bash "$here/ci/linux-tests.sh"
bash "$here/ci/fuzz-tests.sh"
if [ -f "$here/ci/windows-tests.sh" ]; then
  bash "$here/ci/windows-tests.sh"
fi
