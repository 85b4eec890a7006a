#pragma once

// Error and Result: errors as values with a cause chain, never exceptions across modules.

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

namespace launcher {

// An immutable error value: the full text the player or the log sees, the
// error it wraps (if any) and the system error code it came from (if any).
// Copies share the cause, so wrapping is cheap and callers can still ask
// what lies underneath with is().
class Error {
 public:
  explicit Error(std::string text, std::error_code code = {});
  Error(std::string text, Error cause);

  // The whole chain as one text, outer message first.
  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  std::error_code code() const { return code_; }

  // True when this error or any error it wraps carries the condition.
  bool is(std::errc condition) const;

  // The same error with a technical detail for the log (a transport's own
  // English words, a system code) that the player's text leaves out.
  Error withDetail(std::string detail) const;
  // The text followed by every detail of the chain in parentheses: what the log writes.
  std::string logText() const;
  // The file or folder a system error is about ("" for any other error).
  const std::string& path() const { return path_; }
  Error withPath(std::string path) const;

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::error_code code_;
  std::string detail_;
  std::string path_;
};

// A file system failure written the way the player's log has always shown
// them: "<operation> <path>: <reason>", reason in lower case.
Error systemError(std::string_view operation, std::string_view path, std::error_code code);

// A rename's failure: both paths in the text, the one renamed as its path.
Error renameError(std::string_view from, std::string_view to, std::error_code code);

// The system's text for an error code, starting with a lower-case letter.
std::string describeErrorCode(std::error_code code);

template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using tl::expected<T, Error>::expected;
  Result(const tl::expected<T, Error>& other) : tl::expected<T, Error>(other) {}
  Result(tl::expected<T, Error>&& other) : tl::expected<T, Error>(std::move(other)) {}
};

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace launcher
