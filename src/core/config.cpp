// config.toml: its keys read whatever their case, and the file written back in its exact form.

#include "core/config.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/path_text.h"
#include "base/scope_exit.h"
#include "base/text_format.h"
#include "core/paths.h"
#include "core/temporary_file.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// Turns TOML text into a tree of ConfigValue, answers lookups from that tree and turns it back
// into text. On reading, toml++ parses the stream and fromTable and fromNode copy the result
// recursively, lowering keys on the way; on writing, renderTable walks the tree in map order. The
// path and the values share one mutex. setFile must come before read or write, and a set stays in
// memory until write puts it on disk.
constexpr unsigned kConfigFileMode = 0644;

// Changes ASCII letters alone, whatever the locale: 'A' (65) becomes 'a' (97), while the bytes of
// UTF-8 letters pass through unchanged. Reading, lookup and set all use this one function, so
// their keys agree.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// ---------------------------------------------------------------- reading

ConfigValue fromNode(const toml::node& node);

ConfigTable fromTable(const toml::table& table) {
  // Keys that differ only in case collide; the one spelled in lower case
  // wins, otherwise the first in byte order.
  ConfigTable result;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    const std::string lower = lowerCase(name);
    // With KEY, Key and key in one table, toml++ hands them over in byte order: KEY is stored, Key
    // is skipped because the slot is taken, and key replaces it because it is its own lower-case
    // form.
    if (name == lower || !result.contains(lower)) {
      result[lower] = fromNode(node);
    }
  }
  return result;
}

// Uses toml++'s stream operators for dates and times, which print them in TOML syntax, so
// renderInline can later emit the text unquoted.
template <class T>
std::string tomlSpelling(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

ConfigValue fromNode(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return {fromTable(*node.as_table())};
    case toml::node_type::array: {
      ConfigArray array;
      for (const toml::node& element : *node.as_array()) {
        array.push_back(fromNode(element));
      }
      return {std::move(array)};
    }
    case toml::node_type::string: return {std::string(node.as_string()->get())};
    case toml::node_type::integer: return {node.as_integer()->get()};
    case toml::node_type::floating_point: return {node.as_floating_point()->get()};
    case toml::node_type::boolean: return {node.as_boolean()->get()};
    case toml::node_type::date: return {ConfigDateTime{tomlSpelling(*node.as_date())}};
    case toml::node_type::time: return {ConfigDateTime{tomlSpelling(*node.as_time())}};
    case toml::node_type::date_time: return {ConfigDateTime{tomlSpelling(*node.as_date_time())}};
    case toml::node_type::none: break;
  }
  return {std::string()};
}

