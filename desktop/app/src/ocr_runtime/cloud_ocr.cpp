/*
 * Reads the text of one page image through a remote analysis that runs asynchronously. The
 * constructor cleans and checks the settings, submit posts the PNG and vets the address it gets
 * back, and recognize polls that address until read_poll_body reports a finished result or throws.
 * Parsing goes from the reply down to pages, words and outlines; a value of the wrong type raises
 * ShapeError, which read_poll_body turns into the PdfError callers see. Network failures arrive as
 * CloudRequestError and are turned into PdfError in the same way. An engine's settings are fixed
 * at construction, and recognize keeps its progress in locals.
 */
#include "ocr_runtime/cloud_ocr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/http_client.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::app::ocr_runtime {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kBlanks = " \t\n\v\f\r";

// Text made of blanks alone gives an empty string, which the constructor and word_region both take
// as missing.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F may be.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct Origin {
  std::string scheme;
  std::string host;
  unsigned port = 0;
  bool operator==(const Origin&) const = default;
};

// The limit of five digits, checked first, keeps std::stoul from throwing and the value within
// unsigned. "0" and "65536" are refused; "00443" passes as 443.
bool is_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  const unsigned value = static_cast<unsigned>(std::stoul(std::string(digits)));
  return value >= 1 && value <= 65535;
}

// scheme://host[:port] of an http or https address; none for anything
// else, user information and unusual characters in the authority included.
std::optional<Origin> origin_of(const std::string& url) {
  const auto separator = url.find("://");
  if (separator == std::string::npos) return std::nullopt;
  Origin origin{lower(url.substr(0, separator)), {}, 0};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  const std::string rest = url.substr(separator + 3);
  // The authority ends at the first "/", "?" or "#"; without one, npos makes substr take the whole
  // rest.
  const std::string authority = lower(rest.substr(0, rest.find_first_of("/?#")));
  if (authority.empty() ||
      authority.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_~:[]") != std::string::npos)
    return std::nullopt;
  // A view into `authority`, so that string must stay unchanged while `port` is in use.
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    // The brackets stay part of the host. The colons inside them belong to the address, so a port
    // is looked for only after the closing bracket.
    origin.host = authority.substr(0, close + 1);
    const std::string_view after = std::string_view(authority).substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    // Splitting at the first colon leaves "1:2" as the port of "a:1:2", which is_port then
    // refuses.
    const auto colon = authority.find(':');
    origin.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = std::string_view(authority).substr(colon + 1);
    if (origin.host.empty() || origin.host.find_first_of("[]") != std::string::npos) return std::nullopt;
  }
  if (!port.empty() && !is_port(port)) return std::nullopt;
  origin.port = port.empty() ? (origin.scheme == "https" ? 443u : 80u) : static_cast<unsigned>(std::stoul(std::string(port)));
  return origin;
}

[[noreturn]] void fail(std::string text) { throw PdfError::other(std::move(text)); }

