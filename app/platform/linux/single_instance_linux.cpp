// Single instance on Linux: a lock file held for life, and a Unix socket that the main loop
// serves. The names follow the Windows ones: "<id>-sim" for the lock, "<id>-siw" for the socket.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/console.h"
#include "platform/linux/posix.h"
#include "platform/platform.h"

namespace ambrelin::platform {
namespace {

using posix::failure;
using posix::Fd;
using posix::last_error;

// The hand-over on the wire: identifier (8 bytes), data length (4 bytes), data; the answer is 8 bytes.
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kMaxHandOver = 256u << 20;
// A later start sends at once; one that stalls is dropped, and delays nobody meanwhile.
constexpr guint kMessageDeadlineMs = 5000;

// Where the instance lock and endpoint live: the session's runtime folder, or else a folder of
// our own under the temporary folder.
Result<std::filesystem::path> runtime_dir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') return std::filesystem::path(dir);
  auto temp = temp_dir();
  if (!temp) return temp;
  const auto dir = *temp / ("ambrelin-" + std::to_string(::getuid()));
  if (auto made = posix::private_dir(dir); !made) return failure(made.error());
  return dir;
}

Result<sockaddr_un> endpoint_address(std::string_view identifier) {
  auto dir = runtime_dir();
  if (!dir) return failure(dir.error());
  const std::string path = (*dir / (std::string(identifier) + "-siw")).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return failure(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads exactly `size` bytes, waiting as long as the peer takes.
Result<void> receive_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(last_error());
    if (n == 0) return failure(std::make_error_code(std::errc::connection_aborted));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string le_bytes(std::uint64_t value, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

std::uint64_t from_le(const char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

// One later start's connection: read as its bytes arrive, answered once whole, dropped at the
// deadline. It owns itself from accept until one of its two sources ends it.
class Peer {
 public:
  static void start(Fd fd, std::shared_ptr<HandOverHandler> handler) {
    auto* peer = new Peer(std::move(fd), std::move(handler));
    peer->watch_ = g_unix_fd_add(peer->fd_.get(), G_IO_IN, on_readable, peer);
    peer->timer_ = g_timeout_add(kMessageDeadlineMs, on_deadline, peer);
  }

 private:
  Peer(Fd fd, std::shared_ptr<HandOverHandler> handler) : fd_(std::move(fd)), handler_(std::move(handler)) {}

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    if (peer->read_available()) return G_SOURCE_CONTINUE;
    peer->watch_ = 0;
    peer->end();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_deadline(gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    peer->timer_ = 0;
    peer->end();
    return G_SOURCE_REMOVE;
  }

  // False once the connection is done with: answered, closed by the peer, or broken.
  bool read_available() {
    char chunk[64 * 1024];
    for (;;) {
      const std::size_t want = expected_size() - received_.size();
      const ssize_t n = ::recv(fd_.get(), chunk, std::min(want, sizeof chunk), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      received_.append(chunk, static_cast<std::size_t>(n));
      if (received_.size() == kHeaderBytes) {
        const auto size = static_cast<std::size_t>(from_le(received_.data() + 8, 4));
        if (size > kMaxHandOver) return false;
        data_size_ = size;
        received_.reserve(kHeaderBytes + size);
      }
      if (data_size_ && received_.size() == expected_size()) {
        answer();
        return false;
      }
    }
  }

  std::size_t expected_size() const { return kHeaderBytes + data_size_.value_or(0); }

  void answer() {
    const std::uint64_t identifier = from_le(received_.data(), 8);
    const std::string_view data = std::string_view(received_).substr(kHeaderBytes);
    std::uint64_t result = 1;
    // Whatever fails inside the handler, the main loop and the later start go on.
    try {
      result = (*handler_)(identifier, data);
    } catch (const std::exception& e) {
      console_err(std::string("Failed to handle a later start: ") + e.what());
    } catch (...) {
      console_err("Failed to handle a later start");
    }
    // Eight bytes fit in any socket buffer; a peer that left gets nothing.
    (void)::send(fd_.get(), le_bytes(result, 8).data(), 8, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void end() {
    if (watch_) g_source_remove(watch_);
    if (timer_) g_source_remove(timer_);
    delete this;
  }

  Fd fd_;
  std::shared_ptr<HandOverHandler> handler_;
  std::string received_;
  std::optional<std::size_t> data_size_;
  guint watch_ = 0;
  guint timer_ = 0;
};

struct Listener {
  Fd fd;
  std::shared_ptr<HandOverHandler> handler;
};

gboolean on_connection(gint fd, GIOCondition, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  for (;;) {
    Fd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.get() < 0) return G_SOURCE_CONTINUE;  // none left (EAGAIN), or this one gone
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::getuid())
      continue;  // other users' starts are refused
    Peer::start(std::move(peer), listener->handler);
  }
}

}  // namespace

Result<InstanceClaim> claim_instance(std::string_view identifier) {
  auto dir = runtime_dir();
  if (!dir) return failure(dir.error());
  Fd fd(::open((*dir / (std::string(identifier) + "-sim")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure(last_error());
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const auto e = last_error();
    if (e == std::errc::resource_unavailable_try_again) return InstanceClaim::later;
    return failure(e);
  }
  (void)fd.release();  // the descriptor stays open, and the lock held, until the process ends
  return InstanceClaim::first;
}

Result<void> serve_hand_overs(std::string_view identifier, HandOverHandler handler) {
  auto address = endpoint_address(identifier);
  if (!address) return failure(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return failure(last_error());
  ::unlink(address->sun_path);  // left by an instance that ended; we hold the lock now
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::listen(fd.get(), 16) != 0)
    return failure(last_error());
  // Served for the life of the process, so the listener is never freed.
  auto* listener = new Listener{std::move(fd), std::make_shared<HandOverHandler>(std::move(handler))};
  g_unix_fd_add(listener->fd.get(), G_IO_IN, on_connection, listener);
  return {};
}

Result<std::uint64_t> hand_over(std::string_view identifier, std::uint64_t message_id, std::string_view data) {
  auto address = endpoint_address(identifier);
  if (!address) return failure(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return failure(last_error());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return failure(last_error());
  if (auto sent = send_all(fd.get(), le_bytes(message_id, 8) + le_bytes(data.size(), 4)); !sent)
    return failure(sent.error());
  if (auto sent = send_all(fd.get(), data); !sent) return failure(sent.error());
  char answer[8];
  if (auto got = receive_all(fd.get(), answer, sizeof answer); !got) return failure(got.error());
  return from_le(answer, 8);
}

}  // namespace ambrelin::platform