// ---------------------------------------------------------------- writing

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string renderString(const std::string& text) {
  const bool needsEscapes = std::any_of(text.begin(), text.end(),
                                        [](char c) { return c == '\'' || isControl(static_cast<unsigned char>(c)); });
  if (!needsEscapes) {
    return "'" + text + "'";
  }
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (isControl(static_cast<unsigned char>(c))) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// An empty key or one with other characters must be quoted. Written bare, a key a.b would be read
// back as key b inside table a.
std::string renderKey(const std::string& key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? key : renderString(key);
}

std::string renderFloat(double number) {
  if (number != number) return "nan";
  if (number == std::numeric_limits<double>::infinity()) return "inf";
  if (number == -std::numeric_limits<double>::infinity()) return "-inf";
  std::string text = fmt::format("{}", number);
  // Digits alone would be read back as an integer and change the value's type, so 3 is written as
  // 3.0; 1e+20 already shows that it is a float.
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

std::string renderInline(const ConfigValue& value);

// Serves tables held inside arrays, which have no header of their own here; tables reached
// directly through other tables go through renderTable.
std::string renderInlineTable(const ConfigTable& table) {
  std::string out = "{";
  for (const auto& [key, element] : table) {
    out += (out.size() > 1 ? ", " : "") + renderKey(key) + " = " + renderInline(element);
  }
  return out + "}";
}

std::string renderInline(const ConfigValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return renderString(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return renderFloat(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, ConfigDateTime>) {
          return v.toml;
        } else if constexpr (std::is_same_v<T, ConfigArray>) {
          std::string out = "[";
          for (size_t i = 0; i < v.size(); ++i) {
            out += (i ? ", " : "") + renderInline(v[i]);
          }
          return out + "]";
        } else {
          return renderInlineTable(v);
        }
      },
      value.value);
}

// `header` is the dotted path with its parts already quoted where needed, empty for the root.
// Plain keys go out in a first pass because a key after a [header] line belongs to that table.
// Table b inside a gets the header [a.b], and an empty table still gets its header, so it survives
// a round trip.
void renderTable(const ConfigTable& table, const std::string& header, std::string& out) {
  if (!header.empty()) {
    out += "\n[" + header + "]\n";
  }
  for (const auto& [key, value] : table) {
    if (!std::holds_alternative<ConfigTable>(value.value)) {
      out += renderKey(key) + " = " + renderInline(value) + "\n";
    }
  }
  for (const auto& [key, value] : table) {
    if (const auto* nested = std::get_if<ConfigTable>(&value.value)) {
      renderTable(*nested, header.empty() ? renderKey(key) : header + "." + renderKey(key), out);
    }
  }
}

// std::from_chars accepts a minus but no plus, hence the strip. The whole text must be consumed
// and fit 64 bits: "+42" gives 42, while "12px", a lone "+" and an overflowing number give
// nothing.
std::optional<int64_t> parseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

// Changes the path alone; values already loaded stay until the next read().
void ConfigStore::setFile(std::filesystem::path file) {
  MutexLock lock(mutex_);
  file_ = std::move(file);
}

std::filesystem::path ConfigStore::file() const {
  MutexLock lock(mutex_);
  return file_;
}

Result<void> ConfigStore::read() {
  MutexLock lock(mutex_);
  // Cleared before anything can fail, so no failure leaves the previous file's values behind.
  values_.clear();
  try {
    // Opened by path, not by text: the name is wide on Windows.
    std::ifstream in(file_, std::ios::binary);
    if (!in) throw std::runtime_error("File could not be opened for reading");
    values_ = fromTable(toml::parse(in, pathText(file_)));
  } catch (const toml::parse_error& error) {
    return fail(errorf("%s: %s", file_, error.description()));
  } catch (const std::exception& error) {
    return fail(errorf("%s: %s", file_, error.what()));
  }
  return {};
}

std::string ConfigStore::render() const {
  MutexLock lock(mutex_);
  return renderLocked();
}

// write() already holds the mutex and calls this rather than render(), which would lock it again.
std::string ConfigStore::renderLocked() const {
  std::string out;
  renderTable(values_, "", out);
  return out;
}

Result<void> ConfigStore::write() const {
  // Rendered and written under one hold, so a later change never loses to an earlier write.
  MutexLock lock(mutex_);
  const std::string text = renderLocked();
  // Unchanged content is not written again: a start on a full disk, or in
  // a folder the player can't write, goes on with what the file says.
  if (fileHolds(file_, text)) {
    return {};
  }
  // Written beside and renamed over the old file, so that another launcher
  // starting at this moment reads the old file or the new one, never a part.
  FileSystem& fileSystem = fileSystem_;
  auto file = createTemporarySibling(fileSystem, file_, kConfigFileMode);
  if (!file) {
    return fail(file.error());
  }
  const std::filesystem::path temporary = file->path();
  // Covers every early return below, so a failed write leaves the old settings file in place and
  // tries to remove the temporary one.
  ScopeExit removeTemporary([&fileSystem, &temporary] { (void)fileSystem.remove(temporary); });
  if (auto written = file->write(text); !written) {
    return written;
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // a file with missing content.
  if (auto synced = file->sync(); !synced) {
    return synced;
  }
  // Closed before the rename, since Windows may refuse to rename an open file.
  if (auto closed = file->close(); !closed) {
    return closed;
  }
  // The log has always named the settings file alone here.
  if (auto renamed = fileSystem.rename(temporary, file_); !renamed) {
    return fail(systemError("rename", pathText(file_), renamed.error().code()));
  }
  // The temporary name is gone once the rename succeeds, so there is nothing left to remove.
  removeTemporary.release();
  return {};
}

bool ConfigStore::contains(const std::string& key) const {
  MutexLock lock(mutex_);
  return values_.contains(lowerCase(key));
}

// Returns a copy, so the caller can use it after the lock is released. The key is one flat name:
// "a.b" does not reach into table a.
std::optional<ConfigValue> ConfigStore::get(const std::string& key) const {
  MutexLock lock(mutex_);
  const auto found = values_.find(lowerCase(key));
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Takes no lock itself, as get() does. No conversion is made: a stored integer 5 gives nothing
// here.
std::optional<std::string> ConfigStore::getString(const std::string& key) const {
  const auto value = get(key);
  if (!value || !std::holds_alternative<std::string>(value->value)) {
    return std::nullopt;
  }
  return std::get<std::string>(value->value);
}

// Quoted numbers count too, so both port = 80 and port = '80' give 80; a float such as 80.0 gives
// nothing.
std::optional<int64_t> ConfigStore::getInteger(const std::string& key) const {
  const auto value = get(key);
  if (!value) {
    return std::nullopt;
  }
  if (const auto* number = std::get_if<int64_t>(&value->value)) {
    return *number;
  }
  if (const auto* text = std::get_if<std::string>(&value->value)) {
    return parseDecimal(*text);
  }
  return std::nullopt;
}

std::optional<bool> ConfigStore::getBool(const std::string& key) const {
  const auto value = get(key);
  if (!value || !std::holds_alternative<bool>(value->value)) {
    return std::nullopt;
  }
  return std::get<bool>(value->value);
}

// Replaces any earlier value, even one of another type. Lowers this key alone, not the keys of a
// table passed as the value.
void ConfigStore::set(const std::string& key, ConfigValue value) {
  MutexLock lock(mutex_);
  values_[lowerCase(key)] = std::move(value);
}

}  // namespace launcher
