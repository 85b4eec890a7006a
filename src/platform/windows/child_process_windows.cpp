// The started child process on Windows: CreateProcessW, its own pipes and a handle list.

#include <algorithm>
#include <array>
#include <memory>

#include "base/path_text.h"
#include "platform/platform.h"
#include "platform/windows/command_line.h"
#include "platform/windows/win32.h"

namespace launcher::platform {
namespace {

using win32::UniqueHandle;

// Also the size of the buffer drain keeps on the stack.
constexpr DWORD kChunkSize = 32 * 1024;
// How often the wait looks at the pipes and the stop request.
constexpr DWORD kPollMilliseconds = 50;

struct Pipe {
  UniqueHandle read;   // ours
  UniqueHandle write;  // the child's, inheritable
};

Result<Pipe> makePipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inheritable, 0)) return fail(win32::lastWindowsError("CreatePipe", ""));
  // Owned from here on, so that the handles close on any later return. CreatePipe made both ends
  // inheritable; the next call takes that back for the read end, which stays in this process.
  Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
  ::SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

Result<UniqueHandle> openNullDevice() {
  // A handle named in the child's inherit list must itself be inheritable, or CreateProcessW
  // fails.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle device(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!device) return fail(win32::lastWindowsError("CreateFileW", "NUL"));
  return device;
}

// The child's environment block: "NAME=value" entries, each ended by a NUL, sorted as the system expects.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  for (const std::string& entry : entries) wide.push_back(win32::toWide(entry));
  // Ordinal and without regard to case, over the whole entry: "Path=x" comes before "PATHEXT=y"
  // because '=' is lower than 'E'.
  std::sort(wide.begin(), wide.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : wide) {
    block += entry;
    block += L'\0';
  }
  // One more NUL ends the block: "A=1" and "B=2" become A=1, NUL, B=2, NUL, NUL.
  block += L'\0';
  return block;
}

// Hands what the pipe holds now to the sink; false once the child's end is closed.
bool drain(HANDLE pipe, const std::function<void(std::string_view)>& sink) {
  std::array<char, kChunkSize> buffer;
  while (true) {
    DWORD available = 0;
    // Peeking does not block, while ReadFile on an empty pipe would hang until the child writes.
    // Any failure here counts as the end of the stream.
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD count = 0;
    // Asks for no more than is there: 40000 waiting bytes are read as 32768 and then 7232.
    if (!::ReadFile(pipe, buffer.data(), std::min<DWORD>(available, kChunkSize), &count, nullptr)) return false;
    // Without a sink the bytes are dropped but still read, so that the child does not block on a
    // full pipe.
    if (count > 0 && sink) sink(std::string_view(buffer.data(), count));
  }
}

}  // namespace

struct ChildProcess::State {
  DWORD pid = 0;
  // While this handle is open, Windows does not give the pid to another process.
  UniqueHandle process;
  UniqueHandle out;
  UniqueHandle err;
  std::function<void(std::string_view)> onStdout;
  std::function<void(std::string_view)> onStderr;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because State is incomplete in the header, where unique_ptr could not delete it.
ChildProcess::~ChildProcess() = default;

int64_t ChildProcess::pid() const { return state_->pid; }

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ChildSpec& spec) {
  auto out = makePipe();
  if (!out) return fail(out.error());
  auto err = makePipe();
  if (!err) return fail(err.error());
  auto input = openNullDevice();
  if (!input) return fail(input.error());

  // The child inherits these three handles and no other of this process.
  std::array<HANDLE, 3> inherited = {input->get(), out->write.get(), err->write.get()};
  // The first call is expected to fail and only reports the size needed; the second builds the
  // list in storage.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return fail(win32::lastWindowsError("InitializeProcThreadAttributeList", ""));
  }
  // Made only once the list is initialized, and declared after storage, so that the list is
  // deleted while its memory still exists.
  struct AttributeList {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeList() { ::DeleteProcThreadAttributeList(list); }
  } attributeList{attributes};
  // The list keeps a pointer to inherited rather than a copy, so the array must live until the
  // list is deleted.
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   sizeof(HANDLE) * inherited.size(), nullptr, nullptr)) {
    return fail(win32::lastWindowsError("UpdateProcThreadAttribute", ""));
  }

  STARTUPINFOEXW startup{};
  // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT;
  // lpAttributeList is read only with both.
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input->get();
  startup.StartupInfo.hStdOutput = out->write.get();
  startup.StartupInfo.hStdError = err->write.get();
  startup.lpAttributeList = attributes;

  // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
  // changed.
  std::wstring line = win32::commandLine({spec.program.wstring()});
  std::wstring environment = environmentBlock(spec.environment);
  // No console window for the client, and no job: it outlives the launcher.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION process{};
  // Inheritance must be on (TRUE) for the handle list to work; the list then narrows it to the
  // three handles.
  if (!::CreateProcessW(spec.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                        spec.workingDirectory.c_str(), &startup.StartupInfo, &process)) {
    return fail(win32::lastWindowsError("CreateProcessW", pathText(spec.program)));
  }
  ::CloseHandle(process.hThread);

  auto state = std::make_unique<State>();
  state->pid = process.dwProcessId;
  state->process.reset(process.hProcess);
  // Only the read ends move; the write ends stay in the local pipes and close on return. If they
  // stayed open here, drain would not see a stream end.
  state->out = std::move(out->read);
  state->err = std::move(err->read);
  state->onStdout = spec.onStdout;
  state->onStderr = spec.onStderr;
  // Our copies of the child's ends go, so that its end of the pipes is its alone.
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

// Serving both pipes in each round keeps the child from blocking on one while this thread waits
// for the other. The stop request is looked at once a round, before the pipes.
ChildExit ChildProcess::waitForExit(std::stop_token stop) {
  bool outOpen = true;
  bool errOpen = true;
  while (true) {
    if (stop.stop_requested()) return ChildExit{ChildExit::Kind::kAbandoned, 0, std::nullopt};
    if (outOpen) outOpen = drain(state_->out.get(), state_->onStdout);
    if (errOpen) errOpen = drain(state_->err.get(), state_->onStderr);
    // Doubles as the pause between rounds: it returns immediately once the process has ended,
    // otherwise after 50 ms.
    const DWORD waited = ::WaitForSingleObject(state_->process.get(), kPollMilliseconds);
    if (waited == WAIT_FAILED) {
      return ChildExit{ChildExit::Kind::kFailed, 0, win32::lastWindowsError("WaitForSingleObject", "")};
    }
    if (waited == WAIT_OBJECT_0 && !outOpen && !errOpen) break;
    // The child can write its last bytes and exit between the drains above and the wait, so the
    // pipes are read once more after the exit is seen.
    if (waited == WAIT_OBJECT_0 && (outOpen || errOpen)) {
      // Ended: what is still in the pipes comes now; a pipe a grandchild keeps open is not waited for.
      if (outOpen) drain(state_->out.get(), state_->onStdout);
      if (errOpen) drain(state_->err.get(), state_->onStderr);
      break;
    }
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(state_->process.get(), &code)) {
    return ChildExit{ChildExit::Kind::kFailed, 0, win32::lastWindowsError("GetExitCodeProcess", "")};
  }
  // Windows has no signals, so a crash comes back as an exit status too: 0xC0000005 turns into
  // -1073741819 as an int.
  return ChildExit{ChildExit::Kind::kExited, static_cast<int>(code), std::nullopt};
}

}  // namespace launcher::platform
