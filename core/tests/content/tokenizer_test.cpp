/*
 * Tests content stream tokenising by comparing text with text. tok() tokenises a byte string and
 * renders the tokens through describe_all() and describe(), so a table row is just an input and
 * its expected rendering. Two tests read whole page streams, one of them produced by Ghostscript
 * and unpacked by qpdf. The limit tests build input just past a cap and check both what is kept
 * and what follows. The last tests call the readers directly, to see the position they leave
 * behind, which the tables can't show.
 */
#include "content/tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/test_support.h"

namespace quira {
namespace {

using graphics::tokenize;

// Writes bytes outside printable ASCII as \xNN. The backslash and the double quote are written
// that way too, so a real backslash reads \x5C and can't be mistaken for the start of an escape.
// Looping with unsigned char matters: a negative char would print as FFFFFFxx.
std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Declared ahead because describe_all() and describe() call each other when an array holds tokens.
std::string describe(const Token& t);

std::string describe_all(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += (out.empty() ? "" : " ") + describe(t);
  return out;
}

// The %g format drops trailing zeros and keeps six significant digits, so 12.5 reads 12.5 and a
// whole real such as 5.0 reads 5. The kind letter in describe() is then what tells it from an
// integer.
std::string number_text(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

// Marks the kind in the text, so that equal values of different kinds compare unequal: I5 is an
// integer, R5 a real. Booleans print without their value, so the tables can't tell true from
// false.
std::string describe(const Token& t) {
  switch (t.kind()) {
    case Token::Kind::Integer: return "I" + std::to_string(*t.integer_if());
    case Token::Kind::Real: return "R" + number_text(*t.real_if());
    case Token::Kind::LiteralString: return "(" + escaped(*t.string_if()) + ")";
    case Token::Kind::HexString: return "<" + escaped(*t.string_if()) + ">";
    case Token::Kind::Name: return "/" + escaped(*t.name_if());
    case Token::Kind::Array: return "[" + describe_all(*t.array_if()) + "]";
    case Token::Kind::Operator: return "op:" + *t.operator_if();
    case Token::Kind::Boolean: return "bool";
    case Token::Kind::InlineImage: {
      std::string out = "BI{";
      // Entries are printed in stored order, so the expected text also fixes their order. The bar
      // separates them from the data.
      for (const auto& [k, v] : t.inline_image_if()->entries) out += k + "=" + v + ";";
      const auto& d = t.inline_image_if()->data;
      return out + "|" + escaped(std::string(d.begin(), d.end())) + "}";
    }
  }
  return "?";
}

std::string tok(std::string_view content) { return describe_all(tokenize(as_bytes(content))); }

struct Case {
  std::string_view name;
  std::string content;
  std::string expected;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(tok(c.content), c.expected) << c.name;
}

TEST(Tokenizer, LiteralStrings) {
  // The inputs are C++ literals, so a doubled backslash is one byte of content. In the octal row
  // \101 is 65, the letter A, and \7777 takes only 777, which is 511 and becomes 255 modulo 256,
  // leaving the last 7 as plain text.
  run({
      {"backslash CR LF is one continuation", "(a\\\r\nb)", "(ab)"},
      {"backslash LF and lone CR continuation", "(a\\\nb\\\rc)", "(abc)"},
      {"octal escapes: three digits at most, modulo 256", "(\\101\\7777)", "(A\\xFF7)"},
      {"short octal ends at a non-octal byte", "(\\0a\\12)", "(\\x00a\\x0A)"},
      {"named escapes", "(\\n\\r\\t\\b\\f\\(\\)\\\\)", "(\\x0A\\x0D\\x09\\x08\\x0C()\\x5C)"},
      {"unknown escape drops the backslash", "(\\q)", "(q)"},
      {"balanced parentheses nest", "(a(b)c) Tj", "(a(b)c) op:Tj"},
      {"unterminated string ends at the end of data", "(a(b)c", "(a(b)c)"},
      {"raw line ends stay as they are", "(a\r\nb)", "(a\\x0D\\x0Ab)"},
      {"backslash as the last byte adds nothing", "(ab\\", "(ab)"},
  });
}

TEST(Tokenizer, HexStringsNamesAndComments) {
  // Hex digits pair up across ignored bytes, so 4, 1, 4 and 2 give 41 and 42, or AB. With an odd
  // count, 414 is read as 41 and 40, or A@. The NUL row passes an explicit length of 4, because a
  // string built from the bare literal would stop at the NUL.
  run({
      {"non-hex bytes are ignored", "<4 1 4z2>", "<AB>"},
      {"odd digit count gets a final 0", "<414>", "<A@>"},
      {"unterminated hex string", "<41", "<A>"},
      {"name escape", "/A#42", "/AB"},
      {"name ends at a delimiter", "/Name(x)", "/Name (x)"},
      {"bad escape stays", "/A#4G /B#", "/A#4G /B#"},
      {"NUL belongs to a name", std::string("/A\0B", 4), "/A\\x00B"},
      {"slash alone is the empty name", "/ /x", "/ /x"},
      {"comment runs to the line end", "1 %comment 2\r3", "I1 I3"},
      {"comment at the end", "q % Q", "op:q"},
      {"dictionary brackets are skipped", "/P << /MCID 3 >> BDC", "/P /MCID I3 op:BDC"},
      {"a final < is dropped", "1 <", "I1"},
  });
}

TEST(Tokenizer, NumbersAndOperators) {
  // The largest 64-bit integer is 9223372036854775807, so the twenty nines overflow and read 0,
  // while the second number is exactly the smallest value and must survive. The lone minus and
  // point must read as plain zero: %g would print a negative zero as -0 and fail the row.
  run({
      {"second point starts a new number", "12.5.3", "R12.5 R0.3"},
      {"sign only first", "1-2", "I1 I-2"},
      {"double minus", "--5", "op:- I-5"},
      {"lone sign and point are operators", "- . +", "op:- op:. op:+"},
      {"point without digits reads 0", "-. +.5 5.", "R0 R0.5 R5"},
      {"integer overflow gives 0", "99999999999999999999 -9223372036854775808", "I0 I-9223372036854775808"},
      {"no exponent", "1e5", "I1 op:e5"},
      {"booleans and null", "true false null", "bool bool op:null"},
      {"quote operators and star words", "T* ' \" d0", "op:T* op:' op:\" op:d0"},
      {"stray bytes are dropped", ") ] } > { 1", "I1"},
      {"word ends at non-word byte", "Tj(x)", "op:Tj (x)"},
  });
}

TEST(Tokenizer, Arrays) {
  // An inner opening bracket doesn't start a level of its own, so the first closing bracket ends
  // the whole array. In the nested row that leaves 4 outside as a separate token, and the last
  // bracket is dropped as a stray byte.
  run({
      {"nested arrays are flattened", "[1 [2 3] 4]", "[I1 I2 I3] I4"},
      {"array kinds", "[(a) <41> /N 1.5 -2 true]TJ", "[(a) <A> /N R1.5 I-2 bool] op:TJ"},
      {"unterminated array", "[1 2", "[I1 I2]"},
      {"comment inside array", "[1 %x]\n2]", "[I1 I2]"},
      {"empty array", "[] 0 d", "[] I0 op:d"},
  });
}

TEST(Tokenizer, InlineImages) {
  // A space, LF or CR after ID is skipped, but just one byte, so the LF of a CR LF pair is data,
  // as is a TAB. The whitespace before the closing EI is not part of the data. Binary data may
  // contain the letters EI by chance, hence the rows where they touch another letter and must not
  // end the image.
  run({
      {"plain inline image", "BI /W 2 /H 1 /BPC 8 /CS /G ID\nAB\nEI Q",
       "BI{W=2;H=1;BPC=8;CS=G;|AB} op:Q"},
      {"EI right after the byte after ID gives empty data", "BI /W 1 /H 1 ID EI ", "BI{W=1;H=1;|}"},
      {"BIX is an operator", "BIX", "op:BIX"},
      {"first key right after BI", "BI/W 1/H 1 ID\nAB\nEI Q", "BI{W=1;H=1;|AB} op:Q"},
      {"BI at the end produces nothing", "q BI", "op:q"},
      {"without ID the image is dropped and tokenising ends", "BI /W 1 /H 1 Q q", ""},
      {"without EI the data runs to the end", "BI /W 1 ID\nABC", "BI{W=1;|ABC}"},
      {"EI inside the data needs whitespace on both sides", "BI /W 1 ID\nxEI EIy EI\nQ",
       "BI{W=1;|xEI EIy} op:Q"},
      {"EI at the very end of the data ends the image", "BI /W 1 ID\nAB\nEI", "BI{W=1;|AB}"},
      {"TAB after ID belongs to the data", "BI /W 1 ID\tAB EI ", "BI{W=1;|\\x09AB}"},
      {"CR LF after ID: only CR is skipped", "BI /W 1 ID\r\nAB EI ", "BI{W=1;|\\x0AAB}"},
      {"dictionary value text", "BI /DP << /K -1 /Columns 10 >> /F /CCF ID AB EI ",
       "BI{DP= /K -1 /Columns 10 ;F=CCF;|AB}"},
      {"array value text and names ending at [", "BI /D [1 0] /CS/RGB/W 3 ID AB EI ",
       "BI{D=[1 0];CS=RGB;W=3;|AB}"},
      {"key escapes and name value escapes", "BI /#57 1 /CS /R#47B ID AB EI ", "BI{W=1;CS=RGB;|AB}"},
      {"key ended by < and a single < value", "BI /A<41> ID AB EI ", "BI{A=<41>;|AB}"},
      {"ID with nothing after it", "BI /W 1 ID", "BI{W=1;|}"},
      {"unterminated << value runs to before the last byte", "BI /DP << /K 1 ID", ""},
      {"comments between entries", "BI %c\n/W 1 %d\n ID AB EI 1", "BI{W=1;|AB} I1"},
  });
}

TEST(Tokenizer, RealContentStreamReadsAsExpected) {
  // The shape qpdf --qdf and ghostscript write page content in.
  const std::string content =
      "q\n0.1 0 0 0.1 0 0 cm\n/R7 gs\n0 G\n1 j\n[3 2] 0 d\n"
      "100 200 m\n300.5 200 l\n300.5 400 100 400 100 200 c\nh\nS\n"
      "BT\n/F1 12 Tf\n1 0 0 1 72 720 Tm\n[(H)20(ello)-300(W\\(orld\\))]TJ\nET\n"
      "/Im1 Do\nQ\n";
  // The whole stream is compared at once, so a lost or wrongly split token shows up wherever it
  // happens. Integers must stay integers beside reals, as in 300.5 200.
  EXPECT_EQ(tok(content),
            "op:q R0.1 I0 I0 R0.1 I0 I0 op:cm /R7 op:gs I0 op:G I1 op:j [I3 I2] I0 op:d "
            "I100 I200 op:m R300.5 I200 op:l R300.5 I400 I100 I400 I100 I200 op:c op:h op:S "
            "op:BT /F1 I12 op:Tf I1 I0 I0 I1 I72 I720 op:Tm [(H) I20 (ello) I-300 (W(orld))] op:TJ op:ET "
            "/Im1 op:Do op:Q");
}

TEST(Tokenizer, GhostscriptContentStreamTokenisesCleanly) {
  // Returns early where a needed program isn't available, so nothing below runs without gs and
  // qpdf.
  if (!testing::require_program("gs")) return;
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  testing::write_file(dir.file("in.ps"),
                      "%!PS\n/Helvetica findfont 24 scalefont setfont\n72 720 moveto (Hi (there)) show\n"
                      "newpath 100 100 moveto 200 300 lineto 300 100 250 50 100 100 curveto closepath "
                      "0.5 setgray fill\n"
                      "gsave 50 50 translate 2 2 8 [2 0 0 2 0 0] {<0FF0F00F>} image grestore\nshowpage\n");
  auto gs = testing::run_command("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" +
                                 dir.file("out.pdf").string() + " " + dir.file("in.ps").string());
  ASSERT_EQ(gs.exit_code, 0) << gs.output;
  auto qpdf = testing::run_command("qpdf --qdf --object-streams=disable " + dir.file("out.pdf").string() + " " +
                                   dir.file("qdf.pdf").string());
  ASSERT_LE(qpdf.exit_code, 3) << qpdf.output;
  // qdf mode leaves content streams uncompressed: cut the page content out.
  std::string pdf = testing::read_file(dir.file("qdf.pdf"));
  // In qdf mode qpdf writes this comment ahead of the page's content object, so the first stream
  // keyword after it opens the page content.
  auto marker = pdf.find("%% Contents for page 1");
  ASSERT_NE(marker, std::string::npos);
  // Seven is the length of the keyword and its line end, so start lands on the first content byte.
  auto start = pdf.find("stream\n", marker) + 7;
  auto end = pdf.find("\nendstream", start);
  auto tokens = tokenize(as_bytes(std::string_view(pdf).substr(start, end - start)));
  std::vector<std::string> ops;
  // Points into an element of tokens, so the vector must stay alive and unchanged until the last
  // check on the image.
  const Token::InlineImage* image = nullptr;
  bool shown = false;
  for (const auto& t : tokens) {
    if (t.is_operator()) ops.push_back(*t.operator_if());
    if (const auto* s = t.string_if()) shown |= *s == "Hi (there)";
    if (t.inline_image_if()) image = t.inline_image_if();
  }
  EXPECT_TRUE(shown);
  for (const char* op : {"BT", "Tf", "Tj", "ET", "m", "l", "c", "f", "q", "Q", "cm", "g"})
    EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << op;
  // Every operator gs writes is a PDF operator word: nothing was mis-split.
  for (const auto& op : ops) EXPECT_LE(op.size(), 3u) << op;
  // gs writes small images inline, with binary data between ID and EI.
  ASSERT_TRUE(image);
  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(image->entries, (Entries{{"CS", "G"}, {"W", "2"}, {"H", "2"}, {"BPC", "8"}}));
  // Two by two samples of 8 bits make four bytes, the same ones the PostScript source gives in
  // hex. A wrong end of data would change the length.
  EXPECT_EQ(image->data, (Bytes{0x0F, 0xF0, 0xF0, 0x0F}));
  EXPECT_TRUE(ops.back() == "Q");
}

// Going over the cap shortens the value but not the reading: the closing bracket must still be
// found, or the surplus bytes would turn into tokens before Tj. A hex string needs two digits per
// byte, so 8 extra digits are 4 bytes too many.
TEST(TokenizerLimits, StringsAreCappedButFullyConsumed) {
  std::string big = "(" + std::string(graphics::kMaxStringBytes + 10, 'a') + ") Tj";
  auto tokens = tokenize(as_bytes(big));
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].string_if()->size(), graphics::kMaxStringBytes);
  EXPECT_TRUE(tokens[1].is_operator("Tj"));
  std::string hex = "<" + std::string(2 * graphics::kMaxStringBytes + 8, 'f') + "> Tj";
  tokens = tokenize(as_bytes(hex));
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].string_if()->size(), graphics::kMaxStringBytes);
}

