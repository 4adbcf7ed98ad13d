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
runs="with-policy without-policy"
if [ -n "$firefox_deb" ]; then
  stage firefox-with-policy "$plugin_deb" "$firefox_deb"
  runs="$runs firefox-with-policy firefox-without-policy"
fi

failures=0
for run in $runs; do
  policy=0
  case "$run" in *with-policy) policy=1 ;; esac
  root="$work/$run"
  the_test=$test
  case "$run" in
    firefox-*) the_test=$firefox_test ;;
  esac
  # Firefox without its policy: the plug-in's package alone.
  [ "$run" = firefox-without-policy ] && root="$work/without-policy"
  mkdir -p "$work/upper-$run/usr" "$work/upper-$run/etc" "$work/work-$run/usr" "$work/work-$run/etc"
  echo "# the packages installed: $run"
  # shellcheck disable=SC2016
  unshare -m --propagation private sh -c '
    set -e
    for d in usr etc; do
      mount -t overlay overlay -o "lowerdir=$1/$d:/$d,upperdir=$2/$d,workdir=$3/$d" "/$d"
    done
    shift 3
    exec "$@"' sh "$root" "$work/upper-$run" "$work/work-$run" \
    env WEBATM_POLICY=$policy WEBATM_CARD_STACK="$card_stack" WEBATM_ARTEFACTS="$artefacts" \
    "$node" --test --test-reporter=tap "$the_test" || failures=$((failures + 1))
done
[ "$failures" = 0 ]
