#!/bin/sh
# Installs the Debian packages on this machine for real, lets the test host
# find the plug-in in the browsers' plug-in folder and use it, runs the bank
# tool from its installed place, then purges both packages and checks that
# none of their files is left. Holds a machine-wide lock: two runs at once
# would install over each other.
#   deb_test.sh VERSION SCAN PLUGIN_DEB BANK_DEB POLICY_DEB FIREFOX_POLICY_DEB [NODE BRIDGE_TEST]
set -u
version=$1 scan=$2 plugin_deb=$3 bank_deb=$4 policy_deb=$5 firefox_deb=$6 node=${7:-} bridge_test=${8:-}

if [ "$(id -u)" -eq 0 ]; then
  as_root() { "$@"; }
elif sudo -n true 2>/dev/null; then
  as_root() { sudo -n "$@"; }
else
  echo "SKIP: installing packages needs root or password-less sudo"
  exit 77
fi

exec 9>/tmp/lumo-package-test.lock
flock 9

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
packages="lumo-webatm-plugin lumo-webatm-loopback-policy lumo-webatm-firefox-policy lumo-webatm-bank-tools"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# What an interrupted earlier run left goes first.
for p in $packages; do installed "$p" && as_root dpkg --purge "$p" >/dev/null; done

files=$(mktemp)
trap 'rm -f "$files"' EXIT
dpkg-deb -c "$plugin_deb" | awk '{print substr($6, 2)}' >"$files"
dpkg-deb -c "$bank_deb" | awk '{print substr($6, 2)}' >>"$files"
dpkg-deb -c "$policy_deb" | awk '{print substr($6, 2)}' >>"$files"
dpkg-deb -c "$firefox_deb" | awk '{print substr($6, 2)}' >>"$files"

if as_root dpkg -i "$plugin_deb" "$policy_deb" "$firefox_deb" "$bank_deb"; then ok "dpkg -i"; else fail "dpkg -i"; fi
for p in $packages; do installed "$p" && ok "$p installed" || fail "$p not installed"; done
[ -f /usr/lib/mozilla/plugins/npLumoBWebATM.so ] && ok "module in /usr/lib/mozilla/plugins" || fail "module missing"

# The browsers' own folders only: nothing from the build tree.
if MOZ_PLUGIN_PATH= HOME=/nonexistent "$scan" "$version"; then ok "test host found and used the plug-in"
else fail "the test host cannot find or use the installed plug-in"; fi
# The installed bridge, as a browser starts it through the host manifest,
# loads the module through its link and serves a page.
bridge=$(sed -n 's/.*"path": *"\([^"]*\)".*/\1/p' /etc/chromium/native-messaging-hosts/lumo.webatm.bridge.json)
[ -x "$bridge" ] && ok "the host manifest names the installed bridge $bridge" || fail "no bridge at '$bridge'"
if [ -n "$node" ]; then
  if WEBATM_BRIDGE="$bridge" "$node" "$bridge_test" "$version"; then ok "the installed bridge serves a page"
  else fail "the installed bridge does not serve a page"; fi
fi
# Firefox's manifest names the same bridge; its policy installs the packed
# extension that the plug-in's package put there.
ff_bridge=$(sed -n 's/.*"path": *"\([^"]*\)".*/\1/p' /usr/lib/mozilla/native-messaging-hosts/lumo.webatm.bridge.json)
[ "$ff_bridge" = "$bridge" ] && ok "Firefox's host manifest names $bridge" || fail "Firefox's host manifest names '$ff_bridge'"
xpi=$(sed -n 's|.*"install_url": *"file://\([^"]*\)".*|\1|p' /etc/firefox/policies/policies.json)
[ -n "$xpi" ] && [ -f "$xpi" ] && ok "Firefox's policy installs $xpi" || fail "Firefox's policy names '$xpi'"
if /usr/bin/webatm-bank --help | grep -q create-deployment; then ok "webatm-bank runs"; else fail "webatm-bank"; fi
man -w webatm-bank >/dev/null 2>&1 && ok "manual page found" || echo "note: man not installed, page not looked up"

# The policy goes alone; the plug-in stays and still serves.
if as_root dpkg --purge lumo-webatm-loopback-policy >/dev/null; then ok "the policy package purged alone"
else fail "dpkg --purge lumo-webatm-loopback-policy"; fi
[ -e /etc/chromium/policies/managed/lumo-webatm.json ] && fail "the policy is left after its package went"
installed lumo-webatm-plugin && ok "the plug-in stays without the policy" || fail "the plug-in went with the policy"
if MOZ_PLUGIN_PATH= HOME=/nonexistent "$scan" "$version" >/dev/null; then ok "the plug-in works without the policy"
else fail "the plug-in does not work without the policy"; fi

if as_root dpkg --purge lumo-webatm-firefox-policy >/dev/null; then ok "the Firefox policy package purged alone"
else fail "dpkg --purge lumo-webatm-firefox-policy"; fi
[ -e /etc/firefox/policies/policies.json ] && fail "Firefox's policy is left after its package went"
[ -f /usr/lib/mozilla/native-messaging-hosts/lumo.webatm.bridge.json ] && ok "Firefox's host manifest stays" ||
  fail "Firefox's host manifest went with the policy"

if as_root dpkg --purge $packages >/dev/null; then ok "dpkg --purge"; else fail "dpkg --purge"; fi
for p in $packages; do installed "$p" && fail "$p still installed"; done
left=0
while read -r f; do
  [ -z "$f" ] && continue
  # Directories the system owns (/usr, /usr/share/doc ...) stay.
  if [ -f "$f" ] || [ -L "$f" ]; then echo "left behind: $f"; left=$((left + 1)); fi
done <"$files"
[ "$left" = 0 ] && ok "no file of the packages left" || fail "$left files left behind"
for d in /usr/lib/mozilla/plugins /usr/lib/lumo-webatm /usr/share/lumo-webatm /usr/share/doc/lumo-webatm-plugin \
         /usr/share/doc/lumo-webatm-bank-tools /usr/share/doc/lumo-webatm-loopback-policy \
         /usr/share/doc/lumo-webatm-firefox-policy /etc/firefox/policies /usr/lib/mozilla/native-messaging-hosts \
         /etc/chromium/native-messaging-hosts /etc/opt/edge/native-messaging-hosts /etc/chromium/policies/managed \
         /usr/lib/chromium/extensions /usr/share/google-chrome/extensions /usr/share/microsoft-edge/extensions; do
  if [ -d "$d" ] && [ -z "$(ls -A "$d")" ] && ! dpkg -S "$d" >/dev/null 2>&1; then fail "empty $d left"; fi
done

echo "$failures failures"
[ "$failures" = 0 ]
