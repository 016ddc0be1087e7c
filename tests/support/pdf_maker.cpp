/*
 * Makes PDFs for tests in two ways: through MuPDF, and by writing out objects as text where a page
 * tree needs a chosen shape or count. Text pages go from content_stream through add_pages and
 * written to bytes, which make_pdf saves and make_damaged_pdf cuts short. The shared-resource and
 * scanned files are filled by try_ functions that return false on failure, upon which their
 * callers throw. The makers that use MuPDF declare the context first, so that it outlives the
 * fonts, documents and pages made on it.
 */
#include "support/pdf_maker.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pdf/mupdf.hpp"
#include "support/pdf_building.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

using namespace pdf_building;

namespace {

// A content stream that shows each line of `text` below the previous one.
std::string content_stream(std::string_view text, float width, float height) {
  std::vector<std::string_view> lines;
  // Without this test an empty text would count as one empty line and still get a text object. A
  // trailing '\n' does add an empty last line: "a\n" gives "a" and "".
  if (!text.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  if (lines.empty()) return {};
  // Starts at 1 so that a text of nothing but line breaks does not divide by zero below.
  std::size_t longest = 1;
  for (auto line : lines) longest = std::max(longest, line.size());
  // Leaves a margin of 36 points at top and bottom. On a page 792 high, 10 lines get the full 14
  // points each, while 100 lines get 720 / 100 = 7.2.
  float leading = std::min(14.0f, (height - 72.0f) / static_cast<float>(lines.size()));
  // Helvetica averages about half an em per character.
  float by_width = (width - 72.0f) / (0.6f * static_cast<float>(longest));
  // The smaller of the two limits wins. With 10 lines, the longest of 90 characters, on a page 612
  // wide, the height allows 14 * 0.85 = 11.9 and the width 540 / 54 = 10, so the size is 10. The
  // floor of 0.5 keeps the size positive on tiny or very full pages.
  float size = std::max(0.5f, std::min(leading * 0.85f, by_width));
  // Matters once the floor has applied: 2000 lines on a page 792 high give a leading of 0.36 but a
  // size of 0.5, and the lines would overlap. From there on the text may run off the page.
  leading = std::max(leading, size);
  std::ostringstream out;
  // TL sets the leading that T* moves down by after each line. Td places the first baseline one
  // font size below the top margin, at 792 - 36 - 10 = 746 for size 10.
  out << "BT /F1 " << size << " Tf " << leading << " TL 36 " << (height - 36 - size) << " Td\n";
  for (auto line : lines) {
    out << '(';
    for (char ch : line) {
      // Parentheses delimit a PDF string and the backslash escapes in it, so an unescaped one
      // would end or change the string.
      if (ch == '(' || ch == ')' || ch == '\\') out << '\\';
      out << ch;
    }
    out << ") Tj T*\n";
  }
  out << "ET\n";
  return out.str();
}

}  // namespace

// The streams are finished before the context exists. Locals die in reverse order, so the document
// and then the font go before the context they need.
std::string make_pdf_bytes(const std::vector<std::string>& page_texts, const pdf_options& options) {
  std::vector<std::string> streams;
  for (const auto& text : page_texts)
    streams.push_back(content_stream(text, options.width, options.height));
  pdf::context ctx;
  const font helvetica = font::standard(ctx, "Helvetica");
  pdf::document doc = ctx.create_pdf();
  add_pages(ctx, doc, helvetica.get(), false, streams, options);
  return written(ctx, doc, options.user_password);
}

void make_pdf(const std::filesystem::path& path, const std::vector<std::string>& page_texts,
              const pdf_options& options) {
  // The bytes are complete before the path is touched, so a failure while building the document
  // leaves an existing file as it was.
  write_file(path, make_pdf_bytes(page_texts, options));
}

void make_damaged_pdf(const std::filesystem::path& path, double kept_fraction) {
  std::string bytes = make_pdf_bytes({"first page text", "second page text", "third page text"});
  // Cutting the end takes away the cross-reference data and the trailer, which a reader looks for
  // first. The fraction belongs between 0 and 1; above 1, resize would append zero bytes instead.
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * kept_fraction));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// The names and drawings of make_shared_resources_pdf, made before MuPDF runs: for each image
// its name "ImN", its form's name "FmN" and the form's drawing; for each page its contents.
struct shared_resources_texts {
  std::vector<std::string> image_names, form_names, form_drawings, page_contents;
};

