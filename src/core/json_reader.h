#pragma once

// The JSON reader the manifests are read with, as events.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// What a streaming JSON reader reports, in document order. Returning false
// from any event stops the reading there.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  // A number written without fraction or exponent that fits a signed 64-bit integer.
  virtual bool integer(int64_t value) = 0;
  // Any other number; `what` says why it is not such an integer.
  virtual bool otherNumber(std::string_view what) = 0;
  virtual bool string(std::string&& value) = 0;
  virtual bool key(std::string&& name) = 0;
  virtual bool startObject() = 0;
  virtual bool endObject() = 0;
  virtual bool startArray() = 0;
  virtual bool endArray() = 0;
  // Told every so often how far the reader has got: it reads nothing before
  // `offset` again, so a large document's bytes behind it may leave memory.
  virtual void readUpTo(size_t /*offset*/) {}
};

struct JsonReadResult {
  enum class Outcome { kComplete, kStopped, kSyntaxError };
  Outcome outcome = Outcome::kComplete;
  size_t errorOffset = 0;  // byte offset of a syntax error
};

// Reads exactly one JSON value (RFC 8259) followed only by white space,
// reporting it as events. Strings must be valid UTF-8 with their escapes
// well formed (no lone surrogates). Nesting depth is bounded only by memory:
// the reader keeps its own stack and never recurses.
JsonReadResult readJson(std::string_view text, JsonEvents& events);

}  // namespace launcher
