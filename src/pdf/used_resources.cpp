#include "pdf/used_resources.hpp"

// Written as MuPDF's own C is: fz_try/fz_catch are setjmp/longjmp, so nothing here has a
// destructor, and every allocation is MuPDF's.

namespace velmora::pdf {

namespace {

// The streams whose resources were already cut down, each with the dictionary its names were
// looked up in (a stream without resources of its own names entries of whichever dictionary it
// is drawn with). Keeps a stream drawn many times, or drawing itself, from being read again.
struct done_list {
  int count;
  int capacity;
  int* streams;       // object numbers
  pdf_obj** lookups;  // the dictionaries, resolved; borrowed from the document
};

struct trim_run;

// A content processor that only notes the resources its content names: each one named is
// copied from `from` into `into` (when `from` has it), and what that entry draws in turn is cut
// down too.
struct name_collector {
  pdf_processor super;
  trim_run* run;
  pdf_obj* from;  // borrowed
  pdf_obj* into;  // borrowed
  int depth;
};

struct trim_run {
  pdf_document* doc;
  done_list done;
};

void collect(fz_context* ctx, trim_run* run, pdf_obj* stream, pdf_obj* from, pdf_obj* into,
             int depth);

bool note_done(fz_context* ctx, done_list* done, pdf_obj* stream, pdf_obj* lookup) {
  const int number = pdf_to_num(ctx, stream);
  pdf_obj* resolved = pdf_resolve_indirect(ctx, lookup);
  for (int i = 0; i < done->count; ++i) {
    if (done->streams[i] == number && done->lookups[i] == resolved) return false;
  }
  if (done->count == done->capacity) {
    const int capacity = done->capacity ? done->capacity * 2 : 16;
    done->streams = static_cast<int*>(
        fz_realloc(ctx, done->streams, sizeof(int) * static_cast<std::size_t>(capacity)));
    done->lookups = static_cast<pdf_obj**>(
        fz_realloc(ctx, done->lookups, sizeof(pdf_obj*) * static_cast<std::size_t>(capacity)));
    done->capacity = capacity;
  }
  done->streams[done->count] = number;
  done->lookups[done->count] = resolved;
  ++done->count;
  return true;
}

// A stream that draws with resources (a form, a tiling pattern, a soft mask's group): its own
// dictionary is replaced by one that holds what it names; without one of its own, what it names
// is kept from the dictionary it is drawn with.
void trim_stream(fz_context* ctx, name_collector* c, pdf_obj* stream) {
  if (!pdf_is_stream(ctx, stream) || c->depth >= max_resource_depth) return;
  pdf_obj* own = pdf_dict_get(ctx, stream, PDF_NAME(Resources));
  if (!note_done(ctx, &c->run->done, stream, own ? own : c->from)) return;
  if (!pdf_is_dict(ctx, own)) {
    collect(ctx, c->run, stream, c->from, c->into, c->depth + 1);
    return;
  }
  pdf_obj* kept = pdf_new_dict(ctx, c->run->doc, 8);
  fz_try(ctx) {
    collect(ctx, c->run, stream, own, kept, c->depth + 1);
    pdf_dict_put(ctx, stream, PDF_NAME(Resources), kept);
  }
  fz_always(ctx) { pdf_drop_obj(ctx, kept); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// A Type 3 font's glyphs are content streams too, drawn with the font's resources or, without
// them, with those of the content that uses the font.
void trim_type3(fz_context* ctx, name_collector* c, pdf_obj* font) {
  if (c->depth >= max_resource_depth) return;
  pdf_obj* procs = pdf_dict_get(ctx, font, PDF_NAME(CharProcs));
  pdf_obj* own = pdf_dict_get(ctx, font, PDF_NAME(Resources));
  if (!pdf_is_dict(ctx, procs) || !note_done(ctx, &c->run->done, font, own ? own : c->from)) {
    return;
  }
  const bool has_own = pdf_is_dict(ctx, own);
  pdf_obj* kept = has_own ? pdf_new_dict(ctx, c->run->doc, 8) : nullptr;
  fz_try(ctx) {
    for (int i = 0; i < pdf_dict_len(ctx, procs); ++i) {
      pdf_obj* glyph = pdf_dict_get_val(ctx, procs, i);
      if (!pdf_is_stream(ctx, glyph)) continue;
      if (has_own) {
        collect(ctx, c->run, glyph, own, kept, c->depth + 1);
      } else {
        collect(ctx, c->run, glyph, c->from, c->into, c->depth + 1);
      }
    }
    if (has_own) pdf_dict_put(ctx, font, PDF_NAME(Resources), kept);
  }
  fz_always(ctx) { pdf_drop_obj(ctx, kept); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// What a kept entry draws with resources of its own.
void trim_entry(fz_context* ctx, name_collector* c, pdf_obj* kind, pdf_obj* entry) {
  if (pdf_name_eq(ctx, kind, PDF_NAME(XObject))) {
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, entry, PDF_NAME(Subtype)), PDF_NAME(Form))) {
      trim_stream(ctx, c, entry);
    }
  } else if (pdf_name_eq(ctx, kind, PDF_NAME(Pattern))) {
    if (pdf_dict_get_int(ctx, entry, PDF_NAME(PatternType)) == 1) trim_stream(ctx, c, entry);
  } else if (pdf_name_eq(ctx, kind, PDF_NAME(Font))) {
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, entry, PDF_NAME(Subtype)), PDF_NAME(Type3))) {
      trim_type3(ctx, c, entry);
    }
  } else if (pdf_name_eq(ctx, kind, PDF_NAME(ExtGState))) {
    pdf_obj* mask = pdf_dict_get(ctx, entry, PDF_NAME(SMask));
    if (pdf_is_dict(ctx, mask)) trim_stream(ctx, c, pdf_dict_get(ctx, mask, PDF_NAME(G)));
  }
}

