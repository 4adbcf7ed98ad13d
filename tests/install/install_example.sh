#!/bin/sh
# The README's installation example, as written, into a private prefix and
# staged under DESTDIR: every file lands inside the tree it was given, and the
# native-messaging manifests name the bridge where that installation put it.
#   install_example.sh BUILD_DIR WORK_DIR HOST_NAME
set -eu
build=$1
work=$2
name=$3
rm -rf "$work"
mkdir -p "$work"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# check_tree <root> <prefix as the manifest must name it> <where the manifests lie>
check_tree() {
  root=$1
  prefix=$2
  etc=$3
  bridge="$root$prefix/lib/lumo-webatm/webatm-bridge"
  [ -x "$bridge" ] || fail "no bridge at $bridge"
  [ -f "$root$prefix/lib/mozilla/plugins/npLumoBWebATM.so" ] || fail "no module under $root$prefix/lib/mozilla/plugins"
  # The bridge loads the module beside it: the link must reach the plug-in folder's.
  [ -f "$root$prefix/lib/lumo-webatm/npLumoBWebATM.so" ] || fail "the bridge's link to the module does not resolve"
  [ -f "$root$prefix/share/lumo-webatm/extension/manifest.json" ] || fail "no extension under $root$prefix/share"
  for dir in chromium/native-messaging-hosts opt/chrome/native-messaging-hosts; do
    manifest="$etc/$dir/$name.json"
    if [ ! -f "$manifest" ]; then
      fail "no manifest $manifest"
      continue
    fi
    grep -q "\"path\": \"$prefix/lib/lumo-webatm/webatm-bridge\"" "$manifest" ||
      fail "$manifest names $(grep '"path"' "$manifest") instead of $prefix/lib/lumo-webatm/webatm-bridge"
  done
  # The browsers' external-extension files name the packed extension where
  # this installation put it.
  [ -f "$root$prefix/share/lumo-webatm/lumo-webatm.crx" ] || fail "no packed extension under $root$prefix/share"
  for dir in lib/chromium/extensions share/google-chrome/extensions share/microsoft-edge/extensions; do
    found=$(ls "${etc%/etc}/usr/$dir/"*.json 2>/dev/null)
    if [ -z "$found" ]; then
      fail "no external-extension file in ${etc%/etc}/usr/$dir"
      continue
    fi
    grep -q "\"external_crx\": \"$prefix/share/lumo-webatm/lumo-webatm.crx\"" $found ||
      fail "$found names $(grep external_crx $found) instead of $prefix/share/lumo-webatm/lumo-webatm.crx"
  done
  # Firefox's own manifest, in its folder under /usr whatever the prefix.
  manifest="${etc%/etc}/usr/lib/mozilla/native-messaging-hosts/$name.json"
  if [ ! -f "$manifest" ]; then
    fail "no manifest $manifest"
  else
    grep -q "\"path\": \"$prefix/lib/lumo-webatm/webatm-bridge\"" "$manifest" ||
      fail "$manifest names $(grep '"path"' "$manifest") instead of $prefix/lib/lumo-webatm/webatm-bridge"
    grep -q '"allowed_extensions": \["[^"]*@[^"]*"\]' "$manifest" || fail "$manifest allows no add-on id"
    if grep -q allowed_origins "$manifest"; then fail "$manifest has allowed_origins, which Firefox refuses"; fi
  fi
}

# check_inside <install log> <root>: every file the installation wrote lies under root.
check_inside() {
  outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$1" | grep -v "^$2/" || true)
  [ -z "$outside" ] || fail "written outside $2: $outside"
}

# A private prefix: the browsers' folders are made inside it.
cmake --install "$build" --component module --prefix "$work/prefix" >"$work/prefix.log"
check_tree "" "$work/prefix" "$work/prefix/etc"
check_inside "$work/prefix.log" "$work/prefix"

# Staged as a package build stages it: the system's folders under DESTDIR,
# the manifests naming the bridge without the staging root.
DESTDIR="$work/stage" cmake --install "$build" --component module --prefix /usr >"$work/stage.log"
check_tree "$work/stage" /usr "$work/stage/etc"
check_inside "$work/stage.log" "$work/stage"

[ "$status" -eq 0 ] && echo "install example: prefix and DESTDIR installations as expected"
exit "$status"
