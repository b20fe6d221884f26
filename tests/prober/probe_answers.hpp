#pragma once
// The answers of world probes started together, by the order they were started.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "prober/latency_prober.hpp"

namespace vessmark::test {

class ProbeAnswers {
 public:
  explicit ProbeAnswers(std::size_t count) : answers_(count) {}
  LatencyAnswer slot(std::size_t index) {
    return [this, index](std::optional<double> milliseconds) {
      std::lock_guard lock(mutex_);
      answers_[index] = milliseconds;
      ++answered_;
      changed_.notify_all();
    };
  }
  // Waits (generously: it only stops a hang) for every answer; false when one never came.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return answered_ == answers_.size(); });
  }
  std::vector<std::optional<double>> all() {
    EXPECT_TRUE(wait()) << answered_ << " of " << answers_.size() << " answered";
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<double>> answers_;
  std::size_t answered_ = 0;
};

inline std::optional<double> probe_once(LatencyProber& prober, const std::string& host, std::uint16_t port) {
  ProbeAnswers answer(1);
  prober.probe(host, port, answer.slot(0));
  return answer.all()[0];
}

}  // namespace vessmark::test
