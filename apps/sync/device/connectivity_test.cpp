// The health probe and the monitor against the stand-in cloud.
#include "apps/sync/device/connectivity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::sync {
namespace {

using fakecloud::testing::FakeCloudProcess;
using nlohmann::json;

// The 300 ms limit lies well under the delays of 1000 and 1500 ms that the tests inject, so a slow
// answer becomes a timeout quickly.
std::shared_ptr<HttpTransport> QuickProbe() {
  HttpOptions options;
  options.timeout = absl::Milliseconds(300);
  options.discard_body = true;
  return NewHttpTransport(options);
}

class ConnectivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = FakeCloudProcess::Start();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use cloud_
    // without checking it.
    ASSERT_TRUE(p.ok()) << p.status().message();
    cloud_ = std::move(*p);
  }

  void Fault(json fault) {
    ASSERT_TRUE(cloud_->Control("POST", "faults", json{{"faults", {fault}}}).ok());
  }

  // Waits for cond, polling; false when it never held.
  static bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 500; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after 500 sleeps of 10 ms, about five seconds in all, catches a condition that
    // came true during the final sleep.
    return cond();
  }

  std::unique_ptr<FakeCloudProcess> cloud_;
};

TEST_F(ConnectivityTest, OnlineOnlyOnTwoHundreds) {
  struct Case {
    std::string name;
    json fault;  // null: healthy
    bool online;
  };
  std::vector<Case> cases = {
      {"healthy", nullptr, true},
      {"no content", {{"status", 204}}, true},
      {"redirect", {{"status", 302}, {"body", "ver outro"}}, false},
      {"moved", {{"status", 301}}, false},
      {"server error", {{"status", 500}}, false},
      {"slower than the probe", {{"delayMs", 1500}}, false},
      {"connection dropped", {{"close", true}}, false},
  };
  Connectivity probe(cloud_->url(), std::string(kHealthEndpoint), QuickProbe());
  EXPECT_FALSE(probe.IsOnline()) << "offline until the first probe";
  // Each case is taken by copy because route and times are added to its fault below.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.is_null()) {
      c.fault["route"] = "/api/health";
      // The fault serves a single request, so it is used up by this case's probe and the next case
      // starts from a healthy cloud.
      c.fault["times"] = 1;
      Fault(c.fault);
    }
    EXPECT_EQ(probe.Check(), c.online);
    EXPECT_EQ(probe.IsOnline(), c.online);
    EXPECT_NE(probe.LastCheck(), absl::InfinitePast());
  }

  // Covers the case with no HTTP answer at all: the transport's error must read as offline, just
  // like a bad status.
  Connectivity nobody("http://127.0.0.1:1", std::string(kHealthEndpoint), QuickProbe());
  EXPECT_FALSE(nobody.Check());
}

TEST_F(ConnectivityTest, JoinsTheAddressAsItIs) {
  // The extra slash gives a double one in the joined address. The test checks both the stored url
  // and the path the server received, so neither the class nor the transport may tidy it.
  Connectivity probe(cloud_->url() + "/", std::string(kHealthEndpoint), QuickProbe());
  EXPECT_EQ(probe.url(), cloud_->url() + "//api/health");
  probe.Check();
  json sent = cloud_->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "GET");
  EXPECT_EQ(sent[0]["path"], "//api/health");
}

