// The running instance's half of the Linux single instance: later starts served on the main
// loop, each read as its bytes arrive, so that an idle or trickling peer delays nobody.
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/instance.h"
#include "platform/linux/posix.h"
#include "platform/platform.h"

namespace ambrelin::platform {
namespace {

using instance::from_le;
using instance::kHandled;
using instance::kHeaderBytes;
using instance::kMaxHandOver;
using posix::failure;
using posix::Fd;
using posix::last_error;

// A later start sends at once; one that stalls is dropped, and delays nobody meanwhile.
constexpr guint kMessageDeadlineMs = 5000;

// One later start's connection: read as its bytes arrive, answered once whole, dropped at the
// deadline. It owns itself from accept until one of its two sources ends it.
class Peer {
 public:
  static void start(Fd fd, std::shared_ptr<HandOverService> handler) {
    auto* peer = new Peer(std::move(fd), std::move(handler));
    peer->watch_ = g_unix_fd_add(peer->fd_.get(), G_IO_IN, on_readable, peer);
    peer->timer_ = g_timeout_add(kMessageDeadlineMs, on_deadline, peer);
  }

 private:
  Peer(Fd fd, std::shared_ptr<HandOverService> handler) : fd_(std::move(fd)), handler_(std::move(handler)) {}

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
        const auto size = static_cast<std::size_t>(from_le(received_.data(), kHeaderBytes));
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
    // Whatever fails inside the handler, the main loop and the later start go on.
    try {
      handler_->handler(parse_later_start(std::string_view(received_).substr(kHeaderBytes)));
    } catch (const std::exception& e) {
      handler_->console.err(std::string("Failed to handle a later start: ") + e.what());
    } catch (...) {
      handler_->console.err("Failed to handle a later start");
    }
    // One byte fits in any socket buffer; a peer that left gets nothing.
    (void)::send(fd_.get(), &kHandled, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void end() {
    if (watch_) g_source_remove(watch_);
    if (timer_) g_source_remove(timer_);
    delete this;
  }

  Fd fd_;
  std::shared_ptr<HandOverService> handler_;
  std::string received_;
  std::optional<std::size_t> data_size_;
  guint watch_ = 0;
  guint timer_ = 0;
};

struct Listener {
  Fd fd;
  std::shared_ptr<HandOverService> handler;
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

Result<void> serve_hand_overs(std::string_view identifier, Console& console, HandOverHandler handler) {
  auto address = instance::endpoint_address(identifier);
  if (!address) return failure(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return failure(last_error());
  ::unlink(address->sun_path);  // left by an instance that ended; we hold the lock now
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(fd.get(), 16) != 0)
    return failure(last_error());
  // Served for the life of the process, so the listener is never freed.
  auto* listener = new Listener{std::move(fd), std::make_shared<HandOverService>(std::move(handler), console)};
  g_unix_fd_add(listener->fd.get(), G_IO_IN, on_connection, listener);
  return {};
}

}  // namespace ambrelin::platform
