/*
 * Holds the filter options for report plans and the catalogue that services register into.
 * Register trims the key, has ValidaRelatorio check the definition and then stores it; Get and
 * Chaves read it back. A shared mutex guards the map, so readers may overlap while a registration
 * runs alone.
 */
#include "apps/report/plan/plan.h"

#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace dv::report::plan {

const std::vector<Opcao>& Situacoes() {
  static const std::vector<Opcao> v = {{"SITUACAO_ATIVO", "Ativo"},
                                       {"SITUACAO_INATIVO", "Inativo"}};
  return v;
}

const std::vector<Opcao>& Periodicidades() {
  static const std::vector<Opcao> v = {{"PERIODICIDADE_DIARIA", "Diária"},
                                       {"PERIODICIDADE_SEMANAL", "Semanal"},
                                       {"PERIODICIDADE_MENSAL", "Mensal"}};
  return v;
}

const std::vector<Opcao>& Canais() {
  static const std::vector<Opcao> v = {{"CANAL_EMAIL", "E-mail"}, {"CANAL_WHATSAPP", "WhatsApp"}};
  return v;
}

// A key made of spaces passes here unless the caller trimmed it, as Register does. Name and event
// are trimmed only for the test and stored as written.
absl::Status ValidaRelatorio(const Relatorio& r) {
  if (r.chave.empty()) return absl::InvalidArgumentError("relatório sem chave");
  if (absl::StripAsciiWhitespace(r.nome).empty())
    return absl::InvalidArgumentError(absl::StrFormat("relatório %s sem nome", r.chave));
  if (absl::StripAsciiWhitespace(r.evento).empty())
    return absl::InvalidArgumentError(
        absl::StrFormat("relatório %s sem tipo de envio dos modelos de mensagem", r.chave));
  if (!r.candidatos)
    return absl::InvalidArgumentError(
        absl::StrFormat("relatório %s sem a função que lista os clientes com dados", r.chave));
  if (!r.dados)
    return absl::InvalidArgumentError(
        absl::StrFormat("relatório %s sem a função que monta os dados do cliente", r.chave));
  return absl::OkStatus();
}

absl::Status Catalogo::Register(std::string chave, std::string nome, std::string descricao,
                                std::string evento, Candidatos candidatos, Dados dados) {
  Relatorio r{std::string(absl::StripAsciiWhitespace(chave)),
              std::move(nome),
              std::move(descricao),
              std::move(evento),
              std::move(candidatos),
              std::move(dados)};
  if (auto st = ValidaRelatorio(r); !st.ok())
    return absl::FailedPreconditionError(absl::StrCat("plano de relatório: ", st.message()));
  // Copied first because try_emplace needs the key while `r` is being moved into the value.
  const std::string k = r.chave;
  std::unique_lock lock(mu_);
  // An existing entry is left alone, so registering "vendas" a second time changes nothing and
  // still returns OK.
  relatorios_.try_emplace(k, std::move(r));
  return absl::OkStatus();
}

std::optional<Relatorio> Catalogo::Get(const std::string& chave) const {
  std::shared_lock lock(mu_);
  auto it = relatorios_.find(chave);
  if (it == relatorios_.end()) return std::nullopt;
  // Copied while the lock is held, so the caller's report does not depend on the map afterwards.
  return it->second;
}

std::vector<std::string> Catalogo::Chaves() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : relatorios_) out.push_back(k);
  return out;
}

}  // namespace dv::report::plan
