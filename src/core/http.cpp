// The portable HTTP client: the player's words for transport failures, redirect targets, status lines.

#include "core/http.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/http_transfer.h"

namespace launcher {
namespace {

// Holds the parts of an HTTP GET that don't depend on the transport. httpGet checks the URL and
// the stop token, then hands over to transferGet. A transport that follows redirects itself comes
// back here for the range headers, the status line, the header fields to keep, whether to read the
// body and where the next hop leads. Transport failures travel as an Error whose code holds the
// failure kind in a category private to this code: transportError packs the kind and httpFailureOf
// unpacks it.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool hasHttpScheme(std::string_view url) {
  return startsWithIgnoringCase(url, "http://") || startsWithIgnoringCase(url, "https://");
}

bool hasScheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto isSchemeCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '+' || c == '-' || c == '.';
  };
  return std::all_of(text.begin(), text.begin() + static_cast<long>(colon), isSchemeCharacter) && !isDigit(text[0]);
}

// Carries the kind of a transport failure inside its Error, so that a
// caller can tell a cut line from a refusal without reading the text.
class HttpFailureCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "http"; }
  // Uses the same table as transportError, so the code's message and the error's text agree.
  std::string message(int kind) const override {
    return std::string(httpFailureText(static_cast<platform::HttpFailure>(kind)));
  }
};

const std::error_category& httpFailureCategory() {
  // Error categories are compared by address, so httpFailureOf recognises a kind only while
  // everyone shares this one object.
  static const HttpFailureCategory category;
  return category;
}

constexpr size_t kHeaderValueLimit = 256;

// The value of a "Name: value" line when its name is `name`; nullopt otherwise.
std::optional<std::string> headerValue(std::string_view line, std::string_view name) {
  // The size test comes first so that the index after the name exists. The colon must follow the
  // name directly: for "ETag", the line "ETags: x" doesn't match.
  if (line.size() <= name.size() || line[name.size()] != ':' || !equalIgnoringCase(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  return trimSpace(line.substr(name.size() + 1));
}

}  // namespace

std::string_view httpFailureText(platform::HttpFailure kind) {
  using platform::HttpFailure;
  switch (kind) {
    case HttpFailure::kCancelled: return "transferencia cancelada";
    case HttpFailure::kBadAddress: return "o endereco do servidor e invalido";
    case HttpFailure::kNameNotFound: return "o endereco do servidor nao foi encontrado";
    case HttpFailure::kRefused: return "o servidor recusou a conexao";
    case HttpFailure::kCut: return "a conexao com o servidor foi interrompida antes do fim";
    case HttpFailure::kStalled: return kStalledText;
    case HttpFailure::kTimedOut: return "o servidor demorou demais para responder";
    case HttpFailure::kSecureChannel: return "a conexao segura com o servidor falhou (TLS)";
    case HttpFailure::kInvalidAnswer: return "o servidor enviou uma resposta invalida";
    case HttpFailure::kTooManyRedirects: return "o servidor redirecionou a transferencia vezes demais";
    case HttpFailure::kBadRedirect: return "o servidor redirecionou para um endereco que nao e http nem https";
    case HttpFailure::kDowngrade:
      return "o servidor redirecionou de uma conexao segura (https) para uma sem protecao (http)";
    case HttpFailure::kCaller:
    // Both kinds leave the switch for the general sentence below, which also serves a value
    // outside the enum.
    case HttpFailure::kOther: break;
  }
  return "a transferencia falhou";
}

Error transportError(platform::HttpFailure kind, std::string detail) {
  const std::error_code code(static_cast<int>(kind), httpFailureCategory());
  return Error(std::string(httpFailureText(kind)), code).withDetail(std::move(detail));
}

platform::HttpFailure httpFailureOf(const Error& error) {
  // The category has to be checked before the value is read: an errno number from a file error
  // would otherwise pass for some unrelated kind.
  if (error.code().category() != httpFailureCategory()) return platform::HttpFailure::kOther;
  return static_cast<platform::HttpFailure>(error.code().value());
}

bool bodyIsRead(long status, const HttpOptions& options) {
  // A 206 that nobody asked for is not read, since the sink would take a part for the whole.
  return status == 200 || (status == 206 && options.rangeFrom);
}

std::vector<std::string> rangeHeaders(const HttpOptions& options) {
  // Tests whether a start was given, not its value: 0 still sends "Range: bytes=0-". If-Range goes
  // out only along with a Range, as it means nothing alone.
  if (!options.rangeFrom) return {};
  std::vector<std::string> lines{"Range: bytes=" + std::to_string(*options.rangeFrom) + "-"};
  if (!options.ifRange.empty()) lines.push_back("If-Range: " + options.ifRange);
  return lines;
}

void readHeaderFields(HttpHead& head, std::string_view lines) {
  // Each row ties a header name to the member that receives it, so keeping another field takes one
  // row here and one member in HttpHead.
  const std::pair<std::string_view, std::string HttpHead::*> fields[] = {
      {"ETag", &HttpHead::etag},
      {"Last-Modified", &HttpHead::lastModified},
      {"Content-Range", &HttpHead::contentRange},
      {"Retry-After", &HttpHead::retryAfter},
  };
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    // A last line without a line end is still read: the rest is taken whole and the loop then
    // ends.
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (const auto& [name, field] : fields) {
      if (auto value = headerValue(line, name)) {
        // When a field repeats, the last one wins, so a later value over the limit also clears an
        // earlier one that fitted.
        head.*field = value->size() <= kHeaderValueLimit ? std::move(*value) : std::string();
      }
    }
  }
}

