// The signed release statement: what is accepted, and every way one is refused.

#include "core/release_statement.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/utc_time.h"
#include "tools/publish/release_signing.h"

namespace launcher {
namespace {

using publish::SecretKey;

// Fills the whole seed with one byte, so a number stands for the same key wherever it is used:
// keyOf(1) made twice compares equal, and different numbers give the tests different signers.
SecretKey keyOf(uint8_t fill) {
  std::array<uint8_t, 32> seed{};
  seed.fill(fill);
  return SecretKey::fromSeed(seed);
}

// A fixed clock, 2027-01-15T08:00:00Z, keeps the cases independent of the day they run on. The
// statement below therefore expires at 2027-02-14T08:00:00Z.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kDay = 86400;
const std::string kClientManifest = R"({"revision": 3, "files": []})";

// A statement that satisfies the fixture's rules when os is "linux". The cases start from it and
// alter one thing, so the refusal they get can be put down to that change.
ReleaseStatement statementFor(std::string os) {
  ReleaseStatement statement;
  statement.product = "zentarviklauncher";
  statement.os = std::move(os);
  statement.sequence = 500;
  // The cases that accept this release again give the same moment, kNow - kDay, in their record of
  // what was accepted.
  statement.issued = kNow - kDay;
  statement.expires = kNow + 30 * kDay;
  // Size and digest both come from the manifest's own bytes; the empty last field is the path,
  // which the content-addressed cases fill in.
  statement.files["client.linux.json"] =
      FileFact{static_cast<int64_t>(kClientManifest.size()), sha256Of(kClientManifest), ""};
  return statement;
}

// Signs exactly the bytes given, with each key in the order listed, and wraps them with the
// signatures. The bytes needn't be a statement, which lets a case carry a valid signature over
// text that can't be read as one.
std::string signedDocument(const std::string& bytes, const std::vector<const SecretKey*>& keys) {
  std::vector<StatementSignature> signatures;
  for (const SecretKey* key : keys) signatures.push_back(key->sign(bytes));
  return renderStatementDocument(bytes, signatures);
}

// The "statement" field's text of a rendered document, for cases that alter it.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // Without this, a change in how statements are rendered would leave the text unaltered, and the
  // case would go on to test something else. The exception fails the test instead.
  if (at == std::string::npos) throw std::runtime_error("no " + from);
  return text.replace(at, from.size(), to);
}

// Members are built in the order they are declared: the keys must come before trusted_, which
// reads their public halves, and rules_ keeps a pointer to trusted_, so the list has to live as
// long as the rules and their copies.
class ReleaseStatementCheck : public testing::Test {
 protected:
  const SecretKey publisher_ = keyOf(1);
  const SecretKey nextPublisher_ = keyOf(2);
  const SecretKey stranger_ = keyOf(3);
  // Two keys are trusted at once, as during a rotation; stranger_ is left out on purpose.
  const TrustedKeys trusted_{publisher_.publicKey(), nextPublisher_.publicKey()};
  // In order: the trusted keys, the product, the system, the current time, and the record of the
  // release accepted before, empty here. The loop in EveryCase replaces the last two for each
  // case.
  StatementRules rules_{&trusted_, "zentarviklauncher", "linux", kNow, {}};
};

TEST_F(ReleaseStatementCheck, EveryCase) {
  const std::string good = renderStatement(statementFor("linux"));
  // One row of the table. The document is a function, so it is built inside the loop, where the
  // trace already names the case; accepted and clock take the place of the fixture's values, and
  // error is compared whole.
  struct Case {
    std::string label;
    std::function<std::string()> document;
    AcceptedRelease accepted;
    int64_t clock;
    std::string error;  // "" when accepted
  };
  // Makes the change before signing, so the signature holds and a refusal must come from the
  // statement's content.
  const auto statementWith = [&](const std::function<void(ReleaseStatement&)>& change) {
    ReleaseStatement statement = statementFor("linux");
    change(statement);
    return signedDocument(renderStatement(statement), {&publisher_});
  };
  const auto withPath = [&](const std::string& path) {
    return statementWith([&](ReleaseStatement& s) { s.files["client.linux.json"].path = path; });
  };
  // A path that can't be used makes the whole statement malformed, so these cases expect the same
  // text as a document that can't be parsed.
  const std::string unusablePath = "a declaracao da distribuicao esta malformada";
  // The record of the accepted release holds a sequence, a time and, in some rows, the statement's
  // digest. At an equal sequence of 500 a matching digest or none passes and a different one is
  // refused; a recorded 501 refuses 500. The time also counts against expiry: with kNow + 40 days
  // recorded, a statement good for 30 days is expired even though the clock says kNow.
  const std::vector<Case> cases = {
      {"signed by the publisher", [&] { return signedDocument(good, {&publisher_}); }, {}, kNow, ""},
      {"signed by the next key of a rotation", [&] { return signedDocument(good, {&nextPublisher_}); }, {}, kNow, ""},
      {"a stranger's signature beside the publisher's",
       [&] {
         // The stranger comes first, so checking has to go on past a signature that doesn't count
         // to reach the one that does.
         return signedDocument(good, {&stranger_, &publisher_});
       },
       {},
       kNow,
       ""},
      {"the same release again", [&] { return signedDocument(good, {&publisher_}); }, {500, kNow - kDay}, kNow, ""},
      {"the very statement accepted at its sequence",
       [&] { return signedDocument(good, {&publisher_}); },
       {500, kNow - kDay, sha256Of(good)},
       kNow,
       ""},
      {"another statement of the sequence accepted",
       [&] { return statementWith([](ReleaseStatement& s) { s.expires += kDay; }); },
       {500, kNow - kDay, sha256Of(good)},
       kNow,
       "o servidor publicou outra distribuicao com a sequencia ja aceita (500)"},
      {"signed by a key the build does not trust",
       [&] { return signedDocument(good, {&stranger_}); },
       {},
       kNow,
       "a assinatura da distribuicao nao confere"},
      {"a stranger claiming the publisher's key id",
       [&] {
         StatementSignature forged = stranger_.sign(good);
         // The id names a trusted key, but the signature was made with another, so it must fail
         // against the key it names.
         forged.keyId = keyIdOf(publisher_.publicKey());
         return renderStatementDocument(good, {forged});
       },
       {},
       kNow,
       "a assinatura da distribuicao nao confere"},
      {"a bit of the signature flipped",
       [&] {
         StatementSignature flipped = publisher_.sign(good);
         // Changes one bit and keeps the length, so the document still parses and the refusal
         // comes from the signature check. The case with a longer signature is refused as
         // malformed instead.
         flipped.signature[17] ^= 0x04;
         return renderStatementDocument(good, {flipped});
       },
       {},
       kNow,
       "a assinatura da distribuicao nao confere"},
      {"the statement changed after signing",
       [&] {
         const StatementSignature signature = publisher_.sign(good);
         // The signature covers the bytes that say 500, while the document carries those that say
         // 900.
         return renderStatementDocument(replaced(good, "\"sequence\": 500", "\"sequence\": 900"), {signature});
       },
       {},
       kNow,
       "a assinatura da distribuicao nao confere"},
      {"no signature at all",
       [&] { return renderStatementDocument(good, {}); },
       {},
       kNow,
       "a assinatura da distribuicao nao confere"},
      {"statement not base64",
       [&] { return R"({"statement": "not base64!", "signatures": []})"; },
       {},
       kNow,
       "a declaracao da distribuicao esta malformada"},
      {"document not JSON",
       [&] { return std::string("{\"statement\": "); },
       {},
       kNow,
       "a declaracao da distribuicao esta malformada"},
      {"signature of the wrong length",
       [&] { return replaced(signedDocument(good, {&publisher_}), "\"sig\": \"", "\"sig\": \"AAAA"); },
       {},
       kNow,
       "a declaracao da distribuicao esta malformada"},
      {"signed, but not JSON",
       [&] { return signedDocument("release 7, trust me", {&publisher_}); },
       {},
       kNow,
       "a declaracao da distribuicao esta malformada"},
      {"signed, but another kind of document",
       [&] { return signedDocument(replaced(good, "zentarvik-release", "something-else"), {&publisher_}); },
       {},
       kNow,
       "a declaracao da distribuicao esta malformada"},
      {"signed, a date that does not exist",
       [&] {
         // The date has the right form but names 30 February, and it is signed after the change,
         // so only the calendar can refuse it.
         return signedDocument(replaced(good, utcTimeText(kNow + 30 * kDay), "2027-02-30T00:00:00Z"), {&publisher_});
       },
       {},
       kNow,
       "a declaracao da distribuicao esta malformada"},
      {"for the other system",
       [&] { return statementWith([](ReleaseStatement& s) { s.os = "windows"; }); },
       {},
       kNow,
       "a distribuicao publicada e para outro sistema (\"windows\")"},
      {"another product's release, signed by the same key",
       [&] { return statementWith([](ReleaseStatement& s) { s.product = "zentarviklauncher-test"; }); },
       {},
       kNow,
       "a distribuicao publicada e de outro produto (\"zentarviklauncher-test\")"},
      {"a statement that names no product",
       [&] { return signedDocument(replaced(good, "\"product\": \"zentarviklauncher\",", ""), {&publisher_}); },
       {},
       kNow,
       "a distribuicao publicada e de outro produto (\"\")"},
      {"expired",
       [&] { return signedDocument(good, {&publisher_}); },
       {},
       kNow + 31 * kDay,
       "a distribuicao publicada expirou em " + utcTimeText(kNow + 30 * kDay)},
      {"expired, with the clock set back before a newer statement seen",
       [&] { return signedDocument(good, {&publisher_}); },
       {400, kNow + 40 * kDay},
       kNow,
       "a distribuicao publicada expirou em " + utcTimeText(kNow + 30 * kDay)},
      {"an older release replayed",
       [&] { return signedDocument(good, {&publisher_}); },
       {501, kNow - kDay},
       kNow,
       "o servidor publicou uma versao mais antiga que a instalada (sequencia 500 < 501)"},
      {"a content-addressed name beside the fixed one",
       [&] { return withPath("manifests/0a1b-c_d.json"); },
       {},
       kNow,
       ""},
      {"a content-addressed name going up", [&] { return withPath("manifests/../../x.json"); }, {}, kNow, unusablePath},
      {"an absolute content-addressed name", [&] { return withPath("/manifests/a.json"); }, {}, kNow, unusablePath},
      {"a content-addressed name naming a host", [&] { return withPath("//evil.example/a"); }, {}, kNow, unusablePath},
      {"a content-addressed name with a query", [&] { return withPath("manifests/a.json?x"); }, {}, kNow, unusablePath},
      {"a content-addressed URL", [&] { return withPath("https://evil.example/a"); }, {}, kNow, unusablePath},
      {"over 64 KiB",
       [&] { return signedDocument(good, {&publisher_}) + std::string(kMaxStatementSize, ' '); },
       {},
       kNow,
       "a declaracao da distribuicao passa de 64 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A copy for each case, so one row's record and clock don't reach the next.
    StatementRules rules = rules_;
    rules.accepted = c.accepted;
    rules.now = c.clock;
    const auto accepted = acceptStatement(c.document(), rules);
    if (c.error.empty()) {
      ASSERT_TRUE(accepted.has_value()) << accepted.error().logText();
      // The accepted cases leave the sequence and the manifest's facts as statementFor set them,
      // so fixed values serve for all of them.
      EXPECT_EQ(accepted->sequence, 500);
      EXPECT_EQ(accepted->files.at("client.linux.json").size, static_cast<int64_t>(kClientManifest.size()));
    } else {
      ASSERT_FALSE(accepted.has_value());
      EXPECT_EQ(accepted.error().text(), c.error);
      EXPECT_NE(accepted.error().logText().find("release statement"), std::string::npos)
          << "the log gets the reason: " << accepted.error().logText();
    }
  }
}

TEST_F(ReleaseStatementCheck, FilesMustBeTheOnesStated) {
  const ReleaseStatement statement = statementFor("linux");
  EXPECT_TRUE(checkStatedFile(statement, "client.linux.json", kClientManifest).has_value());
  std::string changed = kClientManifest;
  changed[14] = '4';  // same size, another revision
  // The first bytes keep the stated size, so only the digest can tell them apart; the second are
  // one byte longer.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"client.linux.json", changed}, {"client.linux.json", kClientManifest + " "}}) {
    const auto checked = checkStatedFile(statement, name, bytes);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text(), "o arquivo client.linux.json nao confere com a distribuicao assinada");
  }
  // Bytes that match a listed file don't help under a name the statement lacks.
  const auto unlisted = checkStatedFile(statement, "assets.linux.json", kClientManifest);
  ASSERT_FALSE(unlisted.has_value());
  EXPECT_EQ(unlisted.error().text(), "a distribuicao assinada nao lista \"assets.linux.json\"");
}

