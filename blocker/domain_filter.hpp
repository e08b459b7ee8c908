#pragma once
// The filter for domain names handed to a browser (to close their tabs, or
// as the domains a browser reports in use).

#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

/// 1 to 253 bytes of ASCII letters, digits, "-" and ".".
bool passes_domain_filter(std::string_view domain);

/// The domains that pass the filter, in order.
std::vector<std::string> closable_domains(const std::vector<std::string>& domains);

}  // namespace sorvane
