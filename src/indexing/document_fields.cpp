/*
 * Keeps a full-text row per library file, with its name, folders and PDF metadata, and finds the
 * rows that match a search expression. Rows come by two routes that share fields_of and
 * write_document_fields: the observer writes them inside the indexer's batch transactions, and
 * build_document_fields fills in, chunk by chunk, a library whose table was just created. The
 * table document_fields_build holds the file id from which the build goes on, and is dropped when
 * the build ends. A connection registers the tokenizer before it creates, writes or matches the
 * table, and field_columns too before it matches.
 */
#include "indexing/document_fields.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "os/path_text.hpp"
#include "pdf/mupdf.hpp"
#include "schema/tables.hpp"
#include "schema/upgrades.hpp"
#include "text/case_folding.hpp"
#include "text/text_rules.hpp"
#include "text/utf8.hpp"
#include "words/tokenizer.hpp"

namespace velmora::indexing {

namespace {

constexpr std::string_view start_build_mark = "INSERT INTO document_fields_build VALUES (0)";
constexpr std::string_view read_build_mark = "SELECT next_file FROM document_fields_build";
constexpr std::string_view move_build_mark = "UPDATE document_fields_build SET next_file=?";
constexpr std::string_view find_tables =
    "SELECT name FROM sqlite_master WHERE type='table' AND name IN ('document_fields', "
    "'document_fields_build')";

constexpr std::string_view delete_row = "DELETE FROM document_fields WHERE rowid = ?";
constexpr std::string_view insert_row =
    "INSERT INTO document_fields (rowid, name, name_parts, folders, title, author, subject, "
    "keywords) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view row_exists = "SELECT 1 FROM document_fields WHERE rowid = ?";
// Starting from an id rather than an offset keeps the place right when files are added or removed
// between two chunks.
constexpr std::string_view files_from =
    "SELECT id, path, filename FROM files WHERE id >= ? ORDER BY id LIMIT ?";
constexpr std::string_view file_exists = "SELECT 1 FROM files WHERE id = ?";

// Which fields hold every phrase that must be there, and which hold some: the aux function
// answers them as bits, one per field (document_field), the name's parts counting as the name.
constexpr std::string_view matching_rows =
    "SELECT rowid, name, name_parts, folders, title, author, subject, keywords, "
    "field_columns(document_fields, ?2) FROM document_fields WHERE document_fields MATCH ?1";

// There is one column more than there are fields, because name_parts has no field of its own. The
// columns' order here, in insert_row, in matching_rows and in field_of_column must stay the same.
constexpr int column_count = 7;
constexpr int field_count = 6;
// field_columns answers the fields that hold every phrase in its low bits, and above them from
// this bit on those that hold some.
constexpr int some_fields_shift = 8;

// The field of each column.
constexpr document_field field_of_column[column_count] = {
    document_field::name,   document_field::name,    document_field::folders, document_field::title,
    document_field::author, document_field::subject, document_field::keywords};

// Both tables present means a build is under way, `fields` alone that it is complete, and neither
// that it has not begun. A mark without the fields table is a leftover that create_for_build
// replaces.
struct tables {
  bool fields = false;
  bool build_mark = false;
};

tables tables_of(db::connection& conn) {
  tables found;
  auto query = conn.prepare(find_tables);
  while (query.step()) {
    const std::string name = query.column_text(0);
    if (name == "document_fields") found.fields = true;
    if (name == "document_fields_build") found.build_mark = true;
  }
  return found;
}

// Nothing means that no build is pending. The table is looked up first because preparing a SELECT
// on a missing table would throw.
std::optional<std::int64_t> build_next(db::connection& conn) {
  if (!tables_of(conn).build_mark) return std::nullopt;
  auto query = conn.prepare(read_build_mark);
  if (!query.step()) return std::nullopt;
  return query.column_int64(0);
}

// Failures are turned into db_error, the type by which build_document_fields recognises that it
// cannot go on.
void register_tokenizer(db::connection& conn) {
  try {
    words::register_word_forms(conn.extension_handle());
  } catch (const std::runtime_error& e) {
    throw db::db_error(SQLITE_ERROR, e.what());
  }
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// Whatever fold_case leaves alone counts as not capital, digits included, which is why word_pieces
// tests for digits separately.
bool is_capital(char32_t c) { return text::fold_case(c) != c; }

// The file name without its ".pdf", in any letter case.
std::string_view name_stem(std::string_view filename) {
  // The size must exceed 4, so a file named just ".pdf" keeps its whole name instead of becoming
  // empty.
  if (filename.size() > 4) {
    const std::string_view extension = filename.substr(filename.size() - 4);
    if (text::ascii_lower(extension) == ".pdf") return filename.substr(0, filename.size() - 4);
  }
  return filename;
}

// ---------------------------------------------------------------------------------------------
// The aux function field_columns(document_fields, P).

void field_columns(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                   sqlite3_value** argv) {
  const int phrases = api->xPhraseCount(fts);
  // FTS5 numbers phrases in the order of the expression, so only the first `positives` of them
  // count and the expression must put those that have to be there first. Without the argument all
  // phrases count.
  const int positives = std::clamp(argc > 0 ? sqlite3_value_int(argv[0]) : phrases, 0, phrases);
  // For each phrase that must be there, the fields that hold it.
  std::vector<int> fields_of_phrase(static_cast<std::size_t>(positives), 0);
  int count = 0;
  if (api->xInstCount(fts, &count) != SQLITE_OK) {
    sqlite3_result_error(result, "cannot match the document fields", -1);
    return;
  }
  for (int i = 0; i < count; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK) continue;
    if (phrase < 0 || phrase >= positives || column < 0 || column >= column_count) continue;
    fields_of_phrase[static_cast<std::size_t>(phrase)] |=
        1 << static_cast<int>(field_of_column[column]);
  }
  // `whole` starts with all six field bits and loses those that a phrase lacks, while `some`
  // gathers. With one phrase in fields 0 and 2 (bits 5) and another in field 2 (bits 4), whole is
  // 4, some is 5 and the answer is 4 + 5 * 256 = 1284. With no phrase to count, the answer is 0,
  // as `whole` would otherwise claim every field.
  int whole = (1 << field_count) - 1;
  int some = 0;
  for (const int fields : fields_of_phrase) {
    whole &= fields;
    some |= fields;
  }
  sqlite3_result_int(result, positives > 0 ? whole | some << some_fields_shift : 0);
}

// Has to run before matching_rows is prepared on the same connection, since SQLite resolves
// function names when it prepares a statement.
void register_field_columns(db::connection& conn) {
  fts5_api* api = nullptr;
  try {
    api = words::fts5_of(conn.extension_handle());
  } catch (const std::runtime_error& e) {
    throw db::db_error(SQLITE_ERROR, e.what());
  }
  if (api->xCreateFunction(api, "field_columns", nullptr, field_columns, nullptr) != SQLITE_OK)
    throw db::db_error(SQLITE_ERROR, "cannot register field_columns");
}

// The share of a field's words that `terms` words make up, for its shortest line (Info and XMP
// may each give a title).
double share_of(std::string_view text, std::size_t terms) {
  // Zero stands for no line with words yet; lines without words are passed over. Two terms against
  // lines of 5 and 8 words give 2/5 = 0.4, and more terms than words are capped at 1.
  std::size_t shortest = 0;
  for (std::string_view line : text::split_skipping_empty(text, '\n')) {
    const std::size_t count = words::words_of(line).size();
    if (count > 0 && (shortest == 0 || count < shortest)) shortest = count;
  }
  if (shortest == 0) return 0;
  return std::min(1.0, static_cast<double>(terms) / static_cast<double>(shortest));
}

}  // namespace

// The name comes without its name_parts, so a match found only among the parts is still measured
// against the words of the name itself.
const std::string& field_text(const document_fields& fields, document_field field) {
  switch (field) {
    case document_field::name:
      return fields.name;
    case document_field::folders:
      return fields.folders;
    case document_field::title:
      return fields.title;
    case document_field::author:
      return fields.author;
    case document_field::subject:
      return fields.subject;
    case document_field::keywords:
      break;
  }
  return fields.keywords;
}

std::string_view field_key(document_field field) {
  switch (field) {
    case document_field::name:
      return "name";
    case document_field::folders:
      return "folders";
    case document_field::title:
      return "title";
    case document_field::author:
      return "author";
    case document_field::subject:
      return "subject";
    case document_field::keywords:
      break;
  }
  return "keywords";
}

// Splits words at changes of case and between digits and other characters, so that a search finds
// the parts of a joined name: the word "AnnualReport2020" gives "Annual Report 2020".
std::string word_pieces(std::string_view text) {
  std::string pieces;
  for (const words::word& w : words::words_of(text)) {
    // Decoded to code points, so that the comparisons with neighbours see whole characters and not
    // UTF-8 bytes.
    const std::u32string letters = text::decode_utf8_lenient(text.substr(w.begin, w.end - w.begin));
    std::vector<std::u32string> parts(1);
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const char32_t c = letters[i];
      if (i > 0 && !parts.back().empty()) {
        const char32_t before = letters[i - 1];
        // False at the last character, so a run of capitals that ends the word stays in one piece.
        const bool next_small = i + 1 < letters.size() && !is_capital(letters[i + 1]) &&
                                !is_ascii_digit(letters[i + 1]);
        // The three cuts are between a digit and a non-digit ("t2"), before a capital after a
        // small letter ("lR"), and before the last capital of a run that a small letter follows,
        // which splits "PDFReader" into "PDF" and "Reader".
        const bool cut = is_ascii_digit(c) != is_ascii_digit(before) ||
                         (is_capital(c) && !is_capital(before) && !is_ascii_digit(before)) ||
                         (is_capital(c) && is_capital(before) && next_small);
        if (cut) parts.emplace_back();
      }
      parts.back() += c;
    }
    // A word without a cut adds nothing, as the text it came from already holds it; the result is
    // empty when no word was cut.
    if (parts.size() < 2) continue;
    for (const std::u32string& part : parts) {
      if (!pieces.empty()) pieces += ' ';
      pieces += text::encode_utf8(part);
    }
  }
  return pieces;
}

