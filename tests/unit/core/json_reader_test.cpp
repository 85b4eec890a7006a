/*
 * Hands JSON texts to readJson together with a Recorder, whose callbacks turn each event into a
 * word, so a whole reading compares as one string. Valid texts are judged by that string, bad ones
 * by the byte offset of the fault. Spoiler extends Recorder and overwrites text while the reading
 * is still under way, which shows whether earlier bytes are needed again. The last tests cover a
 * callback that stops the reading and nesting a million levels deep.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

namespace launcher {
namespace {

// Records the events as text, to compare whole sequences.
class Recorder : public JsonEvents {
 public:
  std::string events;
  bool null() override { return add("null"); }
  bool boolean(bool value) override { return add(value ? "true" : "false"); }
  bool integer(int64_t value) override { return add("int:" + std::to_string(value)); }
  bool otherNumber(std::string_view what) override { return add("other:" + std::string(what)); }
  bool string(std::string&& value) override { return add("str:" + value); }
  bool key(std::string&& name) override { return add("key:" + name); }
  bool startObject() override { return add("{"); }
  bool endObject() override { return add("}"); }
  bool startArray() override { return add("["); }
  bool endArray() override { return add("]"); }

 private:
  // Returning true lets the reading go on. The first event gets no leading space, so "[ ]" is
  // built from "[" and then " ]".
  bool add(const std::string& event) {
    events += (events.empty() ? "" : " ") + event;
    return true;
  }
};

TEST(ReadJson, EventsInDocumentOrder) {
  // A repeated key gives its event twice; the choice is left to the receiver. 9223372036854775807
  // still arrives as an integer, one more goes to otherNumber(), and so does 10.0 although its
  // value is whole.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"a":-2,"b":[true,false,null,{}],"c":"x"})",
       "{ key:a int:1 key:a int:-2 key:b [ true false null { } ] key:c str:x }"},
      {" [ ] ", "[ ]"},
      {"-0", "int:0"},
      {"9223372036854775807", "int:9223372036854775807"},
      {"-9223372036854775808", "int:-9223372036854775808"},
      {"9223372036854775808", "other:um numero fora do intervalo de 64 bits"},
      {"10.0", "other:um numero com fracao ou expoente"},
      {"1e3", "other:um numero com fracao ou expoente"},
      {"1E-3", "other:um numero com fracao ou expoente"},
      {R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", "str:a\"\\/\b\f\n\r\té\U0001F600"},
      {"\"ação ✓ \U0001F600\"", "str:ação ✓ \U0001F600"},
      {"[[[[]]]]", "[ [ [ [ ] ] ] ]"},
  };
  for (const auto& [text, expected] : cases) {
    Recorder recorder;
    const JsonReadResult result = readJson(text, recorder);
    EXPECT_EQ(result.outcome, JsonReadResult::Outcome::kComplete) << text;
    EXPECT_EQ(recorder.events, expected) << text;
  }
}

// Spoils the text behind each offset the reader reports: a reader that
// looked back would read the spoiled bytes.
class Spoiler : public Recorder {
 public:
  explicit Spoiler(std::string& text) : text_(text) {}
  std::vector<size_t> offsets;
  void readUpTo(size_t offset) override {
    offsets.push_back(offset);
    // Overwrites in place, so the length and later offsets stay as they were. A '!' read again is
    // a syntax error between tokens and a changed word inside a string, so the outcome or the
    // events give it away.
    std::fill(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(offset), '!');
  }

 private:
  std::string& text_;
};

TEST(ReadJson, ReportsHowFarItReadAndNeverLooksBehind) {
  std::string text = "{\"files\":[";
  for (int i = 0; text.size() < 5 * 1024 * 1024; ++i) {
    if (i > 0) text += ',';
    text += R"({"localfile":"data/f)" + std::to_string(i) + R"(.dat","size":)" + std::to_string(i) +
            R"(,"tags":[null,true,"\u00e9"]})";
  }
  text += "],\"end\":1}";
  Recorder pristine;
  // Must run before the spoiled reading, which destroys the text both readings share.
  ASSERT_EQ(readJson(text, pristine).outcome, JsonReadResult::Outcome::kComplete);

  Spoiler spoiler(text);
  EXPECT_EQ(readJson(text, spoiler).outcome, JsonReadResult::Outcome::kComplete);
  EXPECT_EQ(spoiler.events, pristine.events);
  // Several reports are required, or a reader that reported nothing would pass without any byte
  // having been spoiled.
  ASSERT_GE(spoiler.offsets.size(), 4u);
  EXPECT_TRUE(std::is_sorted(spoiler.offsets.begin(), spoiler.offsets.end()));
  EXPECT_LT(spoiler.offsets.back(), text.size());
}

TEST(ReadJson, SyntaxErrorsWithTheirOffset) {
  // Offsets count bytes from 0. In "[1,]" the fault is the bracket at 3; a text that ends too
  // early, such as "\"abc", gives its length, 4; a misspelt word gives its start, 0.
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {" ", 1},
      {"{", 1},
      {"[1,]", 3},
      {R"({"a":1,})", 7},
      {"{}{}", 2},
      {"01", 1},
      {"-", 1},
      {"1.", 2},
      {"1e", 2},
      {".5", 0},
      {"+1", 0},
      {"tru", 0},
      {"nul", 0},
      {R"("\x")", 2},
      {R"("\ud800")", 7},
      {R"("\udc00")", 6},
      {R"("\ud800\u0041")", 12},
      {"\"a\nb\"", 2},
      {"\"\xff\"", 1},
      {"\"\xc0\xaf\"", 1},
      {"\"\xed\xa0\x80\"", 1},
      {"\"abc", 4},
      {R"({"a" 1})", 5},
      {"[1 2]", 3},
      {"\xEF\xBB\xBF{}", 0},
      {"{1:2}", 1},
      {"[}", 1},
  };
  for (const auto& [text, offset] : cases) {
    Recorder recorder;
    const JsonReadResult result = readJson(text, recorder);
    EXPECT_EQ(result.outcome, JsonReadResult::Outcome::kSyntaxError) << text;
    EXPECT_EQ(result.errorOffset, offset) << text;
    // Guards the table itself: a text nlohmann accepts does not belong here. The byte-order mark
    // is exempt because nlohmann skips it.
    EXPECT_FALSE(nlohmann::json::accept(text) && !text.starts_with("\xEF\xBB\xBF")) << "nlohmann disagrees: " << text;
  }
}

TEST(ReadJson, AnEventCanStopTheReading) {
  class StopAtKey : public Recorder {
   public:
    // Returns false without recording, so the events end with the brace before the key.
    bool key(std::string&&) override { return false; }
  } stopper;
  EXPECT_EQ(readJson(R"({"a":1})", stopper).outcome, JsonReadResult::Outcome::kStopped);
  EXPECT_EQ(stopper.events, "{");
}

TEST(ReadJson, DeepNestingUsesNoCallStack) {
  // A reader that called itself for each level would run out of stack here.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  Recorder recorder;
  EXPECT_EQ(readJson(deep, recorder).outcome, JsonReadResult::Outcome::kComplete);
}

}  // namespace
}  // namespace launcher
