/*
 * Writes the answer to a scrape into one Exposition: build and phase first, then the HTTP, store,
 * relay and event families if there are sources, and the process's families last. Values are read
 * one after another, not as one snapshot, so figures within an answer can differ by what happened
 * in between. Each family line comes directly before its samples, as the text format groups them,
 * and a new metric has to keep that order.
 */
#include "monitor/families.h"

#include "metrics/process.h"
#include "version/version.h"

#include <string_view>
#include <utility>

namespace tarnwick::monitor {

namespace {

// The range is asked of the store itself, while everything about saves is read from the stats
// object.
void writeStore(coord::Store& store, const coord::StoreStats& stats, metrics::Exposition& out) {
    // No range configured: nothing counts as used or free.
    const coord::RangeInfo range = store.Range().value_or(coord::RangeInfo{});
    out.family("tarnwick_nodes", "gauge", "Registered nodes.");
    out.sample("tarnwick_nodes", {}, static_cast<double>(range.used));
    out.family("tarnwick_addresses_used", "gauge", "Addresses of the range given to nodes.");
    out.sample("tarnwick_addresses_used", {}, static_cast<double>(range.used));
    out.family("tarnwick_addresses_free", "gauge", "Addresses of the range still free.");
    out.sample("tarnwick_addresses_free", {}, static_cast<double>(range.free));

    out.family("tarnwick_saves_total", "counter", "Saves of the state file, failed ones included.");
    out.sample("tarnwick_saves_total", {}, static_cast<double>(stats.saves.value()));
    out.family("tarnwick_save_failures_total", "counter", "Saves of the state file that failed.");
    out.sample("tarnwick_save_failures_total", {}, static_cast<double>(stats.saveFailures.value()));
    out.family("tarnwick_save_duration_seconds", "histogram", "Time one save of the state file took.");
    // The unit divides the bounds and the sum but not the counts, as the name promises seconds: a
    // bound of 500000000 becomes le="0.5".
    out.histogram("tarnwick_save_duration_seconds", {}, stats.saveDuration.snapshot(), 1e9);
    out.family("tarnwick_save_changes", "histogram", "Changes that one save of the state file made durable.");
    // No unit is passed, so the bounds and the sum stay plain numbers of changes.
    out.histogram("tarnwick_save_changes", {}, stats.changesPerSave.snapshot());
    out.family("tarnwick_state_bytes", "gauge", "Size of the state file last written.");
    out.sample("tarnwick_state_bytes", {}, static_cast<double>(stats.stateBytes.value()));
    out.family("tarnwick_last_save_success_timestamp_seconds", "gauge",
               "When the state was last saved successfully, in seconds since 1970; 0 before the first save.");
    out.sample("tarnwick_last_save_success_timestamp_seconds", {}, static_cast<double>(stats.lastSaveSuccess.value()));
}

void writeRelay(const relay::Server& relay, const relay::Stats& s, metrics::Exposition& out) {
    // Gives a counter as the double that sample takes; counts stay exact up to 2 to the power of
    // 53.
    auto n = [](const relay::Stats::Count& c) { return static_cast<double>(c.value()); };
    out.family("tarnwick_relay_datagrams_total", "counter", "Datagrams the relay received, by frame type.");
    // One family with a type label lets a query sum the types or pick one. The label values are
    // written out by hand, so a further type shows up only once it has a line here.
    out.sample("tarnwick_relay_datagrams_total", {{"type", "stun"}}, n(s.stun));
    out.sample("tarnwick_relay_datagrams_total", {{"type", "stun_answer"}}, n(s.stunAnswer));
    out.sample("tarnwick_relay_datagrams_total", {{"type", "session"}}, n(s.session));
    out.sample("tarnwick_relay_datagrams_total", {{"type", "data"}}, n(s.data));
    out.sample("tarnwick_relay_datagrams_total", {{"type", "probe"}}, n(s.probe));
    out.sample("tarnwick_relay_datagrams_total", {{"type", "invalid"}}, n(s.invalid));
    out.family("tarnwick_relay_forwarded_total", "counter", "Data frames the relay forwarded.");
    out.sample("tarnwick_relay_forwarded_total", {}, n(s.forwarded));
    out.family("tarnwick_relay_forwarded_bytes_total", "counter", "Bytes of the data frames the relay forwarded.");
    out.sample("tarnwick_relay_forwarded_bytes_total", {}, n(s.forwardedBytes));
    out.family("tarnwick_relay_answered_total", "counter", "Address answers the relay sent.");
    out.sample("tarnwick_relay_answered_total", {}, n(s.answered));
    out.family("tarnwick_relay_dropped_total", "counter", "Datagrams the relay dropped, by reason.");
    // Queries name these label values, so renaming one ends its series and starts another.
    out.sample("tarnwick_relay_dropped_total", {{"reason", "bad_frame"}}, n(s.badFrame));
    out.sample("tarnwick_relay_dropped_total", {{"reason", "not_for_relay"}}, n(s.notForRelay));
    out.sample("tarnwick_relay_dropped_total", {{"reason", "unauthorized"}}, n(s.unauthorized));
    out.sample("tarnwick_relay_dropped_total", {{"reason", "no_session"}}, n(s.noSession));
    out.sample("tarnwick_relay_dropped_total", {{"reason", "unknown_destination"}}, n(s.unknownDestination));
    out.sample("tarnwick_relay_dropped_total", {{"reason", "send_failure"}}, n(s.sendFailed));
    out.family("tarnwick_relay_sessions", "gauge", "Relay sessions that count now.");
    // Asked of the relay at the scrape instead of being added up in the stats; it can fall as well
    // as rise, hence a gauge.
    out.sample("tarnwick_relay_sessions", {}, static_cast<double>(relay.liveSessions()));
}

// Always 1; its label tells which version answers the scrape.
void writeBuildInfo(metrics::Exposition& out) {
    out.family("tarnwick_build_info", "gauge", "The version of the running program, as a label.");
    // Another version gives another series, so an upgrade shows as one series ending and a new one
    // starting.
    out.sample("tarnwick_build_info", {{"version", version::number()}}, 1);
}

// One series per phase, 1 for the one the server is in: an alert can ask
// for a standby (phase="standing_by") or for a server that is not serving.
void writePhase(metrics::Phase phase, metrics::Exposition& out) {
    // These label texts are separate from the reasons of Health::report: StandingBy is
    // "standing_by" here and "standing by" there. A phase added to the enum needs an entry, or no
    // series would be 1 while the server is in it.
    static constexpr std::pair<metrics::Phase, std::string_view> Names[] = {
        {metrics::Phase::Starting, "starting"},
        {metrics::Phase::Serving, "serving"},
        {metrics::Phase::StandingBy, "standing_by"},
        {metrics::Phase::ShuttingDown, "shutting_down"},
    };
    out.family("tarnwick_phase", "gauge", "What the server is doing: 1 for its phase now, 0 for the others.");
    // All series are compared with the one value passed in, so a change of phase during the scrape
    // cannot make two of them 1.
    for (const auto& [each, name] : Names) out.sample("tarnwick_phase", {{"phase", name}}, each == phase ? 1 : 0);
}

// Every kind the server emits, counted from its start; a follower's marker
// of dropped events is not one of them.
void writeEvents(const events::Log& log, metrics::Exposition& out) {
    out.family("tarnwick_events_total", "counter", "Events written to the event log, by kind.");
    // Walks the kinds by number, which needs them to run from 0 to KindCount - 1 without gaps. A
    // kind with no events yet is written as 0, so its series exists before the first event.
    for (std::size_t k = 0; k < events::KindCount; ++k) {
        const auto kind = static_cast<events::Kind>(k);
        if (kind == events::Kind::EventsDropped) continue;
        out.sample("tarnwick_events_total", {{"event", events::kindName(kind)}},
                   static_cast<double>(log.count(kind)));
    }
}

}  // namespace

void writeFamilies(const Sources* sources, metrics::Phase phase, metrics::Exposition& out) {
    writeBuildInfo(out);
    writePhase(phase, out);
    // One test covers all the writers below, which take references and so rely on the pointer not
    // being null.
    if (sources) {
        sources->http.write(out);
        writeStore(sources->store, sources->storeStats, out);
        writeRelay(sources->relay, sources->relayStats, out);
        writeEvents(sources->events, out);
    }
    metrics::writeProcessFamilies(out);
}

}  // namespace tarnwick::monitor
