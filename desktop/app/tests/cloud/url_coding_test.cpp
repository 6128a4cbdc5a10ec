// Both percent codecs over the cases the sign-in meets: what we put in an
// authorization address, and what a browser's redirect brings back.
#include "cloud/url_coding.h"

#include <gtest/gtest.h>

namespace quira::app::cloud_oauth {
namespace {

// Checks url_encode and url_decode against tables of inputs and expected outputs, then checks that
// decoding undoes encoding. Encoding works byte by byte, so the two-byte UTF-8 letter é becomes
// two escapes, %C3%A9. Decoding is the lenient side: it accepts either hex case and passes
// malformed escapes through.
TEST(UrlCoding, EncodeKeepsOnlyUnreservedBytes) {
  const struct {
    std::string in, out;
  } cases[] = {{"a b", "a%20b"},
               {"https://www.googleapis.com/auth/drive", "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive"},
               {"é", "%C3%A9"},
               {"AZaz09-._~", "AZaz09-._~"},
               {"+&=?#%", "%2B%26%3D%3F%23%25"},
               {std::string("\0\xff", 2), "%00%FF"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
}

// Bytes that do not form valid UTF-8 after decoding become U+FFFD (EF BF BD): a lone %FF, or the
// unfinished pair in x%C3.
TEST(UrlCoding, DecodeTakesWhatBrowsersSend) {
  const struct {
    std::string in, out;
  } cases[] = {{"%41", "A"},
               {"%zz", "%zz"},
               {"abc%4", "abc%4"},
               {"%", "%"},
               {"a+b", "a b"},
               {"a%2Fb", "a/b"},
               {"%c3%a9", "é"},
               {"%C3%A9", "é"},
               {"%FF", "\xEF\xBF\xBD"},
               {"x%C3", "x\xEF\xBF\xBD"},
               {"%2B", "+"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
  // A literal + survives the round trip because it is encoded as %2B; left bare, it would decode
  // to a space.
  for (const std::string& text : {std::string("a b/c:d?e=é&+"), std::string("\x01\x7f", 2)})
    EXPECT_EQ(url_decode(url_encode(text)), text);
}

}  // namespace
}  // namespace quira::app::cloud_oauth
