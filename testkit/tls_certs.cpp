// SPDX-License-Identifier: MIT
#include "tls_certs.h"

#include <stdexcept>

#include "shell_process.h"

namespace testkit {

tls_certs::tls_certs()
{
    const transcript t = run({"/bin/sh", TESTKIT_MAKE_CERTS, dir_.path()}, "");
    if (t.status != 0)
        throw std::runtime_error("make_certs.sh failed: " + t.err);
}

const tls_certs &tls_certs::get()
{
    static const tls_certs certs;
    return certs;
}

std::string tls_certs::pin(const std::string &name) const
{
    return dir_.read(name + ".pin");
}

}  // namespace testkit
