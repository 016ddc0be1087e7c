/*
 * Checks how searchable text about a PDF is drawn from its metadata, its name and its place on
 * disk. The tests walk tables of named cases, and SCOPED_TRACE adds the case's name to a failure.
 * The XMP cases hand strings straight to the parser, while the document cases write a real PDF and
 * open it again, so that both sources of metadata pass through the PDF library. The last test ends
 * with one call that joins file name, folders and document information into a single record.
 */
#include "indexing/document_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indexing/document_metadata.hpp"
#include "pdf/mupdf.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"

namespace velmora::indexing {
namespace {

// Two words of letters without case. The same value goes in once as UTF-8 inside XMP and once as
// an information entry, and must come back equal from both.
const std::string hebrew_title = "\u05de\u05d1\u05d5\u05d0 \u05dc\u05d7\u05e9\u05d1\u05d5\u05df";

// An XMP packet as producers write one, around `description`.
std::string xmp_packet(const std::string& description) {
  // The begin attribute holds the bytes EF BB BF, the UTF-8 byte order mark. The dc prefix is
  // declared on rdf:Description, so `description` can use dc: names as it is.
  return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n" +
         description + "\n</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

TEST(xmp_values, reads_titles_and_creators_as_producers_write_them) {
  struct case_t {
    const char* name;
    std::string packet;
    const char* element;
    std::vector<std::string> values;
  };
  // In the entity case the known names and the references 233 and hex 5d0 are decoded, while an
  // unknown name and a reference to character zero stay as written. Runs of white space become one
  // space and the ends are trimmed. When the packet stops inside a value, the text so far counts,
  // but a tag that never reaches its closing bracket gives no value.
  const case_t cases[] = {
      {"a title in a language alternative",
       xmp_packet("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">The ragged2e "
                  "package</rdf:li></rdf:Alt></dc:title>"),
       "dc:title",
       {"The ragged2e package"}},
      {"titles in two languages",
       xmp_packet("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Tape</rdf:li>\n"
                  "<rdf:li xml:lang=\"he\">" +
                  hebrew_title + "</rdf:li></rdf:Alt></dc:title>"),
       "dc:title",
       {"Tape", hebrew_title}},
      {"creators in order",
       xmp_packet("<dc:creator><rdf:Seq><rdf:li>Ada Lovelace</rdf:li><rdf:li>Charles "
                  "Babbage</rdf:li></rdf:Seq></dc:creator>"),
       "dc:creator",
       {"Ada Lovelace", "Charles Babbage"}},
      {"entities and character references",
       xmp_packet("<dc:title><rdf:Alt><rdf:li>Tom &amp; Jerry &lt;3&gt; caf&#233; &#x5d0; "
                  "&bogus; &#0;</rdf:li></rdf:Alt></dc:title>"),
       "dc:title",
       {"Tom & Jerry <3> caf\u00e9 \u05d0 &bogus; &#0;"}},
      {"CDATA as it stands",
       xmp_packet("<dc:title><rdf:Alt><rdf:li><![CDATA[a <b> & c]]></rdf:li></rdf:Alt></dc:title>"),
       "dc:title",
       {"a <b> & c"}},
      {"an element with text of its own",
       xmp_packet("<dc:title>  Plain\n title </dc:title>"),
       "dc:title",
       {"Plain title"}},
      {"a longer name is another element", xmp_packet("<dc:titles>No</dc:titles>"), "dc:title", {}},
      {"an empty element", xmp_packet("<dc:title/>"), "dc:title", {}},
      {"none", xmp_packet(""), "dc:creator", {}},
      {"a packet cut short", "<dc:title><rdf:Alt><rdf:li>Cut sh", "dc:title", {"Cut sh"}},
      {"a tag cut short", "<dc:title><rdf:Alt><rdf:li", "dc:title", {}},
      {"no XML at all", "\x01\x02 plain bytes", "dc:title", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xmp_values(c.packet, c.element), c.values);
  }
}

TEST(read_document_info, takes_the_information_entries_and_xmp_each_value_once) {
  testing::temp_dir dir;
  struct case_t {
    const char* name;
    testing::pdf_options options;
    document_info info;
  };
  testing::pdf_options all;
  all.info = {{"Title", "Magnetic Tape Handbook"},
              {"Author", "Ada Lovelace"},
              {"Subject", "Storage"},
              {"Keywords", "tape, reels"}};
  testing::pdf_options both;
  both.info = {{"Title", "Magnetic Tape Handbook"}};
  // The first title differs from the Info title by a second space alone. With white space
  // collapsed the two are equal, so the title appears once, and the German one follows it after a
  // line break.
  both.xmp = xmp_packet(
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Magnetic  Tape Handbook</rdf:li>"
      "<rdf:li xml:lang=\"de\">Magnetband</rdf:li></rdf:Alt></dc:title>"
      "<dc:creator><rdf:Seq><rdf:li>Grace Hopper</rdf:li></rdf:Seq></dc:creator>");
  testing::pdf_options hebrew;
  hebrew.info = {{"Title", hebrew_title}};
  testing::pdf_options xmp_only;
  xmp_only.xmp =
      xmp_packet("<dc:creator><rdf:Seq><rdf:li>Grace Hopper</rdf:li></rdf:Seq></dc:creator>");
  testing::pdf_options long_title;
  // Ten thousand characters are past the accepted length. The expected record is empty, so a value
  // that is too long is dropped whole and not cut.
  long_title.info = {{"Title", std::string(10000, 'x')}};
  const case_t cases[] = {
      {"all four entries",
       all,
       {"Magnetic Tape Handbook", "Ada Lovelace", "Storage", "tape, reels"}},
      {"Info and XMP, the same title once",
       both,
       {"Magnetic Tape Handbook\nMagnetband", "Grace Hopper", "", ""}},
      {"a Hebrew title in UTF-16", hebrew, {hebrew_title, "", "", ""}},
      {"XMP alone", xmp_only, {"", "Grace Hopper", "", ""}},
      {"nothing", {}, {}},
      {"a title too long is left out", long_title, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, each writing over the PDF of the one before. The document and then
    // its context are destroyed at the end of the round, in reverse order of declaration, before
    // the next file is written.
    testing::make_pdf(dir / "a.pdf", {"some text"}, c.options);
    pdf::context ctx;
    const pdf::document doc = ctx.open_pdf(dir / "a.pdf");
    EXPECT_EQ(read_document_info(doc), c.info);
  }
}

TEST(document_fields, cuts_names_at_case_changes_and_digits) {
  struct case_t {
    const char* name;
    std::string text;
    std::string pieces;
  };
  // A run of capitals breaks before its last letter when a small letter follows: XMLParser gives
  // XML and Parser, and TeXbook breaks between e and X but keeps X with book. Words that do not
  // break are left out of the result, so "manual" is missing from the pieces of "pgf2 manual
  // l3kernel", and a text with no such break gives an empty string.
  const case_t cases[] = {
      {"digits", "ragged2e", "ragged 2 e"},
      {"case changes", "beamerThemeMadrid", "beamer Theme Madrid"},
      {"capitals before a word", "XMLParser", "XML Parser"},
      {"a capital inside", "TeXbook", "Te Xbook"},
      {"words already apart have no pieces", "user_guide-2.x", ""},
      {"several words, pieces of those that have them", "pgf2 manual l3kernel", "pgf 2 l 3 kernel"},
      {"all capitals", "README", ""},
      {"no case", "\u05de\u05d1\u05d5\u05d0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(word_pieces(c.text), c.pieces);
  }
}

TEST(document_fields, counts_folders_from_the_longest_root_that_holds_the_file) {
  // One root lies inside another, and one ends in a slash while the others do not, so the match
  // must pick the longest and cope with both endings.
  const std::vector<std::string> roots = {"/home/u/Books", "/home/u/Books/Maths", "C:/",
                                          "//server/share"};
  struct case_t {
    const char* name;
    std::string path;
    std::string folders;
  };
  // BooksOld begins with the letters of a root, but the root's name does not end there, so the
  // match must stop at a folder boundary. An empty result means either a file directly in its root
  // or one outside all roots.
  const case_t cases[] = {
      {"right in its root", "/home/u/Books/a.pdf", ""},
      {"two folders down", "/home/u/Books/Physics/Optics/a.pdf", "Physics / Optics"},
      {"the longer root", "/home/u/Books/Maths/Algebra/a.pdf", "Algebra"},
      {"a root that is a prefix of a name is no root", "/home/u/BooksOld/x/a.pdf", ""},
      {"a drive", "C:/Papers/a.pdf", "Papers"},
      {"a network share", "//server/share/Team/a.pdf", "Team"},
      {"outside every root", "/elsewhere/a.pdf", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folders_below_root(c.path, roots), c.folders);
  }
  document_info info;
  info.title = "Optics";
  // The extension is dropped although it is in capitals. The pieces cover lectureNotes but not the
  // 2, which the underscore already sets apart. The folder field has a second line with the pieces
  // of its names, here My Physics from MyPhysics.
  const document_fields fields = fields_of("/home/u/Books/MyPhysics/Optics/lectureNotes_2.PDF",
                                           "lectureNotes_2.PDF", roots, info);
  EXPECT_EQ(fields, (document_fields{"lectureNotes_2", "lecture Notes",
                                     "MyPhysics / Optics\nMy Physics", "Optics", "", "", ""}));
}

}  // namespace
}  // namespace velmora::indexing
