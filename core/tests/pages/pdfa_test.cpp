/*
 * Checks the PDF/A screening by taking a document that passes at five levels and breaking it in
 * chosen ways. Most tests start from clean_doc, alter its catalog, trailer, pages or fonts, and
 * compare the issues, flattened to strings by messages, with an exact list, so wording and order
 * are part of what is tested. A separate result, not_checked, covers files outside the rules'
 * reach and rules out conformance. The last test screens a file written by Ghostscript instead of
 * one built here.
 */
#include "pages/pdfa.h"

#include <gtest/gtest.h>

#include "pages/pages_fixtures.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using pdfa::PdfALevel;
using pdfa::Severity;

// A document that passes every rule at every level.
testing::PagedDoc clean_doc() {
  auto p = testing::make_paged_doc({"a", "b", "c"});
  // This reference is used again after add_object below, so it relies on stored objects staying in
  // place when another is added.
  Dictionary& catalog = *p.doc.get_object_mut(p.doc.root())->dict_if();
  // Empty stream data is enough for the metadata rule, which here needs only the stream to be
  // there; with no XMP in it the file declares no PDF/A part.
  catalog.set("Metadata", O::reference(p.doc.add_object(O::stream({{"Type", O::name("Metadata")}}, Bytes{}))));
  catalog.set("OutputIntents", O::array({}));
  catalog.set("MarkInfo", O::dict({{"Marked", O::boolean(false)}}));
  // An empty descriptor already satisfies the embedding rule; the next test but one removes it to
  // bring the warning out.
  p.doc.get_object_mut(p.font)->dict_if()->set("FontDescriptor", O::dict({}));
  return p;
}

// Turns each issue into "severity clause message", so one vector comparison covers the content,
// number and order of the issues.
std::vector<std::string> messages(const pdfa::ValidationResult& r) {
  std::vector<std::string> out;
  for (const auto& i : r.issues) out.push_back(std::string(pdfa::severity_name(i.severity)) + " " + i.clause + " " + i.message);
  return out;
}

TEST(PdfaScreening, CleanDocumentPassesEveryLevel) {
  auto p = clean_doc();
  for (auto level : {PdfALevel::A1b, PdfALevel::A1a, PdfALevel::A2b, PdfALevel::A2a, PdfALevel::A3b}) {
    auto r = pdfa::validate_pdfa(p.doc, level);
    EXPECT_TRUE(r.conformant) << pdfa::level_name(level);
    EXPECT_TRUE(r.issues.empty()) << ::testing::PrintToString(messages(r));
    EXPECT_EQ(r.level, level);
  }
}

// Breaks several rules at once and compares a level B result with a level A one, which shows both
// the order of the rules and which levels each belongs to.
TEST(PdfaScreening, RulesInOrderWithTheirLevels) {
  auto p = clean_doc();
  p.doc.version = "2.0";
  p.doc.get_object_mut(p.font)->dict_if()->remove("FontDescriptor");
  for (ObjectId page : p.pages)
    testing::set_page_entry(p.doc, page, "Group", O::dict({{"S", O::name("Transparency")}}));
  ObjectId group = p.doc.add_object(O::dict({{"S", O::name("Transparency")}}));
  // Page 2's inline group gives way to a reference. The A1a list below expects two transparency
  // errors, matching the two pages that keep an inline group.
  testing::set_page_entry(p.doc, p.pages[2], "Group", O::reference(group));
  // Neither list below has a line for this font: without a name it draws no embedding warning.
  p.doc.add_object(O::dict({{"Type", O::name("Font")}, {"Subtype", O::name("Type1")}}));  // no BaseFont
  p.doc.add_object(O::dict({{"Type", O::name("Filespec")}, {"F", O::string("x.pdf")}, {"FS", O::name("URL")}}));
  // Only the level A list reports the missing MarkInfo; at A2b its absence raises nothing.
  p.doc.get_object_mut(p.doc.root())->dict_if()->remove("MarkInfo");

  // A2b permits transparency and has no version warning of its own, so of all the changes only the
  // font and the external file remain, both as warnings. Conformance fails because of the version
  // alone.
  auto b = pdfa::validate_pdfa(p.doc, PdfALevel::A2b);
  EXPECT_FALSE(b.conformant) << "a PDF 2.0 file is not checked, so never conformant";
  EXPECT_EQ(b.not_checked, "The document is PDF 2.0, which this check does not cover");
  EXPECT_EQ(messages(b), (std::vector<std::string>{
                             "Warning 6.3.5 Font 'Helvetica' should be embedded for PDF/A",
                             "Warning 6.1.7 External file references may violate PDF/A",
                         }));
  auto a = pdfa::validate_pdfa(p.doc, PdfALevel::A1a);
  EXPECT_FALSE(a.conformant);
  EXPECT_EQ(messages(a), (std::vector<std::string>{
                             "Error 6.8 PDF/A level A requires MarkInfo with Marked=true",
                             "Error 6.4 PDF/A-1 prohibits transparency",
                             "Error 6.4 PDF/A-1 prohibits transparency",
                             "Warning 6.3.5 Font 'Helvetica' should be embedded for PDF/A",
                             "Warning 6.1.7 External file references may violate PDF/A",
                             "Warning 6.1.2 PDF/A-1 is based on PDF 1.4, document is version 2.0",
                         }));
  // At A1b the MarkInfo error falls away, and at 1.7 the version warning does too: two
  // transparency errors, one font and one file warning leave 4.
  p.doc.version = "1.7";
  EXPECT_EQ(pdfa::validate_pdfa(p.doc, PdfALevel::A1b).issues.size(), 4u) << "no version warning for 1.7";
}

