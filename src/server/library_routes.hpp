#pragma once
// The library scanning routes: starting a scan, watching it, and handing out the library tree.

#include "server/routing.hpp"

namespace velmora::server {

// GET "/scan_start": starts a scan on a background thread unless one is running, and answers
// {"status": "started"} in both cases. The scan takes the settings' root list when its walk
// begins.
void scan_start(app_context& context, const request& in, httplib::Response& res);

// GET "/auto_scan_start": as "/scan_start", for the scans Velmora starts by itself (the one at
// the page's opening): the scan keeps the files of roots that are away, which stay listed and
// searchable until a scan the user asks for finds them away. {"status": "started"}.
void auto_scan_start(app_context& context, const request& in, httplib::Response& res);

// Starts a scan unless one runs; true when it started. `automatic`: one that Velmora starts by
// itself, which keeps the roots that are away. Either tells the context's scan report how it
// ended, and makes the page's list of the library as it ends.
bool start_library_scan(app_context& context, bool automatic);

// GET "/scan_status": {"is_scanning", "total_files", "done"}, copied under the record's lock.
void get_scan_status(app_context& context, const request& in, httplib::Response& res);

// GET "/get_tree": the tree file's content, read afresh; before the first scan has written one,
// {"tree": {"children": []}, "flat": []}. A tree file that cannot be read or parsed escapes
// (500).
void get_tree(app_context& context, const request& in, httplib::Response& res);

// GET "/library_list": the tree file's flat list in the compact form the page lists the library
// from (see library_list_answer), a tenth of "/get_tree" in size and quick to read. Served as
// "/get_tree" is: a weak entity tag and 304, gzip or plain from a copy kept beside the tree
// file, a tree file that cannot be read or parsed escapes (500).
void library_list(app_context& context, const request& in, httplib::Response& res);

}  // namespace velmora::server
