#pragma once
// The connections being served, and their bounds. Each connection has a thread of its own, so
// that a blocked request never holds up another one; the bounds keep programs that open
// connections by the thousand, or hold them with requests that crawl, from taking every thread
// and descriptor, and above all from taking what the page needs.
//
// A connection that waits (for a request, or while a request's head arrives) costs its client
// nothing to keep, so their number is bounded, and a newcomer is always taken in: when the bound
// is reached, the waiting connection that has waited longest is closed to make room, one whose
// request has been answered (and which its client can open again at no cost) before one still
// receiving its first head, and the page's own connections last.
//
// A request, once its head has come, is answered in one of three lanes, each bounded on its own:
// the page's lane, for requests that carry the page's token (page_token.hpp), which no other
// client can fill; the general lane, for every other request; and, when the general lane is full,
// a few places for heartbeats alone, so that the watchdog hears any client that keeps the
// program open. A request that finds no place is refused at once (503).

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
    idle,     // its last request was answered; waiting for the next one
    reading,  // a new connection, or a request's head arriving
    busy,     // a request is being read or answered, in a lane
  };
  enum class lane { page, general, heartbeat, none };

  struct bounds {
    std::size_t waiting;     // connections idle or reading, at once
    std::size_t page;        // requests of the page answered at once
    std::size_t general;     // other requests answered at once
    std::size_t heartbeats;  // heartbeats answered at once beside a full general lane
  };

  explicit connection_registry(const bounds& b) : bounds_(b) {}
  connection_registry(const connection_registry&) = delete;
  connection_registry& operator=(const connection_registry&) = delete;

  // One connection for as long as its thread serves it, new (reading) from the start. Made before
  // the connection is served; it leaves the registry before its socket is closed, for the
  // registry may shut down the sockets it holds at any moment.
  class entry {
   public:
    entry(connection_registry& registry, socket_t sock);
    ~entry() { leave(); }
    entry(const entry&) = delete;
    entry& operator=(const entry&) = delete;

    // False only while the server stops: then the connection is to be closed at once.
    bool admitted() const { return admitted_; }
    // Moves a waiting connection between idle and reading; from busy, gives its lane back.
    void set_state(state s);
    // Takes a place for one request whose head has come: in the page's lane when it carries
    // the page's token and a place is free there, else in the general lane, else, for a
    // heartbeat, beside it. The connection is then busy, until `set_state` or `leave`. With
    // `lane::none` nothing changes: the request is to be refused.
    lane begin_request(bool from_page, bool heartbeat);
    // The connection has carried the page's token: it is closed for room only after every other.
    void mark_page();
    // Takes the connection out of the registry; nothing is done by a second call.
    void leave();

   private:
    connection_registry& registry_;
    std::list<record>::iterator record_;
    bool admitted_ = false;
    bool left_ = false;
  };

  // From now on no connection is taken in, and the waiting ones are shut down; a connection
  // whose request is being answered ends after its answer.
  void stop();
  bool stopping() const;

  // Connections waiting now, those closed to make room not counted.
  std::size_t waiting_count() const;
  // Requests being answered in `l` now.
  std::size_t lane_count(lane l) const;

 private:
  struct record {
    socket_t sock;
    state now = state::reading;
    std::chrono::steady_clock::time_point since;
    lane in = lane::none;  // while busy
    bool page = false;
    bool closed_for_room = false;
  };

  // Closes waiting connections to keep within the bound, `room` places below it. Caller holds
  // mutex_.
  void make_room(std::size_t room);
  // The waiting connection to close first, or end() when none waits. Caller holds mutex_.
  std::list<record>::iterator room_maker();
  std::size_t& busy_in(lane l);
  std::size_t bound_of(lane l) const;

  const bounds bounds_;
  mutable std::mutex mutex_;
  std::list<record> records_;       // guarded by mutex_
  std::size_t waiting_ = 0;         // guarded by mutex_: records idle or reading, still counted
  std::size_t page_busy_ = 0;       // guarded by mutex_
  std::size_t general_busy_ = 0;    // guarded by mutex_
  std::size_t heartbeat_busy_ = 0;  // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
};

}  // namespace velmora::server
