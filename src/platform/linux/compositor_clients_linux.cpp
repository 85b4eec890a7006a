// Whether a process draws through the Wayland compositor: a unix socket of
// its own (or of a process it started) connected to the compositor's.

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace launcher::platform {
namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

// A descriptor closed when it goes.
struct Descriptor {
  int handle;
  ~Descriptor() {
    if (handle >= 0) ::close(handle);
  }
};

// The compositor's socket as libwayland finds it: WAYLAND_DISPLAY (a name in
// XDG_RUNTIME_DIR, or a whole path), "wayland-0" when it is unset.
std::optional<std::string> compositorSocket() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const std::string name = display != nullptr && *display != '\0' ? display : "wayland-0";
  if (name.front() == '/') return name;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  return std::string(runtime) + "/" + name;
}

std::vector<int64_t> listedProcesses() {
  std::vector<int64_t> pids;
  const Folder proc(::opendir("/proc"));
  if (!proc) return pids;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long long pid = std::strtoll(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0') pids.push_back(pid);
  }
  return pids;
}

// The parent's pid from /proc/<pid>/stat: the field after the name, which
// may itself hold spaces and parentheses, so read from the last ')'.
std::optional<int64_t> parentOf(int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  char* end = nullptr;
  const long long parent = std::strtoll(line.c_str() + close + 4, &end, 10);
  return parent;
}

// The process and every process below it.
std::set<int64_t> processTree(int64_t root) {
  std::unordered_map<int64_t, std::vector<int64_t>> children;
  for (const int64_t pid : listedProcesses()) {
    if (auto parent = parentOf(pid)) children[*parent].push_back(pid);
  }
  std::set<int64_t> tree{root};
  std::vector<int64_t> pending{root};
  while (!pending.empty()) {
    const int64_t pid = pending.back();
    pending.pop_back();
    for (const int64_t child : children[pid]) {
      if (tree.insert(child).second) pending.push_back(child);
    }
  }
  return tree;
}

// The inodes of the sockets the process has open ("socket:[N]").
void addSocketInodes(int64_t pid, std::set<uint32_t>& inodes) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const Folder descriptors(::opendir(folder.c_str()));
  if (!descriptors) return;
  while (const dirent* entry = ::readdir(descriptors.get())) {
    char target[64] = {};
    const std::string link = folder + "/" + entry->d_name;
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0 || std::strncmp(target, "socket:[", 8) != 0) continue;
    inodes.insert(static_cast<uint32_t>(std::strtoul(target + 8, nullptr, 10)));
  }
}

// Every unix socket of the system, as the kernel's socket diagnostics list them.
struct UnixSocket {
  std::string name;
  uint32_t peer = 0;
};

std::unordered_map<uint32_t, UnixSocket> unixSockets() {
  std::unordered_map<uint32_t, UnixSocket> sockets;
  const Descriptor diagnostics{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  const int handle = diagnostics.handle;
  if (handle < 0) return sockets;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = ~0u;
  ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
  if (::send(handle, &ask, sizeof(ask), 0) != static_cast<ssize_t>(sizeof(ask))) return sockets;
  std::vector<char> buffer(64 * 1024);
  bool done = false;
  while (!done) {
    const ssize_t got = ::recv(handle, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    // Each message in turn, read by hand: the NLMSG_ macros mix signed and unsigned lengths.
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= static_cast<size_t>(got);) {
      auto* header = reinterpret_cast<nlmsghdr*>(buffer.data() + offset);
      if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > static_cast<size_t>(got) - offset) break;
      offset += NLMSG_ALIGN(header->nlmsg_len);
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
      const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
      UnixSocket& socket = sockets[message->udiag_ino];
      int attributesLength = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*message)));
      for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(message) + 1);
           RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
        const char* data = static_cast<const char*>(RTA_DATA(attribute));
        const size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == UNIX_DIAG_NAME) {
          socket.name.assign(data, ::strnlen(data, size));
        } else if (attribute->rta_type == UNIX_DIAG_PEER && size >= sizeof(uint32_t)) {
          std::memcpy(&socket.peer, data, sizeof(uint32_t));
        }
      }
    }
  }
  return sockets;
}

}  // namespace

bool connectedToCompositor(int64_t pid) {
  if (pid <= 0) return false;
  const std::optional<std::string> compositor = compositorSocket();
  if (!compositor) return false;
  std::set<uint32_t> own;
  for (const int64_t member : processTree(pid)) addSocketInodes(member, own);
  if (own.empty()) return false;
  const auto sockets = unixSockets();
  for (const uint32_t inode : own) {
    const auto mine = sockets.find(inode);
    if (mine == sockets.end() || mine->second.peer == 0) continue;
    // The compositor's end of the connection carries its socket's name.
    const auto theirs = sockets.find(mine->second.peer);
    if (theirs != sockets.end() && theirs->second.name == *compositor) return true;
  }
  return false;
}

}  // namespace launcher::platform
