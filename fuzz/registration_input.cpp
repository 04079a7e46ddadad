/*
 * Hands each libFuzzer input to the registration check and aborts on a problem.
 */
#include "fuzz/checks/checks.h"
#include "fuzz/checks/verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tarnwick::fuzzcheck::enforce(tarnwick::fuzzcheck::checkRegistrationInput({data, size}));
}
