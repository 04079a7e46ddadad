/*
 * Runs the same input through the key and the host name cleaner and reports the first broken
 * property, an empty string meaning none. Both checks also clean the result a second time, to show
 * that a cleaned value stays as it is. The host name is looked at only when the key check found
 * nothing.
 */
#include "codec/base64.h"
#include "coord/errors.h"
#include "coord/registration_input.h"
#include "coord/text.h"

#include "fuzz/checks/checks.h"
#include "fuzz/checks/utf8_check.h"

namespace tarnwick::fuzzcheck {

namespace {

std::string checkCanonicalKey(std::string_view text) {
    auto key = coord::canonicalKey(text);
    if (!key.ok()) return key.error().is(coord::ErrBadKey) ? "" : "a refused key without ErrBadKey";
    // 32 bytes make 44 base64 characters: ten groups of three bytes give 40, and the two bytes
    // left give three characters and one '='. Index 42 must therefore hold a real character.
    if (key->size() != 44 || key->back() != '=' || (*key)[42] == '=') {
        return "the canonical key is not 44 characters ending in one '=': " + *key;
    }
    auto bytes = codec::base64Decode(*key);
    if (!bytes || bytes->size() != 32) return "the canonical key does not decode to 32 bytes: " + *key;
    auto again = coord::canonicalKey(*key);
    if (!again.ok() || *again != *key) return "the canonical key is not its own canonical form: " + *key;
    return {};
}

std::string checkCleanHostname(std::string_view text) {
    std::string name = coord::cleanHostname(text);
    if (name.empty()) return "the cleaned host name is empty";
    if (name.size() > 66) return "the cleaned host name has " + std::to_string(name.size()) + " bytes";
    if (!validUtf8(name)) return "the cleaned host name is not valid UTF-8";
    // Read as unsigned, the bytes of multi-byte characters are 0x80 or more and pass; as negative
    // chars they would fall below 0x20.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return "the cleaned host name keeps a control character";
    }
    // Trimming comes before the control characters are dropped and before the
    // name is cut, so white space can end up at either end of a cleaned name;
    // a second cleaning then trims it and changes nothing else.
    std::string_view trimmed = coord::trimSpace(name);
    // A name that is all white space trims to nothing, and cleaning it must then give the fallback
    // name.
    std::string expected = trimmed.empty() ? "node" : std::string(trimmed);
    if (std::string again = coord::cleanHostname(name); again != expected) {
        return "cleaning \"" + name + "\" again gives \"" + again + "\"";
    }
    if (coord::cleanHostname(expected) != expected) return "a trimmed cleaned host name is not stable: " + expected;
    return {};
}

}  // namespace

std::string checkRegistrationInput(Input in) {
    std::string problem = checkCanonicalKey(asText(in));
    if (problem.empty()) problem = checkCleanHostname(asText(in));
    return problem;
}

}  // namespace tarnwick::fuzzcheck
