#include "base/metrics.h"

#include <algorithm>

namespace dv::metrics {

void Counter::Add(int64_t n, const Attributes& attributes) {
  std::lock_guard lock(mu_);
  series_[attributes] += n;
}

int64_t Counter::Value(const Attributes& attributes) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(attributes);
  return it == series_.end() ? 0 : it->second;
}

void Histogram::Record(double value, const Attributes& attributes) {
  std::lock_guard lock(mu_);
  Summary& s = series_[attributes];
  s.min = s.count == 0 ? value : std::min(s.min, value);
  s.max = s.count == 0 ? value : std::max(s.max, value);
  ++s.count;
  s.sum += value;
}

Histogram::Summary Histogram::Value(const Attributes& attributes) const {
  std::lock_guard lock(mu_);
  auto it = series_.find(attributes);
  return it == series_.end() ? Summary{} : it->second;
}

Counter& Meter::Int64Counter(std::string_view name, std::string_view unit,
                             std::string_view description) {
  std::lock_guard lock(mu_);
  auto it = counters_.find(name);
  if (it == counters_.end()) {
    it = counters_
             .emplace(std::string(name),
                      std::make_unique<Counter>(Description{std::string(name), std::string(unit),
                                                            std::string(description)}))
             .first;
  }
  return *it->second;
}

Histogram& Meter::Float64Histogram(std::string_view name, std::string_view unit,
                                   std::string_view description) {
  std::lock_guard lock(mu_);
  auto it = histograms_.find(name);
  if (it == histograms_.end()) {
    it = histograms_
             .emplace(std::string(name),
                      std::make_unique<Histogram>(Description{std::string(name), std::string(unit),
                                                              std::string(description)}))
             .first;
  }
  return *it->second;
}

const Counter* Meter::FindCounter(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = counters_.find(name);
  return it == counters_.end() ? nullptr : it->second.get();
}

const Histogram* Meter::FindHistogram(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = histograms_.find(name);
  return it == histograms_.end() ? nullptr : it->second.get();
}

Meter& GlobalMeter() {
  static Meter* meter = new Meter();  // lives until exit, usable from atexit
  return *meter;
}

}  // namespace dv::metrics