TEST(UtcTime, ReadsOnlyTheOneFormAndWritesItBack) {
  EXPECT_EQ(parseUtcTime("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parseUtcTime("2024-02-29T23:59:59Z"), 1709251199);
  EXPECT_EQ(utcTimeText(1709251199), "2024-02-29T23:59:59Z");
  // This date lies past 2038, where a signed 32-bit count of seconds would overflow.
  EXPECT_EQ(utcTimeText(*parseUtcTime("2099-12-31T12:00:00Z")), "2099-12-31T12:00:00Z");
  // In turn: a leap day in a common year, hour 24, a space for the "T", an offset for the "Z", a
  // one-digit month, a sign in the year and nothing at all. "+024" keeps the usual length, so a
  // check of length alone wouldn't catch it.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01 00:00:00Z",
                          "2024-01-01T00:00:00+01:00", "2024-1-01T00:00:00Z", "+024-01-01T00:00:00Z", ""}) {
    EXPECT_FALSE(parseUtcTime(bad).has_value()) << bad;
  }
}

TEST(TrustedKeyList, TakesBase64KeysAndRefusesAnythingElse) {
  const std::string first = encodeBase64(keyOf(1).publicKey());
  const std::string second = encodeBase64(keyOf(2).publicKey());
  // An empty text is a valid list of no keys, not an error.
  EXPECT_EQ(parseTrustedKeys("")->size(), 0u);
  const auto two = parseTrustedKeys(first + ";" + second);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (TrustedKeys{keyOf(1).publicKey(), keyOf(2).publicKey()}));
  // The cuts are made around a 44-character key, which is what base64 gives for 32 bytes: one
  // lacks the final "=", one has more text after it, and the last has a "-", which standard base64
  // doesn't use.
  for (const std::string& bad :
       {first.substr(0, 43), first + "AAAA", std::string("not a key"), first.substr(0, 42) + "-="}) {
    EXPECT_FALSE(parseTrustedKeys(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace launcher
