#!/bin/sh
# The Debian packages' files and control fields, as a customer's and a
# bank's machine get them.
#   deb_contents_test.sh PLUGIN_DEB BANK_DEB VERSION
set -u
plugin_deb=$1 bank_deb=$2 version=$3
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

expect_files "$plugin_deb" "$(sort <<'LIST'
/usr/lib/mozilla/plugins/npLumoBWebATM.so
/usr/share/doc/lumo-webatm-plugin/changelog.gz
/usr/share/doc/lumo-webatm-plugin/copyright
LIST
)"
expect_field "$plugin_deb" Package lumo-webatm-plugin
expect_field "$plugin_deb" Version "$version"
expect_field "$plugin_deb" Architecture amd64
expect_depends "$plugin_deb" "libpcsclite1 pcscd libgtk-3-0 fonts-arphic-uming libc6 libstdc++6" ""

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
dpkg-deb -c "$plugin_deb" | awk '$6 ~ /\.so$/ && $1 != "-rw-r--r--" {print "FAIL: mode " $1 " of " $6}'
for d in "$plugin_deb" "$bank_deb"; do
  dpkg-deb -c "$d" | awk '$1 ~ /^.......w/ {print "FAIL: world-writable " $6}'
  dpkg-deb -c "$d" | awk '$2 != "root/root" {print "FAIL: owner " $2 " of " $6}'
done

echo "$failures failures"
[ "$failures" = 0 ]
