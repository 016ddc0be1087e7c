#pragma once
// File permissions that hold for a test also when it runs as the superuser, who is otherwise let
// through every folder and file whatever their modes say.

namespace velmora::testing {

// While it lives, the calling thread is held to file permissions as an ordinary user is: it puts
// aside the capabilities that override them (Linux keeps capabilities per thread, so other
// threads keep theirs), and takes them back when it ends. Nothing to do for an ordinary user.
class permissions_held {
 public:
  permissions_held();
  ~permissions_held();
  permissions_held(const permissions_held&) = delete;
  permissions_held& operator=(const permissions_held&) = delete;

  // False when the capabilities could not be put aside: permissions would not stop this thread.
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool changed_ = false;
};

}  // namespace velmora::testing
