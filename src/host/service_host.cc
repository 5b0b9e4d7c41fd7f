#include "host/entry.h"

#include "platform/service_control.h"

// The service host is not there yet: the service path ends at once with the
// code the dispatcher gives when no service manager can be reached.
int run_service_mode(const std::string& /*program_path*/) {
  return static_cast<int>(tarn::kErrorFailedServiceControllerConnect);
}