// Builds the strings up front because a longjmp out of the later fz_try would skip their
// destructors. `images` must be at least 1 when there are pages, as the page number is taken
// modulo it.
shared_resources_texts shared_resources_plan(int pages, int images) {
  shared_resources_texts plan;
  for (int i = 0; i < images; ++i) {
    plan.image_names.push_back("Im" + std::to_string(i));
    plan.form_names.push_back("Fm" + std::to_string(i));
    plan.form_drawings.push_back("/Im" + std::to_string(i) + " Do");
  }
  for (int p = 0; p < pages; ++p) {
    // With 2 images, page index 4 gets number 0 and, as 4 % 3 is 1, draws /Fm0 and the line "page
    // 5 marker".
    const std::string number = std::to_string(p % images);
    const std::string line = "(page " + std::to_string(p + 1) + " marker) Tj ET";
    // Three ways of drawing: the image itself; a form that draws it; the image, with the line
    // after an empty text object that moved the text position, as Prawn writes a line that
    // ends in a word of another font.
    if (p % 3 == 0) {
      plan.page_contents.push_back("q 200 0 0 200 100 300 cm /Im" + number +
                                   " Do Q BT /F1 14 Tf 56 720 Td " + line);
    } else if (p % 3 == 1) {
      plan.page_contents.push_back("q 200 0 0 200 100 300 cm /Fm" + number +
                                   " Do Q BT /F1 14 Tf 56 720 Td " + line);
    } else {
      // BT resets the text position, so the second Td counts from the page's origin and not from
      // 546 658: the marker stands at 56 643.
      plan.page_contents.push_back("q 200 0 0 200 100 300 cm /Im" + number +
                                   " Do Q BT 546 658 Td /F1 11 Tf [<>] TJ ET" +
                                   " BT 56 643 Td /F1 14 Tf " + line);
    }
  }
  return plan;
}

// Can throw a MuPDF error, so it may be called only inside an fz_try. The caller owns the buffer,
// which holds a copy of the text.
fz_buffer* buffer_of(fz_context* ctx, const std::string& text) {
  return fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(text.data()),
                                        text.size());
}

// Fills the empty `doc` as make_shared_resources_pdf describes, with the texts of `plan`.
bool try_add_shared_resources_pages(fz_context* ctx, pdf_document* doc,
                                    const shared_resources_texts& plan) {
  fz_font* font = nullptr;
  pdf_obj* resources = nullptr;
  fz_buffer* contents = nullptr;
  bool ok = true;
  fz_var(font);
  fz_var(resources);
  fz_var(contents);
  fz_var(ok);
  fz_try(ctx) {
    font = fz_new_base14_font(ctx, "Helvetica");
    // Added to the document as an object of its own, so `resources` is a reference. The forms
    // stored inside this dictionary can then name it as their own resources, which a dictionary
    // written in place could not do.
    resources = pdf_add_new_dict(ctx, doc, 2);
    pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
    pdf_dict_puts_drop(ctx, fonts, "F1", pdf_add_simple_font(ctx, doc, font, 0));
    const int images = static_cast<int>(plan.image_names.size());
    pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 2 * images);
    // Not reset between images, so that each continues the sequence and gets different noise. The
    // fixed seed repeats the same images at every run.
    unsigned state = 7;
    for (std::size_t i = 0; i < plan.image_names.size(); ++i) {
      fz_pixmap* pixmap = fz_new_pixmap(ctx, fz_device_rgb(ctx), 96, 96, nullptr, 0);
      for (int k = 0; k < 96 * 96 * 3; ++k) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte, as the low bits of such a generator repeat after short periods. With
        // 32-bit unsigned arithmetic the first state is 3429651764, which gives the sample 204.
        pixmap->samples[k] = static_cast<unsigned char>(state >> 24);
      }
      fz_image* image = fz_new_image_from_pixmap(ctx, pixmap, nullptr);
      fz_drop_pixmap(ctx, pixmap);
      pdf_obj* ref = pdf_add_image(ctx, doc, image);
      fz_drop_image(ctx, image);
      pdf_dict_puts_drop(ctx, xobjects, plan.image_names[i].c_str(), ref);
      // A form that draws the image, with the shared dictionary as its own resources.
      contents = buffer_of(ctx, plan.form_drawings[i]);
      pdf_obj* form = pdf_new_dict(ctx, doc, 4);
      pdf_dict_put(ctx, form, PDF_NAME(Type), PDF_NAME(XObject));
      pdf_dict_put(ctx, form, PDF_NAME(Subtype), PDF_NAME(Form));
      // The unit square is also the space an image is drawn in, so the pages can place image and
      // form with the same 200 by 200 matrix.
      pdf_dict_put_rect(ctx, form, PDF_NAME(BBox), fz_make_rect(0, 0, 1, 1));
      pdf_dict_put(ctx, form, PDF_NAME(Resources), resources);
      pdf_obj* form_ref = pdf_add_stream(ctx, doc, contents, form, 0);
      pdf_drop_obj(ctx, form);
      fz_drop_buffer(ctx, contents);
      // Cleared because fz_always drops `contents` too, and a failure in the next round would
      // otherwise release this buffer twice.
      contents = nullptr;
      pdf_dict_puts_drop(ctx, xobjects, plan.form_names[i].c_str(), form_ref);
    }
    for (const std::string& text : plan.page_contents) {
      contents = buffer_of(ctx, text);
      pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      fz_drop_buffer(ctx, contents);
      contents = nullptr;
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, contents);
    pdf_drop_obj(ctx, resources);
    fz_drop_font(ctx, font);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

}  // namespace

