#!/usr/bin/env bash
# Runs one of the README's commands as a newcomer would: on a fresh clone of
# this repository, in a clean Debian 12 root (mmdebstrap --variant=apt
# bookworm) that has nothing installed beforehand, so a package that only
# this machine happens to have cannot hide a missing install step.
#   tools/fresh-check.sh tools/demo.sh [ARGS...]
#   tools/fresh-check.sh --keep tools/demo.sh   keep the root afterwards
#   tools/fresh-check.sh --with PATH ... COMMAND   PATH (a built file or
#     folder; the option may be repeated) copied to /root/with/ in the root,
#     under its own name, for a command that checks what was built here
# The clean root comes from this machine's own Debian package source and is
# made once, cached in $LUMO_FRESH_CACHE (default /var/cache/lumo-fresh-check);
# each run unpacks it anew and removes it at the end. The clone is of the
# committed HEAD: uncommitted changes are not checked. The machine's extra
# certificate authorities are copied in so that the registries answer as
# they do here. Needs root (mount and chroot); runs under sudo otherwise.
set -euo pipefail
args=("$@")
caller=$PWD
cd "$(dirname "$0")/.."
repo=$PWD

keep=no
with=()
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=yes; shift ;;
    --with)
      if [ $# -lt 2 ] || ! (cd "$caller" && [ -e "$2" ]); then
        echo "fresh-check: --with names a file or folder that is not there: '${2:-}'" >&2
        exit 2
      fi
      for had in "${with[@]}"; do
        if [ "$(basename "$had")" = "$(basename "$2")" ]; then
          echo "fresh-check: --with '$had' and '$2' would both be /root/with/$(basename "$2")" >&2
          exit 2
        fi
      done
      with+=("$(cd "$caller" && realpath "$2")"); shift 2 ;;
    --help|-h) sed -n '2,16s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --*) echo "fresh-check: unknown option '$1' (options: --keep --with PATH)" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "fresh-check: name the command to run, e.g. tools/fresh-check.sh tools/demo.sh" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  cd "$caller"
  exec sudo --preserve-env "$0" "${args[@]}"
fi

started=$(date +%s)
tools/setup.sh fresh

# This machine's Debian package source, and nothing else of its lists (a
# third-party source would make the root less than fresh).
sources=$(mktemp)
trap 'rm -f "$sources"' EXIT
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  cp /etc/apt/sources.list.d/debian.sources "$sources"
elif [ -f /etc/apt/sources.list ]; then
  grep -E '^[[:space:]]*deb[[:space:]].*debian' /etc/apt/sources.list >"$sources" || true
fi
if [ ! -s "$sources" ]; then
  echo "fresh-check: FAIL: this machine names no Debian package source (/etc/apt/sources.list.d/debian.sources, /etc/apt/sources.list)" >&2
  exit 1
fi

cache=${LUMO_FRESH_CACHE:-/var/cache/lumo-fresh-check}
mkdir -p "$cache"
root_tar="$cache/bookworm-apt-$(sha256sum "$sources" | cut -c1-12).tar"
if [ ! -f "$root_tar" ]; then
  echo "fresh-check: making a clean Debian 12 root (once; cached in $root_tar)"
  if ! mmdebstrap --quiet --variant=apt --mode=root --format=tar bookworm "$root_tar.part" "$sources"; then
    rm -f "$root_tar.part"
    echo "fresh-check: FAIL: no clean root could be made: the Debian package source cannot be reached ($(grep -m1 -E 'URIs:|^deb' "$sources"))" >&2
    exit 1
  fi
  mv "$root_tar.part" "$root_tar"
fi

work=$(mktemp -d /var/tmp/lumo-fresh.XXXXXX)
root="$work/root"
cleanup() {
  rm -f "$sources"
  if [ "$keep" = yes ]; then
    echo "fresh-check: the root is kept in $root"
  elif findmnt -rn -o TARGET | grep -q "^$work"; then
    echo "fresh-check: something is still mounted under $work; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
mkdir -p "$root"
tar -C "$root" -xf "$root_tar"

# The machine's certificate authorities: the extra ones where Debian's
# ca-certificates picks them up when a group installs it, and the bundle
# where the environment's variables point before that.
mkdir -p "$root/usr/local/share/ca-certificates" "$root/etc/ssl/certs"
if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
[ -f /etc/ssl/certs/ca-certificates.crt ] && cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

head=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "fresh-check: note: uncommitted changes are not in the clone (HEAD ${head:0:12} is)"
fi
git clone --quiet --no-hardlinks "$repo" "$root/root/webatm"
git -C "$root/root/webatm" checkout --quiet --detach "$head"
if [ ${#with[@]} -gt 0 ]; then
  mkdir -p "$root/root/with"
  cp -a "${with[@]}" "$root/root/with/"
fi

# What the machine's environment says about reaching the registries.
pass=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
for var in CI http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY \
  SSL_CERT_FILE SSL_CERT_DIR NODE_EXTRA_CA_CERTS CURL_CA_BUNDLE GIT_SSL_CAINFO REQUESTS_CA_BUNDLE; do
  [ -n "${!var:-}" ] && pass+=("$var=${!var}")
done

echo "fresh-check: running '$*' in a clean Debian 12 root ($root) on a fresh clone at ${head:0:12}"
# A mount and process namespace of its own: the root's mounts and every
# process the command leaves behind (pcscd, a browser) end with it.
set +e
unshare --mount --pid --fork --mount-proc="$root/proc" \
  bash -c 'set -e
    root=$1; shift
    mount --rbind /dev "$root/dev"
    mount -t sysfs sysfs "$root/sys"
    mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" "$@"' \
  fresh-root "$root" /usr/bin/env -i "${pass[@]}" \
  bash -c 'cd /root/webatm && exec "$@"' command "$@"
rc=$?
set -e
elapsed=$(($(date +%s) - started))
if [ "$rc" -eq 0 ]; then
  echo "fresh-check: '$*' passed in a clean Debian 12 root in ${elapsed} s"
else
  echo "fresh-check: FAIL: '$*' exited $rc in a clean Debian 12 root after ${elapsed} s"
fi
exit "$rc"
