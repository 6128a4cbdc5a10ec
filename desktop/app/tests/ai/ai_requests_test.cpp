// The AI commands against velora-fake-cloud: one table per service of what
// goes out (method, path, headers, body byte for byte), what of the
// document is sent, the requests that must never start, the replies that
// go wrong, the bounds, and the pool that keeps stalled services away from
// the viewer's commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ai/ai_fixture.h"
#include "ai/request_pool.h"
#include "cloud/http_client.h"
#include "session/session_harness.h"
#include "support/ipc_child.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The image answer expected from both services in the request table, so OpenAI and Gemini must
// yield the same Base64 text.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR42mOosDlBEmIY1TCqYfhqAAC1G3wQxcGvOgAAAABJRU5ErkJg"
    "gg==";

// `ai` is declared before `h`: its constructor sets the environment before the session is built,
// and it is destroyed after the session.
class AiRequests : public ::testing::Test {
 protected:
  // Covers only the fixture's own session; tests that build a fresh SessionHarness attach the
  // handle themselves.
  void SetUp() override { attach_app_handle(*h.state, h.app); }
  // A failed ASSERT in a helper leaves the helper and not the test, which then runs on without the
  // document.
  void open(const std::vector<std::string>& pages, const std::string& name = "doc.pdf") {
    ASSERT_TRUE(h.open(write_pdf(h.dir, name, text_pdf_bytes(pages))).ok);
  }
  Answer call(const std::string& command, const json& args) { return h.call_with(command, args); }
  // Gives a null value when nothing was logged, so that a test's is_object check fails cleanly
  // instead of calling back() on an empty array.
  json last_request() const {
    const json all = ai.ai_requests();
    return all.empty() ? json() : all.back();
  }
  // One path for the whole test: a later speech case overwrites the file of an earlier one.
  std::string speech_path() const { return h.dir.file("speech.mp3").string(); }

  AiFixture ai;
  SessionHarness h;
};

// Command answers are JSON text, so an expected string has to be quoted and escaped the same way;
// the expected bodies use it for document text too.
std::string quoted_json(const std::string& text) { return json(text).dump(); }