// With the root "/lib", the path "/lib/math/algebra/x.pdf" gives "math / algebra". A path under no
// root, or a file directly in its root, gives an empty text.
std::string folders_below_root(std::string_view library_path,
                               const std::vector<std::string>& roots) {
  std::size_t best = std::string_view::npos;
  for (const std::string& root : roots) {
    if (root.empty() || !library_path.starts_with(root)) continue;
    std::size_t after = root.size();
    if (root.back() != '/') {
      // The prefix must end at a folder boundary: the root "/lib" does not hold "/library/x.pdf".
      // A root that ends in '/' has its boundary already.
      if (library_path.size() <= after || library_path[after] != '/') continue;
      ++after;
    }
    // Of nested roots the longest wins, so the folders are counted from the nearest one.
    if (best == std::string_view::npos || after > best) best = after;
  }
  if (best == std::string_view::npos) return {};
  const std::string_view below = library_path.substr(best);
  const std::size_t last = below.rfind('/');
  if (last == std::string_view::npos) return {};
  std::string folders;
  for (std::string_view name : text::split_skipping_empty(below.substr(0, last), '/')) {
    if (!folders.empty()) folders += " / ";
    folders += name;
  }
  return folders;
}

document_fields fields_of(std::string_view library_path, std::string_view filename,
                          const std::vector<std::string>& roots, const document_info& info) {
  document_fields fields;
  fields.name = std::string(name_stem(filename));
  fields.name_parts = word_pieces(fields.name);
  fields.folders = folders_below_root(library_path, roots);
  // Folders have no separate column for their pieces, so these go on a second line, which share_of
  // then measures on its own.
  if (const std::string pieces = word_pieces(fields.folders); !pieces.empty())
    fields.folders += "\n" + pieces;
  fields.title = info.title;
  fields.author = info.author;
  fields.subject = info.subject;
  fields.keywords = info.keywords;
  return fields;
}

