#pragma once
// What ping_world answers: a world's reading from the prober as the page takes it.
#include <optional>
#include <string>

namespace vessmark {

// The shortest decimal form that reads back as the same number (a whole value keeps ".0"), or null.
// Any thread.
std::string write_latency_json(std::optional<double> milliseconds);

}  // namespace vessmark
