// The cloud OCR engine over a scripted transport: the endpoint rules, the
// submit and poll rules (where the key may go, when polling stops), and the
// words of the result as regions.
#include "ocr_runtime/cloud_ocr.h"

#include <gtest/gtest.h>

#include "pdf/error.h"

namespace quira::app::ocr_runtime {
namespace {

// Answers the submit once and the polls from a list, its last reply
// repeated; records every request.
class ScriptedTransport final : public CloudTransport {
 public:
  CloudReply submitted{202, "202 Accepted", "https://ocr.example/results/1", ""};
  std::vector<CloudReply> polls;
  // Thrown only after the request is recorded, so a failed submit or poll still counts in
  // requests.
  std::optional<std::string> submit_failure, poll_failure;
  // Holds the submit first and then the polls in order. It is mutable because the transport's
  // methods are const, and poll() also derives its place in the script from its length.
  mutable std::vector<std::pair<std::string, std::string>> requests;  // address, key

  CloudReply submit(const std::string& url, const std::string& key, ByteView) const override {
    requests.emplace_back(url, key);
    if (submit_failure) throw CloudRequestError(*submit_failure);
    return submitted;
  }
  CloudReply poll(const std::string& url, const std::string& key) const override {
    // Read before this poll is recorded: with only the submit in the list the size is 1, so the
    // first poll gets index 0. The count depends on exactly one submit having come first.
    const std::size_t index = requests.size() - 1;
    requests.emplace_back(url, key);
    if (poll_failure) throw CloudRequestError(*poll_failure);
    // An empty script means an analysis that never finishes. Otherwise the index is held at the
    // last entry, so with two replies the third poll gets the second reply again.
    return polls.empty() ? CloudReply{200, "200 OK", {}, R"({"status":"running"})"}
                         : polls[std::min(index, polls.size() - 1)];
  }
};

CloudReply poll_json(const std::string& json, int status = 200, const std::string& text = "200 OK") {
  return {status, text, std::nullopt, json};
}

// Turns an outcome into one comparable string. Only PdfError is caught, so an exception of an
// unrelated type escapes and fails the test instead of passing as a message.
std::string error_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const PdfError& e) {
    return e.what();
  }
  return "no error";
}

const std::string kAnalyze = kAzureAnalyzePath;

TEST(CloudOcr, EndpointForms) {
  struct Case {
    // Holds the full submit address for an accepted endpoint and the error text for a refused one.
    // The loop tells the two apart by whether the transport was asked.
    std::string endpoint, key, submitted_to_or_error;
  };
  const std::string required = "Azure OCR endpoint and API key are required.";
  const std::string https_only = "Azure OCR endpoint must use https.";
  const Case cases[] = {
      {"https://ocr.example", "k", "https://ocr.example" + kAnalyze},
      {"https://ocr.example/", "k", "https://ocr.example" + kAnalyze},
      {" https://ocr.example/// \t", " k ", "https://ocr.example" + kAnalyze},
      {"https://ocr.example/base/", "k", "https://ocr.example/base" + kAnalyze},
      {"///", "k", required},
      {"https://ocr.example", " \t", required},
      {"http://ocr.example", "k", https_only},
      {"ftp://ocr.example", "k", https_only},
      {"ocr.example", "k", https_only},
      {"http://127.0.0.1.attacker.example", "k", https_only},
      {"http://127.0.0.1:8080", "k", "http://127.0.0.1:8080" + kAnalyze},
      {"http://localhost", "k", "http://localhost" + kAnalyze},
      {"http://[::1]:9", "k", "http://[::1]:9" + kAnalyze},
      {"HTTPS://OCR.example", "k", "HTTPS://OCR.example" + kAnalyze},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>();
    // Ends an accepted case right after the submit is recorded. The resulting error text is not
    // looked at in that case, only the recorded address and key.
    transport->submit_failure = "stop";
    const std::string error = error_of([&] {
      // Built inside the callable, so a refusal is caught whether the constructor or recognize()
      // raises it.
      const AzureOcrEngine engine(c.endpoint, c.key, transport, std::chrono::milliseconds(1));
      engine.recognize({}, 0, 0, 300);
    });
    // No recorded request proves that the endpoint was refused before the key was handed to the
    // transport.
    if (transport->requests.empty()) {
      EXPECT_EQ(error, c.submitted_to_or_error) << c.endpoint;
    } else {
      // The key is compared as well, which shows that " k " was trimmed to "k" before sending.
      EXPECT_EQ(transport->requests[0], std::pair(c.submitted_to_or_error, std::string("k"))) << c.endpoint;
    }
  }
}

