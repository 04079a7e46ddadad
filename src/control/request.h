// The requests of the local control channel, one line each:
//
//   nodes list
//   nodes remove <node ID: 32 hexadecimal digits>
//   key show
//   key rotate
//   server identity
//   events list logfmt | events list json
//   events follow logfmt | events follow json
//
// each ended by one line feed. The parser accepts exactly these bytes and
// nothing else: no other blanks, no carriage return, nothing after the line.
#pragma once

#include "errs/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::control {

inline constexpr errs::Kind ErrBadRequest{"bad control request"};

// The longest request: "nodes remove ", an ID and the line feed.
inline constexpr std::size_t MaxRequestBytes = 46;

// ServerIdentity asks which database the server keeps its state in, so that
// a command on a database acts only through the server active on that one.
// ListEvents asks for the events the server keeps; FollowEvents for every
// new one as it happens, as a stream after the answer (see Listener).
enum class Op { ListNodes, RemoveNode, ShowKey, RotateKey, ServerIdentity, ListEvents, FollowEvents };

// Whether the server answers r with a stream of lines after its answer.
bool streams(Op op);

struct Request {
    Op op = Op::ListNodes;
    std::string nodeID;  // RemoveNode only: 32 hexadecimal digits, as sent
    bool json = false;   // ListEvents and FollowEvents: events as JSON lines rather than logfmt

    friend bool operator==(const Request&, const Request&) = default;
};

// The request that `line` (its line feed included) holds; ErrBadRequest for
// any other bytes.
errs::Result<Request> parseRequest(std::string_view line);

// The line that parseRequest reads back as r. r.nodeID must be well-formed.
std::string formatRequest(const Request& r);

}  // namespace tarnwick::control
