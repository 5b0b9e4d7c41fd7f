#include "platform/posix/posix_platform.h"

namespace tarn {
namespace {

// Not connected to a service manager yet: every call fails.
class PosixServiceControl : public ServiceControl {
 public:
  uint32_t run_dispatcher(MainFunction) override { return kErrorFailedServiceControllerConnect; }
  bool register_handler(ControlHandler) override { return false; }
  bool set_status(const ServiceStatus&) override { return false; }
  std::unique_ptr<StopEvent> create_stop_event(uint32_t* error) override {
    *error = 1;
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<ServiceControl> make_posix_service_control() {
  return std::make_unique<PosixServiceControl>();
}

}  // namespace tarn
