#!/bin/sh
# The bank's page in a fresh Chromium profile from the packages alone, with
# and without the policy package, and in a fresh Firefox ESR profile with
# and without the Firefox policy package (when FIREFOX_POLICY_DEB is given). The packages' files are put where they
# install (/usr, /etc) in a mount namespace of this test's own: an overlay
# of the real folders and the packages' contents, which only this test's
# processes see and which vanishes with them, so other browsers on the
# machine never meet the policy or the extension.
#   installed_browser.sh PLUGIN_DEB POLICY_DEB NODE TEST CARD_STACK ARTEFACTS [FIREFOX_POLICY_DEB FIREFOX_TEST]
set -u
plugin_deb=$1 policy_deb=$2 node=$3 test=$4 card_stack=$5 artefacts=$6 firefox_deb=${7:-} firefox_test=${8:-}

if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "SKIP: staging the packages' files needs root and a mount namespace"
  exit 77
fi

# The real /etc and /usr lie under the overlay: a package test installing
# the packages for real at the same time would show through.
exec 9>/tmp/lumo-package-test.lock
flock 9

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# stage NAME DEB...: the packages' files as one tree.
stage() {
  name=$1
  shift
  mkdir -p "$work/$name"
  for deb in "$@"; do dpkg-deb -x "$deb" "$work/$name" || exit 1; done
}
stage with-policy "$plugin_deb" "$policy_deb"
stage without-policy "$plugin_deb"
if [ -n "$firefox_deb" ]; then
  stage firefox-with-policy "$plugin_deb" "$firefox_deb"
fi

# The extension's id, as the browser derives it from the manifest's key.
key=$(sed -n 's/.*"key": *"\([^"]*\)".*/\1/p' "$work/with-policy/usr/share/lumo-webatm/extension/manifest.json")
id=$(printf '%s' "$key" | base64 -d | sha256sum | cut -c1-32 | tr 0-9a-f a-p)

# run TREE TEST [ENV...]: TEST with TREE's files laid over /usr and /etc
# (a tree that is not there: the packages removed).
failures=0
run() {
  tree=$1 the_test=$2
  shift 2
  echo "# the packages installed: $tree"
  mkdir -p "$work/upper-$tree/usr" "$work/upper-$tree/etc" "$work/work-$tree/usr" "$work/work-$tree/etc"
  # shellcheck disable=SC2016
  unshare -m --propagation private sh -c '
    set -e
    if [ -d "$1" ]; then
      for d in usr etc; do
        mount -t overlay overlay -o "lowerdir=$1/$d:/$d,upperdir=$2/$d,workdir=$3/$d" "/$d"
      done
    fi
    shift 3
    exec "$@"' sh "$work/$tree" "$work/upper-$tree" "$work/work-$tree" \
    env WEBATM_CARD_STACK="$card_stack" WEBATM_ARTEFACTS="$artefacts" "$@" \
    "$node" --test --test-reporter=tap "$the_test" || failures=$((failures + 1))
}
# The first profile is opened again once the packages are gone.
run with-policy "$test" WEBATM_POLICY=1 WEBATM_PROFILE="$work/profile"
if [ -d "$work/profile/Default/Extensions/$id" ]; then echo "# the profile holds the extension $id"
else echo "FAIL: the first profile does not hold the extension $id"; failures=$((failures + 1)); fi
run without-policy "$test" WEBATM_POLICY=0
run removed "$test" WEBATM_REMOVED=1 WEBATM_PROFILE="$work/profile" WEBATM_EXTENSION_ID="$id"
# Firefox without its policy: the plug-in's package alone.
if [ -n "$firefox_deb" ]; then
  run firefox-with-policy "$firefox_test" WEBATM_POLICY=1
  run without-policy "$firefox_test" WEBATM_POLICY=0
fi
[ "$failures" = 0 ]
