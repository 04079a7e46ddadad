/*
 * Reads the same input in three ways: as a datagram, as the text of a node ID and, when long
 * enough, as the raw bytes of one. Each reading compares functions of the frame library with each
 * other, by round trips or by two parsers that must agree, and the first problem found is
 * returned.
 */
#include "frame/frame.h"

#include <algorithm>
#include <cctype>

#include "fuzz/checks/checks.h"

namespace tarnwick::fuzzcheck {

namespace {

std::string checkParse(Input in) {
    auto parsed = frame::parse(in);
    auto header = frame::parseHeader(in);
    if (parsed.ok() != header.ok()) return "Parse and ParseHeader disagree on whether the datagram is valid";
    if (!parsed.ok()) {
        const std::string& message = parsed.error().message();
        if (message != header.error().message()) return "Parse and ParseHeader fail with different messages";
        // The length must be settled before the bytes at 4 and 5 are read below.
        bool shortFrame = in.size() < frame::HeaderLen;
        if (shortFrame) return message == "short frame" ? "" : "a datagram under 38 bytes fails with: " + message;
        // The type is named only when magic and version are right: a type byte of 99 then gives
        // "unknown frame type 99", and behind a wrong start just "unknown frame".
        bool knownStart = std::equal(frame::Magic.begin(), frame::Magic.end(), in.begin()) && in[4] == frame::Version;
        std::string expected = knownStart ? "unknown frame type " + std::to_string(in[5]) : "unknown frame";
        return message == expected ? "" : "expected \"" + expected + "\", got \"" + message + "\"";
    }
    const frame::Frame& f = *parsed;
    if (f.Type < frame::TypeStun || f.Type > frame::TypeData) return "a frame of an unknown type parsed";
    if (header->Type != f.Type || header->Src != f.Src || header->Dst != f.Dst) {
        return "ParseHeader and Parse give different headers";
    }
    // Comparing all bytes shows that parsing dropped nothing, the payload included.
    if (frame::encode(f) != std::vector<std::uint8_t>(in.begin(), in.end())) {
        return "a parsed frame does not encode back to the datagram";
    }
    return {};
}

std::string checkIDText(std::string_view text) {
    auto id = frame::parseID(text);
    if (!id.ok() && id.error().message() != "invalid node id") return "ParseID fails with: " + id.error().message();
    // parseID may accept only the form that formatID writes; other letter cases have to pass
    // through foldIDCase first.
    if (id.ok() && frame::formatID(*id) != text) return "an accepted ID text does not format back to itself";
    auto folded = frame::parseID(frame::foldIDCase(text));
    if (id.ok() && !folded.ok()) return "an accepted ID text is refused once folded";
    // Text that is no ID even when folded has nothing more to check.
    if (!folded.ok()) return {};
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (frame::formatID(*folded) != lower) return "a folded ID text does not format back to its lower-case form";
    return {};
}

// Nearly any bytes make an ID here, whereas random input seldom forms a valid ID text, so this
// reaches formatID far more often. Input shorter than an ID passes, and bytes after the first
// IDLen are ignored.
std::string checkIDBytes(Input in) {
    if (in.size() < frame::IDLen) return {};
    frame::ID id;
    std::copy_n(in.begin(), frame::IDLen, id.begin());
    auto back = frame::parseID(frame::formatID(id));
    if (!back.ok() || *back != id) return "FormatID gives a text that does not parse back to the same ID";
    return {};
}

}  // namespace

std::string checkFrame(Input in) {
    std::string problem = checkParse(in);
    if (problem.empty()) problem = checkIDText(asText(in));
    if (problem.empty()) problem = checkIDBytes(in);
    return problem;
}

}  // namespace tarnwick::fuzzcheck
