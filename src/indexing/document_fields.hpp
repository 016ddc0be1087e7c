#pragma once
// The document fields `document_fields`: the words a document is known by besides its pages,
// one FTS5 row per file (its rowid the file's id), made with the tokenizer "word_forms"
// (words/tokenizer.hpp), so that they are searched in all their forms as page words are:
//   - its file name without ".pdf", as the index cuts words (at "_", "-", "." and spaces), and
//     apart from that in `name_parts` the pieces of each word at its case changes and between
//     letters and digits ("ragged2e", "TeXbook": "ragged 2 e", "Te Xbook");
//   - the names of its folders below its root folder, and their pieces;
//   - its title, author, subject and keywords as the PDF gives them (document_metadata.hpp).
//
// Its statements, and its build mark's, are the schema's (schema/tables.hpp). It is kept as
// `page_words` is (page_words.hpp), never out of step with what the indexer read:
//   - the indexer's writer replaces a file's row in the batch that writes its page rows, through
//     the batch observer `document_fields_observer`;
//   - the reset drops and creates it, empty, in its transaction;
//   - a library from before it gets it at start-up, built chunk by chunk, each chunk in one
//     transaction (`build_document_fields`). The row of `document_fields_build` holds the first
//     file id that the build has not reached; the build leaves alone a file whose row the writer
//     has written.
// Rows of files that left the library stay behind, as their page rows do; the search passes them
// over.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "indexing/batch_observer.hpp"
#include "indexing/document_metadata.hpp"

namespace velmora::indexing {

// The fields of one document, in the table's column order.
struct document_fields {
  std::string name;
  std::string name_parts;
  std::string folders;
  std::string title;
  std::string author;
  std::string subject;
  std::string keywords;
  bool operator==(const document_fields&) const = default;
};

// The fields as the search names them, in the table's column order; the name's parts count as
// the name.
enum class document_field { name, folders, title, author, subject, keywords };
std::string_view field_key(document_field field);

// The stored text of a field (of the name: without its pieces).
const std::string& field_text(const document_fields& fields, document_field field);

// The pieces of each word of `text` at its case changes and between letters and digits, for the
// words that have more than one; empty when none has.
std::string word_pieces(std::string_view text);

// The names of the folders between the library path's root (the longest of `roots` that holds
// it; roots as normalised library paths) and its file, joined by " / ". Empty when no root holds
// it, or the file lies right in its root.
std::string folders_below_root(std::string_view library_path,
                               const std::vector<std::string>& roots);

// The fields of a library file.
document_fields fields_of(std::string_view library_path, std::string_view filename,
                          const std::vector<std::string>& roots, const document_info& info);

// Creates the table (schema/tables.hpp), for the reset and for tests.
void create_document_fields(db::connection& conn);
// Inside a transaction, on a connection with the tokenizer registered: the file's row as `fields`
// (when the table exists). Throws db::db_error.
void write_document_fields(db::connection& conn, std::int64_t file_id,
                           const document_fields& fields);

// Writes each file's row in the indexer's batch transactions, and empties the table in the
// reset's. `roots` are the root folders, normalised, that the folder names are counted from.
class document_fields_observer : public batch_observer {
 public:
  explicit document_fields_observer(std::vector<std::string> roots);
  void batch_written(db::connection& conn, const batch_contents& batch) override;
  void index_cleared(db::connection& conn) override;

 private:
  std::vector<std::string> roots_;
};

struct document_fields_build_options {
  // Files read per transaction. Each file is opened for its metadata before the transaction.
  std::size_t chunk_files = 50;
  // Chunks built by one call; what is left waits for the next. For tests.
  std::size_t max_chunks = SIZE_MAX;
  // Guards against hostile documents while their metadata is read.
  pdf::limits document_limits{std::size_t{512} << 20, 60.0, std::size_t{8} << 20};
};

// The start-up build (schema/upgrades.hpp), on the upgrade thread: creates the table when the
// library has none and fills in the rows of the files that a build has not reached, reading each
// file's metadata (a file that cannot be read gets its name and folders). `roots` is asked once,
// when the build starts. A lock held by another writer is waited for, however long. A library
// that cannot be written, or an SQLite without FTS5, is left without the table. Throws
// db::db_error (or what `roots` throws), leaving what was committed for the next start-up to go
// on with.
void build_document_fields(const std::filesystem::path& db_path,
                           const std::function<std::vector<std::string>()>& roots,
                           const document_fields_build_options& options = {});

// ---------------------------------------------------------------------------------------------
// Searching the fields.

// A document whose fields hold every word of a search: the fields each of which holds them all
// alone (the name with its parts), and for each field the share of its words that the search's
// words make up (1 for a name that is exactly the search's words).
struct field_match {
  std::int64_t file_id = 0;
  std::vector<document_field> whole_fields;
  // The fields that hold some of the words.
  std::vector<document_field> some_fields;
  // Of the best of `whole_fields`: the name or title before the others, the larger share first.
  double best_share = 0;
  document_fields fields;
};

// The rows of `document_fields` that hold every phrase of `expression` (an FTS5 expression over
// the word-forms tokenizer whose first `positive_phrases` phrases must be there), in rowid order.
// Nothing when the table does not exist. Registers what it needs on `conn`; throws db::db_error.
std::vector<field_match> match_document_fields(db::connection& conn, std::string_view expression,
                                               int positive_phrases, std::size_t positive_terms);

}  // namespace velmora::indexing
