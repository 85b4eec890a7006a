// Reading the two manifests into their records, and the checks a pair must pass.

#include "core/manifest.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <variant>

#include "base/text.h"
#include "base/text_format.h"
#include "core/json_reader.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// Turns JSON documents into client and assets records and works out which files an installation
// holds. Tables of FieldSpec tie JSON keys to record members; readManifest runs readJson with a
// ManifestHandler, whose stack of frames says where the next event belongs. acceptManifestPair
// reads both documents and refuses ones without files, and installationEntryList merges the two
// lists, dropping repeats and failing on contradictions. Digests and packed sizes are checked
// separately by requireCheckableEntries; reading a manifest does not check them.
enum class FieldKind { kText, kInteger, kFiles, kPatches };

// A field of a record: its JSON key, kind, and where it lives.
template <class Record>
struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  // Only the pointer that matches `kind` is set and the others stay null, so `kind` must be tested
  // before one is followed.
  std::string Record::*text = nullptr;
  int64_t Record::*integer = nullptr;
  std::vector<ManifestEntry> Record::*files = nullptr;
  std::vector<ManifestPatch> Record::*patches = nullptr;
};

template <class Record>
constexpr FieldSpec<Record> textField(std::string_view key, std::string Record::*member) {
  // Filled by position, here and in the three builders below: reordering FieldSpec's members means
  // reordering these lists.
  return {key, FieldKind::kText, member, nullptr, nullptr, nullptr};
}
template <class Record>
constexpr FieldSpec<Record> integerField(std::string_view key, int64_t Record::*member) {
  return {key, FieldKind::kInteger, nullptr, member, nullptr, nullptr};
}
template <class Record>
constexpr FieldSpec<Record> filesField(std::string_view key, std::vector<ManifestEntry> Record::*member) {
  return {key, FieldKind::kFiles, nullptr, nullptr, member, nullptr};
}
template <class Record>
constexpr FieldSpec<Record> patchesField(std::string_view key, std::vector<ManifestPatch> Record::*member) {
  return {key, FieldKind::kPatches, nullptr, nullptr, nullptr, member};
}

const std::array kPatchFields{
    textField<ManifestPatch>("from", &ManifestPatch::from),
    textField<ManifestPatch>("kind", &ManifestPatch::kind),
    textField<ManifestPatch>("url", &ManifestPatch::url),
    integerField<ManifestPatch>("packedsize", &ManifestPatch::packedSize),
    textField<ManifestPatch>("packedhash", &ManifestPatch::packedHash),
};

// A key missing from a table has its value skipped, whatever its shape. A field missing from the
// document leaves its member as the record was created.
const std::array kFileFields{
    textField<ManifestEntry>("localfile", &ManifestEntry::localFile),
    textField<ManifestEntry>("packedhash", &ManifestEntry::packedHash),
    integerField<ManifestEntry>("packedsize", &ManifestEntry::packedSize),
    textField<ManifestEntry>("url", &ManifestEntry::url),
    textField<ManifestEntry>("unpackedhash", &ManifestEntry::unpackedHash),
    integerField<ManifestEntry>("unpackedsize", &ManifestEntry::unpackedSize),
    patchesField<ManifestEntry>("patches", &ManifestEntry::patches),
};

const std::array kClientFields{
    integerField<ClientInfo>("revision", &ClientInfo::revision),
    textField<ClientInfo>("version", &ClientInfo::version),
    filesField<ClientInfo>("files", &ClientInfo::files),
    textField<ClientInfo>("executable", &ClientInfo::executable),
    textField<ClientInfo>("generation", &ClientInfo::generation),
    textField<ClientInfo>("variant", &ClientInfo::variant),
};

// Here `version` is an integer, while the client's is text; a value of the other kind stops the
// reading.
const std::array kAssetsFields{
    filesField<AssetsInfo>("files", &AssetsInfo::files),
    integerField<AssetsInfo>("version", &AssetsInfo::version),
};

// The field a key fills: an exact match first, otherwise one ignoring case.
template <class Record, size_t N>
const FieldSpec<Record>* findField(const std::array<FieldSpec<Record>, N>& fields, std::string_view key) {
  // Two passes, so that an exact name wins wherever it stands in the table. "URL" is found in the
  // second pass and fills the same member as "url", so when an object has both, the later one
  // stays.
  for (const auto& field : fields) {
    if (field.key == key) return &field;
  }
  for (const auto& field : fields) {
    if (equalIgnoringCase(field.key, key)) return &field;
  }
  return nullptr;
}

// Builds one record from the reader's events in document order, which is
// what lets the last occurrence of a key win and tells integers from
// fractions exactly. Stops at the first fault.
template <class Record, size_t N>
class ManifestHandler : public JsonEvents {
 public:
  // `expectedEntries`: about how many entries the document lists, so that
  // the list is made once at its size instead of grown by doubling (a
  // 200,000-entry manifest held up to half as much again while it grew).
  ManifestHandler(Record& record, const std::array<FieldSpec<Record>, N>& fields, size_t expectedEntries,
                  const std::function<void(size_t)>& readUpTo)
      : record_(record), fields_(fields), expectedEntries_(expectedEntries), readUpTo_(readUpTo) {}

  // Meaningful only after the reading ended as kStopped; otherwise it is empty.
  const std::string& fault() const { return fault_; }

  // The value events are funnelled into scalar, open and close, which decide by the innermost
  // frame. The words passed along end up in the fault text.
  bool null() override { return scalar(Null{}); }
  bool boolean(bool) override { return scalar(Unusable{"um booleano"}); }
  bool integer(int64_t value) override { return scalar(value); }
  bool otherNumber(std::string_view what) override { return scalar(Unusable{what}); }
  bool string(std::string&& value) override { return scalar(std::move(value)); }
  bool startObject() override { return open("um objeto"); }
  bool endObject() override { return close(); }
  bool startArray() override { return open("uma lista"); }
  bool endArray() override { return close(); }

  void readUpTo(size_t offset) override {
    if (readUpTo_) readUpTo_(offset);
  }

  bool key(std::string&& name) override {
    // A frame is sure to exist, since the reader sends a key only inside an open object and open
    // pushed a frame for it. The field found here is used by the next scalar or open; inside a
    // skipped value nothing is looked up.
    Frame& frame = frames_.back();
    if (frame.kind == FrameKind::kRecord) {
      frame.recordField = findField(fields_, name);
    } else if (frame.kind == FrameKind::kFile) {
      frame.fileField = findField(kFileFields, name);
    } else if (frame.kind == FrameKind::kPatch) {
      frame.patchField = findField(kPatchFields, name);
    }
    frame.key = std::move(name);  // kept only to name the place of a fault
    return true;
  }

 private:
  struct Null {};
  // A value that no field accepts, carrying the words that name it in a fault.
  struct Unusable {
    std::string_view what;
  };
  using Value = std::variant<Null, Unusable, int64_t, std::string>;

  // One frame stands for each open container, except that a skipped value has a single frame
  // however deeply it nests. kFiles and kPatches are lists, kRecord, kFile and kPatch are objects,
  // and kSkip may be either.
  enum class FrameKind { kRecord, kFiles, kFile, kPatches, kPatch, kSkip };
  struct Frame {
    explicit Frame(FrameKind kind, size_t depth = 0) : kind(kind), depth(depth) {}
    FrameKind kind;
    size_t depth;     // nesting inside an ignored value
    std::string key;  // the key being read (objects)
    const FieldSpec<Record>* recordField = nullptr;
    const FieldSpec<ManifestEntry>* fileField = nullptr;
    const FieldSpec<ManifestPatch>* patchField = nullptr;
  };

  bool faultAt(std::string description) {
    fault_ = std::move(description);
    return false;
  }

  // Where the parser is, as files[3].packedsize.
  std::string where() const {
    std::string path;
    // Each frame adds its part: the record gives "files", the list "[3]" and the entry
    // ".packedsize". The index is size - 1 because an element is appended before anything in it is
    // read.
    for (const Frame& frame : frames_) {
      if (frame.kind == FrameKind::kFiles) {
        path += textf("[%d]", files_->empty() ? 0 : files_->size() - 1);
      } else if (frame.kind == FrameKind::kPatches) {
        path += textf("[%d]", patches_->empty() ? 0 : patches_->size() - 1);
      } else if (frame.kind != FrameKind::kSkip) {
        path += (path.empty() ? "" : ".") + frame.key;
      }
    }
    return path;
  }

  static std::string_view kindName(FieldKind kind) {
    switch (kind) {
      case FieldKind::kText: return "texto";
      case FieldKind::kInteger: return "um numero inteiro";
      case FieldKind::kFiles:
      case FieldKind::kPatches: return "uma lista de objetos";
    }
    return "";
  }

  static std::string_view valueName(const Value& value) {
    if (const auto* unusable = std::get_if<Unusable>(&value)) return unusable->what;
    if (std::holds_alternative<int64_t>(value)) return "um numero";
    if (std::holds_alternative<std::string>(value)) return "texto";
    return "null";
  }

  template <class Target>
  bool assign(Target& target, const FieldSpec<Target>& field, Value&& value) {
    // A null empties a field of any kind, even one filled earlier: "version":"1" followed by
    // "version":null leaves the text empty.
    const bool isNull = std::holds_alternative<Null>(value);
    if (field.kind == FieldKind::kText && (isNull || std::holds_alternative<std::string>(value))) {
      target.*field.text = isNull ? std::string() : std::move(std::get<std::string>(value));
      return true;
    }
    if (field.kind == FieldKind::kInteger && (isNull || std::holds_alternative<int64_t>(value))) {
      target.*field.integer = isNull ? 0 : std::get<int64_t>(value);
      return true;
    }
    if (field.kind == FieldKind::kFiles && isNull) {
      (target.*field.files).clear();
      return true;
    }
    if (field.kind == FieldKind::kPatches && isNull) {
      (target.*field.patches).clear();
      return true;
    }
    // Nothing is converted between kinds, so the text "12" for an integer field arrives here, as
    // does a plain value where a list belongs.
    return faultAt(textf("o campo %s deve ser %s, nao %s", where(), kindName(field.kind), valueName(value)));
  }

  // `list` is the list's key: "files" or "patches".
  bool elementFault(std::string_view list) {
    // The faulty element is already in its list when this runs, so where() counts it: a number as
    // the third entry is reported at files[2].
    return faultAt(textf("os elementos de %s devem ser objetos (%s)", list, where()));
  }

  // A value that is neither an object nor a list.
  bool scalar(Value value) {
    // With no frame open this value is the whole document.
    if (frames_.empty()) {
      // The literal null reads into an empty record.
      return std::holds_alternative<Null>(value) || faultAt("o documento deve ser um objeto JSON");
    }
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case FrameKind::kSkip: return true;
      case FrameKind::kRecord:
        // A null recordField means an unknown key: its value is dropped and the reading goes on.
        return frame.recordField == nullptr || assign(record_, *frame.recordField, std::move(value));
      case FrameKind::kFile:
        // The last entry is the one being read, since the list grows only while its own kFiles
        // frame is innermost.
        return frame.fileField == nullptr || assign(files_->back(), *frame.fileField, std::move(value));
      case FrameKind::kPatch:
        return frame.patchField == nullptr || assign(patches_->back(), *frame.patchField, std::move(value));
      case FrameKind::kFiles:
        // A null element is an entry with every field empty.
        files_->emplace_back();
        return std::holds_alternative<Null>(value) || elementFault("files");
      case FrameKind::kPatches:
        patches_->emplace_back();
        return std::holds_alternative<Null>(value) || elementFault("patches");
    }
    return true;
  }

  // An object or a list begins.
  bool open(std::string_view what) {
    // The word doubles as the type test. Changing it in startObject alone would make every object
    // look like a list.
    const bool isObject = what == "um objeto";
    if (frames_.empty()) {
      if (!isObject) return faultAt("o documento deve ser um objeto JSON");
      frames_.push_back(Frame{FrameKind::kRecord});
      return true;
    }
    Frame& frame = frames_.back();
    switch (frame.kind) {
      // Containers inside a skipped value only move the counter, which close brings down again.
      case FrameKind::kSkip: ++frame.depth; return true;
      case FrameKind::kFiles:
        // Appended before the check, so that a fault names this element's index.
        files_->emplace_back();
        if (!isObject) return elementFault("files");
        frames_.push_back(Frame{FrameKind::kFile});
        return true;
      case FrameKind::kPatches:
        patches_->emplace_back();
        if (!isObject) return elementFault("patches");
        frames_.push_back(Frame{FrameKind::kPatch});
        return true;
      case FrameKind::kRecord:
        // An unknown key leaves the switch for the skip frame at the end, as in the two cases
        // below.
        if (frame.recordField == nullptr) break;
        if (frame.recordField->kind == FieldKind::kFiles && !isObject) {
          files_ = &(record_.*(frame.recordField->files));
          files_->clear();  // the last occurrence wins whole
          // Only an estimate: a longer list still grows, and a body without the key reserves
          // nothing.
          files_->reserve(expectedEntries_);
          frames_.push_back(Frame{FrameKind::kFiles});
          return true;
        }
        // Reached by an object where a list belongs, and by any container given to a text or
        // integer field.
        return faultAt(textf("o campo %s deve ser %s, nao %s", where(), kindName(frame.recordField->kind), what));
      case FrameKind::kFile:
        if (frame.fileField == nullptr) break;
        if (frame.fileField->kind == FieldKind::kPatches && !isObject) {
          // Points into the last entry of files_. That list can't grow, and so can't move the
          // entry, until the entry's frame is popped; the next entry sets the pointer anew.
          patches_ = &(files_->back().*(frame.fileField->patches));
          patches_->clear();  // the last occurrence wins whole
          frames_.push_back(Frame{FrameKind::kPatches});
          return true;
        }
        return faultAt(textf("o campo %s deve ser %s, nao %s", where(), kindName(frame.fileField->kind), what));
      case FrameKind::kPatch:
        if (frame.patchField == nullptr) break;
        // A patch has no list fields, so a container under any key it knows is a fault.
        return faultAt(textf("o campo %s deve ser %s, nao %s", where(), kindName(frame.patchField->kind), what));
    }
    // Depth counts this container itself. For "x":{"a":[1]} it goes 1, 2, then back to 1 at the
    // bracket and 0 at the brace, where the frame is popped.
    frames_.push_back(Frame{FrameKind::kSkip, 1});
    return true;
  }

  bool close() {
    Frame& frame = frames_.back();
    // The depth is lowered only for a skip frame, thanks to the order of the test. Any other frame
    // is popped at once, which brings back its parent with the key it was on.
    if (frame.kind == FrameKind::kSkip && --frame.depth > 0) {
      return true;
    }
    frames_.pop_back();
    return true;
  }

  // The record, the table and the callback are borrowed and must outlive the handler, as they do
  // in readManifest.
  Record& record_;
  const std::array<FieldSpec<Record>, N>& fields_;
  const size_t expectedEntries_;
  const std::function<void(size_t)>& readUpTo_;
  std::vector<Frame> frames_;
  std::vector<ManifestEntry>* files_ = nullptr;    // the list being filled
  std::vector<ManifestPatch>* patches_ = nullptr;  // the entry's patches being filled
  std::string fault_;
};

