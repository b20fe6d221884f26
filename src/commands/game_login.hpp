#pragma once
// The one-time login of a launch, as the launch builds it and hands it to the bridge's ticket map.
//
// It mirrors the bridge's LaunchLogin field for field. The commands keep their own copy because the
// bridge's header declares an HttpResponse of its own, which cannot share a translation unit with
// the HTTP client's; launch_bridge.cpp is the one place that converts. Once the two names differ,
// this becomes `using GameLogin = LaunchLogin;`.
#include <string>

namespace vessmark {

struct GameLogin {
  std::string username;
  std::string password;
  std::string script;
  std::string args;
  bool operator==(const GameLogin&) const = default;
};

}  // namespace vessmark
