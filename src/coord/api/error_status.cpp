/*
 * Walks the table from the top; the first kind that err matches decides.
 */
#include "coord/api/error_status.h"

namespace tarnwick::coord {

int httpStatus(const errs::Error& err) {
    for (const KindStatus& entry : StoreErrorStatus) {
        if (err.is(*entry.kind)) return entry.status;
    }
    return 500;
}

}  // namespace tarnwick::coord