// The data is one byte over the cap. The image yields no token, yet its end is still found, so Q
// is the one token left and no x is read as an operator.
TEST(TokenizerLimits, OversizedInlineImageIsSkippedWhole) {
  std::string content = "BI /W 1 ID\n" + std::string(graphics::kMaxInlineImageBytes + 1, 'x') + "\nEI Q";
  auto tokens = tokenize(as_bytes(content));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_TRUE(tokens[0].is_operator("Q"));
}

// Surplus keys are dropped, but reading goes on to ID, so the image still gets its data.
TEST(TokenizerLimits, InlineImageEntriesAreCapped) {
  std::string content = "BI";
  for (std::size_t i = 0; i < graphics::kMaxInlineImageEntries + 5; ++i) content += " /K" + std::to_string(i) + " 1";
  content += " ID\nA\nEI";
  auto tokens = tokenize(as_bytes(content));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].inline_image_if()->entries.size(), graphics::kMaxInlineImageEntries);
  EXPECT_EQ(tokens[0].inline_image_if()->data, Bytes{'A'});
}

TEST(TokenizerLimits, TokenCountIsCappedArrayElementsIncluded) {
  std::string content;
  content.reserve(2 * graphics::kMaxTokens + 40);
  // Adds five tokens fewer than the cap. The test is written as i + 5 rather than by subtracting
  // from the cap, which keeps unsigned arithmetic from wrapping.
  for (std::size_t i = 0; i + 5 < graphics::kMaxTokens; ++i) content += "q ";
  content += "[1 2 3 4 5 6 7 8] Q Q";
  graphics::Tokenizer t(as_bytes(content));
  std::size_t count = 0;
  std::optional<Token> last;
  while (auto token = t.next()) {
    ++count;
    // The loop's token is gone after each round, so the latest one is moved out to be examined
    // afterwards. The count ends at the cap minus 5 plus one array; its elements use up the budget
    // without being returned separately, and neither Q comes out.
    last = std::move(token);
  }
  // Five tokens were left: the array and four of its elements.
  EXPECT_EQ(count, graphics::kMaxTokens - 4);
  ASSERT_TRUE(last && last->array_if());
  EXPECT_EQ(last->array_if()->size(), 4u);
}

