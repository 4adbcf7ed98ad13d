#!/usr/bin/env bash
# bench_bridge_soak: the bridge program (release build) under 8 pages of
# 10 000 mixed calls each; errors, latency and resident size. Long: not part
# of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target npLumoBWebATM webatm-bridge
export WEBATM_BRIDGE="$PWD/build/release/plugin/webatm-bridge"
exec node tests/bench/bridge_soak.mjs
