/*
 * Settles which join key the flags give, from a file or directly, and words a warning for a short
 * one.
 */
#include "cmd/server/join_key.h"

#include "fsys/files.h"

namespace tarnwick::cmd {

errs::Result<std::string> givenJoinKey(const flags::FlagSet& set) {
    const std::string& path = set.value("auth-key-file");
    // Without the file flag, the value of auth-key is returned as it stands, even if empty.
    if (!set.given("auth-key-file")) return set.value("auth-key");
    if (set.given("auth-key")) {
        return errs::Error::make("--auth-key and --auth-key-file both give the join key; give one of them");
    }
    auto content = fsys::readFile(path);
    if (!content.ok()) return content.error().wrap("--auth-key-file: %w");
    std::string_view text = *content;
    // Without a newline the whole text is the line; "abc\r\nrest" gives "abc".
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return errs::Error::make("--auth-key-file: the first line of " + path + " is empty");
    return std::string(line);
}

std::string weakJoinKeyWarning(std::string_view key) {
    // Only the length in bytes is judged; an empty result means no warning.
    if (key.size() >= WeakJoinKeyBytes) return "";
    return "warning: the join key is " + std::to_string(key.size()) + " bytes long; a key of fewer than " +
           std::to_string(WeakJoinKeyBytes) +
           " bytes can be guessed, and whoever guesses it can register nodes (a generated key has 64)";
}

}  // namespace tarnwick::cmd
