// What happened on the server, as one record: its kind, when, and the facts
// that go with it in a fixed order. Records carry no secret: whoever makes one
// puts in IDs, names, addresses and reasons, never a join key, token or hash.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::events {

enum class Kind {
    NodeJoined,
    NodeReregistered,
    NodeRemoved,
    KeyCreated,
    KeyRevoked,
    KeySpent,
    KeyRotated,
    KeyDisabled,
    RegistrationsRefused,
    SaveFailed,
    ServerActive,
    ServerStandby,
    // Not something that happened on the server: a follower that fell
    // behind is told how many events it missed.
    EventsDropped,
};

inline constexpr std::size_t KindCount = static_cast<std::size_t>(Kind::EventsDropped) + 1;

// The kind's name in lines and metrics: dotted lowercase words
// ("node.joined").
std::string_view kindName(Kind kind);

struct Field {
    enum class Type { Text, Number, Flag };
    std::string name;  // lowercase letters and underscores
    std::string value;  // a Number's decimal digits; a Flag's "true" or "false"
    Type type = Type::Text;
};

struct Event {
    Kind kind = Kind::NodeJoined;
    std::chrono::system_clock::time_point time;
    std::vector<Field> fields;

    // An event of kind now, without fields.
    static Event make(Kind kind);
    // Adds a field; each returns the event for chaining.
    Event& text(std::string name, std::string value);
    Event& number(std::string name, std::uint64_t value);
    Event& flag(std::string name, bool value);
};

}  // namespace tarnwick::events
