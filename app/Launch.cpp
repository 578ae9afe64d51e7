// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Launch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/common.h"

namespace {
// A launch holds at most the paths of one job list.
constexpr size_t kMaxLaunchBytes = size_t(kMaxListFileSize) + 4096;
constexpr int kPeerTimeoutMs = 3000;
// The running window takes a launch at once, with this byte, and answers the
// status when it has done what was asked.
constexpr char kTaken = char(0xFF);

std::string SocketPath() { return RuntimeFolder() + "socket"; }

bool FillAddress(sockaddr_un& address, const std::string& path) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits for the descriptor to be ready; false after the time-out.
bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int n;
  while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitFor(fd, POLLOUT, kPeerTimeoutMs)) return false;
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

using TClock = std::chrono::steady_clock;

int MsLeft(TClock::time_point end) {
  return int(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count()));
}

// Reads until the peer ends its side, within kPeerTimeoutMs in all: a peer that
// sends a byte now and then holds the window no longer. False on the time-out
// or more than `limit` bytes.
bool ReadAll(int fd, std::string& bytes, size_t limit) {
  char buf[65536];
  const auto end = TClock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  for (;;) {
    if (!WaitFor(fd, POLLIN, MsLeft(end))) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (bytes.size() + size_t(n) > limit) return false;
    bytes.append(buf, size_t(n));
  }
}

int OpenLock(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}
}  // namespace

namespace {
// `folder`, made 0700 when missing, is this user's own and closed to others.
bool OwnClosedFolder(const std::string& folder, bool follow) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return (follow ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st)) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::getuid() && !(st.st_mode & 077);
}
}  // namespace

std::string RuntimeFolder() {
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  if (base && base[0] == '/' && OwnClosedFolder(base, true)) {
    const std::string folder = std::string(base) + (base[std::strlen(base) - 1] == '/' ? "" : "/") + "wavemill";
    if (OwnClosedFolder(folder, false)) return folder + "/";
  }
  // No runtime folder of this user's own (a session that sets none): a private
  // one in the configuration folder, so that later starts still find the window.
  try {
    const std::string folder = ConfigFolder() + "runtime";
    if (OwnClosedFolder(folder, false)) return folder + "/";
  } catch (const std::exception&) {
  }
  return std::string();
}

std::string EncodeLaunch(const TLaunch& launch) {
  std::string bytes(1, launch.Mode);
  for (const std::string& arg : launch.Args) bytes += '\0' + CutAtNul(arg);
  return bytes;
}

bool DecodeLaunch(const std::string& bytes, TLaunch& launch) {
  if (bytes.empty() || !std::strchr("war", bytes[0]) || (bytes.size() > 1 && bytes[1] != '\0')) return false;
  launch.Mode = bytes[0];
  launch.Args.clear();
  for (size_t at = 2; at <= bytes.size() && bytes.size() > 1;) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    launch.Args.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

TInstance::~TInstance() {
  for (int peer : Peers) ::close(peer);
  if (Listen >= 0) ::close(Listen);
  if (LockFd >= 0) ::close(LockFd);
}

bool TInstance::BecomePrimary() {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return true;
  LockFd = OpenLock(folder + "instance.lock");
  if (LockFd < 0) return true;
  if (::flock(LockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(LockFd);
    LockFd = -1;
    return false;
  }
  // Ours under the lock: a socket file left by an earlier run is stale.
  sockaddr_un address;
  if (!FillAddress(address, SocketPath())) return true;
  ::unlink(address.sun_path);
  Listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Listen >= 0 && (::bind(Listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                      ::listen(Listen, 64) != 0)) {
    ::close(Listen);
    Listen = -1;
  }
  return true;
}

int TInstance::Accept(TLaunch& launch) {
  if (Listen < 0) return -1;
  const int peer = ::accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (peer < 0) return -1;
  ucred cred{};
  socklen_t size = sizeof cred;
  std::string bytes;
  // Taken at once, before what was asked is done: the start that handed it
  // knows the window is there and answering. A peer has a few seconds in all
  // to send its launch (ReadAll), so no peer holds the window long.
  if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::getuid() &&
      ReadAll(peer, bytes, kMaxLaunchBytes) && DecodeLaunch(bytes, launch) && WriteAll(peer, std::string(1, kTaken))) {
    Peers.push_back(peer);
    return peer;
  }
  ::close(peer);
  return -1;
}

void TInstance::Answer(int peer, int status) {
  const auto at = std::find(Peers.begin(), Peers.end(), peer);
  if (at == Peers.end()) return;
  Peers.erase(at);
  WriteAll(peer, std::string(1, char(status)));
  ::close(peer);
}

THandResult TInstance::Hand(const TLaunch& launch, int& status, const std::function<bool()>& goOn) {
  sockaddr_un address;
  if (!FillAddress(address, SocketPath())) return THandResult::NoWindow;
  // The running start may be between its lock and its listening.
  for (int attempt = 0; attempt < 50 && goOn(); ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return THandResult::NoWindow;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      ::usleep(100 * 1000);
      continue;
    }
    const bool sent = WriteAll(fd, EncodeLaunch(launch)) && ::shutdown(fd, SHUT_WR) == 0;
    // The window takes the launch within moments; its answer comes once it has
    // done what was asked, which may wait for a message box: no time-out then.
    // Either wait ends with a signal (goOn).
    const auto end = TClock::now() + std::chrono::milliseconds(kHandTimeoutMs);
    bool taken = false;
    THandResult result = THandResult::NoAnswer;
    while (sent) {
      if (!goOn()) {
        result = THandResult::Ended;
        break;
      }
      if (!taken && MsLeft(end) == 0) break;
      if (!WaitFor(fd, POLLIN, 200)) continue;
      char byte = 0;
      const ssize_t n = ::recv(fd, &byte, 1, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Closed unanswered: the window ended meanwhile.
      if (n <= 0) {
        result = THandResult::NoWindow;
        break;
      }
      if (!taken && byte == kTaken) {
        taken = true;
        continue;
      }
      status = uint8_t(byte);
      result = THandResult::Handed;
      break;
    }
    ::close(fd);
    return result;
  }
  return goOn() ? THandResult::NoWindow : THandResult::Ended;
}

TBatchTurn::~TBatchTurn() {
  if (Fd >= 0) ::close(Fd);
}

bool TBatchTurn::Wait(const std::function<bool()>& waiting) {
  if (Fd >= 0) return true;
  const int fd = OpenLock(ConfigFolder() + "batch.lock");
  if (fd < 0) return true;  // a read-only folder: nothing to queue behind
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;  // no locking here: nothing to queue behind
    if (!waiting()) {
      ::close(fd);
      return false;
    }
    ::usleep(50 * 1000);
  }
  Fd = fd;
  return true;
}

bool WaitForBatchTurn(bool (*waiting)()) {
  static TBatchTurn turn;  // held, on purpose, until the process ends
  return turn.Wait(waiting);
}
