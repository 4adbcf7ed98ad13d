#!/usr/bin/env bash
# The page developer's kit: serves PAGE_DIR (docs/examples) at the test
# deployment's admitted origin over https with the bank's side under /bank/,
# starts the virtual card on a private pcscd, the bridge and Chromium with
# the extension (its own window where there is a display), and opens PAGE
# (first-page/index.html). Keys, one a line: o pull the card out, i put it
# back, p the PIN-pad reader instead (and back), b block the PIN, l the
# card's log, q quit.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: tools/devkit.sh [PAGE_DIR [PAGE]]   (PAGE_DIR docs/examples, PAGE first-page/index.html)"
}
case "${1:-}" in
  --help|-h) usage; exit 0 ;;
  -*) echo "devkit: unknown option '$1' (known: --help)" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 2 ] || { usage >&2; exit 2; }
pages="${1:-docs/examples}"
[ -d "$pages" ] || { echo "devkit: no folder $pages" >&2; exit 2; }
pages="$(realpath "$pages")"

mkdir -p build
log="$PWD/build/devkit.log"
: >"$log"
echo "devkit     setup and build (tools/setup.sh build demo, release preset; log: $log)"
tools/setup.sh build demo >>"$log" 2>&1 || { echo "devkit: tools/setup.sh build demo failed, see $log" >&2; exit 1; }
cmake --preset release >>"$log" 2>&1 &&
  cmake --build --preset release --target npLumoBWebATM webatm-bridge webatm-bank card_stack >>"$log" 2>&1 ||
  { echo "devkit: the build failed, see $log" >&2; exit 1; }
export WEBATM_BRIDGE="$PWD/build/release/plugin/webatm-bridge"
export WEBATM_MODULE="$PWD/build/release/plugin/npLumoBWebATM.so"
export WEBATM_EXTENSION="$PWD/build/release/extension"
export WEBATM_CARD_STACK="$PWD/build/release/tests/realstack/card_stack"
export WEBATM_BANK_TOOL="$PWD/build/release/tools/webatm-bank"
export WEBATM_DEPLOYMENT="$PWD/deploy/test-deployment.conf"
exec node tools/demo/devkit.mjs "$pages" "${2:-first-page/index.html}"
