#include "apps/financeiro/contas/importacao_pessoas.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "str/strings.h"

namespace dv::contas {

namespace {

// The registry's look-ups of the linking step return at most this many
// persons each.
constexpr int64_t kLimiteDaBuscaDePessoas = 10000;

void MarcaPessoa(::person::Person& p, const std::string& tipo) {
  const char* valor = tipo == kTipoReceber ? kTagCliente : tipo == kTipoPagar ? kTagFornecedor : "";
  if (*valor == '\0') return;
  for (const auto& t : p.tags()) {
    if (t.value() == valor) return;
  }
  p.add_tags()->set_value(valor);
}

// Adds a candidate under `chave` unless the key is taken; the one added, or
// null.
::person::Person* AdicionaCandidato(CandidatosDePessoa& candidatos, const std::string& chave,
                                    const std::string& nome, const std::string& documento) {
  auto [it, novo] = candidatos.try_emplace(chave);
  if (!novo) return nullptr;
  it->second.set_name(nome);
  if (!documento.empty()) it->second.set_cpf_cnpj(documento);
  return &it->second;
}

::condition CondicaoEm(std::string campo, const std::vector<std::string>& valores) {
  ::condition c;
  c.set_field_name(std::move(campo));
  c.set_operator_(::IN);
  c.set_value(str::QuoteList(",", str::Parts(valores.begin(), valores.end())));
  return c;
}

// The stored persons whose `campo` is one of the values, under that field.
absl::Status BuscaPessoas(const Context& ctx, PessoasDaImportacaoClient& pessoas, const char* campo,
                          const std::vector<std::string>& valores,
                          absl::flat_hash_map<std::string, ::person::Person>& achadas) {
  ::person::ListRequest req;
  *req.mutable_filter()->add_conditions() = CondicaoEm(campo, valores);
  req.mutable_filter()->set_limit(kLimiteDaBuscaDePessoas);
  auto r = pessoas.List(ctx, req);
  if (!r.ok()) return r.status();
  const bool por_documento = std::string_view(campo) == "cpfCnpj";
  for (const auto& p : r->person_list()) {
    achadas.insert_or_assign(por_documento ? p.cpf_cnpj() : p.name(), p);
  }
  return absl::OkStatus();
}

// The id of the person found by document, else by name; empty when none.
std::string IdDaPessoaAchada(const absl::flat_hash_map<std::string, ::person::Person>& achadas,
                             const std::string& documento, const std::string& nome) {
  if (!documento.empty()) {
    if (auto it = achadas.find(documento); it != achadas.end()) return it->second.id();
  }
  if (!nome.empty()) {
    if (auto it = achadas.find(str::UpperNoSpaceNoAccent(nome)); it != achadas.end()) {
      return it->second.id();
    }
  }
  return "";
}

}  // namespace

absl::StatusOr<PessoasRegistradas> PessoasCadastradas(
    const Context& ctx, PessoasDaImportacaoClient& pessoas,
    const std::vector<::contas::Contas>& titulos) {
  std::vector<std::string> ids;
  absl::flat_hash_set<std::string> vistos;
  for (const auto& t : titulos) {
    if (!t.pessoa_id().empty() && vistos.insert(t.pessoa_id()).second) ids.push_back(t.pessoa_id());
  }
  PessoasRegistradas registradas;
  if (ids.empty()) return registradas;
  ::person::ListRequest req;
  for (const auto& id : ids) req.add_ids(id);
  req.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
  auto r = pessoas.List(ctx, req);
  if (!r.ok())
    return absl::InternalError(absl::StrCat(kFalhaAoConferirPessoas, r.status().message()));
  for (const auto& p : r->person_list()) registradas.insert(p.id());
  return registradas;
}

void ImportacaoSetPerson(const ::contas::Contas& titulo, CandidatosDePessoa& candidatos) {
  ::person::Person* ultimo = nullptr;
  if (!titulo.pessoa_cpf_cnpj().empty() && !candidatos.contains(titulo.pessoa_cpf_cnpj())) {
    ultimo = AdicionaCandidato(candidatos, titulo.pessoa_cpf_cnpj(), titulo.pessoa_nome(),
                               titulo.pessoa_cpf_cnpj());
  } else if (!titulo.pessoa_nome().empty()) {
    ultimo = AdicionaCandidato(candidatos, titulo.pessoa_nome(), titulo.pessoa_nome(), "");
  }
  if (ultimo != nullptr) MarcaPessoa(*ultimo, titulo.tipo());
  // The reference person: under its document and, apart, under its name;
  // only the last one added is tagged.
  ::person::Person* referencia = nullptr;
  if (!titulo.pessoa_referencia_cpf_cnpj().empty()) {
    referencia =
        AdicionaCandidato(candidatos, titulo.pessoa_referencia_cpf_cnpj(),
                          titulo.pessoa_referencia_nome(), titulo.pessoa_referencia_cpf_cnpj());
  }
  if (!titulo.pessoa_referencia_nome().empty()) {
    if (auto* p = AdicionaCandidato(candidatos, titulo.pessoa_referencia_nome(),
                                    titulo.pessoa_referencia_nome(), "");
        p != nullptr) {
      referencia = p;
    }
  }
  if (referencia != nullptr) MarcaPessoa(*referencia, titulo.tipo());
}

absl::Status ImportacaoGravaPessoa(const Context& ctx, PessoasDaImportacaoClient& pessoas,
                                   bool grava, const CandidatosDePessoa& candidatos) {
  if (!grava || candidatos.empty()) return absl::OkStatus();
  ::person::ImportRequest req;
  for (const auto& [chave, c] : candidatos) {
    ::person::Person* p = req.add_persons();
    p->set_name(c.name());
    p->set_cpf_cnpj(c.cpf_cnpj());
    *p->mutable_tags() = c.tags();
  }
  log::Info("Importando pessoas...");
  absl::Status st = pessoas.Import(ctx, req);
  if (st.ok() || absl::IsInvalidArgument(st) || absl::IsPermissionDenied(st)) return st;
  return absl::InternalError(absl::StrCat(kFalhaAoCadastrarPessoas, st.message()));
}

void ImportacaoVinculaIdsPessoas(const Context& ctx, PessoasDaImportacaoClient& pessoas, bool grava,
                                 std::vector<::contas::Contas>& titulos,
                                 const CandidatosDePessoa& candidatos,
                                 const PessoasRegistradas& registradas) {
  if (!grava || titulos.empty()) return;
  std::vector<std::string> documentos, nomes;
  for (const auto& [chave, c] : candidatos) {
    if (!c.cpf_cnpj().empty()) {
      documentos.push_back(c.cpf_cnpj());
    } else if (!c.name().empty()) {
      nomes.push_back(str::UpperNoSpaceNoAccent(c.name()));
    }
  }
  absl::flat_hash_map<std::string, ::person::Person> achadas;
  if (!documentos.empty()) {
    if (auto st = BuscaPessoas(ctx, pessoas, "cpfCnpj", documentos, achadas); !st.ok()) {
      log::Error(absl::StrFormat("Erro ao buscar pessoas por CPF/CNPJ: %s", st.ToString()));
      return;
    }
  }
  if (!nomes.empty()) {
    if (auto st = BuscaPessoas(ctx, pessoas, "name", nomes, achadas); !st.ok()) {
      log::Error(absl::StrFormat("Erro ao buscar pessoas por nome: %s", st.ToString()));
      return;
    }
  }
  if (achadas.empty()) return;
  for (auto& t : titulos) {
    if (!registradas.contains(t.pessoa_id())) {
      if (auto id = IdDaPessoaAchada(achadas, t.pessoa_cpf_cnpj(), t.pessoa_nome()); !id.empty()) {
        t.set_pessoa_id(std::move(id));
      }
    }
    if (auto id =
            IdDaPessoaAchada(achadas, t.pessoa_referencia_cpf_cnpj(), t.pessoa_referencia_nome());
        !id.empty()) {
      t.set_pessoa_referencia_id(std::move(id));
    }
  }
}

}  // namespace dv::contas
