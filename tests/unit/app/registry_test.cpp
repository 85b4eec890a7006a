/*
 * Calls C++ functions by name with JSON arguments and checks the answers, the refusals and the
 * failure observer. The tests share one sample registry, built afresh for each, whose methods
 * cover the kinds of return the binding handles: a plain value, nothing, a Result with or without
 * a value, and a thrown exception. A call ends in a JSON value or in a CallError holding a kind
 * and a text.
 */
#include "app/registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace launcher {
namespace {

// The parameter types of each lambda are the signature that calls are checked against, so "Join"
// takes a string and then a boolean.
MethodRegistry sampleRegistry() {
  MethodRegistry registry;
  registry.bind("Twice", [](int64_t n) { return n * 2; });
  registry.bind("Join", [](const std::string& a, bool upper) { return upper ? a + "!" : a; });
  registry.bind("Nothing", [] {});
  // The return type must be spelled out, because the two return statements have different types.
  registry.bind("MayFail", [](bool ok) -> Result<std::string> {
    if (!ok) return fail(Error("nao foi possivel"));
    return std::string("feito");
  });
  registry.bind("MayFailVoid", [](bool ok) -> Result<void> {
    if (!ok) return fail(Error("falhou"));
    return {};
  });
  // A lambda that only throws would be deduced as void; the stated type makes this a method with a
  // value.
  registry.bind("Throws", []() -> int64_t { throw std::runtime_error("boom"); });
  return registry;
}

TEST(MethodRegistry, CallsWithCheckedArguments) {
  const MethodRegistry registry = sampleRegistry();
  EXPECT_EQ(registry.call("Twice", Json::array({21})), Json(42));
  EXPECT_EQ(registry.call("Join", Json::array({"a", true})), Json("a!"));
  // A method that returns nothing answers null, as does a successful Result<void> below.
  EXPECT_EQ(registry.call("Nothing", Json::array()), Json(nullptr));
  EXPECT_EQ(registry.call("MayFail", Json::array({true})), Json("feito"));
  EXPECT_EQ(registry.call("MayFailVoid", Json::array({true})), Json(nullptr));
}

TEST(MethodRegistry, RefusesBadCallsWithAClearText) {
  const MethodRegistry registry = sampleRegistry();
  struct Case {
    std::string method;
    Json arguments;
    CallError::Kind kind;
    std::string text;
  };
  // The rows follow the stages of a call: the name, the argument count, each argument's type, then
  // the method's own failure. Arguments that aren't an array count as one, so an empty object
  // gives Join "got 1".
  const Case cases[] = {
      {"Missing", Json::array(), CallError::Kind::kUnknownMethod, "unknown method \"Missing\""},
      {"Twice", Json::array(), CallError::Kind::kBadArguments, "Twice expects 1 argument, got 0"},
      {"Twice", Json::array({1, 2}), CallError::Kind::kBadArguments, "Twice expects 1 argument, got 2"},
      {"Twice", Json::array({"1"}), CallError::Kind::kBadArguments,
       "Twice: argument 1 must be an integer that fits 64 bits, not string"},
      {"Twice", Json::array({1.5}), CallError::Kind::kBadArguments,
       "Twice: argument 1 must be an integer that fits 64 bits, not number"},
      {"Join", Json::array({"a", 1}), CallError::Kind::kBadArguments, "Join: argument 2 must be a boolean, not number"},
      {"Join", Json::object(), CallError::Kind::kBadArguments, "Join expects 2 arguments, got 1"},
      {"MayFail", Json::array({false}), CallError::Kind::kFailed, "nao foi possivel"},
      {"MayFailVoid", Json::array({false}), CallError::Kind::kFailed, "falhou"},
      {"Throws", Json::array(), CallError::Kind::kFailed, "Throws failed: boom"},
  };
  for (const Case& c : cases) {
    const CallResult result = registry.call(c.method, c.arguments);
    ASSERT_FALSE(result.has_value()) << c.method << " " << c.arguments.dump();
    EXPECT_EQ(result.error().kind, c.kind) << c.text;
    // An error the method returns keeps its own text, while an exception's text gets the method's
    // name in front: "boom" becomes "Throws failed: boom".
    EXPECT_EQ(result.error().error.text(), c.text);
  }
}

TEST(MethodRegistry, TellsItsObserverOfEveryFailedCallOnly) {
  MethodRegistry registry = sampleRegistry();
  std::vector<std::string> told;
  // The observer holds a reference to `told`, which must outlive the calls below.
  registry.onFailure([&told](const Error& error) { told.push_back(error.text()); });
  (void)registry.call("MayFail", Json::array({true}));
  (void)registry.call("MayFail", Json::array({false}));
  (void)registry.call("Throws", Json::array());
  (void)registry.call("Twice", Json::array({"not a number"}));
  (void)registry.call("NoSuchMethod", Json::array());
  // Of the five calls only the two whose method ran and failed are told, in call order. Success, a
  // wrong argument and an unknown name stay silent.
  EXPECT_EQ(told, (std::vector<std::string>{"nao foi possivel", "Throws failed: boom"}));
}

TEST(MethodRegistry, ListsItsNames) {
  const MethodRegistry registry = sampleRegistry();
  EXPECT_TRUE(registry.contains("Twice"));
  // Names are matched with their letter case.
  EXPECT_FALSE(registry.contains("twice"));
  EXPECT_EQ(registry.names().size(), 6u);
}

}  // namespace
}  // namespace launcher
