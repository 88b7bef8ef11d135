#include "apps/vendas/pedido/relacionamento/nuvem/avaliacao_envio.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/message/modelos.h"
#include "apps/review/review.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "base/log.h"
#include "models/context_helpers.h"
#include "tpl/value.h"

namespace dv::pedido {

::org::Org OrganizacaoDaRequisicao(const Context& ctx, const mensagens::Remetente& r) {
  ::org::Org org = models::GetOrgFromContext(ctx);
  const bool soOId = org.name().empty() && org.identification().empty() && !org.id().empty();
  if (!soOId || r.orgs == nullptr || !r.orgs->Get) return org;
  ::org::GetOrgRequest req;
  req.set_id(org.id());
  auto lida = r.orgs->Get(models::SetInternalRequest(ctx, r.token), req);
  if (!lida.ok()) {
    log::Warn("convite de avaliação: organização não lida",
              {log::Err(lida.status()), {"orgId", org.id()}});
    return org;
  }
  if (lida->has_org() && lida->org().id() == org.id()) return lida->org();
  return org;
}

absl::StatusOr<ConvitePreparado> PreparaConvite(const ::pedido::Pedido& doc,
                                                std::string_view identificacao,
                                                std::string_view base,
                                                const review::GeradorDeToken& tokens) {
  ConvitePreparado c;
  c.email = doc.pessoa().email();
  if (c.email.empty()) return absl::FailedPreconditionError(kConviteSemEmail);
  c.nome = mensagens::NomeDoCliente(doc);
  for (const auto& linha : doc.produtos()) {
    if (linha.has_review_date() || linha.produtoid().empty()) continue;
    auto token = tokens.GenerateReviewToken(identificacao, doc.id(), linha.produtoid(), c.email);
    if (!token.ok()) {
      return absl::InternalError(absl::StrCat(kConviteFalhaNoLink, token.status().message()));
    }
    c.itens.push_back({linha.nome().empty() ? linha.produtoid() : linha.nome(),
                       absl::StrFormat("%s/ui/%s/ecommerce/p/%s?review_token=%s", base,
                                       identificacao, linha.produtoid(), *token)});
  }
  return c;
}

void EnviaConvite(const ConviteDeAvaliacao& d, const Context& ctx, const ConvitePreparado& c) {
  auto dados = std::make_shared<const mensagens::ReviewRequestData>(
      mensagens::BuildReviewRequestData(ctx, d.remetente, c.nome, c.itens));
  auto montado = msgtemplate::Render(d.modelos.get(), ctx, mensagens::kAvaliacao,
                                     msgtemplate::Channel::CHANNEL_EMAIL, "",
                                     tpl::ToValueOwned(*dados, dados));
  if (!montado.ok()) {
    log::Error("Erro ao montar o convite de avaliação", {log::Err(montado.status())});
    return;
  }
  EmailDoEnvio email;
  email.para = c.email;
  email.paraNome = c.nome;
  email.assunto = montado->assunto;
  email.conteudo = montado->conteudo;
  email.integracaoId = montado->integracao;
  if (auto id = d.mensagens->SendMail(ctx, email); !id.ok()) {
    log::Error(absl::StrFormat("Erro ao enviar email de avaliação para %s", c.email),
               {log::Err(id.status())});
  }
}

absl::StatusOr<::pedido::SendReviewEmailResponse> SendReviewEmail(
    Service& s, const ConviteDeAvaliacao& d, TarefasEmFundo& tarefas, const Context& ctx,
    const ::pedido::SendReviewEmailRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError(kConviteSemId);
  if (!d.mensagens || !d.mensagens->Disponivel()) {
    return absl::FailedPreconditionError(kMensagensNaoIniciadas);
  }
  if (!d.modelos) return absl::FailedPreconditionError(msgtemplate::kNaoInicializados);
  if (!d.tokens) return absl::FailedPreconditionError(kConviteSemTokens);
  if (!s.PedidoServer) return absl::NotFoundError(kConviteSemPedido);
  auto lido = s.PedidoServer->dao().Get(ctx, req.id());
  if (!lido.ok() || *lido == nullptr) return absl::NotFoundError(kConviteSemPedido);
  ::pedido::Pedido doc;
  doc.CopyFrom(**lido);
  const std::string base = s.enderecos ? s.enderecos->Texto("host") : "";
  const ::org::Org org = OrganizacaoDaRequisicao(ctx, d.remetente);
  auto convite = PreparaConvite(doc, org.identification(), base, *d.tokens);
  if (!convite.ok()) return convite.status();
  ::pedido::SendReviewEmailResponse out;
  out.set_sent_count(static_cast<int32_t>(convite->itens.size()));
  if (convite->itens.empty()) return out;
  // The sending outlives the request: its own copies, a context without the
  // request's cancellation, and the clients (never the service, nor the task
  // set, which would wait for itself).
  ConviteDeAvaliacao clientes = d;
  clientes.tarefas = nullptr;
  tarefas.Inicia([clientes = std::move(clientes),
                  ctx = models::SetInternalRequest(
                      models::SetOrgInContext(ctx.WithoutCancel(), &org), d.remetente.token),
                  c = *std::move(convite)] { EnviaConvite(clientes, ctx, c); });
  return out;
}

MontaParte ParteDoConviteDeAvaliacao(ConviteDeAvaliacao d) {
  auto tarefas = d.tarefas ? d.tarefas : std::make_shared<TarefasEmFundo>();
  auto convite = std::make_shared<const ConviteDeAvaliacao>(std::move(d));
  return [convite, tarefas](std::weak_ptr<Service> servico) {
    Parte p;
    p.operacoes = [convite, tarefas, servico](api::MethodTable& t,
                                              const std::string& svc) -> absl::Status {
      return RegistraOperacao<::pedido::SendReviewEmailRequest, ::pedido::SendReviewEmailResponse>(
          t, svc + "SendReviewEmail", servico,
          [convite, tarefas](Service& s, const Context& ctx, const auto& r) {
            return SendReviewEmail(s, *convite, *tarefas, ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido
