#include "base/tarefas.h"

#include <utility>

namespace dv {

void TarefasEmFundo::Inicia(std::function<void()> tarefa) {
  std::lock_guard l(mu_);
  for (auto it = tarefas_.begin(); it != tarefas_.end();) {
    if (!it->pronta->load()) {
      ++it;
      continue;
    }
    it->fio.join();
    it = tarefas_.erase(it);
  }
  auto pronta = std::make_shared<std::atomic<bool>>(false);
  ++ativas_;
  tarefas_.push_back({std::thread([this, tarefa = std::move(tarefa), pronta] {
                        tarefa();
                        {
                          // Notified under the lock: Espera, and so the
                          // destructor, cannot end before this block does.
                          std::lock_guard fim(mu_);
                          --ativas_;
                          fim_.notify_all();
                        }
                        // Marked ended once done with the lock: Inicia joins
                        // marked threads while holding it.
                        pronta->store(true);
                      }),
                      pronta});
}

void TarefasEmFundo::Espera() {
  // Rounds: a task may start another while its own thread is being joined.
  for (;;) {
    std::list<Tarefa> todas;
    {
      std::unique_lock l(mu_);
      fim_.wait(l, [this] { return ativas_ == 0; });
      if (tarefas_.empty()) return;
      todas.swap(tarefas_);
    }
    for (auto& t : todas) {
      // The last owner can be a task's own captures, let go on its thread
      // as it ends: that thread cannot join itself, and it has nothing of
      // this object left to touch.
      if (t.fio.get_id() == std::this_thread::get_id()) {
        t.fio.detach();
      } else {
        t.fio.join();
      }
    }
  }
}

size_t TarefasEmFundo::Guardadas() const {
  std::lock_guard l(mu_);
  return tarefas_.size();
}

}  // namespace dv
