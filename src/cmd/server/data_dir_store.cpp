/*
 * Opens the store of a data directory once the directory has passed its privacy check.
 */
#include "cmd/server/store_choice.h"

#include "fsys/private_dir.h"

namespace tarnwick::cmd {

errs::Error checkDataDir(const std::string& dir) { return fsys::checkPrivate(dir, {"state.json", fsys::LockFileName}); }

errs::Result<OpenedStore> openDataDir(const std::string& dir, bool writes) {
    if (auto err = checkDataDir(dir); !err.ok()) return err;
    OpenedStore opened;
    // A writer takes the lock before the store reads the state, and it travels with the store in
    // OpenedStore.
    if (writes) {
        auto lock = fsys::DirLock::open(dir);
        if (!lock.ok()) return lock.error();
        opened.dirLock.emplace(std::move(*lock));
    }
    auto store = coord::Store::Open(dir);
    if (!store.ok()) return store.error();
    opened.store = std::move(*store);
    return opened;
}

}  // namespace tarnwick::cmd
