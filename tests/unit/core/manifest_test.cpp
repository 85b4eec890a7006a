/*
 * Takes manifests from JSON text to the file list of a release and compares each refusal with its
 * exact message. The readers come first: they judge syntax and field types, and leave missing or
 * odd values to later steps. acceptManifestPair then reads both texts and asks for the minimum of
 * each, combinedFileList joins the two lists, and missingForLaunch looks for what a start needs.
 * The last test covers requireCheckableEntries, which demands digests and sizes. Each test builds
 * its own input, sharing nothing but the two manifest names.
 */
#include "core/manifest.h"

#include <gtest/gtest.h>

#include <functional>

namespace launcher {
namespace {

// These names are passed in and come back inside the messages, which the expected texts below
// spell out in full; change them together.
const std::string kClientName = "client.linux.json";
const std::string kAssetsName = "assets.linux.json";

struct ReadCase {
  std::string label;
  std::string body;
  std::optional<std::string> fault;  // nullopt: reads without fault
};

TEST(ReadClientManifest, FollowsEveryReadingRule) {
  const ReadCase cases[] = {
      {"lower-case keys", R"({"revision":3,"version":"1.2","executable":"bin/otclient","files":[{"localfile":"a"}]})",
       std::nullopt},
      {"keys in any case", R"({"REVISION":3,"Version":"1.2","eXecutable":"bin/otclient","Files":[{"LocalFile":"a"}]})",
       std::nullopt},
      {"unknown keys at every level",
       R"({"signature":{"x":[1,{"y":null}]},"revision":3,"version":"1.2","executable":"bin/otclient",)"
       R"("files":[{"localfile":"a","mtime":[1,2,{"z":"w"}]}],"timestamp":1.5})",
       std::nullopt},
      {"null literal", "null", std::nullopt},
      {"white space after", "{}\n \t\r\n", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", "marca de ordem de bytes (BOM) antes do JSON"},
      {"trailing comma", R"({"version":"1",})", "JSON malformado na linha 1, coluna 16"},
      {"two objects", "{}\n{}", "JSON malformado na linha 2, coluna 1"},
      {"truncated", R"({"files":[{"localfile":"a")", "JSON malformado na linha 1, coluna 27"},
      {"not UTF-8", "{\"version\":\"\xff\"}", "JSON malformado na linha 1, coluna 13"},
      {"empty body", "", "JSON malformado na linha 1, coluna 1"},
      {"array document", "[]", "o documento deve ser um objeto JSON"},
      {"number document", "7", "o documento deve ser um objeto JSON"},
      {"version as number", R"({"version":7})", "o campo version deve ser texto, nao um numero"},
      {"revision as text", R"({"revision":"7"})", "o campo revision deve ser um numero inteiro, nao texto"},
      {"revision with fraction", R"({"revision":7.0})",
       "o campo revision deve ser um numero inteiro, nao um numero com fracao ou expoente"},
      {"revision with exponent", R"({"revision":1e3})",
       "o campo revision deve ser um numero inteiro, nao um numero com fracao ou expoente"},
      {"revision beyond int64", R"({"revision":9223372036854775808})",
       "o campo revision deve ser um numero inteiro, nao um numero fora do intervalo de 64 bits"},
      {"revision as boolean", R"({"revision":true})", "o campo revision deve ser um numero inteiro, nao um booleano"},
      {"packedsize with fraction", R"({"files":[{"localfile":"a"},{"packedsize":10.0}]})",
       "o campo files[1].packedsize deve ser um numero inteiro, nao um numero com fracao ou expoente"},
      {"unpackedsize as text", R"({"files":[{"unpackedsize":"10"}]})",
       "o campo files[0].unpackedsize deve ser um numero inteiro, nao texto"},
      {"files as object", R"({"files":{}})", "o campo files deve ser uma lista de objetos, nao um objeto"},
      {"files as text", R"({"files":"a"})", "o campo files deve ser uma lista de objetos, nao texto"},
      {"files element a number", R"({"files":[{},3]})", "os elementos de files devem ser objetos (files[1])"},
      {"files element a list", R"({"files":[[]]})", "os elementos de files devem ser objetos (files[0])"},
      {"text field as object", R"({"files":[{"url":{}}]})", "o campo files[0].url deve ser texto, nao um objeto"},
      {"patches as object", R"({"files":[{},{"patches":{}}]})",
       "o campo files[1].patches deve ser uma lista de objetos, nao um objeto"},
      {"patch element a number", R"({"files":[{"patches":[{},7]}]})",
       "os elementos de patches devem ser objetos (files[0].patches[1])"},
      {"patch size as text", R"({"files":[{"patches":[{"packedsize":"9"}]}]})",
       "o campo files[0].patches[0].packedsize deve ser um numero inteiro, nao texto"},
      {"patch url as list", R"({"files":[{"patches":[{"url":[]}]}]})",
       "o campo files[0].patches[0].url deve ser texto, nao uma lista"},
  };
  for (const ReadCase& c : cases) {
    const auto result = readClientManifest(c.body);
    if (c.fault) {
      // ASSERT leaves the test at once, because error() below may be asked only when there is no
      // value.
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error().text(), *c.fault) << c.label;
    } else {
      // gtest evaluates the streamed part only when the check fails, so error() is not touched on
      // a result that holds a value.
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().text();
    }
  }
}

TEST(ReadClientManifest, FillsEveryFieldAndLastOccurrenceWins) {
  // Keys match in any case, so "revision" 41 and "Revision" 42 are the same field and the later
  // one stays. The same holds for lists: the second "files" replaces the first instead of adding
  // to it, and "Patches" replaces "patches" within its entry.
  const auto client = readClientManifest(R"({
    "revision": 41, "Revision": 42,
    "version": "old", "VERSION": "1.2.3",
    "executable": "bin/otclient", "generation": "g", "variant": "v",
    "files": [{"localfile": "ignored"}],
    "files": [
      {"localfile": "init.lua", "packedhash": "AB", "packedsize": 10, "url": "packages/init.lua.lzma",
       "unpackedhash": "cd", "unpackedsize": 20, "LOCALFILE": "init2.lua",
       "patches": [{"from": "ef", "url": "patches/a.zst", "packedsize": 3, "packedhash": "01", "later": [1]}, null],
       "Patches": [{"FROM": "12", "url": "patches/b.bsdiff", "packedsize": 4, "packedhash": "34", "Kind": "bsdiff"}]},
      null,
      {"url": "x", "url": null, "packedsize": -1}
    ]
  })");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_EQ(client->revision, 42);
  EXPECT_EQ(client->version, "1.2.3");
  EXPECT_EQ(client->executable, "bin/otclient");
  EXPECT_EQ(client->generation, "g");
  EXPECT_EQ(client->variant, "v");
  // Three, not four: the entry "ignored" went with the first list, while the null element counts
  // as an entry.
  ASSERT_EQ(client->files.size(), 3u);
  EXPECT_EQ(
      client->files[0],
      (ManifestEntry{
          "init2.lua", "AB", 10, "packages/init.lua.lzma", "cd", 20, {{"12", "patches/b.bsdiff", 4, "34", "bsdiff"}}}));
  // A null element becomes an entry with default values and keeps its place, so the entries after
  // it keep their positions.
  EXPECT_EQ(client->files[1], ManifestEntry{});
  // The later null resets url from "x" to empty text. The packed size of -1 is kept, since reading
  // checks the type and not the range.
  EXPECT_EQ(client->files[2], (ManifestEntry{"", "", -1, "", "", 0, {}}));
}

TEST(ReadAssetsManifest, VersionIsANumberThere) {
  const auto assets = readAssetsManifest(R"({"version":7,"files":[{"localfile":"data/a"}]})");
  ASSERT_TRUE(assets.has_value());
  EXPECT_EQ(assets->version, 7);
  EXPECT_EQ(assets->files.size(), 1u);

  // The client manifest has its version as text, the assets manifest as a number, so the same key
  // is refused here with a value the other reader takes.
  const auto textual = readAssetsManifest(R"({"version":"7"})");
  ASSERT_FALSE(textual.has_value());
  EXPECT_EQ(textual.error().text(), "o campo version deve ser um numero inteiro, nao texto");
}

TEST(ReadManifest, DeepNestingInAnIgnoredKeyDoesNotCrash) {
  // Skipping an unknown value must not recurse either: 100,000 lists lie inside each other below a
  // key that no field uses.
  const std::string deep = R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_TRUE(readAssetsManifest(deep).has_value());
}

TEST(AcceptManifestPair, ChecksRunInOrderWithTheirMessages) {
  const std::string goodClient = R"({"executable":"bin/otclient","files":[{"localfile":"a"}]})";
  const std::string goodAssets = R"({"files":[{"localfile":"b"}]})";
  struct Case {
    std::string client;
    std::string assets;
    std::optional<std::string> message;
  };
  // The first fault decides the message. With "{" on both sides the client is named, and a client
  // without files is reported even though the assets text is malformed, so the client is judged in
  // full first. The demands are small: an executable of one space passes while an empty one does
  // not, and a list holding a single {} is enough, as entries are not looked into here.
  const Case cases[] = {
      {goodClient, goodAssets, std::nullopt},
      {R"({"executable":" ","files":[{}]})", goodAssets, std::nullopt},
      {"{", "{", "manifesto client.linux.json invalido: JSON malformado na linha 1, coluna 2"},
      {R"({"executable":"x"})", "{", "manifesto client.linux.json invalido: executavel ou lista de arquivos ausente"},
      {R"({"executable":"x","files":null})", goodAssets,
       "manifesto client.linux.json invalido: executavel ou lista de arquivos ausente"},
      {R"({"executable":"x","files":[]})", goodAssets,
       "manifesto client.linux.json invalido: executavel ou lista de arquivos ausente"},
      {R"({"executable":"","files":[{}]})", goodAssets,
       "manifesto client.linux.json invalido: executavel ou lista de arquivos ausente"},
      {"null", goodAssets, "manifesto client.linux.json invalido: executavel ou lista de arquivos ausente"},
      {goodClient, R"({"version":"7"})",
       "manifesto assets.linux.json invalido: o campo version deve ser um numero inteiro, nao texto"},
      {goodClient, R"({"files":[]})", "manifesto assets.linux.json invalido: lista de arquivos vazia"},
      {goodClient, "null", "manifesto assets.linux.json invalido: lista de arquivos vazia"},
  };
  for (const Case& c : cases) {
    const auto pair = acceptManifestPair(kClientName, c.client, kAssetsName, c.assets);
    if (c.message) {
      // ASSERT ends the whole test at the first wrongly accepted pair; the EXPECT lines let the
      // remaining cases run.
      ASSERT_FALSE(pair.has_value()) << c.client << " / " << c.assets;
      EXPECT_EQ(pair.error().text(), *c.message);
    } else {
      EXPECT_TRUE(pair.has_value()) << pair.error().text();
    }
  }
}

TEST(CombinedFileList, AssetsFirstThenClientNothingMerged) {
  ClientInfo client;
  const auto entry = [](std::string path) {
    ManifestEntry file;
    file.localFile = std::move(path);
    return file;
  };
  client.files = {entry("x"), entry("shared")};
  AssetsInfo assets;
  assets.files = {entry("shared"), entry("y")};
  // "shared" is in both lists and must come out twice, at position 0 from the assets and at
  // position 3 from the client. Code that walks the result meets the client's entry last.
  const auto files = combinedFileList(client, assets);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].localFile, "shared");
  EXPECT_EQ(files[1].localFile, "y");
  EXPECT_EQ(files[2].localFile, "x");
  EXPECT_EQ(files[3].localFile, "shared");
  EXPECT_EQ(clientManifestName("linux"), "client.linux.json");
  EXPECT_EQ(assetsManifestName("windows"), "assets.windows.json");
}

