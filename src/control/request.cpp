/*
 * Turns requests into single text lines and back, with both directions using the same constants so
 * that they cannot drift apart. parseRequest first compares the line with the fixed requests, then
 * requires a line feed at the end and nowhere else, and reads what follows a known prefix as JSON,
 * seconds or an ID. Whatever fits no form gives ErrBadRequest. The client sends what formatRequest
 * builds; the listener parses it and asks streams whether to send one answer or keep the
 * connection.
 */
#include "control/request.h"

#include "codec/hex.h"
#include "frame/frame.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"

namespace tarnwick::control {

namespace {

// The fixed requests carry their line feed, so one comparison checks the whole line; the prefixes
// end in a space and their argument follows directly.
constexpr std::string_view ListLine = "nodes list\n";
constexpr std::string_view RemovePrefix = "nodes remove ";
constexpr std::string_view ShowKeyLine = "key show\n";
constexpr std::string_view RotateKeyLine = "key rotate\n";
constexpr std::string_view IdentityLine = "server identity\n";
constexpr std::string_view ListKeysLine = "key list\n";
constexpr std::string_view DisableKeyLine = "key disable\n";
constexpr std::string_view CreateKeyPrefix = "key create ";
constexpr std::string_view RevokeKeyPrefix = "key revoke ";
constexpr std::string_view CreateTokenPrefix = "admin token create ";
constexpr std::string_view ListTokensLine = "admin token list\n";
constexpr std::string_view RevokeTokenPrefix = "admin token revoke ";
constexpr std::string_view PrunePrefix = "nodes prune ";
constexpr std::string_view DryRunSuffix = " dry-run";

// The creation in text, the JSON object after "key create ": compact, so
// on one line, and read back whole.
errs::Result<Request> parseCreation(std::string_view text) {
    Request r{Op::CreateKey, {}, {}, {}};
    // Only an object directly after the prefix is taken: a leading blank or another kind of JSON
    // value stops here, before the reader runs.
    if (text.empty() || text.front() != '{') return errs::Error::of(ErrBadRequest);
    if (!jsontext::readWhole(text, r.creation).ok()) return errs::Error::of(ErrBadRequest);
    return r;
}

errs::Result<Request> parseTokenCreation(std::string_view text) {
    Request r{Op::CreateAdminToken, {}};
    if (text.empty() || text.front() != '{') return errs::Error::of(ErrBadRequest);
    if (!jsontext::readWhole(text, r.token).ok()) return errs::Error::of(ErrBadRequest);
    return r;
}

bool isKeyID(std::string_view text) {
    // The decoded bytes are dropped, since the ID stays text in the request; decoding only proves
    // that the digits are hexadecimal.
    return text.size() == KeyIDDigits && codec::hexDecode(text).has_value();
}

// "<seconds>" or "<seconds> dry-run": digits without a leading zero, at most
// 12 of them (more than 30,000 years).
errs::Result<Request> parsePrune(std::string_view text) {
    // The suffix goes first so that only digits remain: "3600 dry-run" becomes "3600" with dryRun
    // set, while a bare " dry-run" leaves empty text and is refused.
    const bool dryRun = text.ends_with(DryRunSuffix);
    if (dryRun) text.remove_suffix(DryRunSuffix.size());
    // Twelve digits give at most 999,999,999,999, so the sum below cannot overflow 64 bits.
    // Refusing a leading zero also rules out a period of zero seconds.
    if (text.empty() || text.size() > 12 || text.front() == '0') return errs::Error::of(ErrBadRequest);
    std::int64_t seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return errs::Error::of(ErrBadRequest);
        seconds = seconds * 10 + (c - '0');
    }
    return Request::ofPrune(seconds, dryRun);
}
constexpr std::string_view ListEventsLine = "events list logfmt\n";
constexpr std::string_view ListEventsJsonLine = "events list json\n";
constexpr std::string_view FollowEventsLine = "events follow logfmt\n";
constexpr std::string_view FollowEventsJsonLine = "events follow json\n";

}  // namespace

