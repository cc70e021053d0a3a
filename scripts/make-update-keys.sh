#!/usr/bin/env bash
# make-update-keys.sh DIR: what a development build's updater trusts, made locally in DIR (a
# build folder's): a certificate authority, a certificate for 127.0.0.1 signed by it for the
# stand-in backend's https, and a minisign key pair that signs update packages. Files already
# there are kept. The private keys stay in DIR, readable by their owner only.
set -euo pipefail
dir=${1:?usage: make-update-keys.sh DIR}
mkdir -p "$dir"
chmod 700 "$dir"
cd "$dir"
umask 077

if [ ! -s ca.pem ] || [ ! -s server.pem ] || [ ! -s server.key ]; then
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -days 825 -subj "/CN=LarkScrib development authority" \
    -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new "${ec[@]}" -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 \
    -extfile server.ext -out server.pem 2>/dev/null
  rm -f server.csr server.ext ca.srl
fi
if [ ! -s minisign.pub ] || [ ! -s minisign.key ]; then
  minisign -G -f -W -p minisign.pub -s minisign.key >/dev/null
fi
chmod 644 ca.pem server.pem minisign.pub
