/*
 * Sends an HTTP request through libcurl and returns the reply, following redirects itself. send
 * checks the address and then loops: perform runs a single exchange with curl's own redirects off,
 * and the loop resolves the next address, checks it, drops credentials when the origin changes and
 * adjusts the method. During an exchange the header and body callbacks share one Transfer, where
 * they note why they stopped; perform raises that once curl has returned. Each exchange has a
 * fresh curl handle, so what passes from hop to hop is the Request that the loop edits.
 */
#include "cloud/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "cloud/url_coding.h"

namespace quira::app::http {

namespace {

using Kind = HttpError::Kind;

constexpr long kStreamBufferBytes = 1L << 20;
// curl's largest upload buffer.
constexpr long kUploadBufferBytes = 2L << 20;

// ASCII only and independent of the locale, which suits header names and schemes.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Returns a view into the caller's text, valid only as long as that text is. It also removes the
// CR LF that curl leaves on header lines; text made of blanks alone gives an empty view.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// curl's global setup has to come before its transfers and must not be raced, so threads sending
// for the first time at once wait here for a single call.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- addresses ---------------------------------------------------------------

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// Gives an empty string when the part is absent or cannot be read. curl allocates the value, so it
// is copied and then released with curl_free.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return {};
  std::string out = value;
  curl_free(value);
  return out;
}

// Scheme, host and port, lower case, the scheme's port filled in.
struct Origin {
  std::string scheme, host, port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
  // CURLU_DEFAULT_PORT fills in the scheme's port when the address has none. An https address
  // without a port and the same host with :443 therefore compare equal, and a redirect between
  // them keeps its credentials.
  Origin origin{lowercase(url_part(parsed.get(), CURLUPART_SCHEME)), lowercase(url_part(parsed.get(), CURLUPART_HOST)),
                url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (origin.scheme.empty() || origin.host.empty()) return {};
  return origin;
}

// For messages: an address may carry secrets in its path or query.
std::string shown(std::string_view url) {
  const auto origin = origin_of(url);
  return origin ? fmt::format("{}://{}:{}", origin->scheme, origin->host, origin->port) : std::string("(unreadable)");
}

// Plain http is accepted for three spellings of this computer only. curl returns an IPv6 host with
// its brackets, hence "[::1]". The comparison is exact and relies on origin_of having lowered the
// case.
bool origin_allowed(const Origin& origin) {
  if (origin.scheme == "https") return true;
  return origin.scheme == "http" &&
         (origin.host == "127.0.0.1" || origin.host == "[::1]" || origin.host == "localhost");
}

// A Location value read against the address that sent it.
std::optional<std::string> resolve(const std::string& base, std::string_view location) {
  UrlHandle url(curl_url());
  // Setting a second address on a handle that already holds one makes curl read it as relative to
  // the first: base path /a/b with "c" gives /a/c, while a full address replaces everything.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK)
    return {};
  std::string resolved = url_part(url.get(), CURLUPART_URL);
  if (resolved.empty()) return {};
  return resolved;
}

// --- one exchange ------------------------------------------------------------

struct Transfer {
  // State of one exchange, shared by perform and the callbacks. It refers to the request and the
  // handle without owning them, so both must outlive it. too_large and sink_error hold the real
  // reason for a stop, which curl would report only as a failed write.
  Transfer(const Request& r, CURL* h) : request(r), handle(h) {}
  const Request& request;
  CURL* handle;
  Reply reply;
  // Counts every header line of the exchange, interim replies included: it is not reset when a new
  // status line clears the headers.
  std::size_t header_bytes = 0;
  std::size_t body_bytes = 0;
  std::optional<std::string> too_large;
  std::exception_ptr sink_error;
  bool body_started = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t->header_bytes += length;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->too_large = fmt::format("Reply headers larger than {} bytes", kMaxHeaderBytes);
    // Returning anything but length makes curl stop the transfer; perform then finds too_large set
    // and throws that.
    return 0;
  }
  const std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    t->reply.headers = {};  // a new reply (after 100 Continue, say) starts afresh
    return length;
  }
  // Only the first colon splits, so a value may contain more of them. The blank line that ends the
  // headers has no colon and is passed over, as are continuation lines, which begin with a space
  // or tab.
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0 && line.front() != ' ' && line.front() != '\t')
    t->reply.headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return length;
}

