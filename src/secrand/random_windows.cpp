/*
 * Fills the span from the system's preferred random generator, dropping the filled front after
 * each call until nothing is left; an empty span succeeds without a call.
 */
#include "secrand/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace tarnwick::secrand {

errs::Error fill(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // One call takes at most a ULONG's worth of bytes.
        ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
        NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            char code[16];
            // "0x", eight digits and the terminator take 11 of the 16 bytes.
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            return errs::Error::make(std::string("BCryptGenRandom: status ") + code);
        }
        out = out.subspan(n);
    }
    return {};
}

}  // namespace tarnwick::secrand
