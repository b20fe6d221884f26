#pragma once
// The update public key as configured (still base64-wrapped), for the signature checks.
#include <optional>
#include <string>

#include "context/builtin_config.hpp"

namespace vessmark {

// Any thread. Nothing when the "updater" settings hold no usable "pubkey".
std::optional<std::string> read_updater_pubkey(const AppContext& context);

}  // namespace vessmark
