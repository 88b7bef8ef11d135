// The road of publications without a publish hook: eight bounded queues,
// chosen by the channel's hash so one channel's events leave in order, each
// drained by one consumer that posts to the outside realtime server's
// "publish" method. Losses are counted and reported once a minute.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "realtime/realtime.h"
#include "requests/client.h"

namespace dv::realtime {

// FNV-1a, 32 bits, of the channel's bytes.
uint32_t ChannelHash(std::string_view channel);

// Calls method of the outside server: POST api_url + "/api/" + method with
// the key in "X-API-Key", 5 s at most, at most limit bytes of the answer
// read. The answer's "result" goes into *result when given.
absl::Status CallApi(const Context& ctx, const requests::Client& client, const Settings& settings,
                     std::string_view method, const nlohmann::json& params, nlohmann::json* result,
                     size_t limit);

class OutsidePublisher {
 public:
  struct Options {
    Settings settings;
    size_t queue_capacity = 1024;
    absl::Duration report_every = absl::Seconds(60);
  };
  struct Losses {
    uint64_t dropped = 0;
    uint64_t failed = 0;
  };

  explicit OutsidePublisher(Options options);
  ~OutsidePublisher();
  OutsidePublisher(const OutsidePublisher&) = delete;
  OutsidePublisher& operator=(const OutsidePublisher&) = delete;

  // Offers an encoded event without waiting: false when its queue was full
  // (counted as dropped).
  bool Offer(std::string_view channel, std::string data);
  // The counters since the last call, reset in the same step.
  Losses TakeLosses();

  static constexpr size_t kQueues = 8;

 private:
  struct Item {
    std::string channel;
    std::string data;
  };
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Item> items;
  };
  void Consume(Queue& q);
  void Report();

  Options options_;
  requests::Client client_;
  std::vector<std::unique_ptr<Queue>> queues_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<bool> stop_{false};
  std::mutex report_mu_;
  std::condition_variable report_cv_;
  std::vector<std::thread> threads_;
};

}  // namespace dv::realtime
