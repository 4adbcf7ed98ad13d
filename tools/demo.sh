#!/usr/bin/env bash
# The main job: the bank's first page (docs/examples/first-page) in
# Chromium, through the extension and the bridge as `cmake --install` lays
# them out, on the virtual card of a private pcscd, with webatm-bank as the
# bank's side: the readers, the card's accounts, the PIN, a login, a
# transfer confirmed in its dialog after the card was pulled out and put
# back, and a transfer cancelled. The build's output goes to a log; the
# terminal gets one line a step. Exit status 0 only when every step passed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: tools/demo.sh [--show]
       tools/demo.sh --host [--no-card] [--page URL]

  (none)      the browser demo: headless Chromium, the dialog under Xvfb,
              the demo pulls the card out, puts it back and clicks
  --show      Chromium and the dialog on this display; you click confirm
  --host      the module in webatm-demo (the bridge's browser side) instead
              of the browser
  --no-card   with --host: no card session (registration data, methods,
              ciphers and digests only)
  --page URL  with --host: the page address the module sees
  --help      this text
TEXT
}
known="--show --host --no-card --page URL --help"
show=0 host=0 host_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --show) show=1 ;;
    --host) host=1 ;;
    --no-card) host_args+=(--no-card) ;;
    --page)
      [ $# -ge 2 ] || { echo "demo: --page needs a URL" >&2; exit 2; }
      host_args+=(--page "$2")
      shift ;;
    --help|-h) usage; exit 0 ;;
    *) echo "demo: unknown option '$1' (known: $known)" >&2; exit 2 ;;
  esac
  shift
done
if [ $host = 0 ] && [ ${#host_args[@]} -gt 0 ]; then
  echo "demo: --no-card and --page go with --host (the browser demo needs the card)" >&2
  exit 2
fi
if [ $host = 1 ] && [ $show = 1 ]; then
  echo "demo: --show goes with the browser demo, not --host" >&2
  exit 2
fi

mkdir -p build
log="$PWD/build/demo.log"
: >"$log"
step() { printf '%-10s %s\n' "$1" "$2"; }
fail() {
  echo "demo: $1 failed; the last lines of $log:" >&2
  tail -n 20 "$log" >&2
  exit 1
}
# A long step: its output to the log, its progress on one line.
with_progress() {
  local name="$1"
  shift
  local last=""
  set +e
  "$@" 2>&1 | tee -a "$log" | while IFS= read -r l; do
    if [[ "$l" =~ ^\[\ *([0-9]+)%\] ]] && [ "${BASH_REMATCH[1]}" != "$last" ]; then
      last="${BASH_REMATCH[1]}"
      [ -t 1 ] && printf '\r%-10s %3s%%' "$name" "$last"
    elif [[ "$l" == "setup: "* ]]; then
      # What setup is about to do (install packages, npm ci): one line each.
      step "$name" "${l#setup: }"
    fi
  done
  local rc=${PIPESTATUS[0]}
  set -e
  [ -t 1 ] && printf '\r\033[K'
  return "$rc"
}

step setup "packages of the build and demo groups (tools/setup.sh build demo)"
with_progress setup tools/setup.sh build demo || fail "tools/setup.sh build demo"
step configure "release preset (log: $log)"
cmake --preset release >>"$log" 2>&1 || fail "configure"
if [ $host = 1 ]; then
  with_progress build cmake --build --preset release --target npLumoBWebATM webatm-demo || fail "the build"
  step build "npLumoBWebATM.so, webatm-demo"
  exec build/release/tools/webatm-demo build/release/plugin/npLumoBWebATM.so "${host_args[@]}"
fi
with_progress build cmake --build --preset release --target lumo_module_files \
  webatm-bank card_stack dialog_customer || fail "the build"
step build "the module, the bridge, the extension, webatm-bank, the virtual card"
root="$PWD/build/release/demo-root"
rm -rf "$root"
DESTDIR="$root" cmake --install build/release --component module --prefix /usr >>"$log" 2>&1 || fail "the install"
step install "DESTDIR=$root cmake --install build/release --component module --prefix /usr"
export WEBATM_BRIDGE="$root/usr/lib/lumo-webatm/webatm-bridge"
export WEBATM_EXTENSION="$root/usr/share/lumo-webatm/extension"
unset WEBATM_MODULE  # the installed bridge loads the module beside it
export WEBATM_CARD_STACK="$PWD/build/release/tests/realstack/card_stack"
export WEBATM_BANK_TOOL="$PWD/build/release/tools/webatm-bank"
export WEBATM_DEPLOYMENT="$PWD/deploy/test-deployment.conf"
export WEBATM_DIALOG_CUSTOMER="$PWD/build/release/tests/linux/dialog_customer"
export WEBATM_ARTEFACTS="${WEBATM_ARTEFACTS:-$PWD/build/release/demo}"
export WEBATM_SHOW=$show
exec node tools/demo/browser_demo.mjs
