#pragma once
// The connections served at once, and their bound. Each connection has a thread of its own, so
// that a blocked request never holds up another one; the bound keeps a program that opens
// connections by the thousand from taking every thread and descriptor. When a new connection
// finds the bound reached, the connection that has waited longest for a request of its own is
// closed to make room, then the one whose head has been arriving longest; a connection whose
// request is being answered is never closed. When every connection is busy, a few more are taken
// in beside the bound, each for one request that is served only when it is a heartbeat, so that
// the watchdog hears the page while the bound holds.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>

#include <httplib.h>

namespace velmora::server {

class connection_registry {
  struct record;

 public:
  enum class state {
    idle,     // waiting for the first byte of a request
    reading,  // a request's head is arriving
    busy,     // a request is being read or answered
  };
  enum class admission {
    served,   // within the bound
    reserve,  // beside the bound: one heartbeat
    refused,  // nothing to be had: close it at once
  };

  connection_registry(std::size_t bound, std::size_t reserve) : bound_(bound), reserve_(reserve) {}
  connection_registry(const connection_registry&) = delete;
  connection_registry& operator=(const connection_registry&) = delete;

  // One connection for as long as its thread serves it. Made before the connection is served;
  // it leaves the registry before its socket is closed, for the registry may shut down the
  // sockets it holds at any moment.
  class entry {
   public:
    entry(connection_registry& registry, socket_t sock);
    ~entry() { leave(); }
    entry(const entry&) = delete;
    entry& operator=(const entry&) = delete;

    admission admitted() const { return admitted_; }
    void set_state(state s);
    // Takes the connection out of the registry; nothing is done by a second call.
    void leave();

   private:
    connection_registry& registry_;
    std::list<record>::iterator record_;
    admission admitted_;
    bool left_ = false;
  };

  // From now on no connection is taken in, and the waiting ones are shut down; a connection
  // whose request is being answered ends after its answer.
  void stop();
  bool stopping() const;

  // Connections served within the bound and beside it, those closed to make room not counted.
  std::size_t served_count() const;
  std::size_t reserve_count() const;

 private:
  struct record {
    socket_t sock;
    state now = state::idle;
    std::chrono::steady_clock::time_point since;
    bool in_reserve = false;
    bool closed_for_room = false;
  };

  // The connection to close for a newcomer, or end() when every one is busy. Caller holds mutex_.
  std::list<record>::iterator room_maker();

  const std::size_t bound_;
  const std::size_t reserve_;
  mutable std::mutex mutex_;
  std::list<record> records_;   // guarded by mutex_
  std::size_t served_ = 0;      // guarded by mutex_: records within the bound still counted
  std::size_t in_reserve_ = 0;  // guarded by mutex_
  bool stopping_ = false;       // guarded by mutex_
};

}  // namespace velmora::server
