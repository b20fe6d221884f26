#include "shell/shell.hpp"

namespace vessmark {

std::string no_window_text(std::string_view label) {
  return "no window labelled " + std::string(label);
}

}  // namespace vessmark