TEST(MissingForLaunch, NamesWhatNoPathProvides) {
  // Both separators appear on purpose: the last path must count as lying in "modules" despite its
  // backslashes.
  const std::vector<std::string> complete = {"bin/otclient", "init.lua", "data/things/a.dat", "modules\\game\\m.lua"};
  struct Case {
    std::vector<std::string> paths;
    std::string executable;
    std::vector<std::string> missing;
  };
  // Missing names come in a fixed order: executable, init.lua, data, modules. Separators are equal
  // when the executable is compared, so "bin\\otclient" finds "bin/otclient". A folder is matched
  // by its whole name: "modulesx/m.lua" does not provide "modules", whereas a path that is just
  // "data" does provide "data". An empty executable is reported as an empty name.
  const Case cases[] = {
      {complete, "bin/otclient", {}},
      {complete, "bin\\otclient", {}},
      {complete, "bin/other", {"bin/other"}},
      {complete, "", {""}},
      {{"bin/otclient", "init.lua", "data/a", "modulesx/m.lua"}, "bin/otclient", {"modules"}},
      {{"bin/otclient", "data"}, "bin/otclient", {"init.lua", "modules"}},
      {{}, "bin/otclient", {"bin/otclient", "init.lua", "data", "modules"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missingForLaunch(c.paths, c.executable), c.missing) << c.executable;
  }
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// What a signed manifest must give for each entry and patch, so that no byte goes unchecked.
TEST(RequireCheckableEntries, EveryEntryAndPatchNeedsItsDigestsAndSize) {
  const std::string digest(64, 'a');
  // The entry that passes. Each case below spoils one field of a copy, so a refusal can be traced
  // to that field alone.
  const ManifestEntry whole{
      "data/a.dat", digest, 10, "packages/a.lzma", digest, 20, {{digest, "patches/a.zst", 5, digest, ""}}};
  struct Case {
    std::string label;
    std::function<void(ManifestEntry&)> change;
    std::string error;  // "" when accepted
  };
  const std::string entryError =
      "manifesto assets.linux.json invalido: a entrada \"data/a.dat\" nao traz os dois "
      "SHA-256 e o tamanho";
  const std::string patchError =
      "manifesto assets.linux.json invalido: o patch \"patches/a.zst\" da entrada "
      "\"data/a.dat\" nao traz SHA-256 e tamanho";
  // The two sizes differ in their lower limit: an unpacked size of 0 is an empty file and passes,
  // a packed size of 0 is refused. A hash must have 64 digits, so removing one is enough, and 'g'
  // is the first letter past the hexadecimal ones.
  const std::vector<Case> cases = {
      {"everything given", [](ManifestEntry&) {}, ""},
      {"an empty unpacked size (an empty file)", [](ManifestEntry& e) { e.unpackedSize = 0; }, ""},
      {"no packed hash", [](ManifestEntry& e) { e.packedHash.clear(); }, entryError},
      {"no unpacked hash", [](ManifestEntry& e) { e.unpackedHash.clear(); }, entryError},
      {"a hash of 63 digits", [](ManifestEntry& e) { e.unpackedHash.pop_back(); }, entryError},
      {"a hash that is not hexadecimal", [](ManifestEntry& e) { e.packedHash[3] = 'g'; }, entryError},
      {"packed size 0", [](ManifestEntry& e) { e.packedSize = 0; }, entryError},
      {"a patch without its hash", [](ManifestEntry& e) { e.patches[0].packedHash.clear(); }, patchError},
      {"a patch of size 0", [](ManifestEntry& e) { e.patches[0].packedSize = 0; }, patchError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case; otherwise the changes would pile up and a later case could fail
    // for an earlier one's reason.
    ManifestEntry entry = whole;
    c.change(entry);
    // The good entry goes first, so the check has to look past it to find the spoiled one. The
    // accepted cases also show that two entries with the same path are not refused here.
    const auto checked = requireCheckableEntries("assets.linux.json", {whole, entry});
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().text();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace launcher
