// Where the publisher's library is built without libcurl (the Windows build, which only the tests use).

#include "tools/publish/push_target.h"

namespace launcher::publish {

Result<std::unique_ptr<PushTarget>> s3Target(S3Location) {
  return fail(Error("this build can't push to an object store: push from the Linux build"));
}

}  // namespace launcher::publish
