#include "control/request.h"

#include "frame/frame.h"

namespace tarnwick::control {

namespace {

constexpr std::string_view ListLine = "nodes list\n";
constexpr std::string_view RemovePrefix = "nodes remove ";
constexpr std::string_view ShowKeyLine = "key show\n";
constexpr std::string_view RotateKeyLine = "key rotate\n";
constexpr std::string_view IdentityLine = "server identity\n";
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
    if (line == ListEventsLine) return Request{Op::ListEvents, {}, false};
    if (line == ListEventsJsonLine) return Request{Op::ListEvents, {}, true};
    if (line == FollowEventsLine) return Request{Op::FollowEvents, {}, false};
    if (line == FollowEventsJsonLine) return Request{Op::FollowEvents, {}, true};
    if (line.size() == MaxRequestBytes && line.starts_with(RemovePrefix) && line.back() == '\n') {
        std::string_view id = line.substr(RemovePrefix.size(), frame::IDLen * 2);
        if (frame::parseID(id).ok()) return Request{Op::RemoveNode, std::string(id)};
    }
    return errs::Error::of(ErrBadRequest);
}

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
    case Op::ListEvents:
        return std::string(r.json ? ListEventsJsonLine : ListEventsLine);
    case Op::FollowEvents:
        return std::string(r.json ? FollowEventsJsonLine : FollowEventsLine);
    }
    return {};
}

bool streams(Op op) { return op == Op::FollowEvents; }

}  // namespace tarnwick::control
