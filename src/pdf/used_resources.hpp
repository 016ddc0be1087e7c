#pragma once
// A page's resources cut down to what its content names, for a copy of that one page. Many
// documents give every page one shared dictionary of all their images and fonts (a 10 MB guide
// made with Apache FOP: 249 images behind each of its 320 pages), and a copied page takes along
// whatever its dictionary holds. Only the resource dictionaries change: the content streams
// stay byte for byte as they are, so what the page shows cannot change. (MuPDF's content filter
// would do the same while it rewrites the content, and its rewrite moves some text off the page:
// a Td after an empty text object is added to the next one's.) Internal to pdf/.

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace velmora::pdf {

// Gives the page at zero-based `index` of `doc` (in memory) a resource dictionary of its own
// that holds only the entries its content names; the forms, tiling patterns, Type 3 fonts and
// soft masks it uses that have resources of their own get theirs cut down the same way, to a
// depth of `max_resource_depth`, below which they keep what they have. Entries of kinds that
// content does not name (ProcSet) are kept. Throws (fz_throw) when the content cannot be read;
// the page's own dictionary is then left as it was.
void keep_named_resources(fz_context* ctx, pdf_document* doc, int index);

inline constexpr int max_resource_depth = 12;

}  // namespace velmora::pdf
