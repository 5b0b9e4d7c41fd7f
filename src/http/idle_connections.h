// tarn::IdleConnections: every connection being served, and which of them
// are still waiting for their request head, oldest first, so that a server
// near its total of connections closes the one that has sent nothing for the
// longest instead of stopping to accept (clients spread over many addresses,
// each under its share, could otherwise fill the total with idle connections).
//   IdleConnections idle(4000);
//   IdleConnections::Entry entry(idle, id);
//   if (entry.to_close()) shutdown(*entry.to_close());
//   ... read the head ...
//   entry.head_received();
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tarn {

class IdleConnections {
 public:
  // Beyond `high_water` connections served at once, each new connection
  // makes room by closing the oldest that still waits for its head.
  explicit IdleConnections(std::size_t high_water) : high_water_(high_water) {}

  // One connection's place, held while it is served.
  class Entry {
   public:
    Entry(IdleConnections& idle, uint64_t id);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // The connection to close to make room for this one, if any.
    const std::optional<uint64_t>& to_close() const { return to_close_; }
    // Its whole head has arrived (or its reading ended): never closed for room.
    void head_received();

   private:
    IdleConnections& idle_;
    const uint64_t id_;
    const std::optional<uint64_t> to_close_;
  };

  std::size_t served() const;

 private:
  std::optional<uint64_t> enter(uint64_t id);
  void stop_waiting(uint64_t id);
  void leave(uint64_t id);

  const std::size_t high_water_;
  mutable std::mutex mutex_;
  std::size_t served_ = 0;
  std::list<uint64_t> waiting_;  // oldest first
  std::unordered_map<uint64_t, std::list<uint64_t>::iterator> waiting_at_;
};

}  // namespace tarn
