#pragma once
// Puts the calling test process into namespaces of its own, so that the
// helper it starts (which sets firewall rules and binds the blocking address)
// and the clients it runs never touch this machine's network or files.
// Needs root; each returns false where the kernel refuses.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace sorvane::test_support {

// A network namespace with only a loopback device, up.
inline bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  ::close(fd);
  return up;
}

// A mount namespace in which `hosts` is what this process sees as /etc/hosts,
// so name lookups go through the helper's scratch hosts file.
inline bool use_hosts_file(const std::string& hosts) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace sorvane::test_support
