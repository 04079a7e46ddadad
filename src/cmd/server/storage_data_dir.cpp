/*
 * Opens the store of a data directory; for a command that writes, the lock comes first, so the
 * store opens with other writers kept out.
 */
#include "cmd/server/storage.h"

namespace tarnwick::cmd {

errs::Result<OpenedStore> openDataDir(const std::string& dir, bool writes) {
    OpenedStore opened;
    if (writes) {
        auto lock = fsys::DirLock::acquire(dir);
        if (!lock.ok()) return lock.error();
        opened.dirLock.emplace(std::move(*lock));
    }
    auto store = coord::Store::Open(dir);
    if (!store.ok()) return store.error();
    opened.store = std::move(*store);
    return opened;
}

}  // namespace tarnwick::cmd
