/*
 * Compares the request's method with fixed constants: three are served, and the rest get one of
 * two statuses.
 */
#include "site/SiteMethods.h"

#include "http/HTTPStatus.h"
namespace site {
namespace {}  // namespace

bool IsServedMethod(VxHTTPCommandType command) {
  return command == hcGET || command == hcHEAD || command == hcPOST;
}

int OtherMethodStatus(VxHTTPCommandType command) {
  return command == hcOPTION ? http::status::kNoContent : http::status::kMethodNotAllowed;
}

}  // namespace site
