#!/bin/sh
# The Debian packages' files and control fields, as a customer's and a
# bank's machine get them.
#   deb_contents_test.sh PLUGIN_DEB BANK_DEB POLICY_DEB VERSION ORIGINS(JSON array)
#                        FIREFOX_POLICY_DEB GECKO_ID HOST_NAMES(JSON array)
set -u
plugin_deb=$1 bank_deb=$2 policy_deb=$3 version=$4 origins=$5 firefox_deb=$6 gecko_id=$7 hosts_json=$8
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# files DEB: the regular files and links it installs, sorted.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print substr($6, 2)}' | sort; }
# expect DEB EXPECTED-LIST
expect_files() {
  actual=$(files "$1")
  if [ "$actual" != "$2" ]; then
    fail "$(basename "$1") files differ"
    printf 'expected:\n%s\nactual:\n%s\n' "$2" "$actual"
  fi
}
field() { dpkg-deb -f "$1" "$2"; }
expect_field() { [ "$(field "$1" "$2")" = "$3" ] || fail "$(basename "$1") $2 is '$(field "$1" "$2")', not '$3'"; }
expect_depends() {
  for d in $2; do
    field "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -q -- "^$d" || fail "$(basename "$1") lacks $d"
  done
  for d in $3; do
    field "$1" Depends | grep -q -- "$d" && fail "$(basename "$1") must not depend on $d"
  done
}

# The extension's id: the one its manifest's key gives it.
content=$(mktemp -d)
trap 'rm -rf "$content"' EXIT
dpkg-deb -x "$plugin_deb" "$content"
key=$(sed -n 's/.*"key": *"\([^"]*\)".*/\1/p' "$content/usr/share/lumo-webatm/extension/manifest.json")
id=$(printf '%s' "$key" | base64 -d | sha256sum | cut -c1-32 | tr 0-9a-f a-p)

expect_files "$plugin_deb" "$(sort <<LIST
/etc/chromium/native-messaging-hosts/lumo.webatm.bridge.json
/etc/opt/chrome/native-messaging-hosts/lumo.webatm.bridge.json
/etc/opt/edge/native-messaging-hosts/lumo.webatm.bridge.json
/usr/lib/chromium/extensions/$id.json
/usr/lib/lumo-webatm/npLumoBWebATM.so
/usr/lib/lumo-webatm/webatm-bridge
/usr/lib/mozilla/native-messaging-hosts/lumo.webatm.bridge.json
/usr/lib/mozilla/plugins/npLumoBWebATM.so
/usr/share/doc/lumo-webatm-plugin/README.Debian
/usr/share/doc/lumo-webatm-plugin/changelog.gz
/usr/share/doc/lumo-webatm-plugin/copyright
/usr/share/google-chrome/extensions/$id.json
/usr/share/lintian/overrides/lumo-webatm-plugin
/usr/share/lumo-webatm/extension/isolated_world.js
/usr/share/lumo-webatm/extension/manifest.json
/usr/share/lumo-webatm/extension/page_world.js
/usr/share/lumo-webatm/extension/plugin_presence.js
/usr/share/lumo-webatm/extension/service_worker.js
/usr/share/lumo-webatm/lumo-webatm.crx
/usr/share/lumo-webatm/lumo-webatm.xpi
/usr/share/microsoft-edge/extensions/$id.json
LIST
)"
# The bridge loads the module beside it: a link to the browsers' copy.
link=$(dpkg-deb -c "$plugin_deb" | awk '$6 == "./usr/lib/lumo-webatm/npLumoBWebATM.so" {print $8}')
[ "$link" = "../mozilla/plugins/npLumoBWebATM.so" ] || fail "the bridge's module link points at '$link'"
# The host manifests are the administrator's: conffiles.
conffiles=$(dpkg-deb --ctrl-tarfile "$plugin_deb" | tar -xO ./conffiles 2>/dev/null)
hosts="/etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts /etc/opt/edge/native-messaging-hosts"
for d in $hosts; do
  printf '%s\n' "$conffiles" | grep -qx "$d/lumo.webatm.bridge.json" || fail "$d/lumo.webatm.bridge.json is not a conffile"
done
# The manifest names the installed bridge and lets only our extension start
# it: the id the browser derives from the extension manifest's key.
host="$content/etc/chromium/native-messaging-hosts/lumo.webatm.bridge.json"
grep -q '"path": "/usr/lib/lumo-webatm/webatm-bridge"' "$host" || fail "host manifest path: $(cat "$host")"
grep -q "\"allowed_origins\": \[\"chrome-extension://$id/\"\]" "$host" ||
  fail "host manifest allows other than chrome-extension://$id/: $(cat "$host")"
