// Uniform random numbers in [0, 1) for the market model. Injectable so tests can
// script draws; the program seeds from the operating system.
#pragma once

#include <deque>
#include <random>

namespace quillon {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual double uniform() = 0;
};

/** A 64-bit Mersenne Twister; seeded from the OS unless a seed is given. */
class SeededRandom final : public RandomSource {
 public:
  SeededRandom();
  explicit SeededRandom(uint64_t seed) : engine_(seed) {}
  double uniform() override { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }

 private:
  std::mt19937_64 engine_;
};

/** Answers the scripted values first, in order, then falls back to a seeded generator. */
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(uint64_t fallbackSeed = 7) : fallback_(fallbackSeed) {}
  void push(double value) { script_.push_back(value); }
  size_t remaining() const { return script_.size(); }
  double uniform() override {
    if (script_.empty()) return fallback_.uniform();
    double value = script_.front();
    script_.pop_front();
    return value;
  }

 private:
  std::deque<double> script_;
  SeededRandom fallback_;
};

}  // namespace quillon
