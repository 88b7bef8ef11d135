// The review-request e-mail of a sale (cloud edition): one signed link per
// product line its customer has not reviewed yet, each opening the product's
// page in the company's shop with a token that binds the review to the
// company, the sale, the product and the customer's e-mail. Everything a
// caller can get wrong is checked and the links are made before the answer;
// the e-mail is rendered and sent after it, in the background, where a
// failure is only logged.
//
//   ConviteDeAvaliacao d{.remetente = r, .modelos = m, .mensagens = c, .tokens = t,
//                        .tarefas = processo};
//   partes.push_back(ParteDoConviteDeAvaliacao(std::move(d)));
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "base/tarefas.h"

namespace dv::review {
class GeradorDeToken;
}

namespace dv::pedido {

inline constexpr char kConviteSemId[] = "ID do pedido é obrigatório";
inline constexpr char kConviteSemPedido[] = "Pedido não encontrado";
inline constexpr char kConviteSemEmail[] = "Pedido não possui email do cliente";
inline constexpr char kConviteFalhaNoLink[] = "falha ao gerar o link de avaliação: ";
inline constexpr char kConviteSemTokens[] =
    "gerador de links de avaliação não iniciado neste dispositivo";

struct ConviteDeAvaliacao {
  // The sender and brand (its token marks the sending's calls internal).
  mensagens::Remetente remetente = {};
  // The company's templates of "vendas.pedido.avaliacao".
  std::shared_ptr<const msgtemplate::Service> modelos = nullptr;
  std::shared_ptr<MensagensClient> mensagens = nullptr;
  std::shared_ptr<const review::GeradorDeToken> tokens = nullptr;
  // The process's background tasks, joined at its shutdown before the
  // stores close; none: the part keeps its own.
  std::shared_ptr<TarefasEmFundo> tarefas = nullptr;
};

// What one invitation sends, prepared before the answer.
struct ConvitePreparado {
  std::string email;
  std::string nome;
  std::vector<mensagens::ReviewItem> itens;
};

// The request's organisation: the context's record; one that carries only
// the id (no login in front to fill it) is read through r's organisations,
// and stays as it is when that fails.
::org::Org OrganizacaoDaRequisicao(const Context& ctx, const mensagens::Remetente& r);

// The invitation of doc: its customer's e-mail (FAILED_PRECONDITION
// kConviteSemEmail without one) and name ("Cliente" without one), and one
// item per product line, in order, that has a catalogue product and no
// review date: "<base>/ui/<identificacao>/ecommerce/p/<produto>?review_token=<token>",
// named as the line (else by its product). A token that cannot be made fails
// the whole invitation (INTERNAL kConviteFalhaNoLink + its text).
absl::StatusOr<ConvitePreparado> PreparaConvite(const ::pedido::Pedido& doc,
                                                std::string_view identificacao,
                                                std::string_view base,
                                                const review::GeradorDeToken& tokens);

// Renders the review request for the customer with the organisation of ctx
// and sends it by e-mail; a failure is logged, never returned.
void EnviaConvite(const ConviteDeAvaliacao& d, const Context& ctx, const ConvitePreparado& c);

// POST /api/pedidos/{id}/send-review-email: `sentCount` is the number of
// links prepared; the e-mail goes out on tarefas after the answer (none
// when there is no link). The document is read from the store in ctx; a
// missing client is FAILED_PRECONDITION.
absl::StatusOr<::pedido::SendReviewEmailResponse> SendReviewEmail(
    Service& s, const ConviteDeAvaliacao& d, TarefasEmFundo& tarefas, const Context& ctx,
    const ::pedido::SendReviewEmailRequest& req);

// SendReviewEmail on the service, in place of the terminal's refusal.
MontaParte ParteDoConviteDeAvaliacao(ConviteDeAvaliacao d);

}  // namespace dv::pedido