// Each row writes its settings, runs one command and compares the answer and the logged request.
// The session is shared by the rows, so the command has to pick up the newly written settings at
// each call.
TEST_F(AiRequests, EachServiceGetsItsExactRequest) {
  open({"Alpha words"});
  // The form in which page text goes out: a numbered header, the text and a blank line. The
  // expected prompts are built from it.
  const std::string doc_text = "--- Page 1 ---\nAlpha words\n\n";
  const std::string summary_text = "Sum it up\n\nDocument content:\n" + doc_text;
  // Bodies are compared as strings, not as parsed JSON, so they are written with their keys in
  // sorted order and without spaces, as nlohmann's dump gives them.
  struct Case {
    const char* name;
    AiKeys keys;
    const char* command;
    json args;
    std::string target;
    json headers;  // each must be there with this value
    std::string body;
    std::string answer;
  };
  // The model is empty here, so the Claude row shows the default model being filled in.
  AiKeys claude{"claude", "", "", "ck-1", "alloy", "1024x1024", ""};
  // The blank and the slash in the model name must arrive as %20 and %2F; a bare slash would split
  // the name into two path segments.
  AiKeys gemini{"gemini", "", "gk-1", "", "alloy", "1024x1024", "gemini 1.5/pro"};
  // With voice, size and model empty, its rows expect the defaults "alloy", "1024x1024" and
  // "gpt-4o-mini".
  AiKeys openai_blank{"openai", "sk-1", "", "", "", "", ""};
  const Case cases[] = {
      {"OpenAI chat",
       {},
       "ai_summarize",
       {{"prompt", "Sum it up"}},
       "/v1/chat/completions",
       {{"Authorization", "Bearer sk-openai-test"}, {"Content-Type", "application/json"}},
       R"({"max_tokens":4096,"messages":[{"content":)" + quoted_json(summary_text) +
           R"(,"role":"user"}],"model":"gpt-4o-mini"})",
       "\"Fake OpenAI answer.\""},
      {"OpenAI default model and instruction",
       openai_blank,
       "ai_summarize",
       {{"prompt", ""}},
       "/v1/chat/completions",
       {{"Authorization", "Bearer sk-1"}},
       R"({"max_tokens":4096,"messages":[{"content":)" +
           quoted_json("Please provide a comprehensive summary of the following document:\n\n" + doc_text) +
           R"(,"role":"user"}],"model":"gpt-4o-mini"})",
       "\"Fake OpenAI answer.\""},
      {"Claude",
       claude,
       "ai_summarize",
       {{"prompt", "Sum it up"}},
       "/v1/messages",
       {{"x-api-key", "ck-1"}, {"anthropic-version", "2023-06-01"}},
       R"({"max_tokens":4096,"messages":[{"content":)" + quoted_json(summary_text) +
           R"(,"role":"user"}],"model":"claude-3-haiku-20240307"})",
       "\"Fake Claude answer.\""},
      {"Gemini, the model as one path segment",
       gemini,
       "ai_summarize",
       {{"prompt", "Sum it up"}},
       "/v1beta/models/gemini%201.5%2Fpro:generateContent",
       {{"x-goog-api-key", "gk-1"}},
       R"({"contents":[{"parts":[{"text":)" + quoted_json(summary_text) + "}]}]}",
       "\"Fake Gemini answer.\""},
      {"speech of a text given",
       {},
       "ai_text_to_speech",
       {{"text", "Read me, exactly.\n"}, {"savePath", speech_path()}},
       "/v1/audio/speech",
       {{"Authorization", "Bearer sk-openai-test"}},
       R"({"input":"Read me, exactly.\n","model":"tts-1","voice":"alloy"})",
       quoted_json(speech_path())},
      {"speech, voice empty",
       openai_blank,
       "ai_text_to_speech",
       {{"text", "x"}, {"savePath", speech_path()}},
       "/v1/audio/speech",
       {{"Authorization", "Bearer sk-1"}},
       R"({"input":"x","model":"tts-1","voice":"alloy"})",
       quoted_json(speech_path())},
      {"DALL-E, size empty",
       openai_blank,
       "ai_generate_image",
       {{"prompt", "a red fox"}},
       "/v1/images/generations",
       {{"Authorization", "Bearer sk-1"}},
       R"({"model":"dall-e-3","n":1,"prompt":"a red fox","response_format":"b64_json","size":"1024x1024"})",
       quoted_json(kPng)},
      {"Gemini image",
       gemini,
       "ai_generate_image",
       {{"prompt", "a red fox"}},
       "/v1beta/models/gemini-2.0-flash-exp-image-generation:generateContent",
       {{"x-goog-api-key", "gk-1"}},
       R"({"contents":[{"parts":[{"text":"a red fox"}]}],"generationConfig":{"responseModalities":["TEXT","IMAGE"]}})",
       quoted_json(kPng)},
  };
  for (const Case& c : cases) {
    ai.use(c.keys);
    EXPECT_EQ(call(c.command, c.args), ok(c.answer)) << c.name;
    const json r = last_request();
    ASSERT_TRUE(r.is_object()) << c.name;
    EXPECT_EQ(r["method"], "POST") << c.name;
    EXPECT_EQ(r["target"], c.target) << c.name;
    for (const auto& [name, value] : c.headers.items())
      EXPECT_EQ(r["headers"][name], value) << c.name << " " << name;
    EXPECT_EQ(r["body"], c.body) << c.name;
    // No query string at all: keys travel in headers and stay out of the address.
    EXPECT_EQ(r["target"].get<std::string>().find('?'), std::string::npos) << c.name;
    // The other services' key headers must be absent, so a key goes to its own service alone.
    for (const char* other : {"x-goog-api-key", "x-api-key", "Authorization"})
      if (!c.headers.contains(other)) {
        EXPECT_FALSE(r["headers"].contains(other)) << c.name << " " << other;
      }
  }
  // last_request sees just the newest entry; the total shows that no row sent an extra one.
  EXPECT_EQ(ai.ai_requests().size(), std::size(cases));
  // The audio file is the reply's bytes.
  http::Request sample;
  // Fetches the fake's audio directly for comparison. The target is outside /v1, so ai_requests
  // would not count it.
  sample.url = ai.fake.base() + "/fake/audio";
  EXPECT_EQ(quira::testing::read_file(speech_path()), http::send(sample).body);
}

