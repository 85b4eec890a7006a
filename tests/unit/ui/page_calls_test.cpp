/*
 * Checks how calls from the page are routed and how its files are served. Runtime calls and
 * malformed ones are answered within route itself. App calls run on another thread, and their
 * answers are posted back as tasks for the window's thread, which the test plays by emptying a
 * queue by hand. Closing makes both waiting and later tasks do nothing.
 */
#include "ui/page_calls.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "support/wait.h"

namespace launcher::ui {
namespace {

using test::eventually;

// The window's thread as a queue the test empties itself.
class WindowThread {
 public:
  // The returned function may be called from any thread. It keeps a pointer to this object, which
  // must outlive it.
  PageCalls::PostToWindow poster() {
    return [this](PageCalls::Task task) {
      std::lock_guard<std::mutex> guard(lock_);
      tasks_.push_back(std::move(task));
    };
  }
  size_t waiting() {
    std::lock_guard<std::mutex> guard(lock_);
    return tasks_.size();
  }
  void runWaiting() {
    std::deque<PageCalls::Task> tasks;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Taken out under the lock and run without it: a task that posts another would otherwise
      // lock the same mutex twice. What is posted meanwhile waits for the next run.
      tasks.swap(tasks_);
    }
    for (const PageCalls::Task& task : tasks) task();
  }

 private:
  std::mutex lock_;
  std::deque<PageCalls::Task> tasks_;
};

class PageCallsTest : public testing::Test {
 protected:
  PageCallsTest() {
    // Notes which thread ran the method. The test reads it only after seeing the answer in the
    // queue, whose mutex orders the write before the read.
    app_.bind("Version", [this] {
      callThread_ = std::this_thread::get_id();
      return std::string("1.2");
    });
    runtime_.bind("PagePainted", [] {});
  }

  // Needs no lock: answers are added either inside route or by runWaiting, both on the test's
  // thread.
  std::vector<std::string> answers_;
  PageCalls::Settle collect() {
    return [this](const std::string& answer) { answers_.push_back(answer); };
  }

  MethodRegistry app_;
  MethodRegistry runtime_;
  WindowThread window_;
  std::thread::id callThread_;
  // Declared last, so it is built after the registries and the window it uses, and destroyed
  // before them.
  PageCalls calls_{app_, runtime_, window_.poster()};
};

TEST_F(PageCallsTest, RuntimeCallsAndBadCallsAreAnsweredAtOnce) {
  calls_.route(R"({"kind":"runtime","method":"PagePainted","args":[]})", collect());
  calls_.route("not a call", collect());
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_EQ(answers_[0], R"({"ok":null})");
  EXPECT_NE(answers_[1].find("\"error\""), std::string::npos) << answers_[1];
  // The runtime call went past the queue altogether.
  EXPECT_EQ(window_.waiting(), 0u);
}

TEST_F(PageCallsTest, AppCallsRunOffTheWindowsThreadAndAreAnsweredOnIt) {
  calls_.route(R"({"kind":"app","method":"Version","args":[]})", collect());
  // The answer is waiting but has not been delivered, which is the state the next checks need.
  ASSERT_TRUE(eventually([&] { return window_.waiting() == 1; }));
  EXPECT_TRUE(answers_.empty()) << "answered before the window's thread ran it";
  EXPECT_NE(callThread_, std::this_thread::get_id());
  window_.runWaiting();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], R"({"ok":"1.2"})");
}

TEST_F(PageCallsTest, NothingIsHandedOverOnceTheWindowHasClosed) {
  calls_.route(R"({"kind":"app","method":"Version","args":[]})", collect());
  ASSERT_TRUE(eventually([&] { return window_.waiting() == 1; }));
  bool quitRan = false;
  // Taken before the close and used after it: a poster that someone still holds must go quiet as
  // well. The Version answer covers the other order, queued before the close and run after it.
  const PageCalls::PostToWindow post = calls_.poster();
  calls_.close();
  post([&] { quitRan = true; });
  window_.runWaiting();
  EXPECT_TRUE(answers_.empty());
  EXPECT_FALSE(quitRan);
}

// The page's document carries the answers its host names ahead, before its
// own scripts; every other file, and a document when none are named, is
// served as packed.
TEST_F(PageCallsTest, TheDocumentCarriesTheAnswersNamedAhead) {
  const std::vector<PackedFile> files{
      {"/index.html", "<html><head><title>t</title></head></html>"},
      {"/bare.html", "<p>no head</p>"},
      {"/assets/app.js", "console.log(1)"},
  };
  const PackedSite site{files};
  int asked = 0;
  const auto ahead = [&asked] {
    ++asked;
    return std::vector<std::string>{"Version"};
  };
  // Each answer is kept as JSON text inside a JSON object, which is why its quotes are escaped.
  const std::string script = R"(<script>window.launcherAnswersAhead = {"Version":"{\"ok\":\"1.2\"}"};</script>)";
  struct Case {
    std::string path;
    std::string served;
  };
  // The script goes right after <head>, ahead of the page's own scripts, or in front of everything
  // when there is no head. "/" stands for /index.html.
  for (const Case& expected : std::vector<Case>{
           {"/", "<html><head>" + script + "<title>t</title></head></html>"},
           {"/bare.html", script + "<p>no head</p>"},
           {"/assets/app.js", "console.log(1)"},
           {"/missing.js", "404 Not Found"},
       }) {
    std::string document;
    EXPECT_EQ(calls_.serve(&site, expected.path, ahead, document).body, expected.served) << expected.path;
  }
  // Once for "/" and once for /bare.html; the script file and the missing path don't ask.
  EXPECT_EQ(asked, 2) << "asked for documents only";

  std::string document;
  EXPECT_EQ(calls_
                .serve(
                    &site, "/", [] { return std::vector<std::string>{}; }, document)
                .body,
            files[0].bytes);
  // Having no function to ask counts the same as naming no methods.
  EXPECT_EQ(calls_.serve(&site, "/", {}, document).body, files[0].bytes);
}

}  // namespace
}  // namespace launcher::ui
