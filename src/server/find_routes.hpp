#pragma once
// The routes of the word-forms search.

#include "server/routing.hpp"

namespace velmora::server {

// GET "/find?q=&offset=&limit=&path=": the ranked search, grouped by document:
// {"total_pages", "total_documents", "documents": [{"path", "name", "folder", "page_count",
// "pages": [{"page", "snippet", "snippet_parts"}]}], "query": {"terms": [...]}, "ranked",
// "exact_totals"}.
// A document found by its fields adds "matched", a query that finds little with a better
// spelling in the library "did_you_mean" (answers.hpp). A search that fails answers 500 with
// {"status": "error", "message"}.
// "offset" and "limit" are read as integer_parameter.hpp says: one that is no integer takes its
// default, a negative offset is none, and the limit is held to 1 to 100.
void find(app_context& context, const request& in, httplib::Response& res);
// GET "/find_status": how far the start-up build of the word-forms index has come:
// {"is_building", "done", "built_pages", "total_pages"}.
void get_find_status(app_context& context, const request& in, httplib::Response& res);

}  // namespace velmora::server
