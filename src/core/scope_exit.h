// Runs a piece of clean-up when a scope ends, however it ends.
#pragma once
#include <utility>

namespace core {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F run) : run_(std::move(run)) {}
  ~ScopeExit() {
    if (armed_) run_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The clean-up is no longer wanted (the work it undoes succeeded).
  void Dismiss() { armed_ = false; }

 private:
  F run_;
  bool armed_ = true;
};

}  // namespace core
