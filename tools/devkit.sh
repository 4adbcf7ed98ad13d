#!/usr/bin/env bash
# The page developer's kit: tools/devkit.sh [PAGE_DIR [PAGE]] serves
# PAGE_DIR (docs/examples) at the test deployment's admitted origin with a
# virtual card, the bridge and Chromium with the extension, and opens PAGE
# (first-page/index.html). Keys on standard input: o i p b l q.
set -euo pipefail
cd "$(dirname "$0")/.."
pages="$(realpath "${1:-docs/examples}")"
log="$PWD/build/devkit.log"
mkdir -p build
tools/setup.sh build demo >"$log" 2>&1 || { echo "devkit: setup failed, see $log" >&2; exit 1; }
cmake --preset release >>"$log" 2>&1 && cmake --build --preset release --target npLumoBWebATM webatm-bridge \
  webatm-bank card_stack >>"$log" 2>&1 || { echo "devkit: the build failed, see $log" >&2; exit 1; }
export WEBATM_BRIDGE="$PWD/build/release/plugin/webatm-bridge"
export WEBATM_MODULE="$PWD/build/release/plugin/npLumoBWebATM.so"
export WEBATM_EXTENSION="$PWD/build/release/extension"
export WEBATM_CARD_STACK="$PWD/build/release/tests/realstack/card_stack"
export WEBATM_BANK_TOOL="$PWD/build/release/tools/webatm-bank"
export WEBATM_DEPLOYMENT="$PWD/deploy/test-deployment.conf"
exec node tools/demo/devkit.mjs "$pages" "${2:-first-page/index.html}"