long current_status(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Written as a subtraction so that no sum can overflow. body_bytes stays within the limit, so
  // the difference does not drop below zero. With a limit of 10 and 8 bytes taken, 2 more pass and
  // 3 are refused.
  if (length > t->request.max_body_bytes - t->body_bytes) {
    t->too_large = fmt::format("Reply body larger than {} bytes", t->request.max_body_bytes);
    return 0;
  }
  t->body_bytes += length;
  const long status = current_status(t->handle);
  // Only a 2xx body goes to the sink. The body of an error or a redirect is kept in the reply
  // instead, where a caller can quote it and where it does not mix with the streamed content.
  if (t->request.body_sink && status >= 200 && status <= 299) {
    try {
      // Runs once, just before the first piece, when the final headers are in place. A reply
      // without a body never gets here, so body_start is not called for it.
      if (!t->body_started && t->request.body_start) t->request.body_start(t->reply.headers);
      t->body_started = true;
      t->request.body_sink(std::string_view(data, length));
    } catch (...) {
      // An exception must not unwind through curl's C code, so it is kept here and perform throws
      // it again after curl has returned.
      t->sink_error = std::current_exception();
      return 0;
    }
  } else {
    t->reply.body.append(data, length);
  }
  return length;
}

// curl calls this from time to time even while no data moves, so an abort also ends a stalled
// transfer. A non-zero result becomes CURLE_ABORTED_BY_CALLBACK. The flag is atomic and may be set
// from another thread.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort->load() ? 1 : 0;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Builds the list that curl reads during the transfer. curl does not copy it, so the caller must
// keep it until curl_easy_perform has returned.
std::unique_ptr<curl_slist, SlistFree> header_list(const std::vector<Header>& headers) {
  // curl would add "Expect: 100-continue" to larger bodies and wait for it.
  std::unique_ptr<curl_slist, SlistFree> list(curl_slist_append(nullptr, "Expect:"));
  if (!list) throw HttpError(Kind::transport, "Out of memory for request headers");
  for (const Header& h : headers) {
    // A line break would end the header early and start another one, and a colon inside the name
    // would move the split between name and value. Such headers are refused before anything is
    // sent.
    const auto breaks = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    if (h.name.empty() || breaks(h.name) || breaks(h.value) || h.name.find(':') != std::string::npos)
      throw HttpError(Kind::transport, fmt::format("Header {} cannot be sent", h.name));
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // Appending to a list that has a head keeps that head.
    if (!curl_slist_append(list.get(), line.c_str()))
      throw HttpError(Kind::transport, "Out of memory for request headers");
  }
  return list;
}

