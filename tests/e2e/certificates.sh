#!/usr/bin/env bash
# The certificates the TLS tests need, made afresh in DIR: the demo's CA and server certificate
# (scripts/demo-lib.sh), and the ones a host given that CA must refuse or accept.
#
#   certificates.sh SOURCE_DIR DIR
#
#   ca.pem, server.pem         the CA, and a certificate it issued for localhost (trusted)
#   stranger.pem               for localhost, issued by another CA (other-ca.pem)
#   expired.pem                for localhost, by the CA, valid only on 1 and 2 January 2020
#   wrong-name.pem             by the CA, for groups.example.com only
#   client-only.pem            by the CA, for localhost, but for client authentication only
#   intermediate.pem           a CA the CA issued, valid for 30 days (longer than the CA);
#                              via-intermediate.pem (for localhost) is its,
#                              via-intermediate-chain.pem that and the intermediate
#   ca.der, two-cas.pem        the CA in DER; a CA file of the other CA and the CA
set -euo pipefail
source=$1 dir=$2
. "$source/scripts/demo-lib.sh"
rm -rf "$dir"
make_certificates "$dir"
cd "$dir"
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Some other CA" \
  -keyout other-ca.key -out other-ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
issue_certificate stranger other-ca "/CN=localhost" "DNS:localhost" 2
issue_certificate wrong-name ca "/CN=groups.example.com" "DNS:groups.example.com" 2
issue_certificate client-only ca "/CN=localhost" "DNS:localhost" 2 clientAuth

# A certificate whose validity ended long ago ("openssl ca" takes the dates as given).
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout expired.key -out expired.csr 2>/dev/null
: >index.txt
echo 1000 >serial
cat >ca.cnf <<'CNF'
[ca]
default_ca = demo
[demo]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[server]
subjectAltName = DNS:localhost
extendedKeyUsage = serverAuth
basicConstraints = critical,CA:FALSE
CNF
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem -notext \
  -startdate 20200101000000Z -enddate 20200102000000Z -extensions server 2>/dev/null
rm -f expired.csr index.txt* serial* ca.cnf ./*.pem.old 1000.pem

# An intermediate CA: the server sends it after its own certificate (via-intermediate-chain.pem).
openssl req -newkey rsa:2048 -nodes -subj "/CN=Plexaro demo intermediate CA" \
  -keyout intermediate.key -out intermediate.csr 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >intermediate.ext
openssl x509 -req -in intermediate.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -sha256 \
  -extfile intermediate.ext -out intermediate.pem 2>/dev/null
rm -f intermediate.csr intermediate.ext
issue_certificate via-intermediate intermediate "/CN=localhost" "DNS:localhost" 1
cat via-intermediate.pem intermediate.pem >via-intermediate-chain.pem

# The CA in DER, and a CA file of two CAs.
openssl x509 -in ca.pem -outform der -out ca.der
cat other-ca.pem ca.pem >two-cas.pem
