#pragma once
// The platform's stand-in for the browser in tests of the other operations:
// nothing in use, no tabs closed.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/linux_platform.hpp"

namespace sorvane::test_support {

class NoBrowserActivity final : public BrowserActivity {
 public:
  ProbeReport probe() override { return {}; }
  std::size_t close_tabs(const std::vector<std::string>&) override { return 0; }
};

}  // namespace sorvane::test_support
