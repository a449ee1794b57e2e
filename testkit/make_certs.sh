#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the certificates of the TLS tests in DIR with openssl: a local CA, a
# device certificate for 127.0.0.1 signed by it, and a self-signed device
# certificate for another name. Each device PEM holds its certificate and its
# key; its public key is also written alone (PEM and DER) with its SHA-256
# pin ("sha256//" and the base64 hash).
# Usage: make_certs.sh DIR
set -eu
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -subj /CN=kelvaron-test-ca -days 2 -out ca.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign

key device.key
openssl req -new -key device.key -subj /CN=127.0.0.1 -out device.csr
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > device.ext
openssl x509 -req -in device.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile device.ext -out device.crt 2>/dev/null
cat device.crt device.key > device.pem

key selfsigned.key
openssl req -x509 -new -key selfsigned.key -subj /CN=device.invalid -days 2 -out selfsigned.crt \
  -addext subjectAltName=DNS:device.invalid
cat selfsigned.crt selfsigned.key > selfsigned.pem

for d in device selfsigned; do
  openssl pkey -in "$d.key" -pubout -out "$d.pub.pem"
  openssl pkey -in "$d.key" -pubout -outform DER -out "$d.pub.der"
  printf 'sha256//%s' "$(openssl dgst -sha256 -binary "$d.pub.der" | openssl base64 -A)" > "$d.pin"
done

# A client certificate signed by the CA, for devices that require one; a
# second key that does not belong to it.
key client.key
openssl req -new -key client.key -subj /CN=kelvaron-test-client -out client.csr
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n' > client.ext
openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile client.ext -out client.crt 2>/dev/null
cat client.crt client.key > client.pem
openssl pkey -in client.key -aes256 -passout pass:client-pass -out client-encrypted.key
# The same certificate and key in the other forms devices' owners are given:
# DER, and PKCS#12 under the same passphrase.
openssl x509 -in client.crt -outform DER -out client.crt.der
openssl pkey -in client.key -outform DER -out client.key.der
openssl pkcs12 -export -in client.crt -inkey client.key -passout pass:client-pass -out client.p12
key other.key

# An old device's certificate: RSA, signed by the CA with SHA-1, for 127.0.0.1.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out old.key 2>/dev/null
openssl req -new -key old.key -subj /CN=127.0.0.1 -out old.csr
openssl x509 -req -sha1 -in old.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile device.ext -out old.crt 2>/dev/null
