#pragma once
// One running Velmora per data folder. The run that serves a data folder keeps the file
// "velmora.lock" in it locked for as long as it lives, and writes its port into it once it
// listens. The system drops the lock when that process ends, however it ends, so the file that a
// killed run left behind is simply taken over by the next start. A start that finds the lock
// held opens the running server's page instead of serving the same library a second time, where
// each run's settings would overwrite the other's.
//
// Two one-byte locks past the file's text do the work: the running byte, held by the serving
// run for its whole life, and the deciding byte, held by every start only while it decides, so
// that a start never reads the port of a run that has just ended before its successor has
// emptied the file. Byte-range locks of the system (open file description locks on Linux,
// LockFileEx on Windows) keep the text readable beside them.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora::server {

inline constexpr std::string_view lock_file_name = "velmora.lock";

// How long a start waits for a run that holds the lock but does not listen yet (it is still
// creating the schema or loading the settings) to write its port.
inline constexpr std::chrono::seconds port_wait{30};

class lock_file;

// The lock file, open, with this run's hold on the running byte. Releasing it (or the end of the
// process) lets the next start serve.
class data_folder_lock {
 public:
  explicit data_folder_lock(std::unique_ptr<lock_file> file);
  data_folder_lock(data_folder_lock&&) noexcept;
  data_folder_lock& operator=(data_folder_lock&&) noexcept;
  ~data_folder_lock();

  // Writes `port` as the file's text ("PORT" and a line feed), for the starts that come later.
  // False when the file could not be written; the lock is held all the same.
  bool publish_port(int port);

 private:
  std::unique_ptr<lock_file> file_;
};

struct data_folder_claim {
  enum class outcome {
    serve,           // this run holds the lock: `lock`
    hand_over,       // another run serves this data folder, at `running_port`
    still_starting,  // another run holds the lock but wrote no port within the wait
    no_lock,         // no lock could be had here (no folder, not writable, no locks on this
                     // file system): the run serves without one, as it would alone
  };
  outcome result = outcome::no_lock;
  std::optional<data_folder_lock> lock;
  int running_port = 0;
};

// Decides whether this run serves `data_dir` or hands over to the run that serves it. A run that
// holds the lock without a port yet is waited for, up to `wait_for_port`; when it ends meanwhile,
// this run takes the lock over. A run that takes the lock empties the file first.
data_folder_claim claim_data_folder(const std::filesystem::path& data_dir,
                                    std::chrono::milliseconds wait_for_port = port_wait);

// The port that a lock file's text names: decimal digits and a line feed, 1 to 65535; nothing for
// any other text (an empty file, a port being written, damage).
std::optional<int> port_from_lock_text(std::string_view text);

}  // namespace velmora::server
