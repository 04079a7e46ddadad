/*
 * Tries scheduling changes from strongest to weakest and stops at the first the kernel grants,
 * naming it for the caller.
 */
#include "store/priority.h"

#include <sched.h>
#include <sys/resource.h>

namespace tarnwick::benchstate {

std::string raisePriority() {
    const sched_param lowestRealTime{1};
    if (::sched_setscheduler(0, SCHED_FIFO, &lowestRealTime) == 0) return "real-time priority";
    if (::setpriority(PRIO_PROCESS, 0, -10) == 0) return "nice -10";
    return "normal priority";
}

}  // namespace tarnwick::benchstate
