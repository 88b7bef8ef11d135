/*
 * Checks counters and histograms through a local Meter in each test, so no series leaks in from
 * the process-wide one. The first test covers how points fall into series, the second how an
 * instrument is shared by name and across threads.
 */
#include "base/metrics.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace dv::metrics {
namespace {

TEST(MetricsTest, SeriesAreKeyedByTheWholeAttributeSet) {
  Meter meter;
  Counter& c = meter.Int64Counter("envios_total", "1", "Envios");
  c.Add(1, {{"uf", "SP"}, {"resultado", "respondeu"}});
  // Attributes are a sorted map, so this reversed order is the same key and the sum becomes 1 + 2
  // = 3.
  c.Add(2, {{"resultado", "respondeu"}, {"uf", "SP"}});
  c.Add(1, {{"uf", "SP"}, {"resultado", "falha"}});
  EXPECT_EQ(c.Value({{"uf", "SP"}, {"resultado", "respondeu"}}), 3);
  EXPECT_EQ(c.Value({{"uf", "SP"}, {"resultado", "falha"}}), 1);
  EXPECT_EQ(c.Value({{"uf", "SP"}}), 0);

  Histogram& h = meter.Float64Histogram("tempo_seconds", "s", "Tempo");
  h.Record(0.5, {{"uf", "SP"}});
  h.Record(1.5, {{"uf", "SP"}});
  Histogram::Summary s = h.Value({{"uf", "SP"}});
  EXPECT_EQ(s.count, 2u);
  EXPECT_DOUBLE_EQ(s.sum, 2.0);
  EXPECT_DOUBLE_EQ(s.min, 0.5);
  EXPECT_DOUBLE_EQ(s.max, 1.5);
  EXPECT_EQ(h.Value({{"uf", "RJ"}}).count, 0u);
}

TEST(MetricsTest, OneInstrumentPerNameSharedByEveryCaller) {
  Meter meter;
  EXPECT_EQ(meter.FindCounter("x"), nullptr);
  Counter& a = meter.Int64Counter("x", "1", "primeira");
  Counter& b = meter.Int64Counter("x", "s", "segunda");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(meter.FindCounter("x"), &a);
  EXPECT_EQ(a.description().description, "primeira");
  EXPECT_EQ(meter.FindHistogram("x"), nullptr);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&meter] {
      // Lookup and add both run concurrently here; four threads times 1000 adds must lose none.
      for (int i = 0; i < 1000; ++i) meter.Int64Counter("x", "1", "").Add(1, {{"k", "v"}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(a.Value({{"k", "v"}}), 4000);
}

}  // namespace
}  // namespace dv::metrics