grep -q '"type": "stdio"' "$host" || fail "host manifest type"
for d in $hosts; do
  cmp -s "$host" "$content$d/lumo.webatm.bridge.json" || fail "the host manifest in $d differs"
done
# Each browser's external-extension file installs the packed extension of
# this version; the packed file is a signed CRX3 (the browser tests install it).
for d in /usr/lib/chromium/extensions /usr/share/google-chrome/extensions /usr/share/microsoft-edge/extensions; do
  expected=$(printf '{\n  "external_crx": "/usr/share/lumo-webatm/lumo-webatm.crx",\n  "external_version": "%s"\n}' "$version")
  [ "$(cat "$content$d/$id.json")" = "$expected" ] || fail "$d/$id.json: $(cat "$content$d/$id.json")"
done
[ "$(head -c 8 "$content/usr/share/lumo-webatm/lumo-webatm.crx" | od -An -tx1 | tr -d ' \n')" = 4372323403000000 ] ||
  fail "the packed extension is no CRX3 file"
# Firefox's host manifest names the add-on id, never an origin (Firefox
# refuses a manifest with allowed_origins); the packed extension is a zip
# with the same manifest.
expected=$(printf '{\n  "name": "lumo.webatm.bridge",\n  "description": "Lumo Bank WebATM card service",\n  "path": "/usr/lib/lumo-webatm/webatm-bridge",\n  "type": "stdio",\n  "allowed_extensions": ["%s"]\n}' "$gecko_id")
ff_host="$content/usr/lib/mozilla/native-messaging-hosts/lumo.webatm.bridge.json"
[ "$(cat "$ff_host")" = "$expected" ] || fail "Firefox host manifest: $(cat "$ff_host")"
mkdir "$content/xpi"
(cd "$content/xpi" && cmake -E tar xf "$content/usr/share/lumo-webatm/lumo-webatm.xpi") || fail "the .xpi does not unpack"
[ "$(ls "$content/xpi")" = "$(ls "$content/usr/share/lumo-webatm/extension")" ] ||
  fail "the .xpi holds $(ls "$content/xpi" | tr '\n' ' '), the extension $(ls "$content/usr/share/lumo-webatm/extension" | tr '\n' ' ')"
for f in "$content"/xpi/*; do
  cmp -s "$f" "$content/usr/share/lumo-webatm/extension/${f##*/}" || fail "the .xpi's ${f##*/} is not the extension's"
done
grep -q "\"id\": \"$gecko_id\"" "$content/usr/share/lumo-webatm/extension/manifest.json" ||
  fail "the extension's gecko id is not $gecko_id"
expect_field "$plugin_deb" Recommends "lumo-webatm-loopback-policy (= $version), lumo-webatm-firefox-policy (= $version)"
grep -q "\"version\": \"$version\"" "$content/usr/share/lumo-webatm/extension/manifest.json" ||
  fail "the extension's version is not $version"
# The module ships stripped, linked to its debug file beside the packages.
module="$content/usr/lib/mozilla/plugins/npLumoBWebATM.so"
debug="$(dirname "$plugin_deb")/npLumoBWebATM.so.debug"
echo "size: module $(stat -c %s "$module") bytes, debug file $(stat -c %s "$debug" 2>/dev/null) bytes"
readelf -S "$module" | grep -q '\.debug_' && fail "the module has debug sections"
readelf -S "$module" | grep -q '\.symtab' && fail "the module has a symbol table"
readelf --string-dump=.gnu_debuglink "$module" 2>/dev/null | grep -q 'npLumoBWebATM.so.debug' ||
  fail "the module links no debug file"
readelf -S "$debug" | grep -q '\.debug_info' || fail "no debug information in $debug"
[ "$(readelf -n "$module" | grep 'Build ID')" = "$(readelf -n "$debug" | grep 'Build ID')" ] ||
  fail "the debug file is another build's"
expect_field "$plugin_deb" Package lumo-webatm-plugin
expect_field "$plugin_deb" Version "$version"
expect_field "$plugin_deb" Architecture amd64
expect_depends "$plugin_deb" "libpcsclite1 pcscd libgtk-3-0 fonts-arphic-uming libc6 libstdc++6" ""