void keep(fz_context* ctx, pdf_processor* proc, pdf_obj* kind, const char* name) {
  auto* c = reinterpret_cast<name_collector*>(proc);
  if (name == nullptr || name[0] == '\0') return;
  pdf_obj* entry = pdf_dict_gets(ctx, pdf_dict_get(ctx, c->from, kind), name);
  if (entry == nullptr) return;
  pdf_obj* kept = pdf_dict_get(ctx, c->into, kind);
  if (kept == nullptr) kept = pdf_dict_put_dict(ctx, c->into, kind, 8);
  if (pdf_dict_gets(ctx, kept, name) != nullptr) return;
  pdf_dict_puts(ctx, kept, name, entry);
  trim_entry(ctx, c, kind, entry);
}

void on_gs(fz_context* ctx, pdf_processor* p, const char* name, pdf_obj*) {
  keep(ctx, p, PDF_NAME(ExtGState), name);
}
void on_Tf(fz_context* ctx, pdf_processor* p, const char* name, pdf_font_desc*, float) {
  keep(ctx, p, PDF_NAME(Font), name);
}
void on_cs(fz_context* ctx, pdf_processor* p, const char* name, fz_colorspace*) {
  keep(ctx, p, PDF_NAME(ColorSpace), name);
}
void on_pattern(fz_context* ctx, pdf_processor* p, const char* name, pdf_pattern*, int, float*) {
  keep(ctx, p, PDF_NAME(Pattern), name);
}
void on_shade_pattern(fz_context* ctx, pdf_processor* p, const char* name, fz_shade*) {
  keep(ctx, p, PDF_NAME(Pattern), name);
}
void on_sh(fz_context* ctx, pdf_processor* p, const char* name, fz_shade*) {
  keep(ctx, p, PDF_NAME(Shading), name);
}
void on_BI(fz_context* ctx, pdf_processor* p, fz_image*, const char* colorspace_name) {
  keep(ctx, p, PDF_NAME(ColorSpace), colorspace_name);
}
void on_image(fz_context* ctx, pdf_processor* p, const char* name, fz_image*) {
  keep(ctx, p, PDF_NAME(XObject), name);
}
void on_form(fz_context* ctx, pdf_processor* p, const char* name, pdf_obj*, pdf_obj*) {
  keep(ctx, p, PDF_NAME(XObject), name);
}
void on_marked(fz_context* ctx, pdf_processor* p, const char*, pdf_obj* raw, pdf_obj*) {
  if (pdf_is_name(ctx, raw)) keep(ctx, p, PDF_NAME(Properties), pdf_to_name(ctx, raw));
}

// Reads `stream` (a content stream, or an array of them) with the names looked up in `from`,
// keeping those it names in `into`.
void collect(fz_context* ctx, trim_run* run, pdf_obj* stream, pdf_obj* from, pdf_obj* into,
             int depth) {
  auto* c = static_cast<name_collector*>(pdf_new_processor(ctx, sizeof(name_collector)));
  c->run = run;
  c->from = from;
  c->into = into;
  c->depth = depth;
  c->super.op_gs_begin = on_gs;
  c->super.op_Tf = on_Tf;
  c->super.op_CS = on_cs;
  c->super.op_cs = on_cs;
  c->super.op_SC_pattern = on_pattern;
  c->super.op_sc_pattern = on_pattern;
  c->super.op_SC_shade = on_shade_pattern;
  c->super.op_sc_shade = on_shade_pattern;
  c->super.op_sh = on_sh;
  c->super.op_BI = on_BI;
  c->super.op_Do_image = on_image;
  c->super.op_Do_form = on_form;
  c->super.op_DP = on_marked;
  c->super.op_BDC = on_marked;
  fz_try(ctx) {
    // The resources come before the stream, whatever the declaration's names say.
    pdf_process_contents(ctx, &c->super, run->doc, from, stream, nullptr);
    pdf_close_processor(ctx, &c->super);
  }
  fz_always(ctx) { pdf_drop_processor(ctx, &c->super); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

bool is_named_kind(fz_context* ctx, pdf_obj* key) {
  pdf_obj* const kinds[] = {PDF_NAME(ExtGState), PDF_NAME(ColorSpace), PDF_NAME(Pattern),
                            PDF_NAME(Shading),   PDF_NAME(XObject),    PDF_NAME(Font),
                            PDF_NAME(Properties)};
  for (pdf_obj* kind : kinds) {
    if (pdf_name_eq(ctx, key, kind)) return true;
  }
  return false;
}

}  // namespace

void keep_named_resources(fz_context* ctx, pdf_document* doc, int index) {
  trim_run run{doc, {0, 0, nullptr, nullptr}};
  pdf_obj* kept = nullptr;
  fz_var(kept);
  fz_try(ctx) {
    pdf_obj* page = pdf_lookup_page_obj(ctx, doc, index);
    pdf_obj* resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    // A page without resources or without content has nothing to leave out.
    if (pdf_is_dict(ctx, resources) && contents != nullptr) {
      kept = pdf_new_dict(ctx, doc, 8);
      for (int i = 0; i < pdf_dict_len(ctx, resources); ++i) {
        pdf_obj* key = pdf_dict_get_key(ctx, resources, i);
        if (!is_named_kind(ctx, key)) {
          pdf_dict_put(ctx, kept, key, pdf_dict_get_val(ctx, resources, i));
        }
      }
      collect(ctx, &run, contents, resources, kept, 0);
      pdf_dict_put(ctx, page, PDF_NAME(Resources), kept);
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, kept);
    fz_free(ctx, run.done.streams);
    fz_free(ctx, run.done.lookups);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace velmora::pdf
