// What both window hosts do with the page's calls: runtime calls at once, app calls on call threads.

#include "ui/page_calls.h"

#include <utility>

namespace launcher::ui {

// Sorts the page's calls by kind and puts early answers into served HTML. An app call goes to the
// pool and returns through poster(), while a parse failure or a runtime call settles before
// route() returns.
void PageCalls::route(std::string_view callText, Settle settle) {
  auto call = Bridge::parse(callText);
  if (!call) {
    settle(Bridge::failure(call.error()));
  } else if (call->kind == PageCall::Kind::kRuntime) {
    settle(bridge_.answer(*call));
  } else {
    calls_.post([this, call = std::move(*call), settle = std::move(settle)](std::stop_token) {
      // The capture computes the answer here, on the call thread; only the finished text crosses
      // over.
      poster()([settle, answer = bridge_.answer(call)] { settle(answer); });
    });
  }
}

PageResponse PageCalls::serve(const PackedSite* site, std::string_view path,
                              const std::function<std::vector<std::string>()>& ahead, std::string& document) const {
  PageResponse page = pageResponse(site, path);
  if (page.status != 200 || !page.contentType.starts_with("text/html") || !ahead) return page;
  const std::vector<std::string> methods = ahead();
  if (methods.empty()) return page;
  document = withFirstScript(page.body, bridge_.answersAheadScript(methods));
  // body is a view, so document must outlive the response.
  page.body = document;
  return page;
}

PageCalls::PostToWindow PageCalls::poster() const {
  return [open = open_, post = postToWindow_](Task task) {
    post([open, task = std::move(task)] {
      if (*open) task();
    });
  };
}

}  // namespace launcher::ui