TEST_F(ConnectivityTest, MonitorCallsBackOncePerTransition) {
  Connectivity probe(cloud_->url(), std::string(kHealthEndpoint), QuickProbe());
  std::atomic<int> online{0}, offline{0}, verdicts{0};
  // The probe starts out offline, so the first good answer already counts as a transition and
  // on_online fires once.
  ConnectivityMonitor monitor(probe, absl::Milliseconds(40),
                              {.on_verdict = [&](bool) { ++verdicts; },
                               .on_online = [&] { ++online; },
                               .on_offline = [&] { ++offline; }});
  monitor.Start();
  ASSERT_TRUE(Eventually([&] { return online == 1; }));
  int seen = verdicts;
  // Three more verdicts prove that further probes ran, which gives the unchanged counters below
  // their meaning.
  ASSERT_TRUE(Eventually([&] { return verdicts >= seen + 3; }));
  EXPECT_EQ(online, 1) << "the same verdict again is no transition";
  EXPECT_EQ(offline, 0);

  struct Outage {
    std::string name;
    json fault;
  };
  std::vector<Outage> outages = {
      {"redirect", {{"status", 302}}},
      {"server error", {{"status", 500}}},
      {"timeout", {{"delayMs", 1000}}},
  };
  // Both counters are compared with this one number. It starts at 1 because on_online has fired
  // once: the first outage brings offline to 1, then expected becomes 2 and the recovery must
  // bring online to 2 while offline stays at 1.
  int expected = 1;
  for (auto o : outages) {
    SCOPED_TRACE(o.name);
    o.fault["route"] = "/api/health";
    Fault(o.fault);  // until cleared
    ASSERT_TRUE(Eventually([&] { return offline == expected; }));
    seen = verdicts;
    // The outage has to last for two more probes without a second on_offline.
    ASSERT_TRUE(Eventually([&] { return verdicts >= seen + 2; }));
    EXPECT_EQ(offline, expected);
    ASSERT_TRUE(cloud_->Control("DELETE", "faults").ok());
    ++expected;
    ASSERT_TRUE(Eventually([&] { return online == expected; }));
    EXPECT_EQ(offline, expected - 1);
  }
  monitor.Stop();
}

// A probe made elsewhere (a manual sync) records the verdict first; the loop
// then sees no change and starts nothing.
TEST_F(ConnectivityTest, AVerdictRecordedElsewhereIsNoTransitionForTheLoop) {
  // No fault here: the real probe's time limit keeps a loaded machine from
  // reading a slow answer as an outage.
  Connectivity probe(cloud_->url(), std::string(kHealthEndpoint));
  std::atomic<int> online{0}, verdicts{0};
  ConnectivityMonitor::Callbacks callbacks;
  callbacks.on_verdict = [&](bool) { ++verdicts; };
  callbacks.on_online = [&] { ++online; };
  // The first tick comes 200 ms after Start, which leaves time for the direct Check below to
  // record online before the loop reads the old verdict.
  ConnectivityMonitor monitor(probe, absl::Milliseconds(200), callbacks);
  monitor.Start();
  ASSERT_TRUE(probe.Check());
  ASSERT_TRUE(Eventually([&] { return verdicts >= 2; }));
  monitor.Stop();
  EXPECT_EQ(online, 0);
}

TEST_F(ConnectivityTest, StopEndsTheLoopAndAProbeInFlight) {
  Connectivity probe(cloud_->url(), std::string(kHealthEndpoint));  // the real 5 s probe
  std::atomic<int> verdicts{0};
  ConnectivityMonitor::Callbacks callbacks;
  callbacks.on_verdict = [&](bool) { ++verdicts; };
  ConnectivityMonitor monitor(probe, absl::Milliseconds(30), callbacks);
  monitor.Start();
  ASSERT_TRUE(Eventually([&] { return verdicts >= 2; }));

  // The delay stays under the probe's 5 s limit, so without cancellation the probe would wait for
  // the answer rather than time out early.
  Fault({{"route", "/api/health"}, {"delayMs", 4500}});
  ASSERT_TRUE(
      Eventually([&] { return !cloud_->RequestsTo("/api/health").empty() && verdicts >= 2; }));
  // At a 30 ms tick, 100 ms is enough for a probe to start and get stuck in the 4500 ms delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a probe now hangs
  const int before = verdicts;
  auto start = std::chrono::steady_clock::now();
  monitor.Stop();
  // The bound is below the injected delay, so a Stop that sat the probe out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000))
      << "Stop waited for the hanging probe";
  EXPECT_EQ(verdicts, before) << "a cancelled probe reports nothing";

  // With the delay gone, a stray probe would be answered normally. The 150 ms pause below spans
  // five ticks of 30 ms, enough for a loop still running to show up in the request count.
  ASSERT_TRUE(cloud_->Control("DELETE", "faults").ok());
  size_t requests = cloud_->RequestsTo("/api/health").size();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(cloud_->RequestsTo("/api/health").size(), requests) << "no probe after Stop";
  monitor.Stop();  // twice is fine
}

}  // namespace
}  // namespace dv::sync