void create_document_fields(db::connection& conn) { conn.exec(schema::create_document_fields_sql); }

// The rowid is the file's id, so deleting first makes this a replacement, and a file without a row
// is simply inserted. It opens no transaction: callers hold one, without which a failed insert
// would leave the file with no row.
void write_document_fields(db::connection& conn, std::int64_t file_id,
                           const document_fields& fields) {
  auto remove = conn.prepare(delete_row);
  remove.bind(1, file_id).run();
  auto insert = conn.prepare(insert_row);
  insert.bind(1, file_id)
      .bind(2, fields.name)
      .bind(3, fields.name_parts)
      .bind(4, fields.folders)
      .bind(5, fields.title)
      .bind(6, fields.author)
      .bind(7, fields.subject)
      .bind(8, fields.keywords)
      .run();
}

document_fields_observer::document_fields_observer(std::vector<std::string> roots)
    : roots_(std::move(roots)) {}

void document_fields_observer::batch_written(db::connection& conn, const batch_contents& batch) {
  // A library whose table the start-up build has not made yet gets every row from the build.
  if (!tables_of(conn).fields) return;
  register_tokenizer(conn);
  for (const batch_file& f : batch.files)
    write_document_fields(conn, f.file_id,
                          fields_of(f.library_path, f.filename, roots_, f.reading.info));
}

