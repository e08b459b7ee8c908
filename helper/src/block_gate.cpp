#include "block_gate.hpp"

#include <unistd.h>

namespace sorvane::helper {

BlockGate::BlockGate(bool with_listener, std::uint16_t http_port, std::uint16_t https_port)
    : with_listener_(with_listener), http_port_(http_port), https_port_(https_port) {}

BlockGate::~BlockGate() { close_sockets(); }

std::string BlockGate::open() {
  std::vector<PortRedirect> redirects;
  if (with_listener_) {
    std::uint16_t http_listener = 0;
    std::uint16_t https_listener = 0;
    std::string error;
    if (http_fd_ < 0) http_fd_ = open_marked_listener(http_listener, error);
    if (http_fd_ >= 0 && https_fd_ < 0) https_fd_ = open_marked_listener(https_listener, error);
    if (http_fd_ < 0 || https_fd_ < 0) {
      close_sockets();
      open_ = false;
      return "cannot open the attempt listener's sockets: " + error;
    }
    if (http_listener != 0) http_listener_port_ = http_listener;
    if (https_listener != 0) https_listener_port_ = https_listener;
    redirects = {{http_port_, http_listener_port_}, {https_port_, https_listener_port_}};
  }
  if (std::string error = firewall_.set(redirects); !error.empty()) {
    close_sockets();
    open_ = false;
    return "cannot set the firewall rules: " + error;
  }
  open_ = true;
  return {};
}

std::string BlockGate::close() {
  std::string error = firewall_.remove();
  close_sockets();
  open_ = false;
  return error.empty() ? error : "cannot remove the firewall rules: " + error;
}

void BlockGate::close_sockets() {
  for (int* fd : {&http_fd_, &https_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace sorvane::helper
