/*
 * Opens a SyncedFile at path, writes data and finishes it; the first step to fail supplies the
 * returned error.
 */
#include "fsys/files.h"

namespace tarnwick::fsys {

errs::Error writeFileSynced(const std::string& path, std::string_view data) {
    auto file = SyncedFile::open(path);
    if (!file.ok()) return file.error();
    if (auto err = file->write(data); !err.ok()) return err;
    return file->finish();
}

}  // namespace tarnwick::fsys
