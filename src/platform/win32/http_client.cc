// The Windows build has no HTTP client yet: it keeps its pool in the
// registry, and the etcd store that needs one says it is not available.
#include "platform/http_client.h"

namespace tarn {

Status open_http_client(const HttpTls&, std::unique_ptr<HttpClient>*) {
  return Status::unsupported("this build of TARN has no HTTP client");
}

}  // namespace tarn
