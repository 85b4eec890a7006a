#pragma once

// What both HTTP transports report and the core turns into the player's
// words, without the rest of the platform's interface.

namespace launcher::platform {

// What kind of failure a transfer met: the player reads it in the launcher's
// words whatever the transport said (its words go to the log).
enum class HttpFailure {
  kOther,
  kCancelled,  // a stop request
  kCaller,     // the caller's own head or body callback refused: its error as it stands
  kBadAddress,
  kNameNotFound,
  kRefused,
  kCut,      // the connection ended before the answer did
  kStalled,  // under the floor rate for the stall time
  kTimedOut,
  kSecureChannel,  // TLS
  kInvalidAnswer,  // not an HTTP answer, or a malformed status line
  kTooManyRedirects,
  kBadRedirect,  // to a scheme other than http or https
  kDowngrade,    // from https to plain http
};

}  // namespace launcher::platform