std::string syntaxFault(std::string_view body, size_t offset) {
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset && i < body.size(); ++i) {
    if (body[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return textf("JSON malformado na linha %d, coluna %d", line, offset - lineStart + 1);
}

// How many times the key of an entry's path ("localfile", in any case)
// stands in the document: one per entry, give or take a value that holds it.
size_t entryKeysIn(std::string_view body) {
  constexpr std::string_view kKey = "\"localfile\"";
  size_t count = 0;
  // Searches for the quote alone and compares without case from there, since find can't ignore
  // case itself. It stops once less than a whole key is left.
  for (size_t at = body.find('"'); at != std::string_view::npos && at + kKey.size() <= body.size();
       at = body.find('"', at + 1)) {
    if (equalIgnoringCase(body.substr(at, kKey.size()), kKey)) ++count;
  }
  return count;
}

template <class Record, size_t N>
Result<Record> readManifest(const DocumentText& text, const std::array<FieldSpec<Record>, N>& fields) {
  const std::string_view body = text.bytes;
  if (body.starts_with("\xEF\xBB\xBF")) {
    return fail(Error("marca de ordem de bytes (BOM) antes do JSON"));
  }
  Record record;
  // Never more than entries as small as {"localfile":""} could fill the
  // body: a value that repeats the key can't reserve beyond what real entries would take.
  const size_t expectedEntries = std::min(entryKeysIn(body), body.size() / 16);
  if (text.readUpTo) text.readUpTo(body.size());  // the count is made; the reading starts again at the front
  ManifestHandler<Record, N> handler(record, fields, expectedEntries, text.readUpTo);
  const JsonReadResult read = readJson(body, handler);
  switch (read.outcome) {
    case JsonReadResult::Outcome::kComplete: return record;
    // The handler sets its fault text each time it refuses an event, so there is one to pass on
    // here.
    case JsonReadResult::Outcome::kStopped: return fail(Error(handler.fault()));
    case JsonReadResult::Outcome::kSyntaxError: return fail(Error(syntaxFault(body, read.errorOffset)));
  }
  return fail(Error("JSON malformado"));
}

}  // namespace

Result<ClientInfo> readClientManifest(const DocumentText& body) { return readManifest(body, kClientFields); }

Result<AssetsInfo> readAssetsManifest(const DocumentText& body) { return readManifest(body, kAssetsFields); }

Result<ManifestPair> acceptManifestPair(std::string_view clientName, const DocumentText& clientBody,
                                        std::string_view assetsName, const DocumentText& assetsBody) {
  // The client manifest is read and checked before the assets are touched, so when both are bad
  // the client's fault is the one reported. A pair is returned only when both pass.
  auto client = readClientManifest(clientBody);
  if (!client) {
    return fail(errorf("manifesto %s invalido: %w", clientName, client.error()));
  }
  // A document that is just null, or an object of unknown keys, reads without a fault and is
  // refused here.
  if (client->executable.empty() || client->files.empty()) {
    return fail(errorf("manifesto %s invalido: executavel ou lista de arquivos ausente", clientName));
  }
  auto assets = readAssetsManifest(assetsBody);
  if (!assets) {
    return fail(errorf("manifesto %s invalido: %w", assetsName, assets.error()));
  }
  if (assets->files.empty()) {
    return fail(errorf("manifesto %s invalido: lista de arquivos vazia", assetsName));
  }
  return ManifestPair{std::move(*client), std::move(*assets)};
}

// Copies both lists, assets first, and keeps repeated paths; installationEntryList uses the same
// order but drops them.
std::vector<ManifestEntry> combinedFileList(const ClientInfo& client, const AssetsInfo& assets) {
  std::vector<ManifestEntry> files;
  files.reserve(client.files.size() + assets.files.size());
  files.insert(files.end(), assets.files.begin(), assets.files.end());
  files.insert(files.end(), client.files.begin(), client.files.end());
  return files;
}

namespace {

// An entry's installed path as the file system compares names, or nothing
// for an unsafe path (kept for its own error where it is used).
std::optional<std::string> comparablePath(const ManifestEntry& entry) {
  auto relative = safeRelativePath(entry.localFile);
  // Entries without a key take no part in the search for repeats and so stay in the list.
  if (!relative) return std::nullopt;
  return platform::fileNameKey(*relative);
}

}  // namespace

// The pointers returned point into `client` and `assets`, which must outlive them and keep their
// lists unchanged. Assets come first, and the first entry of a repeated path is the one kept.
Result<std::vector<const ManifestEntry*>> installationEntryList(const ClientInfo& client, const AssetsInfo& assets) {
  std::vector<const ManifestEntry*> entries;
  entries.reserve(client.files.size() + assets.files.size());
  for (const std::vector<ManifestEntry>* files : {&assets.files, &client.files}) {
    for (const ManifestEntry& entry : *files) entries.push_back(&entry);
  }
  // Paths are told apart by a hash of each, sorted, and compared in full
  // only where hashes meet: a map of 200,000 paths would hold more than the
  // records themselves.
  struct Hashed {
    size_t hash;
    size_t index;
    // Compares the hash and then the index, so entries with equal hashes stay in list order after
    // sorting and the earlier one comes first.
    auto operator<=>(const Hashed&) const = default;
  };
  std::vector<Hashed> hashed;
  hashed.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto path = comparablePath(*entries[i])) hashed.push_back({std::hash<std::string>{}(*path), i});
  }
  std::sort(hashed.begin(), hashed.end());
  std::vector<bool> repeated(entries.size(), false);
  std::optional<size_t> firstConflict;
  // Each round takes one run of equal hashes: for hashes 5, 5, 9 the runs are 0 to 2 and 2 to 3. A
  // run of one has nothing to compare.
  for (size_t run = 0; run < hashed.size();) {
    size_t end = run + 1;
    while (end < hashed.size() && hashed[end].hash == hashed[run].hash) ++end;
    for (size_t later = run + 1; later < end; ++later) {
      const ManifestEntry& entry = *entries[hashed[later].index];
      for (size_t earlier = run; earlier < later; ++earlier) {
        const ManifestEntry& first = *entries[hashed[earlier].index];
        // Different paths can share a hash, hence the full comparison. Entries already marked are
        // passed over, so each repeat is measured against the first of its path: with A, B, A in
        // one run, the last A skips B and meets the first A.
        if (repeated[hashed[earlier].index] || comparablePath(first) != comparablePath(entry)) continue;
        repeated[hashed[later].index] = true;
        // The two digests alone decide, in any letter case. Sizes, URLs and patches may differ,
        // and those of the first entry are kept.
        if (!equalIgnoringCase(first.unpackedHash, entry.unpackedHash) ||
            !equalIgnoringCase(first.packedHash, entry.packedHash)) {
          // Runs come in hash order, not list order, so the smallest index is kept to name the
          // earliest conflicting repeat in the list.
          firstConflict = std::min(firstConflict.value_or(hashed[later].index), hashed[later].index);
        }
        break;
      }
    }
    run = end;
  }
  if (firstConflict) {
    return fail(
        errorf("os manifestos listam %q duas vezes com conteudos diferentes", entries[*firstConflict]->localFile));
  }
  size_t kept = 0;
  // Closes the gaps in place: `kept` never passes i, so no entry is overwritten before it is read.
  // With the second of three marked, entries 0 and 2 move to 0 and 1, and the list shrinks to two.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!repeated[i]) entries[kept++] = entries[i];
  }
  entries.resize(kept);
  return entries;
}