TEST_F(AiRequests, OnlyWhatTheUserChoseIsSent) {
  // Opened first, so the second document is the current one and this one is a background tab whose
  // words must stay out.
  open({"Other tab words"}, "other.pdf");
  open({"MARKONE", "MARKTWO", "MARKTHREE", "MARKFOUR", "MARKFIVE"}, "private-plans.pdf");
  ai.use({});
  // Page numbers in the call count from 0: 2 to 2 is the third page, labelled "Page 3" in the text
  // sent.
  ASSERT_TRUE(call("ai_chat", {{"question", "What is here?"}, {"pageFrom", 2}, {"pageTo", 2}}).ok);
  const std::string body = last_request()["body"];
  // The log holds the body as text; parsing it undoes the escapes, so the message can be compared
  // with real line breaks.
  const std::string sent = json::parse(body)["messages"][0]["content"];
  EXPECT_EQ(
      sent,
      std::string(
          "You are a helpful PDF document assistant. Answer the user's question based only on the document "
          "content. If the answer is not in the document, say so.\n\nQuestion: What is here?\n\nDocument "
          "content:\n--- Page 3 ---\nMARKTHREE\n\n"));
  // Searched in the raw body, not just the message, so that a neighbouring page or the file name
  // would be found in any field.
  for (const char* absent : {"MARKTWO", "MARKFOUR", "private-plans", "Other tab", "doc.pdf"})
    EXPECT_EQ(body.find(absent), std::string::npos) << absent;
  // The whole document when no pages are named; a start past the end is the last page.
  ASSERT_TRUE(call("ai_chat", {{"question", "q"}, {"pageFrom", nullptr}}).ok);
  const std::string whole = last_request()["body"];
  for (const char* mark : {"MARKONE", "MARKFIVE"}) EXPECT_NE(whole.find(mark), std::string::npos) << mark;
  ASSERT_TRUE(call("ai_chat", {{"question", "q"}, {"pageFrom", 50}}).ok);
  // Start 50 of five pages becomes the last one, "Page 5". The raw body is searched here, so the
  // line break is still a backslash and an n.
  EXPECT_NE(last_request()["body"].get<std::string>().find("--- Page 5 ---\\nMARKFIVE"), std::string::npos);
  EXPECT_EQ(ai.ai_requests().size(), 3u);
  // An end before the start selects no page, which gives the same refusal as a document without
  // text.
  EXPECT_EQ(call("ai_chat", {{"question", "q"}, {"pageFrom", 2}, {"pageTo", 1}}),
            rejected("No text found. Run OCR on scanned pages first."));

  // Speech of the document: each page's text and a blank.
  ASSERT_TRUE(call("ai_text_to_speech", {{"text", ""}, {"savePath", speech_path()}}).ok);
  // The blank follows the last page too.
  EXPECT_EQ(json::parse(last_request()["body"].get<std::string>())["input"],
            "MARKONE MARKTWO MARKTHREE MARKFOUR MARKFIVE ");
}

TEST_F(AiRequests, SpeechOfTheDocumentStopsAt4096BytesOnACharacterBoundary) {
  ai.use({});
  // Page texts and a blank each; "\xe9" is e-acute in WinAnsi, two bytes in UTF-8.
  const std::pair<std::size_t, std::size_t> cases[] = {{4093, 4096}, {4094, 4095}};
  for (const auto& [as, sent] : cases) {
    // A session of its own for each length, so that no earlier document is open beside it.
    SessionHarness fresh;
    attach_app_handle(*fresh.state, fresh.app);
    ASSERT_TRUE(fresh
                    .open(write_pdf(fresh.dir, "long.pdf",
                                    text_pdf_bytes({std::string(as, 'a'),
                                                    "\xe9"
                                                    "b",
                                                    "tail"})))
                    .ok);
    ASSERT_TRUE(fresh.call_with("ai_text_to_speech", {{"text", ""}, {"savePath", speech_path()}}).ok);
    const std::string input = json::parse(last_request()["body"].get<std::string>())["input"];
    EXPECT_EQ(input.size(), sent) << as;
    // Checks that the cut came off the end: the first page and its blank are intact.
    EXPECT_EQ(input.substr(0, as + 1), std::string(as, 'a') + " ") << as;
  }
}

