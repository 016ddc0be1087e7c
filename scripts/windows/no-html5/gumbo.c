/* Every parse gives the same empty document; see gumbo.h. */
#include "gumbo.h"

/* The initialiser fills the union's first member, `element`, with an empty child list, so a walk
   over the children ends at once. */
static GumboNode empty_document = {GUMBO_NODE_DOCUMENT, NULL, {{{NULL, 0, 0}, GUMBO_TAG_UNKNOWN, {NULL, 0}, {NULL, 0, 0}}}};
static GumboOutput empty_output = {&empty_document, &empty_document};

const char* gumbo_normalized_tagname(GumboTag tag) {
  (void)tag;
  return "";
}

GumboOutput* gumbo_parse_with_options(const GumboOptions* options, const char* buffer,
                                      size_t buffer_length) {
  (void)options;
  (void)buffer;
  (void)buffer_length;
  return &empty_output;
}

/* The output is static and shared by every parse, so nothing is freed here. */
void gumbo_destroy_output(const GumboOptions* options, GumboOutput* output) {
  (void)options;
  (void)output;
}
