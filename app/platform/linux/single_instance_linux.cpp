// Single instance on Linux: a lock file held for life, and a Unix socket that the running
// instance serves (hand_over_server_linux.cpp). The names follow the Windows ones: "<id>-sim" for
// the lock, "<id>-siw" for the socket. Nothing here needs the main loop, so that a later start
// loads nothing the window needs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/instance.h"
#include "platform/linux/posix.h"
#include "platform/platform.h"

namespace ambrelin::platform {
namespace {

using posix::failure;
using posix::Fd;
using posix::last_error;

// Where the instance lock and endpoint live: the session's runtime folder, or else the user's
// own temporary folder, which nobody else can enter either.
Result<std::filesystem::path> runtime_dir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') return std::filesystem::path(dir);
  return temp_dir();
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

}  // namespace

Result<sockaddr_un> instance::endpoint_address(std::string_view identifier) {
  auto dir = runtime_dir();
  if (!dir) return failure(dir.error());
  const std::string path = (*dir / (std::string(identifier) + "-siw")).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return failure(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::string instance::le_bytes(std::uint64_t value, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

std::uint64_t instance::from_le(const char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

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

Result<void> hand_over(std::string_view identifier, const LaterStart& start) {
  auto address = instance::endpoint_address(identifier);
  if (!address) return failure(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return failure(last_error());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return failure(last_error());
  const std::string text = later_start_text(start);
  if (text.size() > instance::kMaxHandOver) return failure(std::make_error_code(std::errc::argument_list_too_long));
  if (auto sent = send_all(fd.get(), instance::le_bytes(text.size(), instance::kHeaderBytes) + text); !sent)
    return failure(sent.error());
  char answer = 0;
  if (auto got = receive_all(fd.get(), &answer, 1); !got) return failure(got.error());
  if (answer != instance::kHandled) return failure(std::make_error_code(std::errc::protocol_error));
  return {};
}

}  // namespace ambrelin::platform
