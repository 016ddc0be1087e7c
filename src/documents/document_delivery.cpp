#include "documents/document_delivery.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "memory/memory_budget.hpp"
#include "words/term_finder.hpp"

namespace velmora::documents {

namespace {

// Several requests may each hold a context at once; a small resource cache per request keeps
// their sum modest (a request reads each page once, so little is lost by it), and the memory cap
// is what one rewrite may take. The server lets only a few rewrites run at once, so their sum
// stays bounded (memory/memory_budget.hpp).
pdf::limits request_limits() {
  pdf::limits l;
  l.store_size = memory::rewrite_store_bytes;
  l.max_memory = memory::rewrite_cap_bytes;
  return l;
}

// Pages between two releases of the document's parsed objects, as the indexer reads them: a long
// document's pages then hold no more of them than this many need, besides what the highlights
// changed and added.
constexpr int pages_between_releases = 32;

// Opens a PDF whose content can be read. A document that needs a user password opens without
// one but reads as empty pages, and MuPDF writes it out with its streams garbled: it counts as a
// file that cannot be opened.
pdf::document open_readable(pdf::context& ctx, const std::filesystem::path& file) {
  pdf::document doc = ctx.open_pdf(file);
  if (doc.needs_password()) throw pdf::error("the document needs a password");
  return doc;
}

// The words of page `number`, when it is a recognised scanned page.
const std::vector<recognised::word>* words_of(const recognised_pages& scanned,
                                              std::int64_t number) {
  if (number < 1 || number > INT32_MAX) return nullptr;
  const auto found = scanned.find(static_cast<int>(number));
  return found != scanned.end() ? &found->second : nullptr;
}

// The hits of `phrase` on `page`: among its recognised words when it has them.
std::vector<std::vector<text::quad>> phrase_hits(const pdf::page& page, std::string_view phrase,
                                                 const std::vector<recognised::word>* words) {
  return words ? recognised::find_phrase(*words, phrase) : page.search(phrase);
}

// The places of `terms` on `page`, found the same way.
std::vector<std::vector<text::quad>> term_hits(const pdf::page& page,
                                               const std::vector<words::search_term>& terms,
                                               const std::vector<recognised::word>* words) {
  if (terms.empty()) return {};
  const auto find = [&](std::string_view text) { return words::find_terms(text, terms); };
  return words ? recognised::find_spans(*words, find) : page.find_spans(find);
}

// One highlight annotation over each rectangle of each hit. A hit spanning lines, or one that
// crosses from right-to-left text into a left-to-right run, comes as several rectangles.
std::size_t highlight_all(const pdf::page& page, const std::vector<std::vector<text::quad>>& hits) {
  std::size_t added = 0;
  for (const auto& hit : hits) {
    for (const auto& rectangle : hit) {
      page.add_highlight(std::vector<text::quad>{rectangle});
      ++added;
    }
  }
  return added;
}

}  // namespace

std::size_t highlight_phrase(const pdf::page& page, std::string_view phrase,
                             const std::vector<recognised::word>* words) {
  return highlight_all(page, phrase_hits(page, phrase, words));
}

std::size_t highlight_terms(const pdf::page& page, const std::vector<words::search_term>& terms,
                            const std::vector<recognised::word>* words) {
  return highlight_all(page, term_hits(page, terms, words));
}

std::string highlighted_document(const std::filesystem::path& file, std::string_view phrase) {
  return highlighted_document(file, phrase, {});
}

std::string highlighted_document(const std::filesystem::path& file, std::string_view phrase,
                                 const std::vector<words::search_term>& terms,
                                 const recognised_pages& scanned) {
  pdf::context ctx(request_limits());
  pdf::document doc = open_readable(ctx, file);
  // Every page is visited in turn: without the map, a page of a long flat page tree is found by
  // walking the tree from its start (a 16,000-page document took more than ten minutes).
  doc.map_pages();
  const int count = doc.page_count();
  for (int index = 0; index < count; ++index) {
    if (index % pages_between_releases == 0) doc.release_parsed_objects();
    const pdf::page page = doc.load_page(index);
    const auto* words = words_of(scanned, index + 1);
    if (!phrase.empty()) highlight_phrase(page, phrase, words);
    highlight_terms(page, terms, words);
  }
  doc.release_parsed_objects();
  return doc.write_to_memory();
}

std::vector<hit_place> find_hits(const std::filesystem::path& file, std::string_view phrase,
                                 const std::vector<words::search_term>& terms, std::size_t limit,
                                 const recognised_pages& scanned) {
  pdf::context ctx(request_limits());
  pdf::document doc = open_readable(ctx, file);
  doc.map_pages();  // as for the highlight pass
  std::vector<hit_place> places;
  const int count = doc.page_count();
  for (int index = 0; index < count && places.size() < limit; ++index) {
    if (index % pages_between_releases == 0) doc.release_parsed_objects();
    const pdf::page page = doc.load_page(index);
    const auto* words = words_of(scanned, index + 1);
    std::vector<std::vector<text::quad>> hits;
    if (!phrase.empty()) hits = phrase_hits(page, phrase, words);
    auto more = term_hits(page, terms, words);
    hits.insert(hits.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
    if (hits.empty()) continue;
    const pdf::rect area = page.bounds();
    for (const auto& hit : hits) {
      if (hit.empty() || places.size() >= limit) continue;
      pdf::rect box{hit[0].ul.x, hit[0].ul.y, hit[0].ul.x, hit[0].ul.y};
      for (const text::quad& q : hit) {
        for (const text::point p : {q.ul, q.ur, q.ll, q.lr}) {
          box = {std::min(box.x0, p.x), std::min(box.y0, p.y), std::max(box.x1, p.x),
                 std::max(box.y1, p.y)};
        }
      }
      // Page coordinates start at the page's own origin, which a crop box may move.
      box = {box.x0 - area.x0, box.y0 - area.y0, box.x1 - area.x0, box.y1 - area.y0};
      places.push_back({index + 1, box, area.x1 - area.x0, area.y1 - area.y0});
    }
  }
  return places;
}

std::string preview_page(const std::filesystem::path& file, std::int64_t page_number,
                         std::string_view phrase) {
  return preview_page(file, page_number, phrase, {});
}

std::string preview_page(const std::filesystem::path& file, std::int64_t page_number,
                         std::string_view phrase, const std::vector<words::search_term>& terms,
                         const recognised_pages& scanned) {
  pdf::context ctx(request_limits());
  pdf::document source = open_readable(ctx, file);
  // Compared in 64 bits before narrowing, so that a huge number cannot wrap onto a real page.
  if (page_number < 1 || page_number > source.page_count()) {
    throw page_out_of_range("no page " + std::to_string(page_number));
  }
  // The page's resources are cut down to what its content names before it is copied: the copy
  // takes along whatever the page's resource dictionary holds, and many documents share one
  // dictionary of every image and font among all their pages (a 10 MB guide gave 8.5 MB
  // previews; cut down, its previews are at most a kilobyte past twice their page's own
  // content and images).
  source.keep_used_resources(static_cast<int>(page_number - 1));
  pdf::document preview = ctx.create_pdf();
  preview.graft_page(source, static_cast<int>(page_number - 1));
  if (!phrase.empty() || !terms.empty()) {
    const pdf::page page = preview.load_page(0);
    const auto* words = words_of(scanned, page_number);
    if (!phrase.empty()) highlight_phrase(page, phrase, words);
    highlight_terms(page, terms, words);
  }
  return preview.write_to_memory(/*compress_new_streams=*/true);
}

}  // namespace velmora::documents
