#!/usr/bin/env bash
# The main job: builds the release module and loads it in the browser-side
# host, which prints what a bank page sees of the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what this demo needs: no Wine, no cross compiler, no package tools.
tools/setup.sh build demo
cmake --preset release >/dev/null
cmake --build --preset release --target npLumoBWebATM webatm-demo
build/release/tools/webatm-demo build/release/plugin/npLumoBWebATM.so "$@"