// The rules are those of PDF/A-1 to -3 for PDF 1.x files: a file declaring
// another part, or of PDF 2.0, is reported as not checked, whatever the
// rules found.
TEST(PdfaScreening, AFileOfAPartOrVersionTheRulesDoNotCoverIsNotChecked) {
  const std::string part4 = "The document declares PDF/A-4, which this check does not cover";
  // The rows vary how XMP can state the part: as an attribute in either kind of quotes, or as an
  // element, with or without spaces around the number. They also set the header against the
  // catalog's version: 2.0 in either place puts the file out of reach, while 1.4 over a 1.7 header
  // does not. Where part 4 and PDF 2.0 meet, the part is what gets reported.
  struct Case {
    const char* xmp;
    const char* header;
    const char* catalog_version;  // none when empty
    // Empty when the rules cover the file.
    std::string not_checked;
  } cases[] = {
      {R"(<rdf:Description pdfaid:part="2" pdfaid:conformance="B"/>)", "1.7", "", ""},
      {"<pdfaid:part>3</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>", "1.7", "", ""},
      {"", "1.4", "", ""},
      {R"(<rdf:Description pdfaid:part="4" pdfaid:rev="2020"/>)", "2.0", "", part4},
      {"<pdfaid:part> 4 </pdfaid:part>", "1.7", "", part4},
      {"<rdf:Description pdfaid:part='4'/>", "1.7", "", part4},
      {R"(<rdf:Description pdfaid:part="2"/>)", "2.0", "", "The document is PDF 2.0, which this check does not cover"},
      {R"(<rdf:Description pdfaid:part="2"/>)", "1.7", "2.0", "The document is PDF 2.0, which this check does not cover"},
      {R"(<rdf:Description pdfaid:part="2"/>)", "1.7", "1.4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xmp) + " in PDF " + c.header + " " + c.catalog_version);
    auto p = clean_doc();
    p.doc.version = c.header;
    Dictionary& catalog = *p.doc.get_object_mut(p.doc.root())->dict_if();
    const std::string xmp = c.xmp;
    // Points the catalog at a new metadata stream in place of the empty one from clean_doc.
    catalog.set("Metadata", O::reference(p.doc.add_object(
                                O::stream({{"Type", O::name("Metadata")}}, Bytes(xmp.begin(), xmp.end())))));
    // Tests the first character, which is the terminating zero for an empty string, so such a row
    // gets no Version entry.
    if (*c.catalog_version) catalog.set("Version", O::name(c.catalog_version));
    // The requested level must not matter: the answer depends on what the file declares.
    for (auto level : {PdfALevel::A1b, PdfALevel::A2b, PdfALevel::A3b}) {
      const auto r = pdfa::validate_pdfa(p.doc, level);
      EXPECT_EQ(r.not_checked, c.not_checked) << pdfa::level_name(level);
      if (!c.not_checked.empty()) {
        EXPECT_FALSE(r.conformant) << pdfa::level_name(level);
      }
    }
    // Works in both directions: a covered file is clean and must conform, and one that is not
    // checked must not.
    EXPECT_EQ(pdfa::validate_pdfa(p.doc, PdfALevel::A2b).conformant, c.not_checked.empty());
  }
}

TEST(PdfaScreening, EncryptionAndAMissingCatalog) {
  auto p = clean_doc();
  // The presence of the key is what counts, so even a null value is reported as encryption.
  p.doc.trailer.set("Encrypt", O::null());
  // A stream in the root's place is no dictionary, even with Type Catalog, and counts as a missing
  // catalog. The metadata and output intent rules then add nothing, as the two-line list shows.
  p.doc.set_object(p.doc.root(), O::stream({{"Type", O::name("Catalog")}}, Bytes{}));
  auto r = pdfa::validate_pdfa(p.doc, PdfALevel::A2a);
  EXPECT_FALSE(r.conformant);
  EXPECT_EQ(messages(r), (std::vector<std::string>{"Error 6.1.13 PDF/A documents must not be encrypted",
                                                   "Error 6.1.2 Missing document catalog"}));
  // With a bare catalog back in place, the rules on its entries report again. MarkInfo is absent
  // as well, but A3b does not ask for it.
  p.doc.set_object(p.doc.root(), O::dict({{"Type", O::name("Catalog")}}));
  p.doc.trailer.remove("Encrypt");
  EXPECT_EQ(messages(pdfa::validate_pdfa(p.doc, PdfALevel::A3b)),
            (std::vector<std::string>{"Error 6.7.2 Missing XMP Metadata stream in catalog",
                                      "Error 6.2.2 Missing OutputIntents array in catalog"}));
}

TEST(PdfaScreening, StandardFontNamesAreExact) {
  for (const char* name : {"Helvetica", "Times-BoldItalic", "ZapfDingbats", "Courier-BoldOblique"})
    EXPECT_TRUE(pdfa::is_standard_14_font(name)) << name;
  // Near misses: wrong case, a subset prefix, a font outside the fourteen, and the empty name.
  for (const char* name : {"helvetica", "ABCDEF+Helvetica", "Arial", "Unknown", ""})
    EXPECT_FALSE(pdfa::is_standard_14_font(name)) << name;
}

// Ghostscript's PDF/A-2b output: metadata, an sRGB output intent and
// embedded fonts. The screening finds nothing in it.
TEST(PdfaScreening, GhostscriptPdfa2bScreensClean) {
  if (!testing::require_program("gs")) return;
  testing::TempDir dir;
  // The wildcard stands for Ghostscript's version directory, and head keeps one path if several
  // match. With no match the output is empty, which the next line catches.
  auto icc = testing::run_command("ls -1 /usr/share/ghostscript/*/iccprofiles/default_rgb.icc 2>/dev/null | head -n 1");
  ASSERT_FALSE(icc.output.empty()) << "ghostscript's ICC profiles are missing";
  // Cuts the trailing newline, which would otherwise end up inside the PostScript string that
  // names the profile.
  icc.output.erase(icc.output.find_last_not_of('\n') + 1);
  // The pdfmark commands create a stream holding the ICC profile, with N 3 for its three colour
  // components, then an output intent that refers to it, and finally list that intent in the
  // catalog.
  testing::write_file(dir.file("intent.ps"),
                      "%!\n/ICCProfile (" + icc.output + ") def\n"
                      "[/_objdef {icc} /type /stream /OBJ pdfmark\n"
                      "[{icc} <</N 3>> /PUT pdfmark\n"
                      "[{icc} ICCProfile (r) file /PUT pdfmark\n"
                      "[/_objdef {intent} /type /dict /OBJ pdfmark\n"
                      "[{intent} <</Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile {icc} "
                      "/OutputConditionIdentifier (sRGB)>> /PUT pdfmark\n"
                      "[{Catalog} <</OutputIntents [{intent}]>> /PUT pdfmark\n");
  testing::write_file(dir.file("page.ps"),
                      "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Screened) show showpage\n");
  // NOSAFER lets the PostScript open the profile by its path, and the RGB conversion makes the
  // page's colours fit the RGB intent. The intent file comes before the page file so that both end
  // up in one PDF.
  auto r = testing::run_command("gs -q -dPDFA=2 -dBATCH -dNOPAUSE -dNOSAFER -dPDFACompatibilityPolicy=1 "
                                "-sColorConversionStrategy=RGB -sDEVICE=pdfwrite -o '" +
                                dir.file("a2b.pdf").string() + "' '" + dir.file("intent.ps").string() + "' '" +
                                dir.file("page.ps").string() + "' 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string bytes = testing::read_file(dir.file("a2b.pdf"));
  Document doc = Document::from_bytes(as_bytes(bytes));
  auto result = pdfa::validate_pdfa(doc, PdfALevel::A2b);
  EXPECT_TRUE(result.conformant);
  EXPECT_TRUE(result.issues.empty()) << ::testing::PrintToString(messages(result));
}

}  // namespace
}  // namespace quira
