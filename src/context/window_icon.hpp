#pragma once
// The default window icon: the program's own icon, which the build puts into the program image as
// plain RGBA pixels, at the size a window icon takes when the system names none (32 x 32).
#include <cstdint>
#include <optional>
#include <span>

#include "shell/shell.hpp"  // RgbaImage: the icon in the shell's terms

namespace vessmark {

// The program's icon as the program image holds it. Any thread.
struct ProgramIcon {
  unsigned width = 0;
  unsigned height = 0;
  std::span<const std::uint8_t> rgba;
};
ProgramIcon program_icon();

// The icon as the shell takes it; nothing when the pixels do not fill the stated size, which
// leaves the windows with the desktop's default icon rather than stopping the start. Any thread.
std::optional<RgbaImage> read_window_icon(const ProgramIcon& icon);

}  // namespace vessmark
