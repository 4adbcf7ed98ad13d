#!/bin/sh
# Makes the test signing identity: a test root and a code-signing
# certificate it issued, with the key. Used when the bank gives none; the
# files sign test packages only and never leave the build tree.
#   make-test-cert.sh OUTDIR
set -eu
out=$1
mkdir -p "$out"
umask 077
cd "$out"
cat >leaf.ext <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -sha256 \
  -subj "/O=Lumo Bank test/CN=Lumo Bank WebATM test root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout test-root.key -out test-root.pem 2>/dev/null
openssl req -newkey rsa:3072 -nodes -sha256 \
  -subj "/O=Lumo Bank test/CN=Lumo Bank WebATM test code signing" \
  -keyout test-signing.key -out test-signing.csr 2>/dev/null
openssl x509 -req -in test-signing.csr -CA test-root.pem -CAkey test-root.key -CAcreateserial \
  -days 3650 -sha256 -extfile leaf.ext -out test-signing.pem 2>/dev/null
rm -f test-signing.csr leaf.ext test-root.srl
# The root's key is of no further use.
rm -f test-root.key
chmod 644 test-root.pem test-signing.pem
