/*
 * Filters the domains before handing them to the close_tabs of the concrete platform.
 */
#include "blocker/platform.hpp"

#include "blocker/domain_filter.hpp"

namespace sorvane {

std::size_t Platform::close_browser_tabs(const std::vector<std::string>& domains) {
  return close_tabs(closable_domains(domains));
}

}  // namespace sorvane
