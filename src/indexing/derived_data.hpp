#pragma once
// What reading each file found out besides its page texts, written with them: why a file could
// not be read whole (library_health.hpp) and which of its pages are scans waiting for text
// recognition (scanned_pages.hpp). It joins the indexer's batch transactions as a batch
// observer, so that a file's reason and scans change together with its rows.
//
// A reset keeps both: each file's reason is replaced when the new run reads it, and what
// recognition read of an unchanged file is stored in `pages` again then.

#include <memory>
#include <string>
#include <vector>

#include "indexing/batch_observer.hpp"

namespace velmora::indexing {

class derived_data_observer : public batch_observer {
 public:
  // Replaces each file's health row and records its scanned pages, in the batch's transaction.
  void batch_written(db::connection& conn, const batch_contents& batch) override;
};

// The observers that every indexing run has unless its caller names others: these, and the
// document fields (document_fields.hpp) with their folder names counted from `roots` (the root
// folders, normalised).
std::vector<std::shared_ptr<batch_observer>> standard_observers(
    std::vector<std::string> roots = {});

}  // namespace velmora::indexing