// The same list as copies, which don't depend on the two records afterwards.
Result<std::vector<ManifestEntry>> installationEntries(const ClientInfo& client, const AssetsInfo& assets) {
  auto list = installationEntryList(client, assets);
  if (!list) return fail(list.error());
  std::vector<ManifestEntry> entries;
  entries.reserve(list->size());
  for (const ManifestEntry* entry : *list) entries.push_back(*entry);
  return entries;
}

namespace {

// A SHA-256 digest is 32 bytes, so 64 hex digits in either case; an empty text fails on its
// length.
bool isDigestText(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

Result<void> requireCheckableEntries(std::string_view manifestName, const std::vector<ManifestEntry>& entries) {
  for (const ManifestEntry& entry : entries) {
    // A null size was read as 0 and so counts as absent here. The first bad entry ends the check
    // and is named.
    if (!isDigestText(entry.packedHash) || !isDigestText(entry.unpackedHash) || entry.packedSize <= 0) {
      return fail(errorf("manifesto %s invalido: a entrada %q nao traz os dois SHA-256 e o tamanho", manifestName,
                         entry.localFile));
    }
    // An entry without patches passes. For a patch only the digest and the packed size are looked
    // at.
    for (const ManifestPatch& patch : entry.patches) {
      if (!isDigestText(patch.packedHash) || patch.packedSize <= 0) {
        return fail(errorf("manifesto %s invalido: o patch %q da entrada %q nao traz SHA-256 e tamanho", manifestName,
                           patch.url, entry.localFile));
      }
    }
  }
  return {};
}

// For "windows" this gives client.windows.json.
std::string clientManifestName(std::string_view osWord) { return textf("client.%s.json", osWord); }

std::string assetsManifestName(std::string_view osWord) { return textf("assets.%s.json", osWord); }

std::string publishedLauncherName(std::string_view osWord) {
  // Only the exact word "windows" gets the extension.
  return osWord == "windows" ? "ZentarvikLauncher.exe" : "ZentarvikLauncher";
}

std::vector<std::string> missingForLaunch(const std::vector<std::string>& localFiles, std::string_view executable) {
  std::vector<std::string> paths;
  for (const std::string& file : localFiles) {
    // An unsafe path is left out and so can't provide anything.
    if (auto safe = safeRelativePath(file)) paths.push_back(*safe);
  }
  // A file of the name, or (for a folder) a file below it.
  const auto provided = [&paths](std::string_view name, bool asFolder) {
    auto wanted = safeRelativePath(name);
    // A wanted name that is itself unsafe counts as missing.
    if (!wanted) return false;
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
      // The backslash belongs to the prefix, so a folder named data is not provided by
      // data2\a.bin.
      return path == *wanted || (asFolder && path.starts_with(*wanted + "\\"));
    });
  };
  std::vector<std::string> missing;
  // The executable must be a file of its own, not a folder. An empty name is reported as an empty
  // string, so the result is still not empty.
  if (executable.empty() || !provided(executable, false)) missing.emplace_back(executable);
  // These may be files or folders, and the missing ones are listed in the order of the table. An
  // empty result means that nothing is missing.
  for (const char* name : kRequiredClientEntries) {
    if (!provided(name, true)) missing.emplace_back(name);
  }
  return missing;
}

}  // namespace launcher
