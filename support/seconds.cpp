// SPDX-License-Identifier: MIT
#include "seconds.h"

#include <cstdlib>
#include <cstring>

namespace support {

bool read_seconds(const char *text, double most, double *seconds)
{
    const std::size_t digits = std::strspn(text, "0123456789");
    const char *rest = text + digits;
    // Counts the digits after the point; "3." gives 1 and 0, which passes, while "." gives 0 and 0
    // and fails the sum below.
    const std::size_t fraction = *rest == '.' ? std::strspn(rest + 1, "0123456789") : 0;
    const bool well_formed = digits + fraction > 0 && (*rest == '\0' || (*rest == '.' && rest[1 + fraction] == '\0'));
    if (!well_formed)
        return false;
    const double value = std::strtod(text, nullptr);
    // Zero can only be told after conversion, as "0.000" is well formed.
    if (!(value > 0) || value > most)
        return false;
    *seconds = value;
    return true;
}

}  // namespace support
