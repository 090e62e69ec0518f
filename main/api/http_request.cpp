/*
 * Turns the raw bytes of a connection into a request. parseHead() splits the text before the blank
 * line into request line and headers, settles how many body bytes to expect, and passes the target
 * to decodeTarget(), which cuts it into path and query before decoding escapes. parseRequest()
 * does the whole job on bytes already gathered, while a caller reading from a socket can use
 * findHeadEnd() and parseHead() and wait for the body itself.
 */
#include "api/http_request.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/utf8.h"

namespace ondrel::api {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal integer as a signed 64-bit value would read it: an optional sign
// and digits, nothing else.
enum class Digits { number, notNumber, tooLarge };
// Builds the magnitude unsigned and applies the sign last. "-12" gives -12; "", "+" and "1x" are
// notNumber and leave `out` alone. A magnitude above INT64_MAX is tooLarge, with `out` set to -1
// or INT64_MAX so that a plain range check by the caller refuses it too.
Digits readDecimal(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Digits::notNumber;
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return Digits::notNumber;
    // Keeps v * 10 + 9 within 64 bits. After an overflow the loop still runs on, so a later
    // non-digit makes the text notNumber and not tooLarge.
    if (v > (UINT64_MAX - 9) / 10) overflow = true;
    if (!overflow) v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // Digits too long for any integer are still a length, and far above the cap.
  if (overflow || v > static_cast<std::uint64_t>(INT64_MAX)) {
    out = negative ? -1 : INT64_MAX;
    return Digits::tooLarge;
  }
  out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return Digits::number;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// unreserved, gen-delims, sub-delims and "%": every character a URI may hold.
bool isUriChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

// Nothing for a cut or non-hex escape: "%41" gives "A", while "%4" and "%4x" are refused.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  // Checked on the whole result, since one character may span several escapes: "%C3%A9" is valid
  // only once both bytes are joined.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<Target> readTarget(std::string_view t) {
  if (!std::all_of(t.begin(), t.end(), isUriChar)) return std::nullopt;
  if (auto hash = t.find('#'); hash != std::string_view::npos) {
    // A fragment holds no further "#".
    if (t.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
    t = t.substr(0, hash);
  }
  std::string_view query;
  bool hasQuery = false;
  if (auto q = t.find('?'); q != std::string_view::npos) {
    query = t.substr(q + 1);
    hasQuery = true;
    t = t.substr(0, q);
  }
  // scheme ":" hier-part: the path follows the scheme and any authority.
  if (!t.empty() && isAlpha(t[0])) {
    std::size_t i = 1;
    while (i < t.size() && (isAlpha(t[i]) || isDigit(t[i]) || t[i] == '+' || t[i] == '-' || t[i] == '.')) ++i;
    if (i < t.size() && t[i] == ':') t = t.substr(i + 1);
  }
  if (t.starts_with("//")) {
    const auto slash = t.find('/', 2);
    // An authority with nothing after it leaves an empty path, not "/".
    t = slash == std::string_view::npos ? std::string_view() : t.substr(slash);
  }
  // Brackets belong in an authority only.
  if (t.find_first_of("[]") != std::string_view::npos || query.find_first_of("[]") != std::string_view::npos)
    return std::nullopt;
  Target out;
  auto path = percentDecode(t);
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  if (hasQuery) {
    std::size_t start = 0;
    // Runs once more when start equals the size, which covers an empty last item; end + 1 then
    // passes the size and ends the loop.
    while (start <= query.size()) {
      auto end = query.find('&', start);
      if (end == std::string_view::npos) end = query.size();
      const std::string_view item = query.substr(start, end - start);
      if (!item.empty()) {
        // Splits at the first "=" and before decoding, so "a=b=c" gives "b=c" and an escaped "%26"
        // or "%3D" stays part of its value. "a" alone has an empty value, and the empty items in
        // "a&&b" are skipped.
        const auto eq = item.find('=');
        auto name = percentDecode(item.substr(0, eq));
        auto value = eq == std::string_view::npos ? std::optional<std::string>("") : percentDecode(item.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        out.query[std::move(*name)] = std::move(*value);
      }
      start = end + 1;
    }
  }
  return out;
}

}  // namespace

std::string asciiLowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

const std::string* HTTPRequest::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? nullptr : &it->second;
}

std::optional<Json> HTTPRequest::json() const {
  if (body.empty()) return Json::object();
  auto parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::string HTTPRequest::client() const {
  const std::string* v = header("x-pemblo-client");
  // The second name is consulted only when the first is absent; a first header with an unknown
  // value already means "api".
  if (!v) v = header("x-vurline-client");
  if (!v) return "api";
  std::string kind = asciiLowered(*v);
  return kind == "ui" || kind == "agent" ? kind : "api";
}

Target decodeTarget(std::string_view target) {
  if (auto t = readTarget(target)) return std::move(*t);
  return Target{"/", {}};
}

std::optional<std::size_t> findHeadEnd(std::string_view bytes, std::size_t from) {
  const auto at = bytes.find("\r\n\r\n", from);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::optional<RequestHead> parseHead(std::string_view headBytes) {
  // The lines and words below are views into this string, so it must outlive them. Its length may
  // differ from the input's, so offsets into the raw bytes do not apply to it.
  const std::string text = sanitizeUtf8(headBytes);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    const auto eol = rest.find("\r\n");
    lines.push_back(rest.substr(0, eol));
    if (eol == std::string_view::npos) break;
    rest.remove_prefix(eol + 2);
  }
  std::vector<std::string_view> words;
  {
    std::string_view line = lines.front();
    std::size_t i = 0;
    while (i < line.size()) {
      const auto sp = line.find(' ', i);
      const auto end = sp == std::string_view::npos ? line.size() : sp;
      // Runs of spaces make no empty words. The words after the second, such as the HTTP version,
      // are not looked at.
      if (end > i) words.push_back(line.substr(i, end - i));
      i = end + 1;
    }
  }
  if (words.size() < 2) return std::nullopt;

  RequestHead head;
  HTTPRequest& r = head.request;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const auto colon = lines[k].find(':');
    // A line without a colon is skipped and does not fail the request.
    if (colon == std::string_view::npos) continue;
    r.headers[asciiLowered(trimmed(lines[k].substr(0, colon)))] = std::string(trimmed(lines[k].substr(colon + 1)));
  }
  bool badLength = false;
  if (const std::string* cl = r.header("content-length")) {
    std::int64_t n = 0;
    // Text that is no number counts as length 0. "8000000" is accepted, while "8000001", "-1" and
    // a number too long for 64 bits all set badLength.
    if (readDecimal(*cl, n) == Digits::notNumber) n = 0;
    badLength = n < 0 || n > static_cast<std::int64_t>(kMaxRequestBytes);
    // With length 0 a refused request is complete as soon as its head is, so a reader does not
    // wait for the announced body.
    head.bodyLength = badLength ? 0 : static_cast<std::size_t>(n);
  }
  // The checks answer this with 400, before any body is awaited.
  if (badLength) r.headers.insert_or_assign(std::string("x-bad-length"), std::string(1, '1'));
  r.method = std::string(words[0]);
  std::transform(r.method.begin(), r.method.end(), r.method.begin(), upper);
  Target t = decodeTarget(words[1]);
  r.path = std::move(t.path);
  r.query = std::move(t.query);
  return head;
}

std::optional<HTTPRequest> parseRequest(std::string_view bytes) {
  const auto end = findHeadEnd(bytes);
  if (!end) return std::nullopt;
  auto head = parseHead(bytes.substr(0, *end));
  if (!head) return std::nullopt;
  const std::string_view after = bytes.substr(*end + 4);
  // Too few body bytes means incomplete; bytes beyond the announced length are left out of the
  // body.
  if (after.size() < head->bodyLength) return std::nullopt;
  head->request.body = std::string(after.substr(0, head->bodyLength));
  return std::move(head->request);
}

}  // namespace ondrel::api
