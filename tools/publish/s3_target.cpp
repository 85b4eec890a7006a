// The push target that is an S3 bucket: each object one request, signed by libcurl (AWS SigV4).

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include "base/text_format.h"
#include "core/sha256.h"
#include "tools/publish/push_target.h"

namespace launcher::publish {
namespace {

// The SHA-256 of no bytes: the payload of every request without a body.
constexpr const char* kEmptyPayload = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// A store's passing trouble (a 5xx, a cut line) is tried again this often.
constexpr int kTries = 3;

// Every byte but the unreserved ones percent-encoded, as SigV4's canonical
// form wants it; "/" kept where it separates a key's folders.
std::string uriEncoded(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // isalnum is undefined for a negative char, and the shift and mask below need a value from 0
    // to 255.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      encoded += c;
    } else {
      encoded += '%';
      // The high half of the byte comes first: a space, 0x20, becomes %20, and a slash that is not
      // kept, 0x2F, becomes %2F. SigV4 asks for capital hex digits.
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

// The text between each <tag> and </tag> of an S3 answer, XML's five
// entities decoded (left as they are for an element that holds others).
std::vector<std::string> elements(const std::string& xml, const std::string& tag, bool decoded = true) {
  std::vector<std::string> found;
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  // Tags are matched as exact text, so one with attributes is not found. The search goes on behind
  // each closing tag, which gives the elements in the order of the answer.
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
    at += open.size();
    const size_t end = xml.find(close, at);
    // An element that is never closed is dropped; those found before it are still returned.
    if (end == std::string::npos) break;
    if (!decoded) {
      found.push_back(xml.substr(at, end - at));
      at = end + close.size();
      continue;
    }
    std::string text;
    for (size_t i = at; i < end; ++i) {
      static constexpr std::pair<std::string_view, char> kEntities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      // Hides the parameter of the same name: here it tells whether an entity matched at this
      // position.
      bool decoded = false;
      for (const auto& [entity, character] : kEntities) {
        if (std::string_view(xml).substr(i, entity.size()) == entity) {
          text += character;
          // Stops on the entity's last character, and the loop's ++i steps past it: for &amp; at
          // 10, i becomes 14, then 15. Decoded text is not looked at again, so &amp;lt; gives &lt;
          // and not a bare less-than sign.
          i += entity.size() - 1;
          decoded = true;
          break;
        }
      }
      if (!decoded) text += xml[i];
    }
    found.push_back(std::move(text));
    at = end + close.size();
  }
  return found;
}

// What one request brought back. The length stays -1 when the store names none, which sizeOf must
// tell apart from an empty object's 0.
struct Answer {
  long status = 0;
  std::string body;
  curl_off_t length = -1;
};

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, which fclose requires.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// libcurl may call this several times for one answer, so it appends. Returning a count other than
// the one received would abort the transfer.
size_t keepBody(char* data, size_t size, size_t count, void* answer) {
  static_cast<Answer*>(answer)->body.append(data, size * count);
  return size * count;
}

// Each public method builds its URL, sends it through ask and turns the HTTP status into its own
// result: a 404 is absence for read and sizeOf, success for remove, and an error for put and list.
// The requests share one curl handle, so an object can serve only one call at a time.
class S3Target : public PushTarget {
 public:
  // curl_easy_init may return null, and a constructor has no Result to report that with, so
  // askOnce checks the handle.
  explicit S3Target(S3Location location) : where_(std::move(location)), curl_(curl_easy_init()) {}

  Result<std::optional<std::string>> read(const std::string& name) override {
    auto answer = ask("GET", keyUrl(name));
    if (!answer) return fail(answer.error());
    if (answer->status == 404) return std::optional<std::string>();
    if (answer->status != 200) return fail(refusal("GET", name, *answer));
    return std::optional<std::string>(std::move(answer->body));
  }

  Result<std::optional<uint64_t>> sizeOf(const std::string& name) override {
    auto answer = ask("HEAD", keyUrl(name));
    if (!answer) return fail(answer.error());
    if (answer->status == 404) return std::optional<uint64_t>();
    if (answer->status != 200 || answer->length < 0) return fail(refusal("HEAD", name, *answer));
    return std::optional<uint64_t>(static_cast<uint64_t>(answer->length));
  }

  Result<void> put(const std::string& name, const std::filesystem::path& from) override {
    // The signature covers the payload's hash, so the file is read once here and again for the
    // upload. It must not change in between.
    auto digest = sha256OfFile(from);
    if (!digest) return fail(digest.error());
    std::error_code code;
    const auto size = std::filesystem::file_size(from, code);
    if (code) return fail(systemError("put", from.string(), code));
    const ObjectHeaders headers = objectHeadersFor(name);
    std::vector<std::string> extra = {"Content-Type: " + headers.contentType, "Cache-Control: " + headers.cacheControl};
    if (!where_.acl.empty()) extra.push_back("x-amz-acl: " + where_.acl);
    auto answer = ask("PUT", keyUrl(name), *digest, extra, Upload{from, size});
    if (!answer) return fail(answer.error());
    if (answer->status != 200) return fail(refusal("PUT", name, *answer));
    return {};
  }

