#!/bin/sh
# The id a Chromium-family browser gives the extension: the first 128 bits
# of the SHA-256 of its public key, hex digits 0-f written as letters a-p.
#   extension_id.sh KEY_FILE(base64 DER) OUT
set -eu
tr -d ' \n\r' <"$1" | base64 -d | sha256sum | cut -c1-32 | tr 0-9a-f a-p >"$2.tmp"
mv "$2.tmp" "$2"
