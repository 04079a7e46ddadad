// The few file-system operations the store needs, with the system's own
// messages ("open data/state.json: permission denied").
#pragma once

#include "errs/error.h"

#include <string>
#include <string_view>

namespace fsys {

// Creates dir and every missing parent; each directory created gets
// permissions 0700. Existing directories are accepted; a path that exists but
// is not a directory is an error.
errs::Error makeDirs(const std::string& dir);

// The whole content of a file.
errs::Result<std::string> readFile(const std::string& path);

// True when the error says that the file does not exist.
bool isNotExist(const errs::Error& err);

// Creates the file with permissions 0600 (or empties it), writes all of data,
// forces it to stable storage and closes it.
errs::Error writeFileSynced(const std::string& path, std::string_view data);

// Renames from over to in one step, replacing an existing file, and forces
// the change of the directory to stable storage, so that after a power cut
// either the old or the new file stands under the name.
errs::Error replaceFile(const std::string& from, const std::string& to);

// dir joined with name by the platform's path rules.
std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace fsys
