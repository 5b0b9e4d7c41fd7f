// bare_http_server PORT: dlib's server_http answering "OK" to every request,
// the yardstick that bench/load/run.sh measures TARN against.
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <dlib/server.h>

namespace {

class BareServer : public dlib::server_http {
  const std::string on_request(const dlib::incoming_things&, dlib::outgoing_things&) override {
    return "OK";
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bare_http_server PORT\n";
    return 2;
  }
  BareServer server;
  server.set_listening_ip("127.0.0.1");
  server.set_listening_port(std::atoi(argv[1]));
  server.start_async();
  std::cout << "serving" << std::endl;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
