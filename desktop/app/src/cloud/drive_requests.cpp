/*
 * Sends HTTP requests for the two cloud drives with a bearer token attached, and holds the text
 * helpers their adapters share. A session gets its token on construction, and every send reads the
 * current one, so a renewal carries over to later requests. Reply helpers fail in two ways:
 * parse_reply and required_text throw, while time_member and parse_size_text fall back to 0. Dates
 * are checked field by field, turned into days since 1970 and then shifted by their offset.
 */
#include "cloud/drive_requests.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "cloud/url_coding.h"

namespace quira::app::cloud_drive::detail {

namespace {

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '!' || c == '~' || c == '-';
}

bool limited(int status) { return status == 429 || status == 503; }

// Retry-After as a wait; 1 s when absent or unreadable.
std::chrono::seconds retry_wait(const http::Reply& reply) {
  const auto value = reply.headers.find("Retry-After");
  if (!value) return std::chrono::seconds(1);
  return http::parse_retry_after(*value, std::chrono::system_clock::now()).value_or(std::chrono::seconds(1));
}

}  // namespace

// `env` is kept by reference, for the renewal in send, so it must outlive the session.
DriveSession::DriveSession(const cloud_oauth::CloudEnv& env, std::string_view provider)
    : env_(env), provider_(provider), token_(cloud_oauth::get_valid_access_token(env, provider)) {}

http::Reply DriveSession::send(http::Request request, Retry retry) {
  // Works on a copy, so `request` stays whole for a resend, and reads token_ at the call, so a
  // resend after a renewal carries the new token.
  const auto with_token = [&] {
    http::Request r = request;
    r.headers.push_back({"Authorization", "Bearer " + token_});
    return r;
  };
  http::Reply reply = http::send(with_token());
  if (reply.status == 401) {
    token_ = cloud_oauth::renew_refused_access_token(env_, provider_, token_);
    reply = http::send(with_token());
  }
  // Also applies to the reply that followed a renewal, so one call can send three times. The limit
  // is inclusive: a Retry-After of 10 is waited for, while 11 returns the reply at once and
  // limit_hint can tell the user the seconds.
  if (retry == Retry::when_limited && limited(reply.status) && retry_wait(reply) <= kMaxRetryWait) {
    std::this_thread::sleep_for(retry_wait(reply));
    reply = http::send(with_token());
  }
  return reply;
}

http::Request drive_request(std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.connect_timeout = kConnectTimeout;
  r.total_timeout = kRequestTimeout;
  return r;
}

http::Reply upload_whole_file(DriveSession& s, std::string method, std::string url, const std::filesystem::path& file,
                              std::uint64_t size) {
  http::Request r = drive_request(std::move(method), std::move(url));
  r.headers.push_back({"Content-Type", "application/pdf"});
  std::ifstream in(file, std::ios::binary);
  r.body.resize(static_cast<std::size_t>(size));
  // resize filled the body with zeros; a read that ends short must fail here, or a file that
  // shrank would be uploaded with a zero tail.
  if (!in.read(r.body.data(), static_cast<std::streamsize>(size)))
    throw std::runtime_error(fmt::format("Cannot read {}: the file changed during the upload", file.string()));
  // `never` only rules out the wait for a limit; a 401 still sends the body a second time.
  return s.send(std::move(r), Retry::never);
}


std::string path_id(std::string_view file_id) {
  check_file_id(file_id);
  return cloud_oauth::url_encode(file_id);
}

std::string first_chars(std::string_view text, std::size_t chars) {
  std::size_t end = 0;
  // Each round takes one byte and then its continuation bytes (10xxxxxx), so the cut never splits
  // a character. For "aéb" and 2 characters, `end` goes to 1, then to 3, and three bytes are
  // returned.
  for (std::size_t seen = 0; end < text.size() && seen < chars; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::string limit_hint(const http::Reply& reply) {
  if (!limited(reply.status)) return {};
  return fmt::format("\n\nThe service is limiting requests; try again in {} seconds.", retry_wait(reply).count());
}

std::string escape_drive_query(std::string_view query) {
  std::string out;
  for (const char c : query) {
    // The backslash needs escaping too, or one typed at the end of the query would escape the
    // quote that closes the literal.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

std::string escape_graph_query(std::string_view query) {
  std::string out;
  for (const char c : query) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::uint64_t parse_size_text(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is dropped first. "+12" gives 12, "++12" fails
  // the digit test, and a number past 64 bits ends with an error and gives 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

nlohmann::json parse_reply(const std::string& body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // nlohmann's exceptions do not derive from std::runtime_error, the type drive.h promises to
    // callers.
    throw std::runtime_error(e.what());
  }
}

std::string required_text(const nlohmann::json& object, const char* key) {
  // find returns end() on a value that is not an object, so a reply that is an array or a number
  // also ends as a missing field, as does a member of another type.
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw std::runtime_error(fmt::format("missing field `{}`", key));
  return it->get<std::string>();
}

std::int64_t time_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? parse_rfc3339(it->get_ref<const std::string&>()) : 0;
}

}  // namespace quira::app::cloud_drive::detail

namespace quira::app::cloud_drive {

void check_file_id(std::string_view file_id) {
  // "/" and "%" are not in the allowed set, so an id cannot add a path segment. "." and ".."
  // consist of allowed characters but have a meaning of their own in a path, hence the tests by
  // name.
  const bool valid = !file_id.empty() && file_id.size() <= kMaxFileIdBytes && file_id != "." && file_id != ".." &&
                     std::all_of(file_id.begin(), file_id.end(), detail::id_char);
  if (!valid) throw std::runtime_error(fmt::format("Invalid cloud file id: {}", file_id));
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that the leap day is the last day of a year. 1970-01-01 becomes
  // year 1969, day 306: era 4, yoe 369, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 has y = -1, which gives era -1 and yoe
  // 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Five months from March on have 153 days together, which gives the month's first day without a
  // table.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  // Checks the bounds itself, so callers may ask past the end. `value` counts only when the result
  // is true.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

std::int64_t parse_rfc3339(std::string_view t) {
  unsigned year, month, day, hour, minute, second;
  // The size test must stay ahead of the single-character reads, which are not bounds-checked.
  if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) ||
      t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
    return 0;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Second 60 is a leap second; it comes out as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 60)
    return 0;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // The fraction is dropped, not rounded, but a point needs at least one digit after it.
    if (at == start) return 0;
  }
  std::int64_t offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    unsigned oh, om;
    if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !digits(t, at + 4, 2, om) || oh > 23 ||
        om > 59)
      return 0;
    offset = (t[at] == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    at += 6;
  } else {
    return 0;
  }
  if (at != t.size()) return 0;
  const std::int64_t days = days_from_civil(year, month, day);
  // Local time minus offset is UTC: 1970-01-01T02:00:00+02:00 is 7200 - 7200 = 0.
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace quira::app::cloud_drive
