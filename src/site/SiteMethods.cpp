#include "site/SiteMethods.h"

namespace site {
namespace {

constexpr int kNoContent = 204;
constexpr int kMethodNotAllowed = 405;

}  // namespace

bool IsServedMethod(VxHTTPCommandType command) {
  return command == hcGET || command == hcHEAD || command == hcPOST;
}

int OtherMethodStatus(VxHTTPCommandType command) {
  return command == hcOPTION ? kNoContent : kMethodNotAllowed;
}

}  // namespace site
