// What the cloud's configuration service is built with.
#include "api/grpc/internal_clients.h"
#include "apps/app/config/config.h"
#include "apps/audit/trilha.h"
#include "apps/config/service.h"
#include "pb/apps/audit/audit_client.h"
#include "pb/apps/filemanager/filemanager_client.h"

namespace dv::configuracao {

// Takes base by value and fills in what depends on the cloud's configuration. Options it does not
// set, such as envia_codigo, stay as the caller gave them.
Opcoes OpcoesDaNuvem(
    const config::ConfigModel& cfg, std::shared_ptr<grpc::Channel> em_processo,
    std::function<absl::Status(const Context&, std::string_view)> confere_permissao, Opcoes base) {
  base.confere_permissao = std::move(confere_permissao);
  const grpcutil::ConexaoInterna conexao = grpcutil::ConexaoInternaDe(cfg);
  base.arquivos = filemanager::NovoClienteArquivos(conexao, em_processo);
  base.auditoria = std::make_shared<audit::Client>(std::shared_ptr<audit::AuditServiceClient>(
      audit::NovoClienteAuditoria(conexao, em_processo)));
  auto cnpj = std::make_shared<cpfcnpj::ApiCnpjWs>(cpfcnpj::BaseDaConsulta(cfg),
                                                   cpfcnpj::NovoClienteDaConsulta());
  // The lambda holds its own shared pointer, so the lookup client lives as long as some copy of
  // these options does, well after this function has returned.
  base.consulta_cnpj = [cnpj](const Context& ctx, const std::string& c) {
    return cnpj->Consulta(ctx, c);
  };
  return base;
}

}  // namespace dv::configuracao
