// The registry of bound methods: a name, its JSON arguments and its JSON answer.

#include "app/registry.h"

#include "base/text_format.h"

namespace launcher {

// Keeps handlers by name and runs them, reporting every outcome as a CallResult. Adding a name
// twice replaces the earlier handler. Lookups take no lock, so registration has to finish before
// calls run on several threads.
void MethodRegistry::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

CallResult MethodRegistry::call(std::string_view name, const Json& arguments) const {
  const auto found = handlers_.find(name);
  if (found == handlers_.end()) {
    return tl::unexpected(CallError{CallError::Kind::kUnknownMethod, errorf("unknown method %q", name)});
  }
  // The lambda gives a returned failure and a caught std::exception one path, so the observer
  // below hears of both.
  CallResult result = [&]() -> CallResult {
    try {
      return found->second(arguments);
    } catch (const std::exception& error) {
      return tl::unexpected(CallError{CallError::Kind::kFailed, errorf("%s failed: %s", name, error.what())});
    }
  }();
  // Bad arguments also come back from the handler, hence the test on kind.
  if (!result && result.error().kind == CallError::Kind::kFailed && failureObserver_) {
    failureObserver_(result.error().error);
  }
  return result;
}

bool MethodRegistry::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

std::vector<std::string> MethodRegistry::names() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) {
    names.push_back(name);
  }
  return names;
}

}  // namespace launcher
