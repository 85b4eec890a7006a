// The signed release statement: reading it, checking it by its rules, writing it.

#include "core/release_statement.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "core/utc_time.h"

namespace launcher {
namespace {

using Json = nlohmann::json;

// Structural refusals share one player text, and only the detail tells which check failed, so each
// caller gives its own reason.
Error malformed(std::string reason) {
  return Error("a declaracao da distribuicao esta malformada").withDetail("release statement: " + reason);
}

// Kept apart from malformed so that a well-formed document whose signatures don't verify gets its
// own player text.
Error badSignature(std::string reason) {
  return Error("a assinatura da distribuicao nao confere").withDetail("release statement: " + reason);
}

Result<Json> parseObject(std::string_view text, std::string_view what) {
  // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw, so a
  // broken document ends as an ordinary failed Result.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail(malformed(std::string(what) + " is not a JSON object"));
  return json;
}

// A missing field and one of another type, null included, fail alike, with the field's name in the
// detail.
Result<std::string> stringField(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return fail(malformed(std::string("no text field ") + name));
  return found->get<std::string>();
}

Result<int64_t> integerField(const Json& object, const char* name) {
  const auto found = object.find(name);
  // A number written with a fraction, such as 1.0, is refused because it parses as floating point.
  // An unsigned value above the int64_t range turns negative in the conversion, so the same sign
  // test refuses it: 9223372036854775808 reads as the lowest int64_t.
  if (found == object.end() || !found->is_number_integer() || found->get<int64_t>() < 0) {
    return fail(malformed(std::string("no non-negative integer field ") + name));
  }
  return found->get<int64_t>();
}

// Gives seconds since 1970, so that times can be compared as plain integers in acceptStatement.
Result<int64_t> timeField(const Json& object, const char* name) {
  auto text = stringField(object, name);
  if (!text) return fail(text.error());
  auto time = parseUtcTime(*text);
  if (!time) return fail(malformed(std::string(name) + " is not a YYYY-MM-DDTHH:MM:SSZ time"));
  return *time;
}

// A name below the base URL made of letters, digits, ".", "-", "_" and
// single "/" between them, never going up: what the publisher writes, and
// nothing a URL would read as a host, a query or a parent folder.
bool isPlainRelativeName(std::string_view name) {
  // With no slash at either end and no double slash, the elements the loop below cuts out are not
  // empty.
  if (name.empty() || name.front() == '/' || name.back() == '/' || name.find("//") != std::string_view::npos) {
    return false;
  }
  // Listing the allowed ASCII characters also shuts out "%", so an escaped "%2e%2e" can't pass as
  // something other than dots, and ":", "?" and the backslash fail the same way.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '/';
  });
  if (!plain) return false;
  // Walks the elements between slashes. For "a/../b" the first is "a" (0 to 1), then start is 2,
  // end is 4 and ".." is refused. In the last element find gives npos, which min turns into the
  // size, so start ends one past it and the loop stops. Only whole elements count: "a..b" passes.
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view element = name.substr(start, end - start);
    if (element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

// The decoded envelope: the exact bytes that were signed, and the signatures claimed for them.
// Nothing here has been verified yet.
struct SignedDocument {
  std::string statement;
  std::vector<StatementSignature> signatures;
};

Result<SignedDocument> parseDocument(std::string_view document) {
  auto json = parseObject(document, "the document");
  if (!json) return fail(json.error());
  auto encoded = stringField(*json, "statement");
  if (!encoded) return fail(encoded.error());
  SignedDocument parsed;
  // These decoded bytes are what gets verified, parsed and hashed. Rebuilding them from parsed
  // JSON could change spacing or key order and break the signature.
  auto statement = decodeStrictBase64(*encoded);
  if (!statement) return fail(malformed("the statement is not standard base64"));
  parsed.statement = std::move(*statement);
  const auto signatures = json->find("signatures");
  if (signatures == json->end() || !signatures->is_array()) return fail(malformed("no signatures list"));
  // One badly formed entry refuses the whole document, even beside a good signature. An empty list
  // passes here and fails later in signedByTrustedKey.
  for (const Json& entry : *signatures) {
    if (!entry.is_object()) return fail(malformed("a signature is not an object"));
    auto keyId = stringField(entry, "keyid");
    auto encodedSignature = stringField(entry, "sig");
    if (!keyId || !encodedSignature) return fail(malformed("a signature lacks keyid or sig"));
    auto bytes = decodeStrictBase64(*encodedSignature);
    // The length must be checked before the copy below, which writes into a fixed-size array and
    // would run past its end with a longer signature.
    if (!bytes || bytes->size() != Signature{}.size()) return fail(malformed("a signature is not 64 bytes of base64"));
    StatementSignature signature{*keyId, {}};
    std::copy(bytes->begin(), bytes->end(), signature.signature.begin());
    parsed.signatures.push_back(std::move(signature));
  }
  return parsed;
}

// One verifying signature is enough, and entries by unknown keys are passed over. The key id is
// only the document's claim: it picks which key to try, and the verification with our own key
// decides. With no trusted keys the result is false.
bool signedByTrustedKey(const SignedDocument& document, const TrustedKeys& keys) {
  return std::any_of(document.signatures.begin(), document.signatures.end(), [&](const StatementSignature& entry) {
    return std::any_of(keys.begin(), keys.end(), [&](const PublicKey& key) {
      return keyIdOf(key) == entry.keyId && verifySignature(key, document.statement, entry.signature);
    });
  });
}

// Lists the ids as the document claims them, for the log detail of a refusal.
std::string keyIdsOf(const std::vector<StatementSignature>& signatures) {
  std::string ids;
  for (const StatementSignature& signature : signatures) ids += (ids.empty() ? "" : ", ") + signature.keyId;
  return ids.empty() ? "none" : ids;
}

// Checks form only; product, system, expiry and sequence are left to acceptStatement. It doesn't
// fill in the digest, so both callers set it from the same bytes they passed here.
Result<ReleaseStatement> parseStatement(std::string_view bytes) {
  auto json = parseObject(bytes, "the statement");
  if (!json) return fail(json.error());
  auto type = stringField(*json, "type");
  if (!type || *type != kStatementType) return fail(malformed("the statement's type is not zentarvik-release"));
  ReleaseStatement statement;
  // A statement without a product is refused below like another product's.
  if (json->contains("product")) {
    // A product field that is present but not text counts as malformed, not as another product.
    auto product = stringField(*json, "product");
    if (!product) return fail(product.error());
    statement.product = std::move(*product);
  }
  auto os = stringField(*json, "os");
  auto sequence = integerField(*json, "sequence");
  auto issued = timeField(*json, "issued");
  auto expires = timeField(*json, "expires");
  if (!os) return fail(os.error());
  if (!sequence) return fail(sequence.error());
  if (!issued) return fail(issued.error());
  if (!expires) return fail(expires.error());
  statement.os = *os;
  statement.sequence = *sequence;
  statement.issued = *issued;
  statement.expires = *expires;
  const auto files = json->find("files");
  if (files == json->end() || !files->is_object()) return fail(malformed("no files object"));
  // A single bad entry refuses the whole statement, so callers don't see a partial file list.
  for (const auto& [name, fact] : files->items()) {
    if (!fact.is_object()) return fail(malformed("file " + name + " is not an object"));
    auto size = integerField(fact, "size");
    auto hash = stringField(fact, "sha256");
    if (!size) return fail(size.error());
    if (!hash) return fail(hash.error());
    auto digest = parseDigestText(*hash);
    if (!digest) return fail(malformed("file " + name + " has no 64-digit sha256"));
    std::string path;
    // The path may be left out, but once present it must be a usable name: null or an empty text
    // is refused, not taken as absent.
    if (fact.contains("path")) {
      auto named = stringField(fact, "path");
      if (!named || !isPlainRelativeName(*named)) return fail(malformed("file " + name + " has an unusable path"));
      path = std::move(*named);
    }
    statement.files[name] = FileFact{*size, *digest, std::move(path)};
  }
  return statement;
}

}  // namespace

std::string releaseStatementName(std::string_view os) { return "release." + std::string(os) + ".json"; }

// The result passes isPlainRelativeName, which parseStatement demands of a path when the statement
// is read back.
std::string contentAddressedName(const Sha256Digest& sha256) { return "manifests/" + digestText(sha256) + ".json"; }

// The order matters: the size is limited before any parsing, and the statement's own fields are
// read only after a signature over its bytes has verified. The caller must set rules.keys, which
// is dereferenced here.
Result<ReleaseStatement> acceptStatement(std::string_view document, const StatementRules& rules) {
  if (document.size() > kMaxStatementSize) {
    return fail(Error("a declaracao da distribuicao passa de 64 KB")
                    .withDetail(textf("release statement: %d bytes", document.size())));
  }
  auto parsed = parseDocument(document);
  if (!parsed) return fail(parsed.error());
  if (!signedByTrustedKey(*parsed, *rules.keys)) {
    return fail(
        badSignature("no signature by a trusted key verifies (signed by: " + keyIdsOf(parsed->signatures) + ")"));
  }
  auto statement = parseStatement(parsed->statement);
  if (!statement) return fail(statement.error());
  if (statement->product != rules.product) {
    return fail(errorf("a distribuicao publicada e de outro produto (%q)", statement->product)
                    .withDetail("release statement for the product \"" + statement->product + "\", this is \"" +
                                rules.product + "\""));
  }
  if (statement->os != rules.os) {
    return fail(errorf("a distribuicao publicada e para outro sistema (%q)", statement->os)
                    .withDetail("release statement for " + statement->os + ", this is " + rules.os));
  }
  // With a clock at 1,000 and an accepted issue time of 5,000, now is 5,000, so a statement
  // expiring at 4,000 is refused. One that expires exactly now counts as expired too.
  const int64_t now = std::max(rules.now, rules.accepted.issued);
  if (statement->expires <= now) {
    return fail(errorf("a distribuicao publicada expirou em %s", utcTimeText(statement->expires))
                    .withDetail("release statement expired; now is " + utcTimeText(now)));
  }
  // Must come before checkSequence, which compares this digest when the sequence equals the
  // accepted one.
  statement->digest = sha256Of(parsed->statement);
  if (auto rising = checkSequence(*statement, rules.accepted); !rising) return fail(rising.error());
  return statement;
}

// The envelope must still be well formed, signatures list included, though the list may be empty.
Result<ReleaseStatement> readUncheckedStatement(std::string_view document) {
  auto parsed = parseDocument(document);
  if (!parsed) return fail(parsed.error());
  auto statement = parseStatement(parsed->statement);
  if (statement) statement->digest = sha256Of(parsed->statement);
  return statement;
}

// With sequence 7 accepted, 6 is refused, 8 passes, and 7 passes only with the same digest, so the
// current release can be fetched again. If the record holds no digest, any statement at 7 passes.
Result<void> checkSequence(const ReleaseStatement& statement, const AcceptedRelease& accepted) {
  if (statement.sequence < accepted.sequence) {
    return fail(errorf("o servidor publicou uma versao mais antiga que a instalada (sequencia %d < %d)",
                       statement.sequence, accepted.sequence)
                    .withDetail("release statement older than the one accepted before"));
  }
  if (statement.sequence == accepted.sequence && accepted.digest && *accepted.digest != statement.digest) {
    return fail(errorf("o servidor publicou outra distribuicao com a sequencia ja aceita (%d)", statement.sequence)
                    .withDetail("release statement of an accepted sequence, with other bytes than the one accepted"));
  }
  return {};
}

// The name is the key in the files object, not the entry's path, so bytes fetched under either
// name are checked against the same entry.
Result<void> checkStatedFile(const ReleaseStatement& statement, const std::string& name, std::string_view bytes) {
  const auto stated = statement.files.find(name);
  if (stated == statement.files.end()) {
    return fail(errorf("a distribuicao assinada nao lista %q", name).withDetail("release statement lacks " + name));
  }
  const Sha256Digest actual = sha256Of(bytes);
  if (stated->second.size != static_cast<int64_t>(bytes.size()) || stated->second.sha256 != actual) {
    return fail(
        errorf("o arquivo %s nao confere com a distribuicao assinada", name)
            .withDetail(textf("received %d bytes, SHA-256 %s; the release statement says %d bytes, %s", bytes.size(),
                              digestText(actual), stated->second.size, digestText(stated->second.sha256))));
  }
  return {};
}

std::string renderStatement(const ReleaseStatement& statement) {
  // Starts as an object so that an empty file list is written as {} and not null, which
  // parseStatement would refuse.
  Json files = Json::object();
  for (const auto& [name, fact] : statement.files) {
    files[name] = {{"size", fact.size}, {"sha256", digestText(fact.sha256)}};
    // Written only when set, because parseStatement refuses an empty path.
    if (!fact.path.empty()) files[name]["path"] = fact.path;
  }
  // The digest is left out: it is the hash of these very bytes, so they can't contain it.
  const Json json = {{"type", kStatementType},
                     {"product", statement.product},
                     {"os", statement.os},
                     {"sequence", statement.sequence},
                     {"issued", utcTimeText(statement.issued)},
                     {"expires", utcTimeText(statement.expires)},
                     {"files", files}};
  return json.dump(2) + "\n";
}

// The bytes must be exactly those the signatures were made over. Rendering the statement anew
// after signing risks a mismatch.
std::string renderStatementDocument(std::string_view statementBytes,
                                    const std::vector<StatementSignature>& signatures) {
  // An explicit array keeps an empty list as [], which parseDocument requires.
  Json list = Json::array();
  for (const StatementSignature& signature : signatures) {
    list.push_back({{"keyid", signature.keyId}, {"sig", encodeBase64(signature.signature)}});
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(statementBytes.data()), statementBytes.size());
  const Json json = {{"statement", encodeBase64(bytes)}, {"signatures", list}};
  return json.dump(2) + "\n";
}

}  // namespace launcher
