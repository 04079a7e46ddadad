// The properties that each fuzz target checks on one input. A check gives
// empty text when everything held, and otherwise says what went wrong; it
// never ends the process itself, so that the libFuzzer entry points can
// abort on a failure and the regression tests can report it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::fuzzcheck {

using Input = std::span<const std::uint8_t>;

// The input's bytes as text.
inline std::string_view asText(Input in) { return {reinterpret_cast<const char*>(in.data()), in.size()}; }

// frame::Parse agrees with ParseHeader, a parsed frame encodes back to the
// input bytes, failures carry the documented messages; an ID text that
// ParseID accepts formats back to its lower-case form.
std::string checkFrame(Input in);

// The input, cut into datagrams from three local sockets, goes through a real
// relay; each socket receives exactly what a model of the sessions predicts,
// and the relay still answers an address query afterwards.
std::string checkRelay(Input in);

// Whatever the JSON reader accepts as a registration request, an endpoints
// request or a state file is written as valid UTF-8, reads back equal and
// writes again byte for byte the same.
std::string checkJsonText(Input in);

// The input, split on NUL bytes, as the arguments of a flag set: success
// leaves a suffix of them as positional arguments, every error carries one of
// the documented messages.
std::string checkFlags(Input in);

// cleanPath gives a rooted path without empty, "." or ".." segments, and
// cleaning it again changes nothing.
std::string checkCleanPath(Input in);

// canonicalKey gives 44 characters of base64 that are their own canonical
// form; cleanHostname gives a short, printable, valid UTF-8 name that a
// second cleaning only trims.
std::string checkRegistrationInput(Input in);

// validAddr and ipv4::parseEndpoint accept exactly a dotted quad without
// leading zeros, one colon and a decimal port up to 65535.
std::string checkValidAddr(Input in);

// normalizePrefix gives a masked, usable prefix of 8 to 28 bits whose text
// normalizes to itself.
std::string checkNormalizePrefix(Input in);

// The input as raw bytes on a TCP connection to the control API: any answer
// is an HTTP/1.1 status line, and the server answers a normal request after.
std::string checkHttp(Input in);

// parseRequest accepts exactly the four request lines of the local control
// channel; the input sent to a real channel is acted on exactly then, is
// otherwise refused, and the channel answers a normal request after.
std::string checkControlRequest(Input in);

}  // namespace tarnwick::fuzzcheck
