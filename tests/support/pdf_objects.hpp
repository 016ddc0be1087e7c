#pragma once
// A PDF written out by hand from its objects, with nothing but the standard library: for the
// tests of both builds, the Windows checks among them.

#include <cstdio>
#include <string>
#include <vector>

namespace velmora::testing {

// A PDF written out by hand from `objects` (object 1 onward, each the text between "N 0 obj" and
// "endobj"; object 1 the catalog), with a cross-reference table that finds them.
inline std::string pdf_of_objects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A one-page PDF whose page draws `content` with the font /F1, object 5, which `font_objects`
// begin with (their other objects are 6 and on).
inline std::string one_page_pdf(const std::string& content,
                                const std::vector<std::string>& font_objects) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
      " /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  objects.insert(objects.end(), font_objects.begin(), font_objects.end());
  return pdf_of_objects(objects);
}

// A one-page PDF whose line `text` (ASCII) is drawn in Helvetica.
inline std::string one_line_pdf(const std::string& text) {
  return one_page_pdf("BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET",
                      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

// A one-page PDF whose line `text` (UTF-8, characters up to U+FFFF) is drawn in a Chinese font
// that the PDF names but does not embed, as many Chinese documents are made: SimSun as a CID
// TrueType font of Adobe's GB1 collection, its codes UTF-16 (UniGB-UCS2-H), each character
// 1 em wide. A reader needs a CJK font of its own to read it.
inline std::string chinese_pdf_without_font(const std::string& text) {
  std::string codes;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : 3;
    unsigned code = length == 1 ? byte : length == 2 ? byte & 0x1Fu : byte & 0x0Fu;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    char unit[5];
    std::snprintf(unit, sizeof unit, "%04X", code);
    codes += unit;
    i += length;
  }
  return one_page_pdf(
      "BT /F1 20 Tf 72 700 Td <" + codes + "> Tj ET",
      {"<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /UniGB-UCS2-H"
       " /DescendantFonts [6 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SimSun"
       " /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >>"
       " /FontDescriptor 7 0 R /DW 1000 >>",
       "<< /Type /FontDescriptor /FontName /SimSun /Flags 6 /FontBBox [0 -141 1000 859]"
       " /ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>"});
}

// Lines for chinese_pdf_without_font and the text that MuPDF reads from them with the CJK font
// of Debian's build in place of SimSun (Noto Serif CJK): both builds must read the same. Latin
// letters and digits are drawn 1 em wide there but are narrower in that font, so MuPDF puts
// spaces between them; another font in place would give other spaces.
struct chinese_line {
  const char* line;
  const char* text;
};
inline constexpr chinese_line chinese_lines[] = {
    {"\u4e2d\u6587\u68c0\u7d22 \u5168\u6587\u641c\u7d22\uff0c\u7b2c\u4e09\u7248\u3002",
     "\u4e2d\u6587\u68c0\u7d22 \u5168\u6587\u641c\u7d22\uff0c\u7b2c\u4e09\u7248\u3002\n\n"},
    {"Velmora \u4e2d\u6587\u68c0\u7d22 2024\u5e74",
     "V e l mo r a  \u4e2d\u6587\u68c0\u7d22 2 0 2 4 \u5e74\n\n"},
};

}  // namespace velmora::testing
