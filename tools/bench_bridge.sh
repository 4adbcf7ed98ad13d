#!/usr/bin/env bash
# bench_bridge: calls from a page in headless Chromium and Firefox ESR
# through the bridge, synchronous and Promise form, against each browser's
# own request floor and the same calls in the test host.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build demo >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target npLumoBWebATM webatm-bridge bench_bridge_host bench_floor_server
export WEBATM_BRIDGE="$PWD/build/release/plugin/webatm-bridge"
export WEBATM_MODULE="$PWD/build/release/plugin/npLumoBWebATM.so"
export WEBATM_EXTENSION="$PWD/build/release/extension"
export WEBATM_BENCH_HOST="$PWD/build/release/tests/bench/bench_bridge_host"
export WEBATM_BENCH_FLOOR="$PWD/build/release/tests/bench/bench_floor_server"
exec node tests/bench/bench_bridge.mjs