# The policy package: the loopback permission for exactly the deployment's
# origins, in each browser's managed-policy folder, as conffiles.
expect_files "$policy_deb" "$(sort <<'LIST'
/etc/chromium/policies/managed/lumo-webatm.json
/etc/opt/chrome/policies/managed/lumo-webatm.json
/etc/opt/edge/policies/managed/lumo-webatm.json
/usr/share/doc/lumo-webatm-loopback-policy/README.Debian
/usr/share/doc/lumo-webatm-loopback-policy/changelog.gz
/usr/share/doc/lumo-webatm-loopback-policy/copyright
/usr/share/lintian/overrides/lumo-webatm-loopback-policy
LIST
)"
policy=$(mktemp -d)
trap 'rm -rf "$content" "$policy"' EXIT
dpkg-deb -x "$policy_deb" "$policy"
expected=$(printf '{\n  "LoopbackNetworkAllowedForUrls": %s,\n  "LocalNetworkAccessAllowedForUrls": %s\n}' "$origins" "$origins")
policy_conffiles=$(dpkg-deb --ctrl-tarfile "$policy_deb" | tar -xO ./conffiles 2>/dev/null)
for d in /etc/chromium/policies/managed /etc/opt/chrome/policies/managed /etc/opt/edge/policies/managed; do
  [ "$(cat "$policy$d/lumo-webatm.json")" = "$expected" ] || fail "$d/lumo-webatm.json: $(cat "$policy$d/lumo-webatm.json")"
  printf '%s\n' "$policy_conffiles" | grep -qx "$d/lumo-webatm.json" || fail "$d/lumo-webatm.json is not a conffile"
done
expect_field "$policy_deb" Package lumo-webatm-loopback-policy
expect_field "$policy_deb" Version "$version"
expect_field "$policy_deb" Architecture all
[ -z "$(field "$policy_deb" Depends)" ] || fail "the policy package depends on $(field "$policy_deb" Depends)"

# The Firefox policy package: Firefox's one policy file, which installs the
# packed extension and lets exactly the deployment's host names reach the
# loopback address, as a conffile.
expect_files "$firefox_deb" "$(sort <<'LIST'
/etc/firefox/policies/policies.json
/usr/share/doc/lumo-webatm-firefox-policy/README.Debian
/usr/share/doc/lumo-webatm-firefox-policy/changelog.gz
/usr/share/doc/lumo-webatm-firefox-policy/copyright
LIST
)"
ff_policy=$(dpkg-deb --fsys-tarfile "$firefox_deb" | tar -xO ./etc/firefox/policies/policies.json)
expected=$(printf '{\n  "policies": {\n    "ExtensionSettings": {\n      "%s": {\n        "installation_mode": "force_installed",\n        "install_url": "file:///usr/share/lumo-webatm/lumo-webatm.xpi"\n      }\n    },\n    "LocalNetworkAccess": {\n      "SkipDomains": %s\n    }\n  }\n}' "$gecko_id" "$hosts_json")
[ "$ff_policy" = "$expected" ] || fail "Firefox policy: $ff_policy"
dpkg-deb --ctrl-tarfile "$firefox_deb" | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/firefox/policies/policies.json ||
  fail "/etc/firefox/policies/policies.json is not a conffile"
expect_field "$firefox_deb" Package lumo-webatm-firefox-policy
expect_field "$firefox_deb" Version "$version"
expect_field "$firefox_deb" Architecture all
expect_field "$firefox_deb" Depends "lumo-webatm-plugin (= $version)"

expect_files "$bank_deb" "$(sort <<'LIST'
/usr/bin/webatm-bank
/usr/share/doc/lumo-webatm-bank-tools/changelog.gz
/usr/share/doc/lumo-webatm-bank-tools/copyright
/usr/share/man/man1/webatm-bank.1.gz
LIST
)"
expect_field "$bank_deb" Package lumo-webatm-bank-tools
expect_field "$bank_deb" Version "$version"
# The bank's tool touches no card: nothing of the card stack comes with it.
expect_depends "$bank_deb" "libc6" "pcscd libpcsclite1 libgtk-3-0 lumo-webatm-plugin"

# Files are root's and not writable by others; the module is not executable.
dpkg-deb -c "$plugin_deb" | awk '$6 ~ /\.so$/ && $1 !~ /^l/ && $1 != "-rw-r--r--" {print "FAIL: mode " $1 " of " $6}'
for d in "$plugin_deb" "$bank_deb" "$policy_deb" "$firefox_deb"; do
  dpkg-deb -c "$d" | awk '$1 ~ /^.......w/ {print "FAIL: world-writable " $6}'
  dpkg-deb -c "$d" | awk '$2 != "root/root" {print "FAIL: owner " $2 " of " $6}'
done

echo "$failures failures"
[ "$failures" = 0 ]
