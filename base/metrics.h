// A minimal process-wide meter: integer counters and floating-point
// histograms whose points are keyed by text attributes, kept in memory and
// read back by tests. Nothing exports them yet.
//
//   auto& envios = metrics::GlobalMeter().Int64Counter("envios_total", "1", "Envios");
//   envios.Add(1, {{"uf", "SP"}, {"resultado", "respondeu"}});
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace dv::metrics {

// Attribute key → value; two points with the same set are one series.
using Attributes = std::map<std::string, std::string>;

struct Description {
  std::string name;
  std::string unit;
  std::string description;
};

class Counter {
 public:
  explicit Counter(Description d) : description_(std::move(d)) {}
  void Add(int64_t n, const Attributes& attributes);
  // The series' sum; 0 for a series never added to.
  int64_t Value(const Attributes& attributes) const;
  const Description& description() const { return description_; }

 private:
  Description description_;
  mutable std::mutex mu_;
  std::map<Attributes, int64_t> series_;
};

class Histogram {
 public:
  struct Summary {
    uint64_t count = 0;
    double sum = 0;
    double min = 0;
    double max = 0;
  };
  explicit Histogram(Description d) : description_(std::move(d)) {}
  void Record(double value, const Attributes& attributes);
  // Zero summary for a series never recorded.
  Summary Value(const Attributes& attributes) const;
  const Description& description() const { return description_; }

 private:
  Description description_;
  mutable std::mutex mu_;
  std::map<Attributes, Summary> series_;
};

// Instruments by name: the first request creates one, later requests with
// the same name get that one (its unit and description stay the first's).
// Instruments live as long as the meter; references to them stay valid.
class Meter {
 public:
  Counter& Int64Counter(std::string_view name, std::string_view unit, std::string_view description);
  Histogram& Float64Histogram(std::string_view name, std::string_view unit,
                              std::string_view description);
  // nullptr when no instrument of that name was created.
  const Counter* FindCounter(std::string_view name) const;
  const Histogram* FindHistogram(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Counter>, std::less<>> counters_;
  std::map<std::string, std::unique_ptr<Histogram>, std::less<>> histograms_;
};

// The process's meter.
Meter& GlobalMeter();

}  // namespace dv::metrics
