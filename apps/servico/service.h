// The service catalogue of the cloud edition: the operations beside the
// plain CRUD of catalogue records — the import of a list of services
// reported row by row (and copied to the company's group), one tax change
// applied to many services, and the copy of one service — with the
// preparation of an incoming row and the catalogue's own checks.
//
// Cloud-only: the terminal builds none of it. The CRUD server it builds gets
// the update merge and the catalogue checks as its hooks; the preparation of
// imported rows (normalised name and code, the e-commerce slug) is the
// import's alone, so a record written through the server keeps its name as
// given.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/grupousuario/grupo_empresas.h"
#include "apps/servico/servico.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "grpc/plugins/service/crud_server.h"
#include "pb/apps/servico/servico_server.h"
#include "validation/validation.h"

namespace dv::servico {

inline constexpr char kColecaoServico[] = "servico";
inline constexpr char kPermissaoImportacao[] = "servico.importacao";

inline constexpr char kListaVazia[] = "Lista de serviços vazia";
inline constexpr char kTituloDaImportacao[] = "Importação de Serviços";
inline constexpr char kGrupoInvalido[] = "Inválido";
inline constexpr char kGrupoAtualizado[] = "Atualizado";
inline constexpr char kSemServicosParaAlterar[] =
    "informe ao menos um serviço para alteração conjunta";
inline constexpr char kSemCamposParaAlterar[] = "informe ao menos um campo a alterar";
inline constexpr char kAutoComposicao[] =
    "Um serviço não pode ser adicionado à sua própria composição";
// The services a bulk change reads at most.
inline constexpr int64_t kLimiteDaAlteracaoConjunta = 100000;

struct Dependencias {
  // The catalogue's records.
  std::shared_ptr<dao::Crud> store;
  // The request user's permission for a key (the user-group check); unset:
  // every key but the empty one is refused.
  std::function<absl::Status(const Context&, std::string_view chave)> checaPermissao;
  // The company group the imported rows are copied into; unset: no
  // organisation service, so a company in no group behaves as everywhere and
  // one in a group gets the group's "no organisation service" error.
  std::shared_ptr<const grupoempresas::GrupoDeEmpresas> grupo;
  // Of the CRUD server (events, tracing, outside-call names).
  crud::Options opcoes;
};

class Service {
 public:
  // Builds the CRUD server over d.store with its hooks and the group copy.
  static absl::StatusOr<std::shared_ptr<Service>> New(Dependencias d);

  absl::StatusOr<::servico::ImportServicoResponse> Import(
      const Context& ctx, const ::servico::ImportServicoRequest& req) const;
  // The row processing of Import, without the permission and the result text.
  absl::StatusOr<::servico::ImportServicoResponse> ProcessarImportacao(
      const Context& ctx, const ::servico::ImportServicoRequest& req) const;
  absl::StatusOr<::servico::AlteracoesConjuntasServicoResponse> ExecutarAlteracoesConjuntas(
      const Context& ctx, const ::servico::AlteracoesConjuntasServicoRequest& req) const;
  absl::StatusOr<::servico::CloneServicoResponse> Clone(
      const Context& ctx, const ::servico::CloneServicoRequest& req) const;

  const ServicoServer& server() const { return server_; }

  // The module for an API server: the CRUD routes, the three operations and
  // the schema's answer for Report.
  app::App GetApp(std::shared_ptr<Service> self) const;

 private:
  Service(Dependencias d, ServicoServer server);

  absl::StatusOr<std::vector<::servico::Servico>> ListaPor(
      const Context& ctx, const std::string& campo, const std::vector<std::string>& valores) const;
  absl::Status Grava(const Context& ctx, bool inserir,
                     const std::vector<::servico::Servico>& servicos) const;

  Dependencias d_;
  ServicoServer server_;
  grupoempresas::Modulo<::servico::Servico> modulo_;
};

// ---- the record rules, for the import and the CRUD hooks ------------------

// An incoming import row: invalid timestamps become now, unit "UN" and
// situation "ATIVO" when empty, name and code upper case without accents,
// quotes or extra blanks, and a slug when it has none.
void InputParse(::servico::Servico& s);
// The catalogue's checks, one message per failed check, in a fixed order.
void Validate(validation::Validation& v, const ::servico::Servico& s);
// The slug of the name and the code ("_" read as "-").
std::string MakeSlug(const ::servico::Servico& s);
// Gives s an e-commerce block and, when its slug is empty, its slug; true
// when it set one.
bool EnsureSlug(::servico::Servico& s);
// The update merge: the masked paths of the request's record (proto or JSON
// names, nested by "."), else the whole record; the stored id, audit block
// and, when the request has none, creation time stay.
absl::Status MesclaAlteracao(::servico::Servico& gravado,
                             const ::servico::UpdateServicoRequest& req);

}  // namespace dv::servico
