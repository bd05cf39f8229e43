// Unnamed temporary files: bytes that do not fit in memory while they wait
// (a request body, an answer the client is slow to take) go to a file
// without a name in the system's temporary folder, which no other process
// can open and which the system frees when its last descriptor closes.
//
// Pure functions; any thread.
#pragma once

#include <string>

#include "core/Exception.h"

// The temporary folder has no room left for bytes that had to go there
// (ENOSPC, or the user's quota is used up: EDQUOT), when the file is made or
// written.
VELANOX_DECLARE_EXCEPTION(VxTemporaryFolderFullError, EStreamError);

namespace core {

// The system's temporary folder: $TMPDIR when set, else /tmp. Read on each
// call, as the environment says then.
std::string TemporaryFolder();

// A file without a name in `folder`, readable and writable by this process
// only, close-on-exec; on a file system without unnamed files, a named one
// removed at once. -1 with errno set when the system refuses.
int OpenUnnamedFile(const std::string& folder);

// Whether a system error means the folder has no room left.
bool MeansNoRoom(int error);

}  // namespace core
