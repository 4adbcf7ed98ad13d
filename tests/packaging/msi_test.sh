#!/bin/sh
# Installs the MSI for real in a fresh Wine prefix, over an older version,
# checks its files, registry keys and signatures, lets the test host find and
# load the plug-in through the registry as a browser did, then uninstalls it
# and checks that nothing of it is left.
#   msi_test.sh PREFIX MSI VERSION OLDER_MSI OLDER_VERSION PLUGIN_ID SCAN_EXE ROOT_CERT
#               [BRIDGE_HOST [NODE BRIDGE_TEST]]
# With the bridge, the environment names what the browsers' registrations
# carry: WEBATM_EXTENSION_ID, WEBATM_UPDATE_URL, WEBATM_POLICY_ORIGINS
# (separated by spaces), WEBATM_GECKO_ID and WEBATM_SKIP_DOMAINS (Firefox's
# add-on id and the host names its policy admits, separated by spaces).
set -u
prefix=$1 msi=$2 version=$3 older=$4 older_version=$5 plugin_id=$6 scan=$7 root=$8
bridge_host=${9:-} node=${10:-} bridge_test=${11:-}

export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all LC_ALL=zh_TW.UTF-8
export WINEDLLOVERRIDES='mscoree,mshtml='
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

plugin_key="HKLM\\Software\\MozillaPlugins\\$plugin_id"
browsers='Google\Chrome Microsoft\Edge Chromium'
extension_keys=$(for b in $browsers; do printf 'HKLM\\Software\\%s\\Extensions ' "$b"; done)
policy_keys=$(for b in $browsers; do
  for p in ExtensionInstallForcelist LoopbackNetworkAllowedForUrls LocalNetworkAccessAllowedForUrls; do
    printf 'HKLM\\Software\\Policies\\%s\\%s ' "$b" "$p"
  done
done)
install_dir="$prefix/drive_c/Program Files/Lumo Bank/WebATM"
firefox_host_key="HKLM\\Software\\Mozilla\\NativeMessagingHosts\\$bridge_host"
firefox_policies='HKLM\Software\Policies\Mozilla\Firefox'

# reg_value KEY NAME: the value's data, empty when there is none. NAME
# (Default) is the key's default value, which reg prints under a name of the
# system's language.
reg_value() {
  if [ "$2" = '(Default)' ]; then
    wine reg query "$1" /ve 2>/dev/null | tr -d '\r' |
      awk '/ REG_[A-Z_]+ / { sub(/^.* REG_[A-Z_]+ +/, ""); print; exit }'
    return
  fi
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '{
    line = $0; sub(/^ +/, "", line)
    if (index(line, n " ") == 1) { line = substr(line, length(n) + 1); sub(/^ +REG_[A-Z_]+ +/, "", line); print line; exit }
  }'
}
reg_exists() { wine reg query "$1" >/dev/null 2>&1; }
# A policy list as numbered values 1, 2, ...: exactly the words after the
# key and its name in the messages, in order, and nothing after them.
expect_list() {
  local key=$1 what=$2 n=0 v want
  shift 2
  for want in "$@"; do
    n=$((n + 1))
    v=$(reg_value "$key" $n)
    [ "$v" = "$want" ] || fail "$what $n is '$v', not $want"
  done
  [ -z "$(reg_value "$key" $((n + 1)))" ] || fail "$what names more than: $*"
}
verify_signature() {
  if [ -n "$root" ]; then
    osslsigncode verify -CAfile "$root" -in "$1" >/dev/null 2>&1
  else
    osslsigncode verify -in "$1" >/dev/null 2>&1
  fi
}

wineserver -k 2>/dev/null
rm -rf "$prefix"
wineboot -i >/dev/null 2>&1 || { echo "cannot make the prefix"; exit 1; }

verify_signature "$msi" && ok "MSI signature verifies" || fail "MSI signature"

# The older version first, then the current one over it.
wine msiexec /i "$older" /qn >/dev/null 2>&1 || fail "msiexec /i older version"
[ "$(reg_value "$plugin_key" Version)" = "$older_version" ] && ok "older version $older_version registered" ||
  fail "older version not registered"
wine msiexec /i "$msi" /qn >/dev/null 2>&1 || fail "msiexec /i"
[ "$(reg_value "$plugin_key" Version)" = "$version" ] && ok "upgraded in place to $version" || fail "not upgraded"
products=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null | tr -d '\r' |
  grep -c 'Uninstall\\{')
[ "$products" = 1 ] && ok "one product installed" || fail "$products products installed after the upgrade"

