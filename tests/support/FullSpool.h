// Request bodies kept as on a temporary folder that has no room left: the
// server's OnCreatePostStream hands the request loop the stream it makes
// itself (http::RequestBodyStream), except that its file is /dev/full, on
// which every write fails with ENOSPC. Bodies up to `memoryLimit` bytes
// stay in memory and are served; larger ones fail as they reach the file.
//
// Header only: the test programs that include it link velanox_http.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/Exception.h"
#include "core/Text.h"
#include "http/CustomHTTPServer.h"
#include "http/HeaderList.h"
#include "http/RequestBodyStream.h"

namespace test {

// A descriptor on /dev/full, open for reading and writing.
inline int OpenFullDevice(const std::string& /*folder*/) {
  const int file = ::open("/dev/full", O_RDWR | O_CLOEXEC);
  if (file < 0) EFOpenError::Toss(u"Impossible d'ouvrir /dev/full.");
  return file;
}

// Assign before the server is activated.
inline void SpoolBodiesOnAFullDevice(VxCustomHTTPServer& server, int64_t memoryLimit) {
  server.OnCreatePostStream = [memoryLimit](VxContext*, VxHeaderList& headers,
                                            std::unique_ptr<VxStream>& stream) {
    const int64_t announced = core::StrToInt64Def(headers.Values(u"Content-Length"), -1);
    stream = std::make_unique<http::RequestBodyStream>(memoryLimit, announced, OpenFullDevice);
  };
}

}  // namespace test
