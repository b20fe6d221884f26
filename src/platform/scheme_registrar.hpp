#pragma once
// Makes the system start this launcher for links of a URL scheme, for the current user.
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  // Main thread. Registers (again) the running executable as the handler of `scheme` links.
  virtual Status register_scheme(std::string_view scheme) = 0;
};

}  // namespace vessmark
