// Result encoding: the JSON answer of each kind of success value, and the
// byte-list codec against nlohmann's own writer and reader.
#include "ipc/result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "ipc/errors.h"

namespace quira::app::ipc {
namespace {

// The integer rows sit at the limits of 64 bits and must come out digit for digit. Doubles keep a
// fraction, 150.0 and not 150, and NaN or an infinity becomes null at any depth, even inside an
// array. Objects keep their insertion order, b before a.
TEST(ResultEncoding, EachKindOfValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Result result;
    std::string_view json;
  } cases[] = {
      {ok(), "null"},
      {ok(true), "true"},
      {ok(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {ok(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {ok(std::uint32_t{7}), "7"},
      {ok(150.0), "150.0"},
      {ok(0.1), "0.1"},
      {ok(std::nan("")), "null"},
      {ok(-inf), "null"},
      {ok_text(""), R"("")"},
      {ok_text("line\n\"quoted\" \u00e9"), R"("line\n\"quoted\" é")"},
      {ok_bytes({}), "[]"},
      {ok_json(Json{{"page_count", 3}, {"version", "1.7"}, {"title", nullptr}, {"file_path", "/a"}}),
       R"({"page_count":3,"version":"1.7","title":null,"file_path":"/a"})"},
      {ok_json(Json{{"width", inf}, {"height", std::nan("")}, {"z", 1.5}}),
       R"({"width":null,"height":null,"z":1.5})"},
      {ok_json(Json{{"b", 1}, {"a", Json::array({std::nan(""), 2})}}), R"({"b":1,"a":[null,2]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.json(), c.json);
}

TEST(ResultEncoding, InvalidUtf8IsRefusedWithTheWritersText) {
  // Returns the rejection's text, or "accepted" if nothing was thrown, so a missing refusal shows
  // up as a plain text mismatch. An exception of another type is not caught and fails the test.
  const auto refusal = [](auto&& encode) {
    try {
      encode();
    } catch (const Rejection& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  // The index counts from 0: `a` is byte 0 and the bad byte is 1.
  EXPECT_EQ(refusal([] { return ok_text("a\xff"); }),
            "[json.exception.type_error.316] invalid UTF-8 byte at index 1: 0xFF");
  // 0xC3 opens a two-byte sequence that never ends, hence the other wording.
  EXPECT_EQ(refusal([] {
              return ok_json(Json{{"title", "\xc3"}});
            }),
            "[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0xC3");
}

TEST(ByteArrayCodec, MatchesNlohmannBothWays) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes(100'000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  // Puts every byte value in once, so numbers of one, two and three digits are covered whatever
  // the generator yields.
  for (unsigned v = 0; v < 256; ++v) bytes[v] = static_cast<std::uint8_t>(v);
  const std::string text = encode_byte_array(bytes);
  EXPECT_EQ(text, nlohmann::json(bytes).dump());
  // The decoder stops behind the closing bracket and reports how far it read; the added text must
  // not count as consumed.
  auto back = decode_byte_array(text + " trailing");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, bytes);
  EXPECT_EQ(back->consumed, text.size());
}

// An empty optional stands for a refusal. JSON whitespace is allowed around the numbers, but each
// must be a plain integer from 0 to 255: `[1e2]` is refused though it equals 100, and so is `[01]`
// for its leading zero.
TEST(ByteArrayCodec, DecoderTakesOnlyJsonByteArrays) {
  const struct {
    std::string_view text;
    std::optional<std::vector<std::uint8_t>> bytes;
  } cases[] = {
      {"[]", std::vector<std::uint8_t>{}},
      {"[ ]", std::vector<std::uint8_t>{}},
      {"[\n0 ,\t255\r]", std::vector<std::uint8_t>{0, 255}},
      {"[256]", std::nullopt},
      {"[1000]", std::nullopt},
      {"[01]", std::nullopt},
      {"[00]", std::nullopt},
      {"[-1]", std::nullopt},
      {"[1.0]", std::nullopt},
      {"[1e2]", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {"[1 2]", std::nullopt},
      {"[1", std::nullopt},
      {"[\"1\"]", std::nullopt},
      {"[[1]]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_byte_array(c.text);
    // Stops at the first disagreement, so the comparison below reads the expected bytes only where
    // there are some.
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->bytes, *c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace quira::app::ipc