TEST_F(AiRequests, NothingIsSentWhenTheRequestCannotStand) {
  // A PDF permission word with 0x10 (copy and extract) and 0x200 (extraction for accessibility)
  // left clear. The other rights are granted, so the refusal can only come from the missing
  // extraction right.
  constexpr std::int32_t kNoCopying =
      static_cast<std::int32_t>(0xFFFFF0C0u) | 0x0C | 0x20 | 0x100 | 0x400 | 0x800;
  const std::string refusal = "This document does not allow copying or extracting content.";
  const std::string kNoStore = "No secret store is available, so the API key cannot be read.";
  // Without `keys` there is no settings file at all, which is a different case from a file whose
  // key is empty.
  struct Case {
    const char* name;
    std::optional<AiKeys> keys;
    bool document;
    bool protected_document;
    const char* command;
    json args;
    std::string error;
  };
  // An empty text asks for speech of the document, which is why these rows depend on an open
  // document and its extraction right.
  const json speech_args = {{"text", ""}, {"savePath", speech_path()}};
  // Some rows also fix which check comes first: with neither document nor key, speech reports the
  // missing document. "Claude" with a capital is an unknown provider although a key for it is set,
  // so names are compared by case. The oversized texts are (1 << 20) + 1 bytes, one past the
  // limit.
  const Case cases[] = {
      // This home has no secret store: a key not in the file cannot be known.
      {"no key", with_keys("openai", ""), true, false, "ai_summarize", {{"prompt", ""}}, kNoStore},
      {"no key, image",
       with_keys("gemini", "sk-1"),
       false,
       false,
       "ai_generate_image",
       {{"prompt", "p"}},
       kNoStore},
      {"no settings", std::nullopt, false, false, "ai_generate_image", {{"prompt", "p"}}, kNoStore},
      {"Claude",
       with_keys("Claude", "sk-1", "g", "c"),
       true,
       false,
       "ai_chat",
       {{"question", "q"}},
       "Unknown provider"},
      {"claude draws no pictures",
       with_keys("claude", "", "", "c"),
       false,
       false,
       "ai_generate_image",
       {{"prompt", "p"}},
       "claude does not support image generation directly. Use OpenAI or Gemini."},
      {"gemini reads nothing aloud",
       with_keys("gemini", "", "g"),
       false,
       false,
       "ai_text_to_speech",
       {{"text", "t"}, {"savePath", speech_path()}},
       "gemini does not support TTS directly. Switch to OpenAI for TTS."},
      {"no document", AiKeys(), false, false, "ai_summarize", {{"prompt", ""}}, "No document open"},
      {"no document, no key", with_keys("openai", ""), false, false, "ai_text_to_speech", speech_args,
       "No document open"},
      {"speech without the extraction right", AiKeys(), true, true, "ai_text_to_speech", speech_args,
       refusal},
      {"summary without the extraction right",
       AiKeys(),
       true,
       true,
       "ai_summarize",
       {{"prompt", ""}},
       refusal},
      {"chat without the extraction right", AiKeys(), true, true, "ai_chat", {{"question", "q"}}, refusal},
      {"missing prompt", AiKeys(), true, false, "ai_summarize", json::object(),
       "invalid args `prompt` for command `ai_summarize`: command ai_summarize missing required key prompt"},
      {"a key with a line break",
       with_keys("openai", "sk\nHost: evil"),
       true,
       false,
       "ai_summarize",
       {{"prompt", ""}},
       "The API key for openai holds a line break or NUL character; enter it again in Settings."},
      {"a prompt over 1 MiB",
       AiKeys(),
       true,
       false,
       "ai_summarize",
       {{"prompt", std::string((1u << 20) + 1, 'p')}},
       "The prompt is larger than 1 MiB."},
      {"a text over 1 MiB",
       AiKeys(),
       false,
       false,
       "ai_text_to_speech",
       {{"text", std::string((1u << 20) + 1, 't')}, {"savePath", speech_path()}},
       "The text is larger than 1 MiB."},
  };
  for (const Case& c : cases) {
    SessionHarness fresh;
    attach_app_handle(*fresh.state, fresh.app);
    if (c.keys) {
      ai.use(*c.keys);
    } else {
      // The home is shared by the rows, so the file of an earlier row has to go before the case
      // without settings.
      fs::remove(ai.env.root() / "config" / "quira" / "ai_settings.json");
    }
    if (c.document) {
      const Bytes plain = text_pdf_bytes({"Secret words"});
      // The protected document still has to open: its rows test the refusal to extract, not a
      // failure to open.
      ASSERT_TRUE(fresh
                      .open(write_pdf(fresh.dir, "d.pdf",
                                      c.protected_document ? engine_encrypted(plain, kNoCopying) : plain))
                      .ok);
    }
    EXPECT_EQ(fresh.call_with(c.command, c.args), rejected(c.error)) << c.name;
  }
  // Counted once after the loop, so a request from any row fails here, and the dump shows which
  // one it was.
  EXPECT_EQ(ai.ai_requests().size(), 0u) << ai.ai_requests().dump();
  EXPECT_FALSE(fs::exists(speech_path()));
}

