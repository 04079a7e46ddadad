// Where the parts of the server put what happens. The running server's sink
// is a Log; a part that is given no sink tells nobody.
#pragma once

#include "events/event.h"

namespace tarnwick::events {

class Sink {
public:
    virtual ~Sink() = default;
    // Takes the event. Safe on any thread, quick, and never waits for a
    // reader: whoever emits may hold its own locks.
    virtual void emit(Event e) = 0;
};

}  // namespace tarnwick::events
