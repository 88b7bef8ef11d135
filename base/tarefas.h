#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace dv {

// Work that outlives the request that started it (a send answered before it
// is made): each task on a thread of its own, joined by Espera and by the
// destructor. A process keeps one and waits on it at shutdown, before its
// stores close; the threads of tasks already ended are joined as new ones
// start, so a long-running server keeps none of them.
class TarefasEmFundo {
 public:
  TarefasEmFundo() = default;
  TarefasEmFundo(const TarefasEmFundo&) = delete;
  TarefasEmFundo& operator=(const TarefasEmFundo&) = delete;
  ~TarefasEmFundo() { Espera(); }

  void Inicia(std::function<void()> tarefa);
  // Waits until no task is running (also when another caller is joining
  // them at the same time).
  void Espera();
  // Tasks started and not joined yet (ended ones are joined on the next
  // Inicia or Espera).
  size_t Guardadas() const;

 private:
  struct Tarefa {
    std::thread fio;
    std::shared_ptr<std::atomic<bool>> pronta;
  };
  mutable std::mutex mu_;
  std::condition_variable fim_;
  int ativas_ = 0;
  std::list<Tarefa> tarefas_;
};

}  // namespace dv
