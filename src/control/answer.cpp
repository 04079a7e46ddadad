/*
 * Turns an Answer into compact JSON and back through jsontext; formatError() fills in only the
 * error field.
 */
#include "control/answer.h"

#include "jsontext/reader.h"
#include "jsontext/writer.h"

namespace tarnwick::control {

std::string formatAnswer(const Answer& a) { return jsontext::toText(a, jsontext::Layout::Compact); }

std::string formatError(std::string_view message) {
    Answer a;
    a.error = message;
    return formatAnswer(a);
}

errs::Result<Answer> parseAnswer(std::string_view text) {
    Answer a;
    // On failure the partly read Answer is dropped and the caller gets the wrapped error.
    if (auto err = jsontext::readWhole(text, a); !err.ok()) return err.wrap("unreadable answer from the server: %w");
    return a;
}

}  // namespace tarnwick::control