  Result<std::map<std::string, uint64_t>> list(const std::string& folder) override {
    // The closing slash keeps out neighbours: packages/ does not match a key such as
    // packages-old/x.
    const std::string keyPrefix = keyOf(folder + "/");
    std::map<std::string, uint64_t> listed;
    std::string token;
    while (true) {
      // The parameters in the order SigV4's canonical query sorts them.
      std::string query = token.empty() ? "" : "continuation-token=" + uriEncoded(token, false) + "&";
      // In a query value the slash is encoded too, unlike in a key's path: rel/patches/ is sent as
      // rel%2Fpatches%2F.
      query += "list-type=2&prefix=" + uriEncoded(keyPrefix, false);
      auto answer = ask("GET", bucketUrl() + "?" + query);
      if (!answer) return fail(answer.error());
      if (answer->status != 200) return fail(refusal("GET", folder + "/", *answer));
      // Each <Contents> names one object: its <Key> and its <Size>.
      for (const std::string& object : elements(answer->body, "Contents", false)) {
        const auto keys = elements(object, "Key");
        const auto sizes = elements(object, "Size");
        if (keys.empty() || sizes.empty() || !keys.front().starts_with(keyPrefix)) continue;
        // keyOf("") is the location's prefix with its slash, or nothing without a prefix. With the
        // prefix rel, the key rel/patches/a is cut by 4 characters and listed as patches/a, the
        // name the other methods take.
        listed[keys.front().substr(keyOf("").size())] = std::strtoull(sizes.front().c_str(), nullptr, 10);
      }
      const auto truncated = elements(answer->body, "IsTruncated");
      const auto next = elements(answer->body, "NextContinuationToken");
      // Long listings come in pages. Going on needs a token, since a request without one would
      // start again at the first page.
      if (truncated.empty() || truncated.front() != "true" || next.empty()) return listed;
      token = next.front();
    }
  }

  Result<void> remove(const std::string& name) override {
    auto answer = ask("DELETE", keyUrl(name));
    if (!answer) return fail(answer.error());
    // A 404 counts as done, since the object is gone either way.
    if (answer->status != 204 && answer->status != 200 && answer->status != 404) {
      return fail(refusal("DELETE", name, *answer));
    }
    return {};
  }

 private:
  struct Upload {
    std::filesystem::path from;
    uint64_t size = 0;
  };

  std::string keyOf(const std::string& name) const { return where_.prefix.empty() ? name : where_.prefix + "/" + name; }
  std::string bucketUrl() const { return where_.endpoint + "/" + uriEncoded(where_.bucket, false); }
  std::string keyUrl(const std::string& name) const { return bucketUrl() + "/" + uriEncoded(keyOf(name), true); }

  Error refusal(const char* method, const std::string& name, const Answer& answer) const {
    // The answer to a HEAD has no body, so no code is found and the message shows the status
    // alone.
    const auto codes = elements(answer.body, "Code");
    return errorf("%s s3://%s/%s: the store answered %d%s", method, where_.bucket, keyOf(name), answer.status,
                  codes.empty() ? std::string() : " " + codes.front());
  }

  // The default hash stands for an empty body, so a call with an upload has to pass the file's own
  // hash.
  Result<Answer> ask(const char* method, const std::string& url, const std::string& payloadHash = kEmptyPayload,
                     const std::vector<std::string>& extra = {}, std::optional<Upload> upload = std::nullopt) {
    Result<Answer> answer = fail(Error("no try was made"));
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      answer = askOnce(method, url, payloadHash, extra, upload);
      // A status below 500, a 404 or 403 included, is final and left to the caller to judge. A 5xx
      // or a failed transfer goes round again without a pause, and after the last try it is
      // returned as it is.
      if (answer && answer->status < 500) return answer;
    }
    return answer;
  }

  Result<Answer> askOnce(const char* method, const std::string& url, const std::string& payloadHash,
                         const std::vector<std::string>& extra, const std::optional<Upload>& upload) {
    if (!curl_) return fail(Error("could not start libcurl"));
    CURL* curl = curl_.get();
    // Clears the previous request's options, such as the upload or no-body setting, but keeps open
    // connections for reuse.
    curl_easy_reset(curl);
    Answer answer;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    const auto add = [&headers](const std::string& line) {
      // curl_slist_append returns the head of the list, newly made for the first line, so
      // ownership is let go and taken up again around the call.
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    // libcurl takes the payload hash for its signature from this header.
    add("x-amz-content-sha256: " + payloadHash);
    if (!where_.sessionToken.empty()) add("x-amz-security-token: " + where_.sessionToken);
    for (const std::string& line : extra) add(line);
    // libcurl's form is two provider names, region and service, as in aws:amz:us-east-1:s3.
    const std::string signing = "aws:amz:" + where_.region + ":s3";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, signing.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, where_.accessKey.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, where_.secretKey.c_str());
    // libcurl copies string options but not this list, so headers has to live until the transfer
    // ends.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    std::unique_ptr<std::FILE, FileCloser> body;
    if (upload) {
      // Opened anew on each try, so a retry sends the file from its first byte.
      body.reset(std::fopen(upload->from.c_str(), "rb"));
      if (!body)
        return fail(systemError("open", upload->from.string(), std::error_code(errno, std::generic_category())));
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READDATA, body.get());
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload->size));
    } else if (std::string_view(method) == "HEAD") {
      // This makes the request a HEAD and also tells libcurl not to wait for a body.
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (std::string_view(method) != "GET") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    }
    // CURLE_OK means only that an answer arrived; a 404 or 503 gets here too and is passed on
    // through the status.
    if (const CURLcode result = curl_easy_perform(curl); result != CURLE_OK) {
      return fail(errorf("%s %s: %s", method, url, curl_easy_strerror(result)));
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &answer.length);
    return answer;
  }

  const S3Location where_;
  std::unique_ptr<CURL, CurlDeleter> curl_;
};

}  // namespace

Result<std::unique_ptr<PushTarget>> s3Target(S3Location location) {
  return std::unique_ptr<PushTarget>(std::make_unique<S3Target>(std::move(location)));
}

}  // namespace launcher::publish
