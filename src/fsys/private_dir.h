// A data directory that nobody but its owner can change: it and its state
// files belong to the account running this process, and neither its group
// nor others may write them. Another account able to write there could put
// a pipe or a link where the next save writes, or a listener of its own on
// the control socket; an administrator working in another account's
// directory would leave files that account can no longer write.
#pragma once

#include "errs/error.h"

#include <initializer_list>
#include <string>

namespace tarnwick::fsys {

// The directory or one of its files is not the running account's alone.
inline constexpr errs::Kind ErrNotPrivate{"data directory open to other accounts"};

// Nothing when dir does not exist yet (makeDirs makes it owner-only) or
// belongs to the running account with no write access for its group or
// others, and the same holds for each of the named files inside it that
// exists; otherwise ErrNotPrivate with a message that says what to fix
// ("run: chmod 700 data", "run as its owner: sudo -u ..."). On Windows the
// owner is the running account (or SYSTEM or the Administrators group) and
// the access list lets nobody else write.
errs::Error checkPrivate(const std::string& dir, std::initializer_list<const char*> files);

}  // namespace tarnwick::fsys
