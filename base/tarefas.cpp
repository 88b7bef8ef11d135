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
  tarefas_.push_back({std::thread([tarefa = std::move(tarefa), pronta] {
                        tarefa();
                        pronta->store(true);
                      }),
                      pronta});
}

void TarefasEmFundo::Espera() {
  std::list<Tarefa> todas;
  {
    std::lock_guard l(mu_);
    todas.swap(tarefas_);
  }
  for (auto& t : todas) t.fio.join();
}

size_t TarefasEmFundo::Guardadas() const {
  std::lock_guard l(mu_);
  return tarefas_.size();
}

}  // namespace dv
