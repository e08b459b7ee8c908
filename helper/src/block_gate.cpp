/*
 * Opens and closes the way to the blocking address as one unit, made of up to two listening
 * sockets and the firewall rules that lead to them. open() needs the sockets first, because the
 * rules carry the ports the kernel gave them; close() takes the rules down before the sockets.
 * When either step of open() fails, both sockets are closed and open_ is false.
 */
#include "block_gate.hpp"

#include <unistd.h>

#include <vector>

namespace sorvane::helper {
namespace {

// Opens a listening socket into fd and port, unless fd is open already.
std::optional<Failure> open_listener(int& fd, std::uint16_t& port) {
  // A repeated open() keeps its sockets, so their ports stay the same.
  if (fd >= 0) return std::nullopt;
  Result<MarkedListener> listener = open_marked_listener();
  if (!listener.ok()) return listener.failure();
  fd = listener.value().fd;
  port = listener.value().port;
  return std::nullopt;
}

}  // namespace

BlockGate::BlockGate(bool with_listener, std::uint16_t http_port, std::uint16_t https_port)
    : with_listener_(with_listener), http_port_(http_port), https_port_(https_port) {}

// Leaves the firewall table standing; taking it down needs close().
BlockGate::~BlockGate() { close_sockets(); }

std::optional<Failure> BlockGate::open() {
  std::vector<PortRedirect> redirects;
  if (with_listener_) {
    std::optional<Failure> failure = open_listener(http_fd_, http_listener_port_);
    if (!failure) failure = open_listener(https_fd_, https_listener_port_);
    if (failure) {
      close_sockets();
      open_ = false;
      return Failure{failure->error, "cannot open the attempt listener's sockets: " + failure->text};
    }
    // If the kernel picked 40001 for http_port_ 80, the first pair is {80, 40001}.
    redirects = {{http_port_, http_listener_port_}, {https_port_, https_listener_port_}};
  }
  if (auto failure = firewall_.set(redirects)) {
    close_sockets();
    open_ = false;
    return Failure{failure->error, "cannot set the firewall rules: " + failure->text};
  }
  open_ = true;
  return std::nullopt;
}

std::optional<Failure> BlockGate::close() {
  std::optional<Failure> failure = firewall_.remove();
  close_sockets();
  open_ = false;
  if (failure) failure->text = "cannot remove the firewall rules: " + failure->text;
  return failure;
}

void BlockGate::close_sockets() {
  for (int* fd : {&http_fd_, &https_fd_}) {
    // -1 marks a closed descriptor, so the destructor after close() closes nothing twice.
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace sorvane::helper
