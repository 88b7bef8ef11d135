// Service lines of a sales document, one at a time: add (a cart grows the
// line of the same service), change and remove. Each holds the document's
// record lock from the read to the write and saves through the service's
// store. The terminal has no service catalogue: a line naming a catalogue
// service is refused with the catalogue's FailedPrecondition.
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/servico/servico.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kDadosDoServicoAusentes[] = "Dados do serviço não informados";
inline constexpr char kServicoForaDoCadastro[] = "Serviço não encontrado no cadastro desta empresa";
inline constexpr char kItensDePedidoEncerrado[] =
    "Não é possível alterar itens de pedido FECHADO ou CANCELADO";
inline constexpr char kSemServicosDoConvenio[] = "cliente de servicos do convenio indisponivel";
inline constexpr char kQuantidadeInvalidaParaExcluir[] =
    "Quantidade inválida para excluir o serviço";

// A stored document closed or cancelled takes no line changes.
absl::Status AssertPedidoAbertoParaItens(const ::pedido::Pedido& doc);

// The catalogue services of the id (which wins) or of the code.
absl::StatusOr<std::vector<::servico::Servico>> LookupServicoCadastrado(Service& s,
                                                                        const Context& ctx,
                                                                        const std::string& id,
                                                                        const std::string& codigo);

// Makes a line ready (catalogue data, technician, totals, checks); the
// document's totals already count it, but it is not yet in `servicos`.
absl::StatusOr<::pedido::Servico> PrepareServiceItem(Service& s, const Context& ctx,
                                                     const ::config::Config* cfg,
                                                     ::pedido::Pedido& doc,
                                                     ::pedido::Servico linha);

// A line of a validated creation: prepared, signed by the request's user
// and appended; nothing saved.
absl::Status AddServicoToPedido(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                                ::pedido::Servico linha);

absl::StatusOr<::pedido::AddServiceResponse> AddService(Service& s, const Context& ctx,
                                                        const ::pedido::AddServiceRequest& req);
absl::StatusOr<::pedido::UpdateServiceResponse> UpdateService(
    Service& s, const Context& ctx, const ::pedido::UpdateServiceRequest& req);
absl::StatusOr<::pedido::DeleteServiceResponse> DeleteService(
    Service& s, const Context& ctx, const ::pedido::DeleteServiceRequest& req);

}  // namespace dv::pedido