// The first `count` characters of a body read as text.
std::string first_characters(const std::string& body, std::size_t count) {
  const std::string text = utf8_lossy(body);
  std::size_t end = 0;
  // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so the cut never
  // splits a character: a two-byte "é" counts once.
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

// An empty value passes; submit still refuses it, because same_origin finds no scheme in it.
bool visible_ascii(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// The shape errors of the poll JSON, named by their path.
class ShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An absent key gives nullptr, while a key holding an explicit null is a type error. The pointer
// refers into `object` and is valid only as long as that document lives.
const Json* member(const Json& object, const char* key, Json::value_t type, const char* type_name,
                   const std::string& path) {
  const auto found = object.find(key);
  if (found == object.end()) return nullptr;
  // number_float stands for any number here, because the parser stores 11 as an integer and 11.5
  // as a float.
  const bool number = type == Json::value_t::number_float;
  if (number ? !found->is_number() : found->type() != type)
    throw ShapeError(fmt::format("invalid type: {}.{} is not {}", path, key, type_name));
  return &*found;
}

const Json* object_member(const Json& o, const char* key, const std::string& path) {
  return member(o, key, Json::value_t::object, "an object", path);
}
const Json* array_member(const Json& o, const char* key, const std::string& path) {
  return member(o, key, Json::value_t::array, "an array", path);
}
const Json* number_member(const Json& o, const char* key, const std::string& path) {
  return member(o, key, Json::value_t::number_float, "a number", path);
}
const Json* text_member(const Json& o, const char* key, const std::string& path) {
  return member(o, key, Json::value_t::string, "a string", path);
}

// One word as a region in points, y upwards from the page's foot; none for
// a word without text or without a four-corner outline.
std::optional<ocr::OcrTextRegion> word_region(const Json& word, double page_height, const std::string& path) {
  if (!word.is_object()) throw ShapeError(fmt::format("invalid type: {} is not an object", path));
  const Json* content = text_member(word, "content", path);
  const Json* polygon = array_member(word, "polygon", path);
  const Json* confidence = number_member(word, "confidence", path);
  // The outline's types are checked before the early returns below, so a malformed polygon is an
  // error even for a word without text.
  if (polygon) {
    for (const Json& n : *polygon) {
      if (!n.is_number()) throw ShapeError(fmt::format("invalid type: {}.polygon holds a non-number", path));
    }
  }
  if (!content || trimmed(content->get_ref<const std::string&>()).empty()) return std::nullopt;
  if (!polygon || polygon->size() < 8) return std::nullopt;
  double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  for (std::size_t i = 0; i < polygon->size(); ++i) {
    const double v = (*polygon)[i].get<double>();
    // Even positions hold x and odd ones y; the extremes give an upright box around a slanted word
    // too.
    if (i % 2 == 0) {
      min_x = std::min(min_x, v);
      max_x = std::max(max_x, v);
    } else {
      min_y = std::min(min_y, v);
      max_y = std::max(max_y, v);
    }
  }
  ocr::OcrTextRegion region;
  region.text = content->get<std::string>();
  region.x = min_x * 72;
  // The reply's y grows downwards, so the largest y is the box's foot. With a page height of 792
  // and y from 1 to 1.25, the foot is 792 - 90 = 702 and the height 18.
  region.y = page_height - max_y * 72;
  // The minimum sizes keep a flat or degenerate outline from giving a region of zero width or
  // height.
  region.width = std::max((max_x - min_x) * 72, 1.0);
  region.height = std::max((max_y - min_y) * 72, 8.0);
  region.confidence = confidence ? confidence->get<double>() : 0.9;
  // A finite JSON number can still overflow when scaled: 1e308 * 72 is infinite. Such a word is
  // dropped and the rest of the page kept.
  for (const double v : {region.x, region.y, region.width, region.height, region.confidence}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return region;
}

std::vector<ocr::OcrTextRegion> page_regions(const Json& page) {
  const std::string path = "analyzeResult.pages[last]";
  if (!page.is_object()) throw ShapeError(fmt::format("invalid type: {} is not an object", path));
  const Json* height = number_member(page, "height", path);
  // Without a height the page counts as 792 points, that is 11 * 72.
  const double page_height = height ? height->get<double>() * 72 : 792;
  std::vector<ocr::OcrTextRegion> regions;
  const Json* words = array_member(page, "words", path);
  // A page without a word list is a valid empty result, not an error.
  if (!words) return regions;
  if (words->size() > kAzureMaxWordsPerPage)
    fail(fmt::format("Azure OCR returned more than {} words on one page.", kAzureMaxWordsPerPage));
  for (std::size_t i = 0; i < words->size(); ++i) {
    if (auto region = word_region((*words)[i], page_height, fmt::format("{}.words[{}]", path, i)))
      regions.push_back(*std::move(region));
  }
  return regions;
}

void wait(std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); }

class HttpCloudTransport final : public CloudTransport {
 public:
  explicit HttpCloudTransport(std::filesystem::path ca_file) : ca_file_(std::move(ca_file)) {}

  CloudReply submit(const std::string& url, const std::string& key, ByteView png) const override {
    http::Request request = keyed_request(url, key, kAzureMaxErrorBodyBytes);
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/octet-stream"});
    request.body.assign(as_chars(png));
    return exchange(std::move(request));
  }
  CloudReply poll(const std::string& url, const std::string& key) const override {
    return exchange(keyed_request(url, key, kAzureMaxPollBodyBytes));
  }

 private:
  http::Request keyed_request(const std::string& url, const std::string& key, std::size_t max_body) const {
    http::Request request;
    request.url = url;
    request.headers.push_back({kAzureSubscriptionHeader, key});
    // Names the key's header as secret to the HTTP client, in addition to redirects being off.
    request.secret_headers = {kAzureSubscriptionHeader};
    request.redirects = http::Redirects::none;
    request.total_timeout = kAzureRequestTimeout;
    request.max_body_bytes = max_body;
    request.ca_file = ca_file_;
    return request;
  }
  // Turns the client's HttpError into CloudRequestError, the type submit and recognize catch to
  // add their own wording.
  static CloudReply exchange(http::Request request) {
    try {
      http::Reply reply = http::send(std::move(request));
      const auto location = reply.headers.find("Operation-Location");
      // Braced initialisers run left to right, so the status text and header are read before the
      // body is moved out.
      return {reply.status, reply.status_text(),
              location ? std::optional<std::string>(*location) : std::nullopt, std::move(reply.body)};
    } catch (const http::HttpError& e) {
      throw CloudRequestError(e.what());
    }
  }

  std::filesystem::path ca_file_;
};

}  // namespace

std::shared_ptr<const CloudTransport> http_cloud_transport(std::filesystem::path ca_file) {
  return std::make_shared<HttpCloudTransport>(std::move(ca_file));
}

// The analyze path begins with a slash, so trailing ones must go before the two are joined. A
// setting of "/" becomes empty, which the constructor refuses.
std::string clean_azure_endpoint(const std::string& setting) {
  std::string endpoint = trimmed(setting);
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

// Both addresses must parse: two unreadable ones do not match, even when their texts are equal.
bool same_origin(const std::string& a, const std::string& b) {
  const auto first = origin_of(a);
  const auto second = origin_of(b);
  return first && second && *first == *second;
}

PollOutcome read_poll_body(std::string_view body) {
  Json json;
  try {
    json = Json::parse(body);
  } catch (const Json::exception& e) {
    fail(fmt::format("Azure OCR poll JSON: {}", e.what()));
  }
  try {
    if (!json.is_object()) throw ShapeError("invalid type: the reply is not an object");
    // All three members are type-checked before the status is acted on, so a malformed "pages"
    // fails even while the analysis is running.
    const Json* status = text_member(json, "status", "reply");
    const Json* result = object_member(json, "analyzeResult", "reply");
    const Json* pages = result ? array_member(*result, "pages", "analyzeResult") : nullptr;
    const std::string state = status ? status->get<std::string>() : "";
    if (state == "failed") fail("Azure OCR analysis failed.");
    // Any other status, a missing one included, counts as still running; the poll limit in
    // recognize bounds how long that can go on.
    if (state != "succeeded") return {};
    if (!pages || pages->empty()) fail("Azure OCR returned no pages.");
    return {true, page_regions(pages->back())};
  } catch (const ShapeError& e) {
    fail(fmt::format("Azure OCR poll JSON: {}", e.what()));
  }
}

AzureOcrEngine::AzureOcrEngine(const std::string& endpoint_setting, const std::string& key_setting,
                               std::shared_ptr<const CloudTransport> transport,
                               std::chrono::milliseconds poll_interval)
    : endpoint_(clean_azure_endpoint(endpoint_setting)),
      key_(trimmed(key_setting)),
      transport_(std::move(transport)),
      poll_interval_(poll_interval) {
  // The check uses the cleaned values, so a setting of blanks or slashes gets this message and not
  // the one about https.
  if (endpoint_.empty() || key_.empty()) fail("Azure OCR endpoint and API key are required.");
  if (!http::address_allowed(endpoint_)) fail("Azure OCR endpoint must use https.");
}

// The result address of the submitted image.
std::string AzureOcrEngine::submit(ByteView png) const {
  CloudReply reply;
  try {
    reply = transport_->submit(endpoint_ + kAzureAnalyzePath, key_, png);
  } catch (const CloudRequestError& e) {
    fail(fmt::format("Azure OCR request failed: {}", e.what()));
  }
  if (reply.status < 200 || reply.status > 299)
    fail(fmt::format("Azure OCR HTTP {}: {}", reply.status_text,
                     first_characters(reply.body, kAzureErrorCharactersShown)));
  // These checks come before the address is returned, because recognize sends the key to it
  // without checking again.
  if (!reply.operation_location || !visible_ascii(*reply.operation_location))
    fail("Azure OCR returned no Operation-Location header.");
  // The key goes along with every poll: only to the endpoint's own origin.
  if (!same_origin(*reply.operation_location, endpoint_))
    fail("Azure OCR returned a result address on another host.");
  return *reply.operation_location;
}

std::vector<ocr::OcrTextRegion> AzureOcrEngine::recognize(ByteView png, std::uint32_t, std::uint32_t,
                                                          std::uint32_t) const {
  const std::string result_address = submit(png);
  // Sixty rounds at the default 750 ms add up to 45 s of waiting, plus the time the requests take.
  // The calling thread is blocked throughout.
  for (std::size_t poll = 0; poll < kAzureMaxPolls; ++poll) {
    // Waits before the first poll too, giving the analysis time to start.
    wait(poll_interval_);
    CloudReply reply;
    try {
      // A poll that cannot be sent or read ends the recognition; it is not retried in the next
      // round.
      reply = transport_->poll(result_address, key_);
    } catch (const CloudRequestError& e) {
      fail(fmt::format("Azure OCR poll failed: {}", e.what()));
    }
    // A refused or missing result never turns into "running".
    if (reply.status >= 400) fail(fmt::format("Azure OCR poll failed: HTTP {}", reply.status_text));
    PollOutcome outcome = read_poll_body(reply.body);
    if (outcome.finished) return std::move(outcome.regions);
  }
  fail("Azure OCR timed out.");
}

}  // namespace quira::app::ocr_runtime
