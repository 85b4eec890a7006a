#pragma once

// The registry of methods the page (and launcher-cli) may call by name.

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/json_args.h"
#include "base/error.h"
#include "base/text_format.h"

namespace launcher {

// Why a call from the page (or the CLI) did not give a result.
struct CallError {
  enum class Kind { kUnknownMethod, kBadArguments, kFailed };
  Kind kind;
  Error error;
};

using CallResult = tl::expected<Json, CallError>;

// The bound methods by name. One registry serves the window bridge and
// launcher-cli alike; every method is callable from both. A handler takes the
// page's JSON arguments (an array) and gives a JSON result (null for none).
// Calls may run on any number of threads at once.
class MethodRegistry {
 public:
  using Handler = std::function<CallResult(const Json& arguments)>;

  // Binds a callable by its parameter types: arguments are checked for
  // count and type before it runs. It may return nothing, a value with a
  // JSON form, or a Result of either.
  template <class Function>
  void bind(std::string name, Function function) {
    bindAs(std::move(name), std::function(std::move(function)));
  }

  void add(std::string name, Handler handler);

  // Calls the method; anything it throws becomes a failed call.
  CallResult call(std::string_view name, const Json& arguments) const;
  // Told of every call that failed (not of unknown methods or bad arguments), on the caller's thread.
  void onFailure(std::function<void(const Error&)> observer) { failureObserver_ = std::move(observer); }

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  template <class R, class... Args>
  void bindAs(std::string name, std::function<R(Args...)> function) {
    add(name, [name, function = std::move(function)](const Json& arguments) -> CallResult {
      if (!arguments.is_array() || arguments.size() != sizeof...(Args)) {
        const size_t given = arguments.is_array() ? arguments.size() : 1;
        return tl::unexpected(CallError{
            CallError::Kind::kBadArguments,
            errorf("%s expects %d argument%s, got %d", name, sizeof...(Args), sizeof...(Args) == 1 ? "" : "s", given)});
      }
      return invoke<R, Args...>(name, function, arguments, std::index_sequence_for<Args...>{});
    });
  }

  template <class R, class... Args, size_t... I>
  static CallResult invoke(const std::string& name, const std::function<R(Args...)>& function, const Json& arguments,
                           std::index_sequence<I...>) {
    [[maybe_unused]] std::tuple<Result<std::decay_t<Args>>...> converted{
        argumentAs(arguments[I], I + 1, static_cast<std::decay_t<Args>*>(nullptr))...};
    std::optional<Error> badArgument;
    [[maybe_unused]] const auto noteFirstFailure = [&](const auto& result) {
      if (!result && !badArgument) badArgument = result.error();
    };
    (noteFirstFailure(std::get<I>(converted)), ...);
    if (badArgument) {
      return tl::unexpected(CallError{CallError::Kind::kBadArguments, errorf("%s: %s", name, badArgument->text())});
    }
    if constexpr (std::is_void_v<R>) {
      function(std::move(*std::get<I>(converted))...);
      return Json(nullptr);
    } else {
      return toCallResult(function(std::move(*std::get<I>(converted))...));
    }
  }

  template <class T>
  static CallResult toCallResult(T&& value) {
    using Value = std::decay_t<T>;
    if constexpr (std::is_same_v<Value, Result<void>>) {
      if (!value) return tl::unexpected(CallError{CallError::Kind::kFailed, value.error()});
      return Json(nullptr);
    } else if constexpr (requires {
                           value.has_value();
                           value.error();
                         }) {
      if (!value) return tl::unexpected(CallError{CallError::Kind::kFailed, value.error()});
      return Json(*value);
    } else {
      return Json(std::forward<T>(value));
    }
  }

  std::map<std::string, Handler, std::less<>> handlers_;

  std::function<void(const Error&)> failureObserver_;
};

}  // namespace launcher