// Leaves an empty table and no pending build. The reset marks every file unindexed, so the batches
// that read the files again write their rows.
void document_fields_observer::index_cleared(db::connection& conn) {
  register_tokenizer(conn);
  // The mark first: a build that comes between the statements then finds nothing to do.
  conn.exec(schema::drop_document_fields_build_sql);
  conn.exec(schema::drop_document_fields_sql);
  create_document_fields(conn);
}

namespace {

// Creates the table with its build mark at the first file, unless it exists.
void create_for_build(db::connection& conn) {
  // The usual case, read without taking the write lock: the table is there.
  if (tables_of(conn).fields) return;
  // The write lock is taken before the second look, because another connection may have created
  // the table since the first one.
  db::transaction creation(conn, db::transaction::kind::immediate);
  const tables found = tables_of(conn);
  if (!found.fields) {
    create_document_fields(conn);
    // An old mark is dropped so that the new one starts at 0 and is the table's only row.
    if (found.build_mark) conn.exec(schema::drop_document_fields_build_sql);
    conn.exec(schema::create_document_fields_build_sql);
    conn.exec(start_build_mark);
  }
  creation.commit();
}

struct file_to_build {
  std::int64_t id = 0;
  std::string path;
  std::string filename;
  document_fields fields;
};

// A file that cannot be opened, needs a password or fails while being read gives empty metadata:
// it still gets a row with its name and folders, and the build goes on.
document_info info_of_file(const std::string& path, const pdf::limits& limits) {
  try {
    pdf::context ctx(limits);
    const pdf::document doc = ctx.open_pdf(os::path_from_utf8(path));
    if (doc.needs_password()) return {};
    return read_document_info(doc);
  } catch (const std::exception&) {
    return {};
  }
}

// Reads the next chunk's files and their metadata, holding no lock, then writes their rows in
// one transaction. Returns false when the build is complete (also when a reset ended it).
bool build_chunk(db::connection& conn, const std::vector<std::string>& roots,
                 const document_fields_build_options& options) {
  const std::optional<std::int64_t> next = build_next(conn);
  if (!next) return false;
  std::vector<file_to_build> files;
  {
    // The rows are copied out and the query ends with this block, before the slow reading of the
    // PDFs begins.
    auto query = conn.prepare(files_from);
    query.bind(1, *next).bind(2, static_cast<std::int64_t>(options.chunk_files));
    while (query.step()) {
      file_to_build& f = files.emplace_back();
      f.id = query.column_int64(0);
      f.path = query.column_text(1);
      f.filename = query.column_text(2);
    }
  }
  for (file_to_build& f : files)
    f.fields = fields_of(f.path, f.filename, roots, info_of_file(f.path, options.document_limits));
  // Taking the write lock at once keeps the mark and the rows checked below from changing until
  // the commit.
  db::transaction chunk(conn, db::transaction::kind::immediate);
  // A reset, or a second start-up of the same library, may have moved on meanwhile.
  if (build_next(conn) != next) {
    // Nothing was written; committing only ends the transaction. If a mark remains, the answer is
    // true and the next call reads on from there, dropping what was read here.
    chunk.commit();
    return build_next(conn).has_value();
  }
  auto exists = conn.prepare(row_exists);
  auto in_library = conn.prepare(file_exists);
  for (const file_to_build& f : files) {
    exists.bind(1, f.id);
    // A row that is already there came from an indexer batch while the PDFs were being read, and
    // is kept. A file that has left `files` meanwhile gets no row.
    const bool written = exists.step();
    exists.reset();
    in_library.bind(1, f.id);
    const bool kept = in_library.step();
    in_library.reset();
    if (!written && kept) write_document_fields(conn, f.id, f.fields);
  }
  // A short chunk means the ids have run out. When the count divides evenly, one more chunk finds
  // no files and ends the build: 200 files in chunks of 100 take three. This needs chunk_files to
  // be at least 1, so that files.back() below has an element.
  const bool last = files.size() < options.chunk_files;
  if (last) {
    conn.exec(schema::drop_document_fields_build_sql);
  } else {
    auto move = conn.prepare(move_build_mark);
    // One past the last id, since files_from includes its starting id. The mark moves in the same
    // transaction as the rows, so an interrupted build neither skips nor repeats a committed
    // chunk.
    move.bind(1, files.back().id + 1).run();
  }
  chunk.commit();
  return !last;
}

}  // namespace