TEST(TokenizerReaders, ReadersLeavePositionAfterTheirConstruct) {
  // The constructs are 3, 4 and 4 bytes long, so the position goes 3, 7, 11 and stops before the
  // x. Each reader starts where the one before it left off.
  auto data = as_bytes("(a)<41>12.5x");
  std::size_t pos = 0;
  EXPECT_EQ(graphics::read_literal_string(data, pos), "a");
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(graphics::read_hex_string(data, pos), "A");
  EXPECT_EQ(pos, 7u);
  auto number = graphics::read_number_or_operator(data, pos);
  ASSERT_TRUE(number);
  EXPECT_EQ(*number->real_if(), 12.5);
  EXPECT_EQ(pos, 11u);
  auto none_pos = std::size_t{0};
  EXPECT_FALSE(graphics::read_number_or_operator(as_bytes("]"), none_pos));
  // A byte that gives no token is still consumed; a caller looping on the position would otherwise
  // never get past it.
  EXPECT_EQ(none_pos, 1u);
}

TEST(TokenizerReaders, NumF64) {
  EXPECT_EQ(graphics::num_f64(Token(Token::Integer{-3})), -3.0);
  EXPECT_EQ(graphics::num_f64(Token(Token::Real{2.5})), 2.5);
  // A name is not a number even when it is spelled like one, so it gives 0 and not 5.
  EXPECT_EQ(graphics::num_f64(Token(Token::Name{"5"})), 0.0);
}

}  // namespace
}  // namespace quira
