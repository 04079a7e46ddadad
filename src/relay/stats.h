// What the relay counts while it serves, when asked to: datagrams by frame
// type, what it sends, and what it drops and why. Only the serving thread
// adds; any thread may read.
#pragma once

#include "metrics/counter.h"

namespace tarnwick::relay {

struct Stats {
    using Count = metrics::SingleWriterCounter;

    // Received datagrams by frame type; `invalid` did not parse as a frame.
    Count stun, stunAnswer, session, data, probe, invalid;
    Count forwarded;       // data frames sent on to their destination
    Count forwardedBytes;  // their bytes, headers included
    Count answered;   // address answers sent
    // Dropped datagrams by reason.
    Count badFrame;            // not a frame
    Count notForRelay;         // address answers and probes sent to the relay
    Count unauthorized;        // session frames the authenticator refused
    Count noSession;           // data frames whose sender has no live session at their address
    Count unknownDestination;  // data frames whose destination has no live session
    Count sendFailed;          // answers and forwards the system refused to send
};

}  // namespace tarnwick::relay
