/*
 * Names event kinds and builds event records field by field. Values are turned into text as they
 * are added, and the type kept beside them tells a writer whether quotes are needed.
 */
#include "events/event.h"

namespace tarnwick::events {

namespace {

// Indexed by Kind's value, so the order must follow the enum. A name left out at the end would
// compile and give an empty name.
constexpr std::array<std::string_view, KindCount> KindNames{
    "node.joined", "node.reregistered", "node.removed",          "key.created", "key.revoked",
    "key.spent",   "key.rotated",       "key.disabled",          "registrations.refused",
    "save.failed", "server.active",     "server.standby",        "events.dropped",
};

}  // namespace

std::string_view kindName(Kind kind) { return KindNames[static_cast<std::size_t>(kind)]; }

Event Event::make(Kind kind) { return Event{kind, std::chrono::system_clock::now(), {}}; }

Event& Event::text(std::string name, std::string value) {
    fields.push_back({std::move(name), std::move(value), Field::Type::Text});
    return *this;
}

Event& Event::number(std::string name, std::uint64_t value) {
    fields.push_back({std::move(name), std::to_string(value), Field::Type::Number});
    return *this;
}

Event& Event::flag(std::string name, bool value) {
    fields.push_back({std::move(name), value ? "true" : "false", Field::Type::Flag});
    return *this;
}

}  // namespace tarnwick::events
