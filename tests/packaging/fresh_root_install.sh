#!/bin/sh
# The customer's install path on a clean Debian 12 root, run there by
# tools/fresh-check.sh on the packages built here (.ci/run does this):
#   tools/fresh-check.sh --with build/package/packages \
#     --with build/package/tests/realstack/card_stack \
#     --with build/package/tests/realstack/pcsc_tool \
#     --with build/package/tests/vcard/vcard \
#     --with tests/browser/node_modules tests/packaging/fresh_root_install.sh
# Debian's Chromium and Firefox ESR as the customer has them, then the
# plug-in's package and the policy packages it recommends, installed by apt
# from the files the bank hands out; then a fresh profile of each browser
# opens the bank's page with nothing but the installed files (no extension
# loaded on the command line, no temporary add-on), on the tests' virtual
# card behind Debian's own pcscd.
set -eu
with=${WITH:-/root/with}
artefacts=${WEBATM_ARTEFACTS:-/root/artefacts}
for f in packages card_stack pcsc_tool vcard node_modules; do
  if [ ! -e "$with/$f" ]; then
    echo "fresh_root_install: FAIL: $with/$f is missing (tools/fresh-check.sh --with brings it)" >&2
    exit 2
  fi
done

export DEBIAN_FRONTEND=noninteractive
# Nothing the packages install is started as a service here: the test runs
# its own pcscd, and a root of this kind has no init to stop one later.
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d

echo "# the browsers, and what the test itself runs on"
apt-get update -qq
apt-get install -y -qq --no-install-recommends chromium firefox-esr \
  nodejs openssl vsmartcard-vpcd >/root/apt-browsers.log
echo "# the customer's install: apt install ./lumo-webatm-plugin_*.deb ./lumo-webatm-*-policy_*.deb"
(cd "$with/packages" && apt-get install -y -qq ./lumo-webatm-plugin_*.deb ./lumo-webatm-*-policy_*.deb) \
  >/root/apt-packages.log
# The policies came as the plug-in's recommends, pcscd as its dependency.
dpkg-query -W -f '${Package} ${Version} ${db:Status-Abbrev}\n' \
  lumo-webatm-plugin lumo-webatm-loopback-policy lumo-webatm-firefox-policy pcscd chromium firefox-esr

ln -sfn "$with/node_modules" tests/browser/node_modules
# The card stack's helpers and card profiles where they are in this root.
export LUMO_PCSC_TOOL="$with/pcsc_tool" LUMO_VCARD_PROGRAM="$with/vcard" \
  LUMO_VCARD_PROFILES="$PWD/tests/vcard/profiles"
export WEBATM_CARD_STACK="$with/card_stack" WEBATM_ARTEFACTS="$artefacts"
failures=0
# run TEST [ENV...]: the browser test on what is installed now.
run() {
  the_test=$1
  shift
  echo "# $the_test, on the installed system: $*"
  env "$@" node --test --test-reporter=tap "$the_test" || failures=$((failures + 1))
}
chromium=tests/browser/installed.test.mjs firefox=tests/browser/installed_firefox.test.mjs
# The extension's id, as Chromium derives it from the manifest's key.
key=$(sed -n 's/.*"key": *"\([^"]*\)".*/\1/p' /usr/share/lumo-webatm/extension/manifest.json)
id=$(printf '%s' "$key" | base64 -d | sha256sum | cut -c1-32 | tr 0-9a-f a-p)
# The first Chromium profile is opened again once the packages are gone.
run $chromium WEBATM_POLICY=1 WEBATM_PROFILE=/root/chromium-profile
run $firefox WEBATM_POLICY=1
# A customer who removes the recommended policies: Chromium asks before the
# bank's page reaches the card service, Firefox gets no extension. The
# policies are configuration files in /etc, which only purge removes.
apt-get purge -y -qq lumo-webatm-loopback-policy lumo-webatm-firefox-policy >>/root/apt-packages.log
run $chromium WEBATM_POLICY=0
run $firefox WEBATM_POLICY=0
# And the plug-in too: Chromium drops the extension from the profile that
# had it, and none of the packages' files is left.
apt-get purge -y -qq lumo-webatm-plugin >>/root/apt-packages.log
run $chromium WEBATM_REMOVED=1 WEBATM_PROFILE=/root/chromium-profile WEBATM_EXTENSION_ID="$id"
left=$(for deb in "$with"/packages/lumo-webatm-plugin_*.deb "$with"/packages/lumo-webatm-*-policy_*.deb; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's/^\.//'
done | while read -r file; do if [ -e "$file" ] || [ -L "$file" ]; then echo "$file"; fi; done)
if [ -n "$left" ]; then
  echo "fresh_root_install: FAIL: purged, and still there: $left"
  failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then
  echo "fresh_root_install: FAIL: $failures of the checks on the installed packages failed"
  exit 1
fi
echo "fresh_root_install: Chromium and Firefox ESR ran the bank's page from the installed packages; purged, nothing is left"
