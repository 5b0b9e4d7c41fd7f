// tarn::ConnectionCount: how many connections each client address holds at
// once, so that one host cannot take every connection the server has.
//   ConnectionCount counts(64);
//   ConnectionCount::Slot slot(counts, "10.0.0.7");
//   if (!slot.granted()) { /* close at once */ }
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tarn {

class ConnectionCount {
 public:
  explicit ConnectionCount(unsigned per_address) : per_address_(per_address) {}

  // One connection's place in the count, held while it is served.
  class Slot {
   public:
    Slot(ConnectionCount& counts, const std::string& address);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // False when the address already held its share: the connection is to be closed.
    bool granted() const { return granted_; }

   private:
    ConnectionCount& counts_;
    const std::string address_;
    const bool granted_;
  };

 private:
  bool enter(const std::string& address);
  void leave(const std::string& address);

  const unsigned per_address_;
  std::mutex mutex_;
  std::map<std::string, unsigned> held_;
};

// The share of one address: $TARN_CONNECTIONS_PER_ADDRESS when it is a number
// from 1 to 100000, else kDefaultConnectionsPerAddress.
unsigned connections_per_address_setting();

}  // namespace tarn