void build_document_fields(const std::filesystem::path& db_path,
                           const std::function<std::vector<std::string>()>& roots,
                           const document_fields_build_options& options) {
  db::connection conn(db_path);
  if (conn.is_read_only()) return;
  try {
    register_tokenizer(conn);
  } catch (const db::db_error&) {
    return;  // no FTS5: nothing to build with
  }
  // An attempt that fails rolls back in the transaction's destructor, so a retry starts from an
  // unchanged database.
  schema::retry_while_busy([&] { create_for_build(conn); });
  if (!build_next(conn)) return;
  // The roots are asked for once, and only when a build is pending. Without them every row's
  // folders stay empty.
  const std::vector<std::string> root_list = roots ? roots() : std::vector<std::string>();
  // When max_chunks runs out first, the mark stays and a later call goes on from it.
  for (std::size_t chunks = 0; chunks < options.max_chunks; ++chunks)
    if (!schema::retry_while_busy([&] { return build_chunk(conn, root_list, options); })) break;
}

std::vector<field_match> match_document_fields(db::connection& conn, std::string_view expression,
                                               int positive_phrases, std::size_t positive_terms) {
  std::vector<field_match> found;
  // While a build is under way, only the rows written so far can match.
  if (expression.empty() || !tables_of(conn).fields) return found;
  register_tokenizer(conn);
  register_field_columns(conn);
  auto query = conn.prepare(matching_rows);
  query.bind(1, expression).bind(2, positive_phrases);
  while (query.step()) {
    field_match& match = found.emplace_back();
    match.file_id = query.column_int64(0);
    // Columns 1 to 7 fill the struct in the order of its members, so the SELECT and the struct
    // must change together.
    match.fields = {query.column_text(1), query.column_text(2), query.column_text(3),
                    query.column_text(4), query.column_text(5), query.column_text(6),
                    query.column_text(7)};
    const std::int64_t bits = query.column_int64(8);
    // Undoes the packing of field_columns: 1284 gives 1284 & 63 = 4 for the whole fields, and its
    // bits from 8 up give 5 for the others.
    const std::int64_t whole = bits & ((1 << field_count) - 1);
    for (int f = 0; f < field_count; ++f)
      if (bits & (std::int64_t{1} << (f + some_fields_shift)))
        match.some_fields.push_back(static_cast<document_field>(f));
    double best_name_or_title = 0, best_other = 0;
    for (int f = 0; f < field_count; ++f) {
      if ((whole & (std::int64_t{1} << f)) == 0) continue;
      const auto field = static_cast<document_field>(f);
      match.whole_fields.push_back(field);
      const double share = share_of(field_text(match.fields, field), positive_terms);
      // The reference chooses which of the two maxima this field's share may raise.
      double& best = field == document_field::name || field == document_field::title
                         ? best_name_or_title
                         : best_other;
      best = std::max(best, share);
    }
    // A whole match in the name or title decides even when its share is smaller: 0.2 in the title
    // beats 0.9 in the author. With no whole field the share is 0.
    match.best_share = best_name_or_title > 0 ? best_name_or_title : best_other;
  }
  return found;
}

}  // namespace velmora::indexing
