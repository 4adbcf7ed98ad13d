#!/usr/bin/env bash
# The README's commands that the suite and the fresh-root checks do not run
# as written: the host demo, the page developer's kit driven from its
# keyboard, and the demo on a display where a person clicks confirm (an X
# server of its own here, the person a program). Each prints its own output;
# the last line says how many failed.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=0
fail() {
  echo "readme-commands: FAIL: $*"
  failed=$((failed + 1))
}

echo "== tools/demo.sh --host"
tools/demo.sh --host || fail "tools/demo.sh --host"

echo "== tools/devkit.sh (keys o, i, l, q)"
kit_log=$(mktemp)
printf 'o\ni\nl\nq\n' | tools/devkit.sh 2>&1 | tee "$kit_log"
kit=${PIPESTATUS[1]}
[ "$kit" -eq 0 ] || fail "tools/devkit.sh exited $kit"
grep -q "^card out of " "$kit_log" && grep -q "^card in " "$kit_log" ||
  fail "tools/devkit.sh did not pull the card out and put it back"
rm -f "$kit_log"

echo "== tools/demo.sh --show (on an X server of its own; a program clicks confirm)"
title='Lumo 網路ATM'
customer=build/release/tests/linux/dialog_customer
# The person: waits for the first transfer's dialog, and clicks confirm a
# moment after the card is back (the demo cancels the second transfer itself).
person='for i in $(seq 60); do "$0" "$1" wait >/dev/null 2>&1 && break; sleep 1; done
  "$0" "$1" wait-confirm && sleep 2 && "$0" "$1" click confirm'
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  sh -c "$2" "$0" "$1" &
  tools/demo.sh --show' "$customer" "$title" "$person" || fail "tools/demo.sh --show"

echo "readme-commands: $failed failed"
[ "$failed" -eq 0 ]
