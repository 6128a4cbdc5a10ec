// The cloud OCR engine: a page image sent to the user's Azure Document
// Intelligence resource ("prebuilt-read"), its result address polled until
// the analysis ends, the words of the last page turned into regions. The
// key travels only to the endpoint's own origin, never over plain http to
// another computer, and never along a redirect.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocr/ocr_engine.h"

namespace quira::app::ocr_runtime {

inline constexpr std::size_t kAzureMaxPolls = 60;
inline constexpr std::chrono::milliseconds kAzurePollInterval{750};
inline constexpr std::chrono::seconds kAzureRequestTimeout{120};
// A poll's JSON is read up to this size; past it the poll fails.
inline constexpr std::size_t kAzureMaxPollBodyBytes = std::size_t{32} << 20;
// A refused submit's body is read up to this size, and this much of it shown.
inline constexpr std::size_t kAzureMaxErrorBodyBytes = 64u << 10;
inline constexpr std::size_t kAzureErrorCharactersShown = 300;
// More words than any printed page holds: a larger answer is refused.
inline constexpr std::size_t kAzureMaxWordsPerPage = 20'000;

inline constexpr const char* kAzureSubscriptionHeader = "Ocp-Apim-Subscription-Key";
inline constexpr const char* kAzureAnalyzePath =
    "/documentintelligence/documentModels/prebuilt-read:analyze?api-version=2024-11-30";

// One HTTP exchange as the engine sees it.
struct CloudReply {
  int status = 0;
  std::string status_text;                        // "401 Unauthorized"
  std::optional<std::string> operation_location;  // the header, any case
  std::string body;
};

// No reply: not sent, cut, timed out, or a body past its cap.
class CloudRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sends the engine's two requests, with the key header, following no
// redirect. Throws CloudRequestError.
class CloudTransport {
 public:
  virtual ~CloudTransport() = default;
  // POST of the PNG bytes; the body of the reply read up to
  // kAzureMaxErrorBodyBytes.
  virtual CloudReply submit(const std::string& url, const std::string& key, ByteView png) const = 0;
  // GET with no body; the reply's body read up to kAzureMaxPollBodyBytes.
  virtual CloudReply poll(const std::string& url, const std::string& key) const = 0;
};

// The application's HTTP client: 120 s per request, no redirect, the key
// header kept to its origin, TLS verified against the system's
// certificates or those of `ca_file`.
std::shared_ptr<const CloudTransport> http_cloud_transport(std::filesystem::path ca_file = {});

// The endpoint setting trimmed, every trailing "/" removed.
std::string clean_azure_endpoint(const std::string& setting);
// Same scheme, host and port (the scheme's default when none is written);
// an address with user information is never the same origin.
bool same_origin(const std::string& a, const std::string& b);

// What one poll's JSON says: still running, or the regions of a finished
// analysis. Throws PdfError for a failed or unreadable analysis.
struct PollOutcome {
  bool finished = false;
  std::vector<ocr::OcrTextRegion> regions;
};
PollOutcome read_poll_body(std::string_view body);

class AzureOcrEngine final : public ocr::OcrEngine {
 public:
  // Throws PdfError (Other) with the user's text for a blank or plain-http
  // endpoint or a blank key.
  AzureOcrEngine(const std::string& endpoint_setting, const std::string& key_setting,
                 std::shared_ptr<const CloudTransport> transport = http_cloud_transport(),
                 std::chrono::milliseconds poll_interval = kAzurePollInterval);

  // Only the PNG bytes are sent; the sizes and resolution are the service's
  // to find.
  std::vector<ocr::OcrTextRegion> recognize(ByteView png, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t dpi) const override;
  std::vector<std::string> languages() const override { return {"auto"}; }
  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string submit(ByteView png) const;
  std::string endpoint_;
  std::string key_;
  std::shared_ptr<const CloudTransport> transport_;
  std::chrono::milliseconds poll_interval_;
};

}  // namespace quira::app::ocr_runtime