// Each row scripts one reply of the fake, runs a command and checks the answer or error. The
// session and document are shared, so a bad reply must not spoil the rows after it.
TEST_F(AiRequests, RepliesThatGoWrong) {
  open({"Alpha"});
  const std::string key = "sk-openai-test";
  struct Case {
    const char* name;
    AiKeys keys;
    json script;  // the fake's answer
    const char* command;
    json args;
    // Errors are compared as a prefix. One that ends in a blank, such as "Base64 decode failed: ",
    // also needs some reason after it, whose wording is left open.
    std::string expected;  // "!" and the error, or the answer
  };
  const AiKeys gemini = with_keys("gemini", "", "gk-1");
  const std::string html = "<html><body>Internal trouble</body></html>";
  const json speech = {{"text", "t"}, {"savePath", speech_path()}};
  const json summary = {{"prompt", ""}};
  // The 70000-byte body is cut to 65536 bytes and an ellipsis. The slow reply is 55 bytes, so
  // chunks of 20 make three, and the pauses between them must not end the request. "AQ*D" holds a
  // character outside the Base64 alphabet; "AR==" has stray bits after its one byte. A key quoted
  // in a reply is replaced before the error is shown.
  const Case cases[] = {
      {"empty choices",
       {},
       {{"route", "openai_chat"}, {"body", R"({"choices":[]})"}},
       "ai_summarize",
       summary,
       "!No content in OpenAI response"},
      {"content not a string",
       {},
       {{"route", "openai_chat"}, {"body", R"({"choices":[{"message":{"content":7}}]})"}},
       "ai_summarize",
       summary,
       "!No content in OpenAI response"},
      {"an empty answer",
       {},
       {{"route", "openai_chat"}, {"body", R"({"choices":[{"message":{"content":""}}]})"}},
       "ai_summarize",
       summary,
       "\"\""},
      {"500 with HTML",
       {},
       {{"route", "openai_chat"}, {"status", 500}, {"body", html}},
       "ai_summarize",
       summary,
       "!OpenAI API error (500 Internal Server Error): " + html},
      {"200 not JSON",
       {},
       {{"route", "openai_chat"}, {"body", "Hello"}},
       "ai_summarize",
       summary,
       "![json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value "
       "- "
       "invalid literal; last read: 'H'"},
      {"429 not retried",
       {},
       {{"route", "openai_chat"}, {"status", 429}, {"body", "slow down"}},
       "ai_summarize",
       summary,
       "!OpenAI API error (429 Too Many Requests): slow down"},
      {"the key quoted back",
       {},
       {{"route", "openai_chat"}, {"status", 401}, {"body", "bad key " + key + "!"}},
       "ai_summarize",
       summary,
       "!OpenAI API error (401 Unauthorized): bad key [key]!"},
      {"a long body cut",
       {},
       {{"route", "openai_chat"}, {"status", 400}, {"body", std::string(70000, 'e')}},
       "ai_summarize",
       summary,
       "!OpenAI API error (400 Bad Request): " + std::string(65536, 'e') + "\u2026"},
      {"chunked over two seconds",
       {},
       {{"route", "openai_chat"},
        {"chunk_bytes", 20},
        {"chunk_pause_ms", 700},
        {"body", R"({"choices":[{"message":{"content":"Slow but whole."}}]})"}},
       "ai_summarize",
       summary,
       "\"Slow but whole.\""},
      {"reset mid-body",
       {},
       {{"route", "openai_chat"}, {"body", std::string(4000, ' ') + "{}"}, {"drop_after_bytes", 100}},
       "ai_summarize",
       summary,
       "!OpenAI request failed: "},
      {"Gemini text then image",
       gemini,
       {{"route", "gemini_image"},
        {"body",
         json{{"candidates",
               {{{"content", {{"parts", {{{"text", "x"}}, {{"inlineData", {{"data", "AQID"}}}}}}}}}}}}}},
       "ai_generate_image",
       {{"prompt", "p"}},
       "\"AQID\""},
      {"Gemini without an image",
       gemini,
       {{"route", "gemini_image"}, {"body", R"({"candidates":[{"content":{"parts":[{"text":"no"}]}}]})"}},
       "ai_generate_image",
       {{"prompt", "p"}},
       "!No image data in Gemini response"},
      {"bad base64",
       {},
       {{"route", "openai_image"}, {"body", R"({"data":[{"b64_json":"AQ*D"}]})"}},
       "ai_generate_image",
       {{"prompt", "p"}},
       "!Base64 decode failed: "},
      {"non-canonical padding",
       {},
       {{"route", "openai_image"}, {"body", R"({"data":[{"b64_json":"AR=="}]})"}},
       "ai_generate_image",
       {{"prompt", "p"}},
       "!Base64 decode failed: "},
      {"no image",
       {},
       {{"route", "openai_image"}, {"body", R"({"data":[]})"}},
       "ai_generate_image",
       {{"prompt", "p"}},
       "!No image data in response"},
      {"speech refused",
       {},
       {{"route", "openai_speech"}, {"status", 400}, {"body", "no voice"}},
       "ai_text_to_speech",
       speech,
       "!TTS API error (400 Bad Request): no voice"},
      {"speech into a missing folder",
       {},
       json::object(),
       "ai_text_to_speech",
       {{"text", "t"}, {"savePath", h.dir.file("missing/a.mp3").string()}},
       "!Failed to save audio: No such file or directory"},
  };
  for (const Case& c : cases) {
    ai.use(c.keys);
    // A row without a route leaves the fake to its normal reply: for the missing folder the speech
    // arrives and the save is what fails.
    if (c.script.contains("route")) ai.fake.script(c.script);
    // Taken before each call because the log grows over the table; exactly one more entry must
    // follow, for 429, 500 and the broken connection as well.
    const std::size_t before = ai.ai_requests().size();
    const Answer got = call(c.command, c.args);
    EXPECT_EQ(ai.ai_requests().size(), before + 1) << c.name << ": one request, never retried";
    if (c.expected.front() == '!') {
      EXPECT_FALSE(got.ok) << c.name << ": " << got.text;
      // The "!" is not part of the error, hence the lengths one shorter than `expected`.
      EXPECT_EQ(got.text.substr(0, c.expected.size() - 1), c.expected.substr(1)) << c.name;
      if (c.expected.back() == ' ') {
        // Without this, an error that stops right after the prefix would pass.
        EXPECT_GT(got.text.size(), c.expected.size() - 1) << c.name << ": the reason follows";
      }
    } else {
      EXPECT_EQ(got, ok(c.expected)) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(speech_path())) << "a refused speech writes nothing";
}

TEST_F(AiRequests, RepliesPastTheirCapAndStallsPastTheTimeOut) {
  open({"Alpha"});
  ai.use({});
  // One byte over 16 MiB: the reply is refused for its size before its content matters.
  ai.fake.script({{"route", "openai_chat"}, {"body", std::string((16u << 20) + 1, 'x')}});
  EXPECT_EQ(call("ai_summarize", {{"prompt", ""}}),
            rejected("OpenAI request failed: reply larger than 16 MiB"));

  // The service waits 30 seconds and the limit is now one, so the request ends by time-out. The
  // running session has to read the rewritten endpoint file for this to take effect.
  ai.set_request_timeout(1);
  ai.fake.script({{"route", "openai_speech"}, {"delay_ms", 30000}});
  const Answer stalled = call("ai_text_to_speech", {{"text", "t"}, {"savePath", speech_path()}});
  // Just the start and "timed out" are checked, since the text between them is not this test's
  // concern.
  EXPECT_EQ(stalled.text.rfind("TTS request failed: ", 0), 0u) << stalled.text;
  EXPECT_NE(stalled.text.find("timed out"), std::string::npos) << stalled.text;
  EXPECT_FALSE(fs::exists(speech_path()));
}

TEST_F(AiRequests, StalledServicesHoldNoViewerWorkAndExitEndsThem) {
  open({"Alpha"});
  ai.use({});
  // Four stalls for the four summaries below; each would last a minute if nothing ended it.
  ai.fake.script({{"route", "openai_chat"}, {"delay_ms", 60000}, {"times", 4}});
  std::vector<PendingCall> stalled;
  for (int i = 0; i < 4; ++i) stalled.push_back(h.start("ai_summarize", R"({"prompt":""})"));
  // Polls for at most 500 times 10 ms, about five seconds; the assertion after it reports a wait
  // that ran out.
  for (int tries = 0; ai.ai_requests().size() < 4 && tries < 500; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ai.ai_requests().size(), 4u) << "all four wait at the service";
  // Rendering has to succeed while the four requests hang, which shows that they do not occupy the
  // workers it needs.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(h.call_with("render_page", {{"pageIndex", 0}, {"dpi", 20}}).ok) << "render " << i;
  // A zero wait just looks: no value means that the call has not been answered, so the renders
  // really ran beside the stalled requests.
  for (auto& call : stalled) EXPECT_FALSE(call.wait(std::chrono::milliseconds(0))) << "still waiting";

  // Two more at once, with the pool full: they queue, then both answer.
  std::vector<PendingCall> more;
  for (int i = 0; i < 2; ++i) more.push_back(h.start("ai_chat", R"({"question":"q"})"));
  // The commands hand their requests over from the runtime's workers.
  for (int tries = 0; ai::RequestPool::shared().live_jobs() < 6 && tries < 500; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ai::RequestPool::shared().live_jobs(), 6u) << "two more queued behind the four";

  // Has to end both kinds: requests waiting for a reply and those that have not started.
  h.call("exit_app");
  for (auto& call : stalled) {
    const auto answer = call.wait(std::chrono::seconds(10));
    ASSERT_TRUE(answer) << "exit_app ends a stalled request";
    // The text tells an abort from the ten-second request time-out, which would also end the call.
    EXPECT_EQ(*answer, rejected("OpenAI request failed: Request aborted"));
  }
  for (auto& call : more) {
    const auto answer = call.wait(std::chrono::seconds(10));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, rejected("OpenAI request failed: Request aborted")) << "queued ones end too";
  }
  // Requests after it run as usual, two at once.
  ai.fake.script({{"route", "openai_chat"}, {"delay_ms", 300}, {"times", 2}});
  std::vector<PendingCall> pair;
  for (int i = 0; i < 2; ++i) pair.push_back(h.start("ai_summarize", R"({"prompt":""})"));
  // Both must answer normally, so the abort applied to the requests of that moment and left the
  // pool usable.
  for (auto& call : pair) EXPECT_EQ(call.wait(), ok("\"Fake OpenAI answer.\""));
}

TEST_F(AiRequests, TheEndOfVeloraIpcInputEndsARequestInFlight) {
  ai.use({});
  ai.fake.script({{"route", "openai_image"}, {"delay_ms", 60000}});
  // A separate program, so the end of its input is tested here and not exit_app in the fixture's
  // session.
  IpcChild ipc;
  ipc.send(1, "ai_generate_image", {{"prompt", "p"}});
  // The input may be closed only once the request has reached the service; closed earlier, there
  // might be nothing in flight to end.
  for (int tries = 0; ai.ai_requests().empty() && tries < 500; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ai.ai_requests().size(), 1u);
  const auto lines = ipc.close_input();
  // One line for the one call: the aborted request is still answered under its own id instead of
  // being dropped.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (json{{"id", 1}, {"error", "DALL-E request failed: Request aborted"}}));
}

}  // namespace
}  // namespace quira::app::testing
