#pragma once
// The document routes: "/pdf" sends a whole library document, highlighted when a phrase is given;
// "/preview_page" sends one page of it as a document of its own.

#include <chrono>
#include <cstddef>

#include <httplib.h>

#include "memory/memory_budget.hpp"

#include "server/app_context.hpp"
#include "server/fifo_slots.hpp"
#include "server/routing.hpp"

namespace velmora::server {

// Documents rewritten or searched whole at once, by "/pdf" with a phrase or search terms, by
// "/preview_page" and by "/hits", across all requests. Each rewrite's MuPDF memory is capped (documents/document_delivery.cpp), so the
// rewrites together stay within that cap times this number, whatever the page or another program
// asks. A slot is held until the rewritten bytes have been sent.
constexpr std::size_t max_rewrites_at_once = memory::rewrites_at_once;
// Of these, the slots that only the page's requests take, which also go ahead of every other
// request in line: another program asking for rewrites never keeps the page's preview waiting.
constexpr std::size_t rewrites_kept_for_the_page = 1;
// How long a rewrite waits for its slot, in the order the requests came, before it fails as the
// route's own failure.
constexpr std::chrono::seconds rewrite_wait{60};

// The slots of the rewrites.
fifo_slots& rewrite_slots();

// GET "/pdf?path=...&q=...". Without a phrase the stored file, with validators, conditional
// requests and a single byte range; with one, a rewritten copy with every hit highlighted.
// Any failure, and any path that is not a library file, answers 404 "Error opening PDF".
void get_pdf(app_context& context, const request& in, httplib::Response& res);

// GET "/preview_page?path=...&page=...&q=...". A "page" that is not an integer fails the request
// (500) before anything else; any later failure, a page the document lacks included, answers
// 404 "Error previewing".
void preview_page(app_context& context, const request& in, httplib::Response& res);

// GET "/hits?path=...&q=...": where the phrase's hits lie in a library document, for the viewer
// to open at one and step between them (hits_answer). A missing or empty phrase, a path that is
// not a library file and any failure answer an empty list.
// With "find" (the text of a "/find" query), the places of its words count as hits too.
void hits(app_context& context, const request& in, httplib::Response& res);

// GET "/file_status?path=...": {"in_library": ..., "exists": ...}, whether the library lists
// the path and whether a file stands there still, so that the page can say a document is gone
// before it asks for it. A path not given, or not a library file, answers both false.
void file_status(app_context& context, const request& in, httplib::Response& res);

}  // namespace velmora::server
