#include "apps/migrations/coletor.h"

#include "absl/strings/str_cat.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::migrations {

void Registro::AddMigration(::Migration migracao, Funcao funcao) {
  std::lock_guard l(mu_);
  std::string id = migracao.id();
  funcoes_[id] = std::move(funcao);
  migracoes_[id] = std::move(migracao);
}

std::optional<Registro::Entrada> Registro::Find(std::string_view id) const {
  std::lock_guard l(mu_);
  auto f = funcoes_.find(id);
  auto m = migracoes_.find(id);
  if (f == funcoes_.end() || m == migracoes_.end()) return std::nullopt;
  return Entrada{m->second, f->second};
}

std::vector<::Migration> Registro::Todas() const {
  std::lock_guard l(mu_);
  std::vector<::Migration> out;
  for (const auto& [id, m] : migracoes_) out.push_back(m);
  return out;
}

Coletor::Coletor(Relogio agora) : agora_(std::move(agora)) {
  if (!agora_) agora_ = [] { return absl::Now(); };
}

void Coletor::Escreve(std::string_view mensagem) {
  log::Info(mensagem);
  std::lock_guard l(mu_);
  if (!ativo_) return;
  if (linhas_.size() < kMaxLinhasCapturadas) {
    linhas_.push_back(absl::StrCat(absl::FormatTime("%H:%M:%S", agora_(), absl::LocalTimeZone()),
                                   " ", ToAbsl(mensagem)));
  } else if (linhas_.size() == kMaxLinhasCapturadas) {
    linhas_.emplace_back(kLinhaDeTruncamento);
  }
}

bool Coletor::Inicia() {
  std::lock_guard l(mu_);
  if (ativo_) return false;
  ativo_ = true;
  linhas_.clear();
  return true;
}

std::vector<std::string> Coletor::Termina() {
  std::lock_guard l(mu_);
  ativo_ = false;
  return std::exchange(linhas_, {});
}

bool Coletor::Ativo() const {
  std::lock_guard l(mu_);
  return ativo_;
}

Registro& Migracoes() {
  static auto* r = new Registro();
  return *r;
}

Coletor& ColetorDoProcesso() {
  static auto* c = new Coletor();
  return *c;
}

}  // namespace dv::migrations
