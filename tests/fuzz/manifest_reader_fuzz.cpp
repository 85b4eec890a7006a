// libFuzzer target: the manifest reader must answer every input with a record
// or a fault description, never a crash, a hang or a partly filled record;
// and the JSON reader must accept exactly what nlohmann-json accepts (a
// second, independent reading of the grammar).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/manifest.h"

namespace {

class AcceptEverything : public launcher::JsonEvents {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool integer(int64_t) override { return true; }
  bool otherNumber(std::string_view) override { return true; }
  bool string(std::string&&) override { return true; }
  bool key(std::string&&) override { return true; }
  bool startObject() override { return true; }
  bool endObject() override { return true; }
  bool startArray() override { return true; }
  bool endArray() override { return true; }
};

// nlohmann refuses a number too large for a double; JSON itself sets no limit.
bool overflowsDouble(std::string_view body) {
  try {
    (void)nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    return std::string_view(error.what()).find("number overflow") != std::string_view::npos;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto client = launcher::readClientManifest(body);
  const auto assets = launcher::readAssetsManifest(body);
  if (!client && client.error().text().empty()) std::abort();
  if (!assets && assets.error().text().empty()) std::abort();
  (void)launcher::acceptManifestPair("client.linux.json", body, "assets.linux.json", body);

  // nlohmann skips a byte-order mark, which a manifest may not carry, and
  // takes a NUL byte for the end of the input, where JSON has none.
  if (!body.starts_with("\xEF\xBB\xBF") && body.find('\0') == std::string_view::npos) {
    AcceptEverything events;
    const bool ours = launcher::readJson(body, events).outcome == launcher::JsonReadResult::Outcome::kComplete;
    if (ours != nlohmann::json::accept(body) && !(ours && overflowsDouble(body))) std::abort();
  }
  return 0;
}
