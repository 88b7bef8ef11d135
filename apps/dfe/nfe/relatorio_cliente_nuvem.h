// The per-customer report of the issued notes: for a report plan, which
// customers had NF-e (or NFC-e) authorised or cancelled in a period, and the
// data of one customer's message. The cloud registers it for its NF-e and
// NFC-e instances with its plan catalogue; the incoming notes have none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/service.h"
#include "apps/person/person.pb.h"
#include "base/context.h"
#include "dao/crud.h"

namespace dv::nfe {

// The distinct, non-empty recipient ids of the organisation's non-deleted
// notes of the collection in the situations and the period (bounds
// included), ordered by id. One form per store, the same ids from both.
class PessoasComNotas {
 public:
  virtual ~PessoasComNotas() = default;
  virtual absl::StatusOr<std::vector<std::string>> Ids(const Context& ctx, std::string_view colecao,
                                                       std::string_view org,
                                                       const std::vector<std::string>& situacoes,
                                                       absl::Time inicio, absl::Time fim) const = 0;
};

// Over the cloud's PostgreSQL store (a table per collection).
std::shared_ptr<const PessoasComNotas> PessoasComNotasPostgres(std::shared_ptr<dao::Crud> store);
// Over the SQLite document store (a table per organisation).
std::shared_ptr<const PessoasComNotas> PessoasComNotasSqlite(std::shared_ptr<dao::Crud> store);

struct ModeloRelatorioNotas {
  std::string chave, nome, descricao, evento, titulo, rotulo;
};
// None for the incoming notes.
std::optional<ModeloRelatorioNotas> ModeloDoTipo(::nfe::Tipo tipo);

struct NotaDoRelatorio {
  std::string Numero, Serie, Data, Natureza, Valor, Situacao, Chave;
};
struct RelatorioNotasData {
  std::string EmpresaCnpj, EmpresaTelefone, EmpresaEmail, EmpresaEndereco;
  std::string Empresa, ClienteNome, Periodo, Titulo, Rotulo;
  int64_t Total = 0, Autorizadas = 0, Canceladas = 0;
  std::string ValorTotal;
  std::vector<NotaDoRelatorio> Notas, Resumo;
  int64_t Restantes = 0;
};

RelatorioNotasData MontaRelatorioNotas(const std::string& empresa, const std::string& cliente,
                                       const std::string& periodo,
                                       const std::vector<::nfe::Nfe>& notas,
                                       const ModeloRelatorioNotas& modelo);

// The period a plan reports on (bounds included) and its description.
struct PeriodoDoRelatorio {
  absl::Time inicio;
  absl::Time fim;
  std::string chave;
  std::string descricao;
};

// The report of one instance: its model, its customers in a period and one
// customer's data.
class RelatorioClienteDeNotas {
 public:
  // None for the incoming notes (or no instance).
  static std::optional<RelatorioClienteDeNotas> DoServico(
      std::shared_ptr<const Service> instancia, std::shared_ptr<const PessoasComNotas> pessoas);

  const ModeloRelatorioNotas& modelo() const { return modelo_; }
  // The organisation is the context's.
  absl::StatusOr<std::vector<std::string>> Clientes(const Context& ctx,
                                                    const PeriodoDoRelatorio& p) const;
  // None when the customer has no note in the period (no message).
  absl::StatusOr<std::optional<RelatorioNotasData>> DadosDoCliente(
      const Context& ctx, const ::person::Person& cliente, const PeriodoDoRelatorio& p) const;

 private:
  RelatorioClienteDeNotas(std::shared_ptr<const Service> instancia,
                          std::shared_ptr<const PessoasComNotas> pessoas, ModeloRelatorioNotas m);

  std::shared_ptr<const Service> instancia_;
  std::shared_ptr<const PessoasComNotas> pessoas_;
  ModeloRelatorioNotas modelo_;
};

}  // namespace dv::nfe
