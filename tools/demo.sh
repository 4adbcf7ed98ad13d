#!/usr/bin/env bash
# The main job: builds the release module and loads it in the browser-side
# host, which prints what a bank page sees of the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset release >/dev/null
cmake --build build/release -j"$(nproc 2>/dev/null || echo 2)" --target npLumoBWebATM webatm-demo
build/release/tools/webatm-demo build/release/plugin/npLumoBWebATM.so "$@"