TEST(CloudOcr, SameOrigin) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Scheme, host and effective port must agree, while path and query do not matter. A port left
  // out equals the scheme's default, so https without one matches :443 and http matches :80. Text
  // before "@" is user information and not the host, so "ocr.example@" in front of another host
  // does not match. Addresses without a scheme, with port 0 or with a backslash are refused too,
  // even where the host looks the same.
  const Case cases[] = {
      {"https://ocr.example", "https://ocr.example/results/1?api-version=x", true},
      {"https://ocr.example", "https://OCR.EXAMPLE:443/r", true},
      {"http://127.0.0.1:80/a", "http://127.0.0.1/b", true},
      {"https://[::1]:8443", "https://[::1]:8443/r", true},
      {"https://ocr.example", "http://ocr.example/r", false},
      {"https://ocr.example", "https://ocr.example:8443/r", false},
      {"https://ocr.example", "https://ocr.example.attacker.example/r", false},
      {"https://ocr.example", "https://ocr.example@attacker.example/r", false},
      {"https://ocr.example", "//ocr.example/r", false},
      {"https://ocr.example", "/results/1", false},
      {"https://ocr.example", "https://ocr.example:0/r", false},
      {"https://ocr.example", "https://ocr.example\\@attacker.example/r", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(CloudOcr, SubmitAndPollRules) {
  // Must outlive the cases, because the refused-submit case captures it by reference and reads it
  // only when arrange runs.
  const std::string body500(500, 'e');
  struct Case {
    const char* name;
    // Edits a fresh transport whose defaults are an accepted submit and endless "running" polls,
    // so each case states only what differs.
    std::function<void(ScriptedTransport&)> arrange;
    // Empty means that only the start of the message is checked, because the rest is the JSON
    // parser's own wording.
    std::string error;
    // Counts the submit and the polls together: a timeout is 1 + 60 = 61, and a case that ends at
    // the submit is 1.
    std::size_t requests;
  };
  // The status word is matched exactly, so "Succeeded" or no status at all keeps polling up to the
  // limit. HTTP 399 still has its body read and fails as JSON, while 401 and 404 stop the polling
  // without another try. A result address that is missing, malformed or of another origin ends
  // with one request, so no poll carries the key there.
  const Case cases[] = {
      {"60 running polls, then timed out", [](ScriptedTransport&) {}, "Azure OCR timed out.", 61},
      {"\"Succeeded\" is still running",
       [](ScriptedTransport& t) { t.polls = {poll_json(R"({"status":"Succeeded","analyzeResult":{"pages":[{}]}})")}; },
       "Azure OCR timed out.", 61},
      {"no status is still running", [](ScriptedTransport& t) { t.polls = {poll_json("{}")}; },
       "Azure OCR timed out.", 61},
      {"a poll answered 401 fails at once",
       [](ScriptedTransport& t) { t.polls = {poll_json("{}", 401, "401 Unauthorized")}; },
       "Azure OCR poll failed: HTTP 401 Unauthorized", 2},
      {"a poll answered 404 after a running one",
       [](ScriptedTransport& t) {
         // The first poll finds the analysis running and the second gets the 404, which makes
         // three requests with the submit.
         t.polls = {poll_json(R"({"status":"running"})"), poll_json("", 404, "404 Not Found")};
       },
       "Azure OCR poll failed: HTTP 404 Not Found", 3},
      {"a poll answered 399 is read", [](ScriptedTransport& t) { t.polls = {poll_json("x", 399, "399 <unknown status code>")}; },
       "", 2},
      {"a poll not answered", [](ScriptedTransport& t) { t.poll_failure = "Connection refused"; },
       "Azure OCR poll failed: Connection refused", 2},
      {"a failed analysis", [](ScriptedTransport& t) { t.polls = {poll_json(R"({"status":"failed"})")}; },
       "Azure OCR analysis failed.", 2},
      {"succeeded without pages",
       [](ScriptedTransport& t) { t.polls = {poll_json(R"({"status":"succeeded","analyzeResult":{"pages":[]}})")}; },
       "Azure OCR returned no pages.", 2},
      {"succeeded without a result", [](ScriptedTransport& t) { t.polls = {poll_json(R"({"status":"succeeded"})")}; },
       "Azure OCR returned no pages.", 2},
      {"a status that is a number", [](ScriptedTransport& t) { t.polls = {poll_json(R"({"status":5})")}; },
       "Azure OCR poll JSON: invalid type: reply.status is not a string", 2},
      {"a submit not answered", [](ScriptedTransport& t) { t.submit_failure = "Connection refused"; },
       "Azure OCR request failed: Connection refused", 1},
      {"a refused submit shows 300 of its 500 characters",
       [&](ScriptedTransport& t) { t.submitted = {401, "401 Unauthorized", std::nullopt, body500}; },
       "Azure OCR HTTP 401 Unauthorized: " + std::string(300, 'e'), 1},
      {"characters, not bytes",
       [](ScriptedTransport& t) {
         // Each character here takes two bytes, so the body is 400 characters in 800 bytes. A cut
         // at 300 bytes would show only 150 of them.
         std::string body;
         for (int i = 0; i < 400; ++i) body += "\xC3\xA9";
         t.submitted = {500, "500 Internal Server Error", std::nullopt, body};
       },
       [] {
         // Built by a lambda that is called on the spot: 300 whole characters, or 600 bytes, have
         // to survive the cut.
         std::string shown;
         for (int i = 0; i < 300; ++i) shown += "\xC3\xA9";
         return "Azure OCR HTTP 500 Internal Server Error: " + shown;
       }(),
       1},
      {"no result address", [](ScriptedTransport& t) { t.submitted.operation_location.reset(); },
       "Azure OCR returned no Operation-Location header.", 1},
      {"a result address with a line break",
       [](ScriptedTransport& t) { t.submitted.operation_location = "https://ocr.example/r\nX: y"; },
       "Azure OCR returned no Operation-Location header.", 1},
      {"a result address on another host",
       [](ScriptedTransport& t) { t.submitted.operation_location = "https://collector.example/results/1"; },
       "Azure OCR returned a result address on another host.", 1},
      {"a result address on another port",
       [](ScriptedTransport& t) { t.submitted.operation_location = "https://ocr.example:8443/results/1"; },
       "Azure OCR returned a result address on another host.", 1},
      {"a result address over plain http",
       [](ScriptedTransport& t) { t.submitted.operation_location = "http://ocr.example/results/1"; },
       "Azure OCR returned a result address on another host.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<ScriptedTransport>();
    c.arrange(*transport);
    const std::string error = error_of([&] {
      AzureOcrEngine("https://ocr.example/", "key", transport, std::chrono::milliseconds(1)).recognize({}, 0, 0, 300);
    });
    // The case with the body "x" takes this branch; a missing error would show up as "no error"
    // and fail the prefix test.
    if (c.error.empty()) {
      EXPECT_EQ(error.rfind("Azure OCR poll JSON: ", 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // The exact count catches both a poll too many after a final answer and polling that stops
    // early.
    ASSERT_EQ(transport->requests.size(), c.requests);
    // Starts at 1 to skip the submit. Each poll must go to the address the submit returned, with
    // the same key.
    for (std::size_t i = 1; i < transport->requests.size(); ++i)
      EXPECT_EQ(transport->requests[i], std::pair(std::string("https://ocr.example/results/1"), std::string("key")));
  }
}

// Puts a page with no words in front of the given one, so a reader that took the first page would
// return nothing. The page text is spliced in unparsed, which lets callers pass values of the
// wrong type.
std::vector<ocr::OcrTextRegion> regions_of(const std::string& page) {
  return read_poll_body(R"({"status":"succeeded","analyzeResult":{"pages":[{"words":[]},)" + page + "]}}")
      .regions;
}

TEST(CloudOcr, WordsBecomeRegionsOfTheLastPage) {
  const auto regions = regions_of(
      R"({"height":11,"width":8.5,"words":[)"
      R"({"content":"Word","confidence":0.5,"polygon":[1,2,1.5,2,1.5,2.25,1,2.25]},)"
      R"({"content":"line","polygon":[1,3,2,3,2,3,1,3]},)"
      R"({"content":" post ","polygon":[4,1,4,1,4,1.5,4,1.5]},)"
      R"({"content":"six","polygon":[1,2,1.5,2,1.5,2.25]},)"
      R"({"content":"  ","polygon":[1,2,1.5,2,1.5,2.25,1,2.25]},)"
      R"({"polygon":[1,2,1.5,2,1.5,2.25,1,2.25]},)"
      R"({"content":"bare"},)"
      R"({"content":"ten","polygon":[1,2,1.5,2,1.5,2.25,1,2.25,0.5,2.5]}]})");
  // Four of the eight words remain. Dropped are the one with six polygon numbers, the blank one,
  // the one without content and the one without a polygon. The check is fatal because the lines
  // below index the list.
  ASSERT_EQ(regions.size(), 4u);
  const auto expect = [](const ocr::OcrTextRegion& r, const std::string& text, double x, double y, double w,
                         double h, double confidence) {
    EXPECT_EQ(r.text, text);
    EXPECT_DOUBLE_EQ(r.x, x) << text;
    EXPECT_DOUBLE_EQ(r.y, y) << text;
    EXPECT_DOUBLE_EQ(r.width, w) << text;
    EXPECT_DOUBLE_EQ(r.height, h) << text;
    EXPECT_DOUBLE_EQ(r.confidence, confidence) << text;
  };
  // Inches become points at 72 each, and y is measured up from the page bottom. The word spans 2
  // to 2.25 inches from the top, so its lower edge is at 162 points, y is 792 - 162 = 630 and the
  // height is 18.
  expect(regions[0], "Word", 72, 792 - 162, 36, 18, 0.5);
  // This word carries no confidence, so 0.9 stands in for it.
  expect(regions[1], "line", 72, 792 - 216, 72, 8, 0.9);      // a line: the height floor
  expect(regions[2], " post ", 288, 792 - 108, 1, 36, 0.9);  // one x: the width floor, text as sent
  // The box is drawn around all five points: the fifth, at (0.5, 2.5), moves the left edge to 36
  // and the lower edge to 180.
  expect(regions[3], "ten", 36, 792 - 180, 72, 36, 0.9);
  // Without "height" the page is 792 points high.
  const auto no_height = regions_of(R"({"words":[{"content":"a","polygon":[0,0,1,0,1,1,0,1]}]})");
  ASSERT_EQ(no_height.size(), 1u);
  EXPECT_DOUBLE_EQ(no_height[0].y, 792 - 72);
  // A page whose words are all skipped is an empty answer, not an error.
  EXPECT_TRUE(regions_of(R"({"height":11})").empty());
}

// Fields that are absent make a word disappear quietly, but fields of the wrong type or too many
// words reject the whole reply.
TEST(CloudOcr, UnreadableWordsAndTheWordBound) {
  const std::string word = R"({"content":"w","polygon":[0,0,1,0,1,1,0,1]})";
  // Writes the comma before each word but the first, since a comma at the end of the array would
  // not parse as JSON.
  const auto page_of = [&](std::size_t count) {
    std::string words;
    for (std::size_t i = 0; i < count; ++i) words += (i ? "," : "") + word;
    return R"({"words":[)" + words + "]}";
  };
  // The bound itself is still accepted. One word more is an error, not a list cut down to 20000.
  EXPECT_EQ(regions_of(page_of(kAzureMaxWordsPerPage)).size(), kAzureMaxWordsPerPage);
  EXPECT_EQ(error_of([&] { regions_of(page_of(kAzureMaxWordsPerPage + 1)); }),
            "Azure OCR returned more than 20000 words on one page.");
  struct Case {
    std::string page, error;
  };
  // Each message names the path to the bad value. "pages[last]" is literal text, while the word's
  // index is a number.
  const Case cases[] = {
      {R"({"words":[{"content":"w","polygon":[0,0,1,"0",1,1,0,1]}]})",
       "invalid type: analyzeResult.pages[last].words[0].polygon holds a non-number"},
      {R"({"words":[{"content":7}]})", "invalid type: analyzeResult.pages[last].words[0].content is not a string"},
      {R"({"words":[{"content":"w","confidence":"high"}]})",
       "invalid type: analyzeResult.pages[last].words[0].confidence is not a number"},
      {R"({"words":{}})", "invalid type: analyzeResult.pages[last].words is not an array"},
      {R"({"height":"11"})", "invalid type: analyzeResult.pages[last].height is not a number"},
      {R"([1])", "invalid type: analyzeResult.pages[last] is not an object"},
      {R"({"words":[3]})", "invalid type: analyzeResult.pages[last].words[0] is not an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { regions_of(c.page); }), "Azure OCR poll JSON: " + c.error);
  // Calls the reader directly, because regions_of() can only vary the last page and not the levels
  // above it.
  EXPECT_EQ(error_of([] { read_poll_body(R"({"status":"succeeded","analyzeResult":[]})"); }),
            "Azure OCR poll JSON: invalid type: reply.analyzeResult is not an object");
  EXPECT_EQ(error_of([] { read_poll_body("[]"); }), "Azure OCR poll JSON: invalid type: the reply is not an object");
  EXPECT_EQ(error_of([] { read_poll_body("{"); }).rfind("Azure OCR poll JSON: [json.exception.parse_error", 0), 0u);
  // Numbers too large for points are dropped, not turned into infinities.
  EXPECT_TRUE(regions_of(R"({"words":[{"content":"w","polygon":[0,0,1e308,0,1,1,0,1]}]})").empty());
}

}  // namespace
}  // namespace quira::app::ocr_runtime
