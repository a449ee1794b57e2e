/* SPDX-License-Identifier: MIT */
// Certificates for the TLS tests, made with openssl by make_certs.sh in a
// temporary folder, once per test program (the first call of tls_certs::get),
// and removed at its end. Files, by name:
//   ca.pem              a local CA's certificate
//   device.pem          a device certificate for IP 127.0.0.1 signed by that
//                       CA, followed by its key (for http_device's tls_pem)
//   selfsigned.pem      a self-signed certificate for "device.invalid", with
//                       its key; selfsigned.crt is the certificate alone
//   NAME.pub.pem, NAME.pub.der   the public key of device or selfsigned
//   client.crt, client.key   a client certificate signed by the CA, its key
//   client.pem          the two in one file
//   client-encrypted.key     the key encrypted (AES-256, "client-pass")
//   client.crt.der, client.key.der   the certificate and its key in DER
//   client.p12          both in PKCS#12, under "client-pass"
//   other.key           a key that belongs to no certificate
//   old.crt, old.key    an old device's certificate: RSA 2048, signed by the
//                       CA with SHA-1, for IP 127.0.0.1
// pin(NAME) is that key's "sha256//" pin. Throws std::runtime_error when
// openssl fails.
#pragma once

#include <string>

#include "temp_dir.h"

namespace testkit {

class tls_certs {
public:
    static const tls_certs &get();

    std::string path(const std::string &name) const { return dir_ / name; }
    std::string pin(const std::string &name) const;

private:
    tls_certs();
    temp_dir dir_;
};

}  // namespace testkit
