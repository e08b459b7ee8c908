#pragma once
// The way in at the blocking address while anything is blocked: the firewall
// table that lets only the helper answer there, and the two sockets of the
// attempt listener that connections to ports 80 and 443 are redirected to.
// Nothing may point at the blocking address unless the gate is open.

#include <cstdint>
#include <optional>

#include "firewall.hpp"

namespace sorvane::helper {

class BlockGate {
 public:
  // `with_listener` false: the table guards the address, but nothing is
  // redirected and no socket is opened (the helper runs without listener).
  BlockGate(bool with_listener, std::uint16_t http_port, std::uint16_t https_port);
  ~BlockGate();
  BlockGate(const BlockGate&) = delete;
  BlockGate& operator=(const BlockGate&) = delete;

  // Opens the sockets (once) and sets the table. On failure the gate is
  // closed.
  [[nodiscard]] std::optional<Failure> open();
  // Deletes the table and closes the sockets (the sockets are closed even
  // when the table cannot be deleted).
  [[nodiscard]] std::optional<Failure> close();

  bool is_open() const { return open_; }
  // The listening sockets while open with a listener, else -1.
  int http_fd() const { return http_fd_; }
  int https_fd() const { return https_fd_; }

 private:
  void close_sockets();

  bool with_listener_;
  std::uint16_t http_port_;
  std::uint16_t https_port_;
  Firewall firewall_;
  bool open_ = false;
  int http_fd_ = -1;
  int https_fd_ = -1;
  std::uint16_t http_listener_port_ = 0;
  std::uint16_t https_listener_port_ = 0;
};

}  // namespace sorvane::helper