expected_path='C:\Program Files\Lumo Bank\WebATM\npLumoBWebATM.dll'
[ "$(reg_value "$plugin_key" Path)" = "$expected_path" ] && ok "Path $expected_path" || fail "Path"
[ "$(reg_value "$plugin_key" ProductName)" = "Lumo Bank WebATM Plugin" ] && ok "ProductName" || fail "ProductName"
[ "$(reg_value "$plugin_key" Vendor)" = "Lumo Bank" ] && ok "Vendor" || fail "Vendor"
[ "$(reg_value "$plugin_key" Description)" = "npLumoBWebATM Plugin" ] && ok "Description" || fail "Description"
reg_exists "$plugin_key\\MimeTypes\\application/mozilla-npLumoBWebATM-plugin" && ok "MIME type subkey" ||
  fail "MIME type subkey"
[ "$(reg_value 'HKLM\Software\Lumo Bank\WebATM' InstallDir)" = 'C:\Program Files\Lumo Bank\WebATM\' ] &&
  ok "installation folder registered" || fail "installation folder not registered"
[ -f "$install_dir/npLumoBWebATM.dll" ] && ok "module file installed" || fail "module file"
verify_signature "$install_dir/npLumoBWebATM.dll" && ok "installed module's signature verifies" ||
  fail "installed module's signature"
# The module ships stripped, linked to its debug file beside the packages.
dll="$install_dir/npLumoBWebATM.dll"
debug="$(dirname "$msi")/npLumoBWebATM.dll.debug"
objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
echo "size: module $(stat -c %s "$dll") bytes, debug file $(stat -c %s "$debug" 2>/dev/null) bytes"
sections=$("$objdump" -h "$dll")
printf '%s\n' "$sections" | grep -q '\.debug_' && fail "the module has debug sections" || ok "no debug sections"
printf '%s\n' "$sections" | grep -q '\.gnu_debuglink' && ok "debug link" || fail "the module links no debug file"
"$objdump" -h "$debug" 2>/dev/null | grep -q '\.debug_info' && ok "debug file beside the packages" ||
  fail "no debug information in $debug"
if [ -n "$bridge_host" ]; then
  [ -f "$install_dir/webatm-bridge.exe" ] && ok "bridge installed" || fail "bridge file"
  verify_signature "$install_dir/webatm-bridge.exe" && ok "bridge signature verifies" || fail "bridge signature"
  expected_manifest="C:\\Program Files\\Lumo Bank\\WebATM\\$bridge_host.json"
  for k in 'Google\Chrome' 'Chromium' 'Microsoft\Edge'; do
    manifest=$(reg_value "HKLM\\Software\\$k\\NativeMessagingHosts\\$bridge_host" '(Default)')
    [ "$manifest" = "$expected_manifest" ] && ok "native-messaging host for $k" ||
      fail "native-messaging host for $k: '$manifest'"
  done
  grep -q '"path": "webatm-bridge.exe"' "$install_dir/$bridge_host.json" && ok "host manifest names the bridge" ||
    fail "host manifest: $(cat "$install_dir/$bridge_host.json")"
  for f in manifest.json plugin_presence.js page_world.js isolated_world.js service_worker.js; do
    [ -f "$install_dir/extension/$f" ] || fail "extension file $f"
  done
  # Firefox's own manifest (the add-on id, no origins) and the packed
  # extension beside it; its policies stay out unless asked for.
  manifest=$(reg_value "$firefox_host_key" '(Default)')
  [ "$manifest" = "C:\\Program Files\\Lumo Bank\\WebATM\\$bridge_host.firefox.json" ] &&
    ok "native-messaging host for Firefox" || fail "native-messaging host for Firefox: '$manifest'"
  grep -q "\"allowed_extensions\": \[\"$WEBATM_GECKO_ID\"\]" "$install_dir/$bridge_host.firefox.json" &&
    ! grep -q allowed_origins "$install_dir/$bridge_host.firefox.json" && ok "Firefox's manifest names $WEBATM_GECKO_ID" ||
    fail "Firefox's manifest: $(cat "$install_dir/$bridge_host.firefox.json")"
  [ -f "$install_dir/lumo-webatm.xpi" ] && ok "the packed Firefox extension installed" || fail "no lumo-webatm.xpi"
  reg_exists "$firefox_policies" && fail "Firefox policies set without being asked for"
  # Each browser installs the extension from the bank's update URL; the
  # policies stay out unless asked for.
  for k in $extension_keys; do
    url=$(reg_value "$k\\$WEBATM_EXTENSION_ID" update_url)
    [ "$url" = "$WEBATM_UPDATE_URL" ] && ok "$k registers the extension" || fail "$k\\$WEBATM_EXTENSION_ID update_url '$url'"
  done
  for k in $policy_keys; do
    reg_exists "$k" && fail "$k set without being asked for"
  done
  # The installed bridge loads the installed module beside it and serves a page.
  if [ -n "$node" ]; then
    if WEBATM_RUNNER=wine WEBATM_BRIDGE='C:\Program Files\Lumo Bank\WebATM\webatm-bridge.exe' \
       "$node" "$bridge_test" "$version"; then ok "the installed bridge serves a page"
    else fail "the installed bridge does not serve a page"; fi
  fi
fi

# The test host finds the module through the registry and calls it.
out=$(wine "$scan" "$version" 2>&1)
rc=$?
printf '%s\n' "$out" | tr -d '\r'
[ "$rc" = 0 ] && ok "found and loaded through MozillaPlugins" ||
  fail "the test host cannot find or use the installed plug-in"

wine msiexec /x "$msi" /qn >/dev/null 2>&1 || fail "msiexec /x"
reg_exists "$plugin_key" && fail "plug-in key left after uninstall" || ok "no plug-in key after uninstall"
reg_exists 'HKLM\Software\MozillaPlugins' && fail "MozillaPlugins key left" || ok "no MozillaPlugins key left"
reg_exists 'HKLM\Software\Lumo Bank' && fail "vendor key left" || ok "no vendor key left"
if [ -n "$bridge_host" ]; then
  for k in 'Google\Chrome' 'Chromium' 'Microsoft\Edge'; do
    reg_exists "HKLM\\Software\\$k\\NativeMessagingHosts\\$bridge_host" && fail "$k host key left"
  done
  reg_exists "$firefox_host_key" && fail "Firefox's host key left"
fi
if [ -n "$bridge_host" ]; then
  for k in $extension_keys; do
    reg_exists "$k\\$WEBATM_EXTENSION_ID" && fail "$k\\$WEBATM_EXTENSION_ID left"
  done
fi
[ -e "$prefix/drive_c/Program Files/Lumo Bank" ] && fail "files left: $(find "$prefix/drive_c/Program Files/Lumo Bank")" ||
  ok "no files left"

# The two opt-in policies, for exactly the deployment's extension and
# origins, and gone with the product.
if [ -n "$bridge_host" ]; then
  wine msiexec /i "$msi" /qn FORCE_INSTALL_EXTENSION=1 ALLOW_LOOPBACK=1 >/dev/null 2>&1 ||
    fail "msiexec /i with the policies"
  for b in $browsers; do
    policies="HKLM\\Software\\Policies\\$b"
    v=$(reg_value "$policies\\ExtensionInstallForcelist" 1)
    [ "$v" = "$WEBATM_EXTENSION_ID;$WEBATM_UPDATE_URL" ] && ok "$b force-installs the extension" ||
      fail "$b ExtensionInstallForcelist 1 is '$v'"
    reg_exists "$policies\\ExtensionInstallForcelist" && [ -z "$(reg_value "$policies\\ExtensionInstallForcelist" 2)" ] ||
      fail "$b ExtensionInstallForcelist has more than the extension"
    for p in LoopbackNetworkAllowedForUrls LocalNetworkAccessAllowedForUrls; do
      # shellcheck disable=SC2086 # one origin a word
      expect_list "$policies\\$p" "$b $p" $WEBATM_POLICY_ORIGINS
    done
  done
  ok "loopback policies name the deployment's origins: $WEBATM_POLICY_ORIGINS"
  # Firefox: its objects as keys, its lists as numbered values.
  settings="$firefox_policies\\ExtensionSettings\\$WEBATM_GECKO_ID"
  [ "$(reg_value "$settings" installation_mode)" = force_installed ] && ok "Firefox force-installs $WEBATM_GECKO_ID" ||
    fail "Firefox installation_mode '$(reg_value "$settings" installation_mode)'"
  url=$(reg_value "$settings" install_url)
  [ "$url" = 'file:///C:\Program Files\Lumo Bank\WebATM\lumo-webatm.xpi' ] && ok "from the installed .xpi" ||
    fail "Firefox install_url '$url'"
  # shellcheck disable=SC2086 # one host name a word
  expect_list "$firefox_policies\\LocalNetworkAccess\\SkipDomains" "Firefox SkipDomains" $WEBATM_SKIP_DOMAINS
  ok "Firefox's loopback policy names the deployment's host names: $WEBATM_SKIP_DOMAINS"
  wine msiexec /x "$msi" /qn >/dev/null 2>&1 || fail "msiexec /x with the policies"
  for k in $policy_keys $extension_keys; do
    reg_exists "$k" && fail "$k left after uninstall"
  done
  reg_exists 'HKLM\Software\Policies\Google' && fail "Google's policy key left"
  reg_exists "$firefox_policies" && fail "Firefox's policy key left"
  reg_exists "$plugin_key" && fail "plug-in key left after the second uninstall"
  ok "policies removed on uninstall"
fi
products=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null | tr -d '\r' |
  grep -c 'Uninstall\\{')
[ "$products" = 0 ] && ok "no product registered" || fail "$products products still registered"

wineserver -k 2>/dev/null
echo "$failures failures"
[ "$failures" = 0 ]