// A GET with a body takes the last path: setting the body makes curl treat the request as a POST,
// and CURLOPT_CUSTOMREQUEST then puts the name GET back on the request line.
void set_method(CURL* h, const Request& request) {
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method == "HEAD") {
    // Setting HEAD as a custom method name alone would leave curl waiting for a body that does not
    // come.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  // curl keeps this pointer and does not copy the bytes, so the request must stay unchanged until
  // the transfer ends. The explicit size lets the body contain null bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

// Runs one exchange. A complete reply is returned whatever its status, 404 included; an exception
// means that the transfer failed or was stopped by a limit, the sink or the abort flag.
Reply perform(const Request& request, std::chrono::milliseconds total_timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw HttpError(Kind::transport, "The HTTP client could not be created");
  CURL* h = curl.get();
  const auto headers = header_list(request.headers);
  Transfer transfer(request, h);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps out the other protocols that curl may be built with, such as file and ftp.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this curl may use signals to time out name lookups, which does not go well with
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Requests to this computer go direct even when the environment names a proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // Keeps a proxy's answer to CONNECT away from on_header, so its headers are neither counted nor
  // stored.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // curl reads 0 as no limit, and time_left returns 0 only for a request that has none.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
  if (request.stall_timeout.count() > 0) {
    // Together these end a transfer that stays under 1 byte per second for the given time, so a
    // slow one that still moves goes on. curl reports this as a timeout, hence Kind::timed_out
    // below.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    // Clearing the folder keeps curl's default certificates from being accepted beside those in
    // the given file.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  // Whole files move in big pieces: fewer system calls and calls into the
  // sink than with curl's 16 KiB and 64 KiB defaults.
  if (request.body_sink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
  if (request.body.size() > kUploadBufferBytes) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  set_method(h, request);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (request.abort) {
    // curl leaves the progress function uncalled unless this is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.abort);
  }

  const CURLcode result = curl_easy_perform(h);
  // The reasons noted by the callbacks come before curl's result code, which would show them only
  // as a write error. The sink's own exception reaches the caller with its type unchanged.
  if (transfer.sink_error) std::rethrow_exception(transfer.sink_error);
  if (transfer.too_large) throw HttpError(Kind::too_large, *transfer.too_large);
  if (result == CURLE_ABORTED_BY_CALLBACK) throw HttpError(Kind::aborted, "Request aborted");
  if (result != CURLE_OK) {
    // curl does not fill the buffer for every failure; the general text for the code stands in
    // when it is empty.
    const std::string text = error[0] ? error : curl_easy_strerror(result);
    throw HttpError(result == CURLE_OPERATION_TIMEDOUT ? Kind::timed_out : Kind::transport, text);
  }
  transfer.reply.status = static_cast<int>(current_status(h));
  transfer.reply.reason = reason_phrase(transfer.reply.status);
  transfer.reply.url = request.url;
  // A member is not moved implicitly on return, so without std::move the headers and the whole
  // body would be copied.
  return std::move(transfer.reply);
}

// --- redirects ---------------------------------------------------------------

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void drop_headers(std::vector<Header>& headers, const std::function<bool(std::string_view)>& drop) {
  std::erase_if(headers, [&](const Header& h) { return drop(h.name); });
}

// Leaving the origin: credentials stay behind, for every later hop too.
void drop_secrets(Request& request) {
  drop_headers(request.headers, [&](std::string_view name) {
    if (iequals(name, "Authorization") || iequals(name, "Proxy-Authorization") || iequals(name, "Cookie"))
      return true;
    // The caller can name further headers to drop. They are matched without regard to case, like
    // the three fixed ones.
    return std::any_of(request.secret_headers.begin(), request.secret_headers.end(),
                       [&](const std::string& secret) { return iequals(name, secret); });
  });
}

// 303 turns any method but HEAD into GET; 301 and 302 turn POST into GET
// (what browsers do); 307 and 308 keep method and body.
void method_after_redirect(Request& request, int status) {
  // A PUT answered with 301 or 302 stays a PUT and keeps its body; only 303 makes it a GET.
  const bool to_get = (status == 303 && request.method != "HEAD") ||
                      ((status == 301 || status == 302) && request.method == "POST");
  if (!to_get) return;
  request.method = "GET";
  request.body.clear();
  // The body is gone, so headers that describe it must go as well.
  drop_headers(request.headers, [](std::string_view name) {
    return iequals(name, "Content-Type") || iequals(name, "Content-Length");
  });
}

// Gives what remains of the limit for the next hop: with 30000 ms allowed and 12000 spent, 18000.
// A used-up limit has to throw, because a returned 0 would mean "no limit" to curl.
std::chrono::milliseconds time_left(const Request& request, std::chrono::steady_clock::time_point start) {
  if (request.total_timeout.count() == 0) return std::chrono::milliseconds(0);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const auto left = request.total_timeout - spent;
  if (left.count() <= 0)
    throw HttpError(Kind::timed_out, fmt::format("Timed out after {} ms", request.total_timeout.count()));
  return left;
}

// --- reason phrases ----------------------------------------------------------

struct Reason {
  int status;
  const char* text;
};

constexpr std::array kReasons = {
    Reason{100, "Continue"},
    Reason{101, "Switching Protocols"},
    Reason{102, "Processing"},
    Reason{103, "Early Hints"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{203, "Non-Authoritative Information"},
    Reason{204, "No Content"},
    Reason{205, "Reset Content"},
    Reason{206, "Partial Content"},
    Reason{207, "Multi-Status"},
    Reason{208, "Already Reported"},
    Reason{226, "IM Used"},
    Reason{300, "Multiple Choices"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{305, "Use Proxy"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{402, "Payment Required"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{406, "Not Acceptable"},
    Reason{407, "Proxy Authentication Required"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{410, "Gone"},
    Reason{411, "Length Required"},
    Reason{412, "Precondition Failed"},
    Reason{413, "Payload Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{416, "Range Not Satisfiable"},
    Reason{417, "Expectation Failed"},
    Reason{418, "I'm a teapot"},
    Reason{421, "Misdirected Request"},
    Reason{422, "Unprocessable Entity"},
    Reason{423, "Locked"},
    Reason{424, "Failed Dependency"},
    Reason{425, "Too Early"},
    Reason{426, "Upgrade Required"},
    Reason{428, "Precondition Required"},
    Reason{429, "Too Many Requests"},
    Reason{431, "Request Header Fields Too Large"},
    Reason{451, "Unavailable For Legal Reasons"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
    Reason{505, "HTTP Version Not Supported"},
    Reason{506, "Variant Also Negotiates"},
    Reason{507, "Insufficient Storage"},
    Reason{508, "Loop Detected"},
    Reason{510, "Not Extended"},
    Reason{511, "Network Authentication Required"},
};

}  // namespace

void Headers::add(std::string name, std::string value) { headers_.push_back({std::move(name), std::move(value)}); }

// The first match wins when a header is repeated. The result is a view into this object and
// becomes invalid when the object changes or goes away.
std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const Header& h : headers_)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::string Reply::status_text() const { return fmt::format("{} {}", status, reason_phrase(status)); }

// Takes the request by value because redirects rewrite its address, method, headers and body.
Reply send(Request request) {
  global_init();
  if (!address_allowed(request.url))
    throw HttpError(Kind::refused_address,
                    fmt::format("Address refused (only https, or http on this computer): {}", shown(request.url)));
  // Taken once, before the loop, so total_timeout covers all hops together and not each one anew.
  const auto start = std::chrono::steady_clock::now();
  for (int redirects = 0;; ++redirects) {
    Reply reply = perform(request, time_left(request, start));
    const auto location = reply.headers.find("Location");
    // A redirect status without a Location header cannot be followed and is returned like any
    // other reply.
    if (request.redirects == Redirects::none || !is_redirect(reply.status) || !location) return reply;
    // Checked only after another redirect has come in: with a limit of 3, three are followed and
    // the fourth throws.
    if (redirects == kMaxRedirects)
      throw HttpError(Kind::too_many_redirects, fmt::format("More than {} redirects", kMaxRedirects));
    const auto next = resolve(request.url, *location);
    if (!next || !address_allowed(*next))
      throw HttpError(Kind::refused_redirect,
                      fmt::format("Redirect refused (only https, or http on this computer): {}",
                                  next ? shown(*next) : std::string("(unreadable)")));
    // Must run before request.url is overwritten, since it compares the old address with the new
    // one. A different port or scheme on the same host counts as leaving.
    if (origin_of(*next) != origin_of(request.url)) drop_secrets(request);
    method_after_redirect(request, reply.status);
    request.url = *next;
  }
}

// An address that curl cannot parse has no origin and is refused as well.
bool address_allowed(std::string_view url) {
  const auto origin = origin_of(url);
  return origin && origin_allowed(*origin);
}

// A status that is not in the table, 299 for example, gets the fixed text at the end, so the
// result is not empty.
std::string reason_phrase(int status) {
  for (const Reason& r : kReasons)
    if (r.status == status) return r.text;
  return "<unknown status code>";
}

// Names and values are encoded one by one, before joining, so that "&" and "=" inside them are not
// read as separators: a = "1&2" and b = "x" give a=1%262&b=x.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += cloud_oauth::url_encode(name);
    out += '=';
    out += cloud_oauth::url_encode(value);
  }
  return out;
}

// Accepts both forms of Retry-After, a number of seconds or an HTTP date, and gives the wait from
// now. Anything else gives nullopt, which a caller can tell from a wait of 0.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  value = trim(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A run of digits too long for long long is reported as out of range and treated as no value.
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  // Every HTTP date form opens with the day's name; curl's reader takes more.
  if (!std::isalpha(static_cast<unsigned char>(value.front()))) return std::nullopt;
  const time_t date = curl_getdate(std::string(value).c_str(), nullptr);
  if (date == -1) return std::nullopt;
  // In seconds: a date centuries ahead does not fit the clock's nanoseconds.
  const long long now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A date already past gives 0, not a negative wait: with now at 1000, a date of 1030 gives 30
  // and one of 990 gives 0.
  return std::chrono::seconds(date > now_seconds ? static_cast<long long>(date) - now_seconds : 0);
}

}  // namespace quira::app::http