void make_shared_resources_pdf(const std::filesystem::path& path, int pages, int images) {
  pdf::context ctx;
  pdf::document doc = ctx.create_pdf();
  // The temporary plan lives until the whole call has returned, so the references to its strings
  // hold throughout.
  if (!try_add_shared_resources_pages(raw(ctx), raw(doc), shared_resources_plan(pages, images)))
    fail(ctx, "cannot write " + path.string());
  write_file(path, doc.write_to_memory());
}

namespace {

// Appends to `doc` a page of `width` by `height` that only draws `scan`, the page drawn in grey,
// stretched over the whole page.
bool try_add_scanned_page(fz_context* ctx, pdf_document* doc, const pdf::grey_image* scan,
                          float width, float height) {
  fz_pixmap* pix = nullptr;
  fz_image* image = nullptr;
  pdf_obj* image_ref = nullptr;
  pdf_obj* resources = nullptr;
  fz_buffer* contents = nullptr;
  pdf_obj* page = nullptr;
  bool ok = true;
  fz_var(pix);
  fz_var(image);
  fz_var(image_ref);
  fz_var(resources);
  fz_var(contents);
  fz_var(page);
  fz_var(ok);
  fz_try(ctx) {
    // Keeps the origin of the drawn page, though only the size shows in the result: the matrix
    // below stretches the image over the page wherever its box began.
    const fz_irect box = {scan->origin_x, scan->origin_y, scan->origin_x + scan->width,
                          scan->origin_y + scan->height};
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_gray(ctx), box, nullptr, 0);
    const auto row = static_cast<std::size_t>(scan->width);
    // Copied row by row because the pixmap's stride need not equal its width, while the rows of
    // `scan` follow each other without gaps. `pixels` must hold width * height bytes.
    for (int y = 0; y < scan->height; ++y)
      std::memcpy(
          fz_pixmap_samples(ctx, pix) + static_cast<std::ptrdiff_t>(y) * fz_pixmap_stride(ctx, pix),
          scan->pixels.data() + static_cast<std::size_t>(y) * row, row);
    image = fz_new_image_from_pixmap(ctx, pix, nullptr);
    image_ref = pdf_add_image(ctx, doc, image);
    resources = pdf_new_dict(ctx, doc, 1);
    pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
    pdf_dict_puts(ctx, xobjects, "Im0", image_ref);
    contents = fz_new_buffer(ctx, 64);
    // An image fills the unit square, so scaling by the page size covers the page: "q 612 0 0 792
    // 0 0 cm" for a page of 612 by 792.
    fz_append_printf(ctx, contents, "q %g 0 0 %g 0 0 cm /Im0 Do Q\n", width, height);
    page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, width, height), 0, resources, contents);
    pdf_insert_page(ctx, doc, -1, page);
  }
  // Drops this function's own references on success and failure alike; the document keeps what it
  // uses. Whatever was not yet made is still null, which the drop calls ignore.
  fz_always(ctx) {
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, contents);
    pdf_drop_obj(ctx, resources);
    pdf_drop_obj(ctx, image_ref);
    fz_drop_image(ctx, image);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

}  // namespace

