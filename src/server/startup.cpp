#include "server/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "indexing/document_fields.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/library_health.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "json_form/json_form.hpp"
#include "library/folder_walk.hpp"
#include "library/scan_report.hpp"
#include "library/scan_status.hpp"
#include "library/stored_files.hpp"
#include "messages/message_line.hpp"
#include "ocr/ocr_status.hpp"
#include "os/file_replacement.hpp"
#include "os/path_text.hpp"
#include "schema/tables.hpp"
#include "schema/upgrades.hpp"
#include "server/browser_launcher.hpp"
#include "server/compressed_tree.hpp"
#include "server/data_folder_lock.hpp"
#include "server/data_locations.hpp"
#include "server/free_port.hpp"
#include "server/http_server.hpp"
#include "server/indexing_routes.hpp"
#include "server/library_routes.hpp"
#include "server/routes.hpp"
#include "server/server_status.hpp"
#include "server/watchdog.hpp"
#include "settings/config_store.hpp"
#include "watch/library_watch.hpp"

namespace velmora::server {

namespace {

// Every connection, database connection and document takes a descriptor; the usual soft limit of
// 1,024 is far below what the system allows. Windows has no such limit for sockets.
void raise_open_file_limit() {
#ifndef _WIN32
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

// What the watcher of the root folders reads and starts: the settings, and the same scans and
// runs the routes start. None of them throws.
watch::watch_hooks watch_hooks_of(app_context& context) {
  const std::filesystem::path db_path = context.locations.DB_PATH;
  settings::config_store& config = *context.current_config;
  library::scan_status& scan = *context.scan;
  indexing::indexer_status& indexer = *context.indexer;
  return {
      .roots = [&config] { return config.root_folders(); },
      .enabled = [&config] { return config.watch_folders().value_or(false); },
      .start_scan =
          [&context] {
            try {
              return start_library_scan(context, true);
            } catch (const std::exception&) {
              return false;  // no thread for it: tried again at the next change
            }
          },
      .scanning = [&scan] { return scan.snapshot().is_scanning; },
      // A stop the user asked for holds until the user starts reading again.
      .start_indexing =
          [&context, &indexer, db_path] {
            if (indexer.snapshot().stop_flag) return false;
            try {
              indexing::start_indexer_thread(db_path, indexer, run_options(context));
            } catch (const std::exception&) {
              return false;
            }
            return true;
          },
      .indexing = [&indexer] { return indexer.snapshot().is_indexing; },
      .busy_files =
          [db_path] {
            try {
              return indexing::count_busy_files(db_path);
            } catch (const std::exception&) {
              return std::int64_t{0};
            }
          },
      .documents_below =
          [db_path](const std::string& root) {
            try {
              return library::count_files_below(db_path, root);
            } catch (const std::exception&) {
              return std::int64_t{0};
            }
          },
  };
}

// The builds of the tables that an older library lacks, which the upgrade thread runs after the
// versioned steps: the word-forms index, whose progress its status route reports, and the
// document fields, which name the folders below the root folders of the settings.
schema::table_builds table_builds_of(indexing::page_words_build_status& page_words,
                                     settings::config_store& config) {
  return {
      .page_words =
          [&page_words](const std::filesystem::path& db_path) {
            indexing::build_page_words(db_path, page_words);
          },
      .document_fields =
          [&config](const std::filesystem::path& db_path) {
            indexing::build_document_fields(
                db_path, [&config] { return library::normalise_roots(config.root_folders()); });
          },
  };
}

// Ends this start when another run serves the data folder: its page is opened in a browser
// window, as at its own start, or, when it is still starting, the user is told to try again.
void hand_over_unless_serving(const data_folder_claim& claim,
                              const std::filesystem::path& data_dir) {
  using outcome = data_folder_claim::outcome;
  if (claim.result == outcome::hand_over) {
    open_running_page(claim.running_port);
  } else if (claim.result == outcome::still_starting) {
    const std::string line = "Velmora is still starting with the data folder " +
                             os::utf8_string(data_dir) + ": start it again in a moment\n";
    std::fputs(line.c_str(), stderr);
  } else {
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

void run_velmora() {
  raise_open_file_limit();
  app_context context;
  context.locations = find_locations();
  create_missing_folders(context.locations);
  // One run serves a data folder: a second start opens the first one's page and ends.
  data_folder_claim claim = claim_data_folder(context.locations.DATA_DIR);
  hand_over_unless_serving(claim, context.locations.DATA_DIR);
  // A run that was ended while it wrote the settings or the tree left its temporary file.
  os::remove_leftover_temporaries(context.locations.DATA_DIR, {"config.json", "tree.json"});

  const std::span<const route> table = route_table();
  http_server server(context, std::vector<route>(table.begin(), table.end()));

  // The records live until the process ends; the watchdog's grace period counts from here.
  server_status status;
  context.status = &status;
  settings::config_store config(context.locations.CONFIG_FILE, context.locations.DATA_DIR);
  context.current_config = &config;
  library::scan_status scan;
  context.scan = &scan;
  indexing::indexer_status indexer;
  context.indexer = &indexer;
  indexing::page_words_build_status page_words;
  context.page_words = &page_words;
  ocr::ocr_status ocr;
  context.ocr = &ocr;
  library::scan_report last_scan;
  context.last_scan = &last_scan;
  watch::library_watch watcher(watch_hooks_of(context));
  context.watcher = &watcher;

  try {
    schema::init_db(context.locations.DB_PATH);
    // The settings before the upgrades: the document fields name folders below the root folders.
    config.load_config();
    // The upgrades of an older library read every page text: on a thread of their own they hold
    // up neither the window nor the watchdog's count, which has begun already. Before them the
    // page's list of the library is made where none is kept, as the window asks for it first.
    try {
      std::thread([locations = context.locations, builds = table_builds_of(page_words, config)] {
        keep_answer_made(tree_file_list, locations.TREE_FILE, locations.DATA_DIR);
        schema::upgrade_library(locations.DB_PATH, builds);
      }).detach();
    } catch (const std::system_error& e) {
      // Without a thread for them no step runs: the first one's line says so.
      messages::print_message_line("Stored Text Upgrade Error: ", e.what());
    }
    // Watching, when the settings ask for it, begins with a scan and a run: the folders may have
    // changed while Velmora was not running. Without a thread for it the library is as without
    // watching.
    try {
      watcher.start();
    } catch (const std::system_error& e) {
      messages::print_message_line("Watch Error: ", e.what());
    }
    const int port = get_free_port();
    std::thread(monitor_shutdown, std::cref(status)).detach();
    std::thread(open_browser_app, port, [&status] { status.record_launch_failed(); }).detach();
    if (!server.bind(port)) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    if (claim.lock) claim.lock->publish_port(port);
    server.listen();
  } catch (const std::exception& e) {
    messages::print_message_line("CRITICAL ERROR: ", e.what());
  } catch (...) {
    messages::print_message_line("CRITICAL ERROR: unknown failure");
  }
  // Other threads may still run; leaving without destructors keeps them from meeting freed
  // records.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace velmora::server
