/*
 * Registers the import and document-reading operations on a device that can do neither. Each
 * handler runs its checks in order and returns the first refusal; a request that passes them all
 * still ends in a failed precondition, so neither handler produces a response.
 */
#include "apps/vendas/pedido/importacao/importacao_local.h"

#include <memory>
#include <string>

#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/importacao/importacao_entrada.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "grpc/status_errors.h"
#include "str/strings.h"

namespace dv::pedido {
namespace {

absl::StatusOr<::pedido::ImportResponse> ImportaNoDispositivo(Service& s, const Context& ctx,
                                                              const ::pedido::ImportRequest& req) {
  // Importing needs its own permission; posting to the cash register or to the accounts needs the
  // payment permission too.
  if (!TemPermissao(s, ctx, kPermissaoImportacao) ||
      ((req.lanca_caixa() || req.import_conta()) && !TemPermissao(s, ctx, kPermissaoPagamento))) {
    return absl::PermissionDeniedError(std::string(grupousuario::kSemPermissao));
  }
  // Any mapping id is answered as not found, before the file is looked at.
  if (!req.mapping_id().empty())
    return absl::InvalidArgumentError(importacao::kMapeamentoNaoEncontrado);
  if (auto st = importacao::ConfereArquivo(req); !st.ok()) return st;
  return grpcutil::ErrorFailedPrecondition(kImportacaoNaoIniciada);
}

absl::StatusOr<::pedido::LeDocumentoIaResponse> LeNoDispositivo(
    Service&, const Context&, const ::pedido::LeDocumentoIaRequest& r) {
  if (auto st = ConfereImagemDoDocumento(r); !st.ok()) return st;
  // The sheet's reader lives in the cloud: a sheet given counts as input.
  if (r.imagem().empty() && r.planilha().empty() && str::TrimSpace(r.texto()).empty()) {
    return grpcutil::ErrorInvalidArgument("Envie a imagem, o texto ou a planilha do documento.");
  }
  return grpcutil::ErrorFailedPrecondition(kIaNaoConfigurada);
}

}  // namespace

MontaParte ParteDeImportacaoLocal() {
  return [](std::weak_ptr<Service> servico) {
    Parte p;
    // Captures the weak pointer, so the operations table does not keep the service alive.
    p.operacoes = [servico](api::MethodTable& table, const std::string& svc) -> absl::Status {
      if (auto st = RegistraOperacao<::pedido::ImportRequest, ::pedido::ImportResponse>(
              table, svc + "Import", servico, ImportaNoDispositivo);
          !st.ok()) {
        return st;
      }
      return RegistraOperacao<::pedido::LeDocumentoIaRequest, ::pedido::LeDocumentoIaResponse>(
          table, svc + "LeDocumentoIa", servico, LeNoDispositivo);
    };
    return p;
  };
}

}  // namespace dv::pedido