void make_scanned_pdf(const std::filesystem::path& source, const std::filesystem::path& target,
                      int dots_per_inch, const std::vector<int>& scanned_pages) {
  pdf::context ctx;
  const pdf::document original = ctx.open_pdf(source);
  pdf::document scan = ctx.create_pdf();
  const int count = original.page_count();
  // Pages are appended in source order whether copied or drawn, so an index means the same page in
  // both files. With {1} and three pages, 0 and 2 are copied and 1 is drawn; an index past the end
  // matches nothing.
  for (int i = 0; i < count; ++i) {
    const bool scanned =
        scanned_pages.empty() ||
        std::find(scanned_pages.begin(), scanned_pages.end(), i) != scanned_pages.end();
    if (!scanned) {
      scan.graft_page(original, i);
      continue;
    }
    const pdf::page page = original.load_page(i);
    const pdf::rect box = page.bounds();
    const pdf::grey_image image = page.render_grey(dots_per_inch);
    // Passes only the width and height of the box, so the new page starts at 0 0 even where the
    // original's box did not.
    if (!try_add_scanned_page(raw(ctx), raw(scan), &image, box.x1 - box.x0, box.y1 - box.y0))
      fail(ctx, "cannot copy page " + std::to_string(i + 1));
  }
  write_file(target, scan.write_to_memory(true));
}

std::string pdf_with_page_tree(int pages, const std::vector<int>& groups, int first_count) {
  std::vector<std::string> objects(3);  // 1 catalog, 2 root, 3 font; more appended
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  // Returns the new object's number, which is the size after the push: numbers start at 1, so
  // object n stands at objects[n - 1].
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
  };
  auto add_page = [&](int number, int parent) {
    const std::string text = "BT /F1 12 Tf 36 700 Td (page " + std::to_string(number) + ") Tj ET";
    // /Length counts the text alone; the line breaks after "stream" and before "endstream" do not
    // belong to the data.
    const int content =
        add("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    return add("<< /Type /Page /Parent " + std::to_string(parent) +
               " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
               std::to_string(content) + " 0 R >>");
  };
  std::string root_kids;
  int number = 1;
  if (groups.empty()) {
    for (; number <= pages; ++number) root_kids += std::to_string(add_page(number, 2)) + " 0 R ";
  } else {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // Reserves the group's number with an empty body, since its pages must name their parent
      // before the list of kids is known. For groups {2, 1} the first node is 4 with pages 6 and
      // 8, their contents being 5 and 7, and the second is 9 with page 11.
      const int node = add("");
      std::string kids;
      for (int i = 0; i < groups[g]; ++i, ++number)
        kids += std::to_string(add_page(number, node)) + " 0 R ";
      // Only the first group can claim a false count, and 0 stands for the true one, so a claim of
      // 0 cannot be asked for.
      const int count = g == 0 && first_count != 0 ? first_count : groups[g];
      objects[node - 1] = "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " +
                          std::to_string(count) + " >>";
      root_kids += std::to_string(node) + " 0 R ";
    }
  }
  // Written last, when the kids are known. The root claims `pages` whatever the groups hold, so
  // their sizes must add up to it for a consistent tree: groups {2, 1} with first_count 5 give
  // counts of 5 and 1 under a root of 3.
  objects[1] = "<< /Type /Pages /Kids [" + root_kids + "] /Count " + std::to_string(pages) + " >>";
  return pdf_of_objects(objects);
}

// Only the root's /Count varies; /Kids lists the single page, object 3, whatever is claimed. The
// wide type allows counts beyond the range of int, and a claim of 1 gives a tree that agrees with
// itself.
std::string pdf_claiming_pages(long long claimed) {
  const std::string text = "BT /F1 12 Tf 36 700 Td (the only page) Tj ET";
  return pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count " + std::to_string(claimed) + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
      " /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

}  // namespace velmora::testing