Result<std::string> redirectTarget(std::string_view from, std::string_view location) {
  const std::string target = trimSpace(location);
  if (hasScheme(target)) {
    if (!hasHttpScheme(target)) {
      return fail(transportError(platform::HttpFailure::kBadRedirect, "redirect to " + shownText(target)));
    }
    // Whoever sits on the line could otherwise take a secure transfer over by answering its redirect.
    if (startsWithIgnoringCase(from, "https://") && startsWithIgnoringCase(target, "http://")) {
      return fail(transportError(platform::HttpFailure::kDowngrade,
                                 "redirect from " + shownText(from) + " to " + shownText(target) + " refused"));
    }
    return target;
  }
  const size_t schemeEnd = from.find("://");
  if (schemeEnd == std::string_view::npos) return fail(Error("redirect from a URL without a scheme"));
  if (target.starts_with("//")) return std::string(from.substr(0, schemeEnd + 1)) + target;
  const size_t pathStart = std::min(from.find_first_of("/?#", schemeEnd + 3), from.size());
  if (target.starts_with("/")) return std::string(from.substr(0, pathStart)) + target;
  // Relative to the folder of the current path (its query and fragment dropped).
  const std::string_view path = from.substr(0, std::min(from.find_first_of("?#", pathStart), from.size()));
  const size_t lastSlash = path.rfind('/');
  if (lastSlash == std::string_view::npos || lastSlash < pathStart) return std::string(path) + "/" + target;
  return std::string(path.substr(0, lastSlash + 1)) + target;
}

std::string statusLineOf(long status, std::string_view raw) {
  const std::string sent = trimSpace(raw);
  size_t digits = 0;
  while (digits < sent.size() && isDigit(sent[digits])) ++digits;
  // Text after the digits means the server sent a phrase. "404 " is trimmed to "404", so digits
  // equals the size and the line is built from the standard phrase below.
  if (digits > 0 && digits < sent.size()) {
    // The phrase is the server's own text: shown, never obeyed by a terminal.
    return shownText(sent, kShownPhraseLimit);
  }
  std::string line = std::to_string(status);
  // An unknown status has no standard phrase and stays a bare number, without a trailing space.
  if (const std::string_view phrase = reasonPhrase(status); !phrase.empty()) {
    line += ' ';
    line += phrase;
  }
  return line;
}

long statusCodeOf(std::string_view raw) {
  const std::string sent = trimSpace(raw);
  long code = 0;
  // Stops after three digits, which also keeps a long run of them from overflowing. "200 OK" goes
  // 2, 20, 200, and text that doesn't start with a digit leaves 0.
  for (size_t i = 0; i < sent.size() && isDigit(sent[i]) && i < 3; ++i) code = code * 10 + (sent[i] - '0');
  return code;
}

Result<HttpHead> httpGet(const std::string& url, const BodySink& sink, const HttpOptions& options) {
  // Without a scheme a transport would guess plain HTTP; nothing else is ever meant.
  if (!hasHttpScheme(url)) {
    return fail(errorf("o endereco %q nao comeca com http:// ou https://", url));
  }
  // A stop that came before the start fails as kCancelled without reaching the transport, so
  // callers need no separate check.
  if (options.stop.stop_requested()) {
    return fail(transportError(platform::HttpFailure::kCancelled, ""));
  }
  return transferGet(url, sink, options);
}

// Leaves existing escapes alone: "a%20b#1" becomes "a%20b%231". It therefore suits a URL that is
// already encoded, which encodeUrlPath doesn't.
std::string escapeHashes(std::string_view url) {
  std::string escaped;
  escaped.reserve(url.size());
  for (char c : url) {
    if (c == '#') {
      escaped += "%23";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Takes a raw path and must run only once on it: "%" is encoded too, so "a b" becomes "a%20b" and
// a second pass would make it "a%2520b".
std::string encodeUrlPath(std::string_view path) {
  // What a path segment may hold as it is: unreserved characters, sub-delims, ":" and "@".
  constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (const char c : path) {
    // char may be signed, and a byte of a UTF-8 name would then be negative and index outside
    // kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || isDigit(c);
    if (alphanumeric || kKept.find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      // The high four bits give the first digit and the low four the second: 0xC3 gives 12 and 3,
      // written "%C3".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

std::string_view reasonPhrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // The empty phrase tells statusLineOf to write the number alone.
    default: return "";
  }
}

}  // namespace launcher
