/*
 * Picks, by the address's scheme, the navigation moment at which a backend consults the window's
 * rule.
 */
#include "shell/navigation_moment.hpp"

#include "core/url.hpp"

namespace vessmark {

bool policy_decides_at(NavigationMoment moment, std::string_view url) {
  const auto scheme = url_scheme(url);
  const bool web = scheme && (*scheme == "http" || *scheme == "https");
  // An address with no readable scheme counts as non-web.
  return web ? moment != NavigationMoment::requested : moment == NavigationMoment::requested;
}

}  // namespace vessmark