errs::Result<Request> parseRequest(std::string_view line) {
    if (line == ListLine) return Request{Op::ListNodes, {}};
    if (line == ShowKeyLine) return Request{Op::ShowKey, {}};
    if (line == RotateKeyLine) return Request{Op::RotateKey, {}};
    if (line == IdentityLine) return Request{Op::ServerIdentity, {}};
    for (std::string_view events : {ListEventsLine, ListEventsJsonLine, FollowEventsLine, FollowEventsJsonLine}) {
        if (line != events) continue;
        // The two tests are independent: "events follow json" is no list, so it becomes
        // FollowEvents, with the JSON flag true.
        const bool list = events == ListEventsLine || events == ListEventsJsonLine;
        return Request::ofEvents(list ? Op::ListEvents : Op::FollowEvents,
                                 events == ListEventsJsonLine || events == FollowEventsJsonLine);
    }
    if (line == ListKeysLine) return Request{Op::ListKeys, {}};
    if (line == DisableKeyLine) return Request{Op::DisableKey, {}};
    if (line == ListTokensLine) return Request{Op::ListAdminTokens, {}};
    // One line: nothing but the last byte is a line feed.
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) {
        return errs::Error::of(ErrBadRequest);
    }
    const std::string_view body = line.substr(0, line.size() - 1);
    if (body.starts_with(CreateKeyPrefix)) return parseCreation(body.substr(CreateKeyPrefix.size()));
    if (body.starts_with(PrunePrefix)) return parsePrune(body.substr(PrunePrefix.size()));
    // An ID of the wrong form does not return here but falls through, matches no later prefix and
    // ends as ErrBadRequest.
    if (body.starts_with(RevokeKeyPrefix) && isKeyID(body.substr(RevokeKeyPrefix.size()))) {
        return Request{Op::RevokeKey, {}, std::string(body.substr(RevokeKeyPrefix.size())), {}};
    }
    if (body.starts_with(CreateTokenPrefix)) return parseTokenCreation(body.substr(CreateTokenPrefix.size()));
    if (body.starts_with(RevokeTokenPrefix) && isKeyID(body.substr(RevokeTokenPrefix.size()))) {
        return Request{Op::RevokeAdminToken, {}, std::string(body.substr(RevokeTokenPrefix.size())), {}};
    }
    // The exact length, prefix plus two hex digits per ID byte plus the line feed, guarantees that
    // the substr below yields a full ID with nothing left over.
    if (line.size() == RemovePrefix.size() + frame::IDLen * 2 + 1 && line.starts_with(RemovePrefix) &&
        line.back() == '\n') {
        std::string_view id = line.substr(RemovePrefix.size(), frame::IDLen * 2);
        // Either case: the store compares the text as given, and only an
        // edited state file holds an ID in upper case.
        if (frame::parseID(frame::foldIDCase(id)).ok()) return Request{Op::RemoveNode, std::string(id)};
    }
    return errs::Error::of(ErrBadRequest);
}

// IDs are written as given, without a check; a malformed one is refused only when parseRequest
// reads the line.
std::string formatRequest(const Request& r) {
    switch (r.op) {
    case Op::ListNodes:
        return std::string(ListLine);
    case Op::RemoveNode:
        return std::string(RemovePrefix) + r.nodeID + "\n";
    case Op::ShowKey:
        return std::string(ShowKeyLine);
    case Op::RotateKey:
        return std::string(RotateKeyLine);
    case Op::ServerIdentity:
        return std::string(IdentityLine);
    case Op::CreateKey:
        // No line feed is added here, unlike after an ID, so the compact text has to end in one
        // itself for parseRequest to accept the line.
        return std::string(CreateKeyPrefix) + jsontext::toText(r.creation, jsontext::Layout::Compact);
    case Op::ListKeys:
        return std::string(ListKeysLine);
    case Op::RevokeKey:
        return std::string(RevokeKeyPrefix) + r.keyID + "\n";
    case Op::DisableKey:
        return std::string(DisableKeyLine);
    case Op::ListEvents:
        return std::string(r.json ? ListEventsJsonLine : ListEventsLine);
    case Op::FollowEvents:
        return std::string(r.json ? FollowEventsJsonLine : FollowEventsLine);
    case Op::CreateAdminToken:
        return std::string(CreateTokenPrefix) + jsontext::toText(r.token, jsontext::Layout::Compact);
    case Op::ListAdminTokens:
        return std::string(ListTokensLine);
    case Op::RevokeAdminToken:
        return std::string(RevokeTokenPrefix) + r.keyID + "\n";
    // A dry run over 86400 seconds becomes "nodes prune 86400 dry-run" and a line feed, which
    // parsePrune reads back to the same values.
    case Op::PruneNodes:
        return std::string(PrunePrefix) + std::to_string(r.unseenFor) + (r.dryRun ? std::string(DryRunSuffix) : "") +
               "\n";
    }
    // Reached only when op matches no case; parseRequest refuses the empty text.
    return {};
}

bool streams(Op op) { return op == Op::FollowEvents; }

}  // namespace tarnwick::control
