/* The part of the HTML5 parser's interface that MuPDF's XML reader refers to, for a Windows
   build that opens PDF files only: its HTML, EPUB and FB2 readers are left out
   (FZ_ENABLE_HTML=0, FZ_ENABLE_EPUB=0), so nothing ever asks for an HTML5 parse, and the parse
   below gives an empty document. */
#ifndef VELMORA_NO_HTML5_GUMBO_H
#define VELMORA_NO_HTML5_GUMBO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  void** data;
  unsigned int length;
  unsigned int capacity;
} GumboVector;

typedef struct {
  const char* data;
  size_t length;
} GumboStringPiece;

typedef enum {
  GUMBO_NODE_DOCUMENT,
  GUMBO_NODE_ELEMENT,
  GUMBO_NODE_TEXT,
  GUMBO_NODE_CDATA,
  GUMBO_NODE_COMMENT,
  GUMBO_NODE_WHITESPACE,
  GUMBO_NODE_TEMPLATE
} GumboNodeType;

typedef enum { GUMBO_TAG_UNKNOWN, GUMBO_TAG_LAST } GumboTag;

typedef enum {
  GUMBO_NAMESPACE_HTML,
  GUMBO_NAMESPACE_SVG,
  GUMBO_NAMESPACE_MATHML
} GumboNamespaceEnum;

typedef struct {
  const char* name;
  const char* value;
} GumboAttribute;

typedef struct {
  GumboVector children;
  GumboTag tag;
  GumboStringPiece original_tag;
  GumboVector attributes;
} GumboElement;

typedef struct {
  const char* text;
} GumboText;

typedef struct GumboInternalNode {
  GumboNodeType type;
  struct GumboInternalNode* parent;
  union {
    GumboElement element;
    GumboText text;
  } v;
} GumboNode;

typedef struct {
  GumboNode* document;
  GumboNode* root;
} GumboOutput;

typedef void* (*GumboAllocatorFunction)(void* userdata, size_t size);
typedef void (*GumboDeallocatorFunction)(void* userdata, void* ptr);

typedef struct {
  GumboAllocatorFunction allocator;
  GumboDeallocatorFunction deallocator;
  void* userdata;
  int tab_stop;
  int stop_on_first_error;
  int max_errors;
  GumboTag fragment_context;
  GumboNamespaceEnum fragment_namespace;
} GumboOptions;

const char* gumbo_normalized_tagname(GumboTag tag);
GumboOutput* gumbo_parse_with_options(const GumboOptions* options, const char* buffer,
                                      size_t buffer_length);
void gumbo_destroy_output(const GumboOptions* options, GumboOutput* output);

#ifdef __cplusplus
}
#endif

#endif
