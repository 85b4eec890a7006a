// Error values: the chain's text, its cause, the system code and the log's detail.

#include "base/error.h"

#include <cctype>

namespace launcher {

// Builds immutable errors that may wrap a cause, forming a chain that is() and logText() walk from
// the outermost error inwards. The with... methods change a copy, which shares the original's
// cause. systemError and renameError build on these to turn a system code into a readable message
// with its path attached.
Error::Error(std::string text, std::error_code code) : text_(std::move(text)), code_(code) {}

Error::Error(std::string text, Error cause)
    : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

bool Error::is(std::errc condition) const {
  for (const Error* error = this; error != nullptr; error = error->cause()) {
    // Codes of 0 mean "no error" and are skipped, so they match no condition.
    if (error->code_ && error->code_ == condition) {
      return true;
    }
  }
  return false;
}

Error Error::withDetail(std::string detail) const {
  Error detailed = *this;
  detailed.detail_ = std::move(detail);
  return detailed;
}

Error Error::withPath(std::string path) const {
  Error located = *this;
  located.path_ = std::move(path);
  return located;
}

std::string Error::logText() const {
  // Only details are gathered from the causes, since the outer text already speaks for the chain:
  // details "a" and "b" give "text (a) (b)".
  std::string text = text_;
  for (const Error* error = this; error != nullptr; error = error->cause()) {
    if (!error->detail_.empty()) text += " (" + error->detail_ + ")";
  }
  return text;
}

std::string describeErrorCode(std::error_code code) {
  std::string text = code.message();
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error systemError(std::string_view operation, std::string_view path, std::error_code code) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += describeErrorCode(code);
  return Error(std::move(text), code).withPath(std::string(path));
}

Error renameError(std::string_view from, std::string_view to, std::error_code code) {
  // systemError sets both names as the path; the second withPath narrows it to the source.
  return systemError("rename", std::string(from) + " " + std::string(to), code).withPath(std::string(from));
}

}  // namespace launcher
