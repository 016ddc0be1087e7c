#pragma once
// What every route handler may reach: the data locations and the shared records. Start-up owns
// the records for the whole run and hands the handlers this one context.

#include <filesystem>

namespace velmora::settings {
class config_store;
}
namespace velmora::library {
class scan_status;
class scan_report;
}  // namespace velmora::library
namespace velmora::indexing {
class indexer_status;
class page_words_build_status;
}  // namespace velmora::indexing
namespace velmora::ocr {
class ocr_status;
}
namespace velmora::watch {
class library_watch;
}

namespace velmora::server {

class server_status;

// Fixed once at start-up, never changed during a run. The data-location constants are the one
// kind of name that is written in upper case: every other name is snake_case.
struct data_locations {
  std::filesystem::path BASE_DIR;
  std::filesystem::path STATIC_FOLDER;
  std::filesystem::path TEMPLATE_FOLDER;
  std::filesystem::path DATA_DIR;
  std::filesystem::path DB_PATH;
  std::filesystem::path CONFIG_FILE;
  std::filesystem::path TREE_FILE;
};

// The records each say which lock guards them; the context only points at them.
struct app_context {
  data_locations locations;
  settings::config_store* current_config = nullptr;
  server_status* status = nullptr;
  library::scan_status* scan = nullptr;
  indexing::indexer_status* indexer = nullptr;
  // The start-up build of the word-forms index.
  indexing::page_words_build_status* page_words = nullptr;
  ocr::ocr_status* ocr = nullptr;
  // What the last scan that ended found away or could not list.
  library::scan_report* last_scan = nullptr;
  // The watcher of the root folders; none in tests that do not start one.
  watch::library_watch* watcher = nullptr;

  // The folder picker that "/browse" runs. Empty, as start-up leaves it: the one beside the
  // running executable. Tests name a stand-in here.
  std::filesystem::path folder_picker;
};

}  // namespace velmora::server
