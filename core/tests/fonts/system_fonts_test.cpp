// Finding installed fonts in folders the tests lay out themselves: file-name
// aliases, search order, collections, unsafe names and size limits, the
// family table, Debian's stand-ins and the fontconfig layer.
#include <gtest/gtest.h>

#include <filesystem>

#include "fonts/font_program_fixtures.h"
#include "fonts/system_fonts.h"
#include "fonts/truetype_bytes.h"
#include "fonts/truetype.h"
#include "support/test_support.h"

namespace quira::fonts {
namespace {

using testing::bytes_of;
using testing::ByteVec;
using testing::concat;
using testing::package_file;
using testing::put16;
using testing::put32;
using testing::read_bytes;
using testing::SfntTable;

using quira::testing::TempDir;
namespace fs = std::filesystem;

// A file that passes as a TrueType font and says which file it is.
std::string fake_font(const std::string& label) { return std::string("\0\1\0\0", 4) + "font:" + label + "........"; }
// The label runs from after "font:" to the next dot, so a label must hold no dot itself. For
// fake_font("big") the marker is at 4 and the dot at 12, which gives 12 - 4 - 5 = 3 characters.
// Searching for the marker, not a fixed offset, also finds labels behind an extra "OTTO" or inside
// a rebuilt collection face.
std::string label_of(const std::optional<Bytes>& bytes) {
  if (!bytes) return "<none>";
  std::string s(bytes->begin(), bytes->end());
  auto at = s.find("font:");
  if (at == std::string::npos) return "<unlabelled>";
  return s.substr(at + 5, s.find('.', at) - at - 5);
}

// An empty sub puts the file straight into the temporary folder, and a nested one such as
// "fonts/sub" is created whole.
void put(const TempDir& dir, const std::string& sub, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir.path() / sub);
  quira::testing::write_file(dir.path() / sub / name, bytes);
}
std::string folder(const TempDir& dir, const std::string& sub) { return (dir.path() / sub).string(); }

// Only the given folders; no Debian stand-ins, no fontconfig.
SystemFontLocations only(std::vector<std::string> dirs) {
  SystemFontLocations where;
  where.dirs = std::move(dirs);
  where.use_fontconfig = false;
  return where;
}

TEST(FontNameNormalisation, GivesTheFamilyKeyAndStyle) {
  struct Case {
    const char* name;
    const char* key;
    FontStyle style;
  };
  // Six capitals and a plus are a subset tag and are dropped; seven are not, so "ABCDEFG+Arial"
  // keeps its letters and loses just the plus. Black counts as bold and Oblique as italic, while
  // Medium is removed without giving a style.
  const Case cases[] = {
      {"ABCDEF+Arial,BoldItalic", "arial", FontStyle::BoldItalic},
      {"TimesNewRomanPS-BoldMT", "timesnewroman", FontStyle::Bold},
      {"CourierNewPSMT", "couriernew", FontStyle::Regular},
      {"Comic Sans MS", "comicsans", FontStyle::Regular},
      {"HelveticaNeue-Medium", "helveticaneue", FontStyle::Regular},
      {"Helvetica-Oblique", "helvetica", FontStyle::Italic},
      {"Arial-Black", "arial", FontStyle::Bold},
      {"Symbol", "symbol", FontStyle::Regular},
      {"ABCDEFG+Arial", "abcdefgarial", FontStyle::Regular},
  };
  for (const Case& c : cases) {
    auto key = normalize_font_name(c.name);
    // The key is dereferenced below, so a name without one has to end the test here.
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(key->key, c.key) << c.name;
    EXPECT_EQ(key->style, c.style) << c.name;
  }
  // A name with nothing left once the subset tag is gone has no key at all, not an empty one.
  EXPECT_FALSE(normalize_font_name(""));
  EXPECT_FALSE(normalize_font_name("ABCDEF+"));
}

TEST(LoadFontFromDirs, TriesAliasesAndKeepsCandidateBeforeFolderOrder) {
  TempDir dir;
  put(dir, "a", "Arial Bold.ttf", fake_font("a-alias"));
  put(dir, "b", "arialbd.ttf", fake_font("b-exact"));
  put(dir, "b", "arial.ttf", fake_font("b-arial"));
  put(dir, "c", "arial.ttf", fake_font("c-arial"));
  // The search takes one candidate name through all the folders before it tries the next:
  // "arialbd.ttf" in a, b and c, then "Arial Bold.ttf" in a, b and c.
  std::vector<std::string> dirs{folder(dir, "a"), folder(dir, "b"), folder(dir, "c")};
  // The exact name in a later folder beats an alias in an earlier one.
  EXPECT_EQ(label_of(load_font_from_dirs("arialbd.ttf", dirs)), "b-exact");
  // With folder a alone the exact name is nowhere, so the alias gets its turn.
  EXPECT_EQ(label_of(load_font_from_dirs("arialbd.ttf", {folder(dir, "a")})), "a-alias");
  // The same name in two folders: the earlier folder wins.
  EXPECT_EQ(label_of(load_font_from_dirs("arial.ttf", dirs)), "b-arial");
  // Aliases match the whole name, case-sensitively.
  EXPECT_EQ(label_of(load_font_from_dirs("ARIALBD.TTF", {folder(dir, "a")})), "<none>");
  EXPECT_EQ(label_of(load_font_from_dirs("missing.ttf", dirs)), "<none>");
}

// Each of the first three folders holds an "x.ttf" that must be rejected for a different reason,
// and no rejection may end the search before folder d.
TEST(LoadFontFromDirs, PassesOverShortUnknownAndFolderEntries) {
  TempDir dir;
  // The leading bytes are those of a good font, so the length is what rules this file out.
  put(dir, "a", "x.ttf", std::string("\0\1\0\0", 4) + "12345678");  // 12 bytes
  put(dir, "b", "x.ttf", "%PDF-1.7 not a font at all");
  fs::create_directories(dir.path() / "c" / "x.ttf");
  put(dir, "d", "x.ttf", "OTTO" + fake_font("d-otto"));
  std::vector<std::string> dirs{folder(dir, "a"), folder(dir, "b"), folder(dir, "c"), folder(dir, "d")};
  EXPECT_EQ(label_of(load_font_from_dirs("x.ttf", dirs)), "d-otto");
}

TEST(LoadFontFromDirs, RefusesNamesThatWouldLeaveTheFolder) {
  TempDir dir;
  put(dir, "", "outside.ttf", fake_font("outside"));
  put(dir, "fonts/sub", "inner.ttf", fake_font("inner"));
  std::vector<std::string> dirs{folder(dir, "fonts")};
  for (const char* name : {"../outside.ttf", "sub/inner.ttf", "sub\\inner.ttf", "..", "a..b.ttf", ""}) {
    EXPECT_EQ(label_of(load_font_from_dirs(name, dirs)), "<none>") << name;
  }
  // The explicit length 11 keeps the zero byte and the x after it. Without it the string would end
  // at "inner.ttf", a file that does exist in this folder.
  EXPECT_EQ(label_of(load_font_from_dirs(std::string("inner.ttf\0x", 11), {folder(dir, "fonts/sub")})), "<none>");
}

TEST(LoadFontFromDirs, PassesOverFilesLargerThanTheLimit) {
  TempDir dir;
  put(dir, "a", "big.ttf", fake_font("big"));
  // Growing the file leaves its leading bytes and label intact, so the one byte over the limit is
  // the sole reason to pass it over.
  fs::resize_file(dir.path() / "a" / "big.ttf", kMaxFontFileBytes + 1);  // sparse
  put(dir, "b", "big.ttf", fake_font("small"));
  EXPECT_EQ(label_of(load_font_from_dirs("big.ttf", {folder(dir, "a"), folder(dir, "b")})), "small");
}

// A TrueType collection of the given faces, each face's tables after all
// directories.
ByteVec collection(const std::vector<std::vector<SfntTable>>& faces) {
  // The result is three parts in a row: the header with one offset per face, the directories of
  // all faces, then the table data. Offsets count from the start of the whole file, so both later
  // starting points are worked out before anything is written. For faces of two tables and one,
  // the directories start at 12 + 4 * 2 = 20 and the data at 20 + 44 + 28 = 92.
  ByteVec head_part;
  put32(head_part, 0x74746366);
  put32(head_part, 0x00010000);
  put32(head_part, static_cast<std::uint32_t>(faces.size()));
  std::size_t dir_start = 12 + 4 * faces.size();
  std::size_t data_start = dir_start;
  for (const auto& f : faces) data_start += 12 + 16 * f.size();
  ByteVec dirs, data;
  for (const auto& f : faces) {
    // This must come before the face's directory is appended, while the size of dirs is still the
    // place where that directory will begin.
    put32(head_part, static_cast<std::uint32_t>(dir_start + dirs.size()));
    put32(dirs, 0x00010000);
    put16(dirs, static_cast<std::uint32_t>(f.size()));
    // These header fields stay zero, so a reader of these collections can't rely on them.
    put16(dirs, 0), put16(dirs, 0), put16(dirs, 0);
    for (const auto& t : f) {
      dirs.insert(dirs.end(), t.tag.begin(), t.tag.end());
      put32(dirs, 0x12345678);  // checksums are copied, never checked
      // Like the face offset, this is taken before the table's bytes are appended. The length
      // after it leaves out the padding that aligns the next table to 4 bytes.
      put32(dirs, static_cast<std::uint32_t>(data_start + data.size()));
      put32(dirs, static_cast<std::uint32_t>(t.data.size()));
      data.insert(data.end(), t.data.begin(), t.data.end());
      while (data.size() % 4) data.push_back(0);
    }
  }
  return concat({head_part, dirs, data});
}
std::string text_of(const ByteVec& b) { return {b.begin(), b.end()}; }

TEST(FontCollections, FirstFaceIsRebuiltWithOffsetsAfterItsDirectory) {
  ByteVec ttc = collection({{{"head", bytes_of("HEAD1")}, {"name", bytes_of("face-one-name")}},
                            {{"head", bytes_of("HEAD2")}}});
  auto face = font_from_collection(ttc);
  ASSERT_TRUE(face);
  // Directory (12 + 2*16 bytes), then "HEAD1" padded to 8, then the name table.
  ASSERT_EQ(face->size(), 44u + 8 + 16);
  // Records start at 12 and take 16 bytes each, with the checksum at +4, the offset at +8 and the
  // length at +12. The first table lay at 92 in the collection, so 44 shows that offsets are
  // rewritten, not copied.
  EXPECT_EQ(sfnt::u32(*face, 12 + 8), 44u);
  EXPECT_EQ(sfnt::u32(*face, 12 + 12), 5u);
  // The second record starts at 12 + 16 = 28, and its table follows the padded first one: 44 + 8 =
  // 52.
  EXPECT_EQ(sfnt::u32(*face, 28 + 8), 52u);
  EXPECT_EQ(sfnt::u32(*face, 12 + 4), 0x12345678u);
  EXPECT_EQ(std::string(face->begin() + 44, face->begin() + 49), "HEAD1");
  EXPECT_EQ(std::string(face->begin() + 52, face->begin() + 65), "face-one-name");
  auto second = font_from_collection(ttc, 1);
  ASSERT_TRUE(second);
  // This face has a single record, so its data starts at 12 + 16 = 28.
  EXPECT_EQ(std::string(second->begin() + 28, second->begin() + 33), "HEAD2");
  EXPECT_FALSE(font_from_collection(ttc, 2));

  TempDir dir;
  // "Times.ttc" is reached as an alias of "times.ttf", and loading it must give the same rebuilt
  // first face as the direct call.
  put(dir, "a", "Times.ttc", text_of(ttc));
  auto loaded = load_font_from_dirs("times.ttf", {folder(dir, "a")});
  EXPECT_EQ(loaded, face);
}

TEST(FontCollections, DamagedCollectionsArePassedOver) {
  ByteVec good = collection({{{"head", bytes_of("GOOD")}}});
  ByteVec past_end = good;
  // The directory starts at 16 and its record at 28, so byte 43 is the low byte of the length. It
  // turns 4 into 255, and 44 + 255 is far beyond the 48-byte file.
  past_end[12 + 4 + 12 + 12 + 3] = 0xFF;  // the table's length runs past the file
  ByteVec no_faces = good;
  // Byte 11 is the low byte of the face count, which drops from 1 to 0.
  no_faces[11] = 0;
  ByteVec bad_directory = good;
  // Byte 15 is the low byte of the first face offset, which goes from 16 to 240.
  bad_directory[12 + 3] = 0xF0;  // face offset beyond the file
  for (const ByteVec* bad : {&past_end, &no_faces, &bad_directory}) EXPECT_FALSE(font_from_collection(*bad));

  TempDir dir;
  put(dir, "a", "Times.ttc", text_of(past_end));
  put(dir, "b", "Times.ttc", text_of(good));
  auto loaded = load_font_from_dirs("times.ttf", {folder(dir, "a"), folder(dir, "b")});
  ASSERT_TRUE(loaded);
  // "GOOD" is four bytes long and needs no padding, so it ends the rebuilt face.
  EXPECT_EQ(std::string(loaded->end() - 4, loaded->end()), "GOOD");
}

TEST(FontCollections, RecordsSharingOneTableCannotInflateTheFace) {
  // 300 records all naming the same 1 MiB table would rebuild to 300 MiB.
  ByteVec big(1 << 20, 0x41);
  // Just the first table gets data; the other 299 records are written empty and then patched to
  // point at it, which keeps the collection itself at little more than 1 MiB.
  std::vector<SfntTable> tables(300, SfntTable{"glyf", {}});
  tables[0].data = big;
  ByteVec ttc = collection({tables});
  // With one face the directory starts at 16 and its first record at 16 + 12, where the offset
  // field is at +8.
  std::size_t first_offset = sfnt::u32(ttc, 16 + 12 + 8);
  for (std::size_t r = 1; r < tables.size(); ++r) {
    std::size_t rec = 16 + 12 + 16 * r;
    for (int k = 0; k < 4; ++k) {
      // Both fields are big-endian, so k = 0 writes the highest byte.
      ttc[rec + 8 + k] = static_cast<std::uint8_t>(first_offset >> (24 - 8 * k));
      ttc[rec + 12 + k] = static_cast<std::uint8_t>(big.size() >> (24 - 8 * k));
    }
  }
  EXPECT_FALSE(font_from_collection(ttc));
  // Three records with the same tag but no shared data are accepted, so repeated tags are not what
  // gets the large collection refused.
  tables.resize(3);
  EXPECT_TRUE(font_from_collection(collection({tables})));
}

TEST(FindSystemFontByName, UsesTheFamilyTableAndItsFallbacks) {
  TempDir dir;
  put(dir, "supplemental", "Arial Bold.ttf", fake_font("arial-bold"));
  // The label sits inside a table and ends with its own dot, so label_of can still read it after
  // the face is rebuilt.
  put(dir, "fonts", "Times.ttc", text_of(collection({{{"head", bytes_of("font:times-regular.")}}})));
  put(dir, "fonts", "timesbd.ttf", fake_font("times-bold"));
  put(dir, "fonts", "tahoma.ttf", fake_font("tahoma"));
  auto where = only({folder(dir, "fonts"), folder(dir, "supplemental")});
  struct Case {
    const char* name;
    const char* found;
  };
  const Case cases[] = {
      {"Arial-BoldMT", "arial-bold"},
      {"ABCDEF+Arial,Bold", "arial-bold"},
      {"TimesNewRomanPSMT", "times-regular"},
      {"Times-Bold", "times-bold"},
      {"Times-Italic", "times-regular"},  // no italic file: the regular one
      {"Tahoma-BoldItalic", "tahoma"},
      {"Cambria-Bold", "times-bold"},  // no Cambria: Times by style
      {"Calibri", "<none>"},            // Arial regular is missing too
      {"ABCDEFG+Arial", "<none>"},
      {"Symbol", "<none>"},
      {"", "<none>"},
      {"ABCDEF+", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(label_of(find_system_font_by_name(c.name, where)), c.found) << c.name;
}

TEST(FindSystemFontByName, FallsBackToDebianStandIns) {
  TempDir dir;
  put(dir, "liberation", "LiberationSans-Regular.ttf", fake_font("lib-sans"));
  put(dir, "liberation", "LiberationSans-BoldItalic.ttf", fake_font("lib-sans-bi"));
  put(dir, "liberation", "LiberationMono-Regular.ttf", fake_font("lib-mono"));
  put(dir, "urw", "NimbusMonoPS-Bold.otf", "OTTO" + fake_font("nimbus-mono-bold"));
  put(dir, "urw", "P052-Roman.otf", "OTTO" + fake_font("p052"));
  put(dir, "urw", "StandardSymbolsPS.otf", "OTTO" + fake_font("symbols"));
  put(dir, "table", "cour.ttf", fake_font("table-courier"));
  SystemFontLocations where = only({folder(dir, "table")});
  where.linux_dirs = {folder(dir, "liberation"), folder(dir, "urw")};
  struct Case {
    const char* name;
    const char* found;
  };
  const Case cases[] = {
      {"ArialMT", "lib-sans"},
      {"Arial,BoldItalic", "lib-sans-bi"},
      {"Arial-Bold", "lib-sans"},    // no bold stand-in: the regular one
      {"Helvetica", "lib-sans"},     // no Nimbus Sans: Liberation second
      {"Calibri", "lib-sans"},       // through Arial
      {"CourierNewPSMT", "table-courier"},  // the family table first
      {"Palatino-Roman", "p052"},
      {"Symbol", "symbols"},
      {"Verdana", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(label_of(find_system_font_by_name(c.name, where)), c.found) << c.name;
  where.dirs.clear();
  // Once the table folder is gone, Courier goes to Nimbus Mono but Courier New to Liberation Mono,
  // whose regular face is used although Nimbus has a bold one.
  EXPECT_EQ(label_of(find_system_font_by_name("Courier-Bold", where)), "nimbus-mono-bold");
  EXPECT_EQ(label_of(find_system_font_by_name("CourierNew-Bold", where)), "lib-mono");
}

fs::path dejavu_sans() {
  auto path = package_file("fonts-dejavu-core", "DejaVuSans.ttf");
  // ASSERT macros can't be used in a function that returns a value, so this one only records the
  // failure and the caller has to check the path again.
  EXPECT_FALSE(path.empty()) << "scripts/install-deps.sh installs fonts-dejavu-core";
  return path;
}

TEST(FindSystemFontByName, AsksFontconfigForTheFamilyOnly) {
  auto path = dejavu_sans();
  ASSERT_FALSE(path.empty());
  TempDir dir;
  fs::create_directories(dir.path() / "fc");
  fs::copy_file(path, dir.path() / "fc" / "DejaVuSans.ttf");
  SystemFontLocations where = only({});
  where.use_fontconfig = true;
  where.fontconfig_dirs = {folder(dir, "fc")};
  // The name asks for bold and the folder has just the regular face: a matching family is enough,
  // and the subset tag plays no part.
  auto found = find_system_font_by_name("ABCDEF+DejaVuSans-Bold", where);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, read_bytes(path));
  // fontconfig offers its best font for any family; another family is refused.
  EXPECT_FALSE(find_system_font_by_name("NoSuchFamily", where));
}

TEST(FindSystemFontByName, FindsLiberationForArialOnThisMachine) {
  // Checking the package first tells a missing installation apart from a failed search.
  ASSERT_FALSE(package_file("fonts-liberation2", "LiberationSans-Bold.ttf").empty())
      << "scripts/install-deps.sh installs fonts-liberation2";
  auto found = find_system_font_by_name("Arial-BoldMT");
  ASSERT_TRUE(found);
  EXPECT_EQ(TrueTypeFont::parse(*found).name, "Liberation Sans Bold");
}

}  // namespace
}  // namespace quira::fonts
