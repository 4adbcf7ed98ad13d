#!/usr/bin/env bash
# The main job: the bank's page in headless Chromium, through the extension
# and the native bridge, on the virtual card of a private pcscd; prints each
# call and its result and saves screenshots of the page.
#   tools/demo.sh          the browser demo
#   tools/demo.sh --host   the module in the browser-side test host instead
#                          (further arguments go to webatm-demo, e.g. --no-card)
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what this demo needs: no Wine, no cross compiler, no package tools.
tools/setup.sh build demo
cmake --preset release >/dev/null
if [ "${1:-}" = "--host" ]; then
  shift
  cmake --build --preset release --target npLumoBWebATM webatm-demo
  exec build/release/tools/webatm-demo build/release/plugin/npLumoBWebATM.so "$@"
fi
cmake --build --preset release --target npLumoBWebATM webatm-bridge card_stack
export WEBATM_BRIDGE="$PWD/build/release/plugin/webatm-bridge"
export WEBATM_MODULE="$PWD/build/release/plugin/npLumoBWebATM.so"
export WEBATM_EXTENSION="$PWD/build/release/extension"
export WEBATM_CARD_STACK="$PWD/build/release/tests/realstack/card_stack"
export WEBATM_ARTEFACTS="${WEBATM_ARTEFACTS:-$PWD/build/release/demo}"
exec node tools/demo/browser_demo.mjs
