#include "base/tarefas.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace dv {
namespace {

// Espera returns only once every task started has ended; ended tasks leave
// no thread behind once new ones start.
TEST(TarefasEmFundo, WaitsForEveryTaskAndKeepsNoEndedThread) {
  TarefasEmFundo tarefas;
  std::atomic<int> feitas = 0;
  std::mutex mu;
  std::condition_variable solta;
  bool liberadas = false;
  for (int i = 0; i < 20; ++i) {
    tarefas.Inicia([&] {
      std::unique_lock l(mu);
      solta.wait(l, [&] { return liberadas; });
      ++feitas;
    });
  }
  EXPECT_EQ(tarefas.Guardadas(), 20u);
  {
    std::lock_guard l(mu);
    liberadas = true;
  }
  solta.notify_all();
  tarefas.Espera();
  EXPECT_EQ(feitas, 20);
  EXPECT_EQ(tarefas.Guardadas(), 0u);

  // Tasks that ended are joined as new ones start: fifty tasks one after
  // another leave a handful of threads at most, not fifty.
  for (int i = 0; i < 50; ++i) {
    std::atomic<bool> feita = false;
    tarefas.Inicia([&feita] { feita = true; });
    while (!feita) std::this_thread::yield();
  }
  EXPECT_LT(tarefas.Guardadas(), 10u);
  tarefas.Espera();
}

// Two callers waiting at once both return only after the running task ended
// (the first takes the threads to join; the second must not return early).
TEST(TarefasEmFundo, EveryWaiterWaitsForTheRunningTasks) {
  TarefasEmFundo tarefas;
  std::mutex mu;
  std::condition_variable solta;
  bool liberada = false;
  std::atomic<bool> fim = false;
  tarefas.Inicia([&] {
    std::unique_lock l(mu);
    solta.wait(l, [&] { return liberada; });
    fim = true;
  });
  std::atomic<int> voltaram = 0;
  std::atomic<bool> viramOFim = true;
  std::vector<std::thread> esperas;
  for (int i = 0; i < 2; ++i) {
    esperas.emplace_back([&] {
      tarefas.Espera();
      if (!fim) viramOFim = false;
      ++voltaram;
    });
  }
  {
    std::lock_guard l(mu);
    liberada = true;
  }
  solta.notify_all();
  for (auto& e : esperas) e.join();
  EXPECT_EQ(voltaram, 2);
  EXPECT_TRUE(viramOFim);
}

// The destructor waits: a task still running when its owner goes ends first.
TEST(TarefasEmFundo, TheOwnerWaitsForItsTasks) {
  std::atomic<bool> fim = false;
  {
    TarefasEmFundo tarefas;
    tarefas.Inicia([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fim = true;
    });
  }
  EXPECT_TRUE(fim);
}

// A task that starts another, as a run that mails what it found does: the
// wait covers the second too, and no thread is left to the destructor.
TEST(TarefasEmFundo, ATaskStartedByATaskIsWaitedFor) {
  TarefasEmFundo tarefas;
  std::atomic<bool> segunda = false;
  tarefas.Inicia([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tarefas.Inicia([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      segunda = true;
    });
  });
  tarefas.Espera();
  EXPECT_TRUE(segunda);
  EXPECT_EQ(tarefas.Guardadas(), 0u);
}

// Tasks holding their runner (dependencies copied into them): when the
// owner lets go first, the last task to end destroys the runner on its own
// thread, and the process goes on.
TEST(TarefasEmFundo, TheLastOwnerMayBeATaskOfItsOwn) {
  for (int rodada = 0; rodada < 20; ++rodada) {
    auto tarefas = std::make_shared<TarefasEmFundo>();
    std::weak_ptr<TarefasEmFundo> vigia = tarefas;
    std::atomic<bool> solta = false;
    tarefas->Inicia([tarefas, &solta] {
      while (!solta) std::this_thread::yield();
    });
    tarefas.reset();
    solta = true;
    while (!vigia.expired()) std::this_thread::yield();
  }
}

}  // namespace
}  // namespace dv
