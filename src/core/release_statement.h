#pragma once

// The signed statement a publisher puts beside the manifests,
// "release.<os>.json": the sizes and SHA-256 of the two manifests and the
// launcher build, bound to one system, one rising sequence number and an
// expiry. It travels as
//   {"statement": "<base64 of the statement's bytes>",
//    "signatures": [{"keyid": "<16 hex digits>", "sig": "<base64>"}]}
// so that the signed bytes are checked as they arrived, never re-serialised;
// the statement itself reads
//   {"type": "zentarvik-release", "product": "zentarviklauncher", "os": "linux", "sequence": 1765880000,
//    "issued": "2026-12-16T09:00:00Z", "expires": "2027-03-16T09:00:00Z",
//    "files": {"client.linux.json": {"size": 1234, "sha256": "<hex>",
//                                    "path": "manifests/<hex>.json"}, ...}}
// where "path", when given, is a second name of the same bytes below the
// base URL, named by their content: no cache can hold another release's
// bytes under it. Launchers that don't know it read the fixed names.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/sha256.h"
#include "core/signature.h"

namespace launcher {

// Larger than any real statement by far; a bigger body is refused unread.
inline constexpr size_t kMaxStatementSize = 64 * 1024;
inline constexpr std::string_view kStatementType = "zentarvik-release";

// "release.<os>.json".
std::string releaseStatementName(std::string_view os);

struct FileFact {
  int64_t size = 0;
  Sha256Digest sha256{};
  std::string path;  // the content-addressed name below the base URL; "" for none
};

// The content-addressed name the publisher gives a manifest beside its fixed one.
std::string contentAddressedName(const Sha256Digest& sha256);

struct ReleaseStatement {
  std::string product;  // which product (or channel) this release is of
  std::string os;
  int64_t sequence = 0;
  int64_t issued = 0;   // seconds since 1970, UTC
  int64_t expires = 0;  // seconds since 1970, UTC
  std::map<std::string, FileFact> files;
  // SHA-256 of the signed bytes, set when a statement is accepted: the one
  // statement that may be accepted again at its sequence.
  Sha256Digest digest{};
};

// What the launcher has accepted before (nothing: 0 and 0).
struct AcceptedRelease {
  int64_t sequence = 0;
  int64_t issued = 0;
  // The statement accepted at that sequence (none in a record written before it was kept).
  std::optional<Sha256Digest> digest = std::nullopt;
};

// Fails when `statement` would take the record back: a lower sequence, or
// the same sequence with other bytes than the statement accepted at it.
Result<void> checkSequence(const ReleaseStatement& statement, const AcceptedRelease& accepted);

struct StatementRules {
  const TrustedKeys* keys = nullptr;
  std::string product;
  std::string os;
  int64_t now = 0;  // the system clock, seconds since 1970
  AcceptedRelease accepted;
};

// The statement when `document` is well formed, carries a good signature by
// a trusted key, names this product and this system, has not expired and does not go back
// behind the accepted sequence. Errors are the player's Portuguese text with
// the English reason as the log's detail. Time is the later of the clock and
// the newest accepted statement's issue time: a clock set back can't revive a
// statement older than one already seen.
Result<ReleaseStatement> acceptStatement(std::string_view document, const StatementRules& rules);

// The statement a document carries, read without checking its signature or
// any rule: for the publisher reading back what it signed.
Result<ReleaseStatement> readUncheckedStatement(std::string_view document);

// Fails unless `bytes` have the size and SHA-256 the statement gives `name`.
Result<void> checkStatedFile(const ReleaseStatement& statement, const std::string& name, std::string_view bytes);

// The statement's bytes as the publisher signs them.
std::string renderStatement(const ReleaseStatement& statement);

struct StatementSignature {
  std::string keyId;
  Signature signature{};
};

// The document published as "release.<os>.json".
std::string renderStatementDocument(std::string_view statementBytes, const std::vector<StatementSignature>& signatures);

}  // namespace launcher
