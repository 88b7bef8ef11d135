/*
 * Posts the commissions of a closed document as accounts payable, cancels them, and recalculates
 * commission on open documents. LancaContasPagarComissoes checks the status and the waiver, then
 * branches by type: an authorization is split between professional and seller, a contract pays its
 * seller a percentage, and other documents pay the seller the sum of the product lines. The last
 * two go on to the technicians of the service lines. Payees are looked up in the person registry,
 * and due dates count from the moment of the sale. Recalculation touches only pending documents,
 * each under its own lock.
 */
#include "apps/vendas/pedido/pagamentos/comissao.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/pagamentos/formas.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_caixa.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_checks.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "grpc/status_errors.h"
#include "number/number.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

using number::RoundFloat;
using ::pedido::Pedido;

// Due dates fall on the last second of the day in the given zone, so two dates on the same day
// compare as equal.
absl::Time FimDoDia(absl::CivilDay dia, const absl::TimeZone& zona) {
  return absl::FromCivil(absl::CivilSecond(dia.year(), dia.month(), dia.day(), 23, 59, 59), zona);
}

// A day past the end of the month becomes its last day: 31 in February 2026 gives the 28th. There
// is no lower bound here; the caller must pass 1 or more.
absl::CivilDay DiaNoMes(absl::CivilMonth mes, int dia) {
  const absl::CivilDay ultimo = absl::CivilDay(mes + 1) - 1;
  return absl::CivilDay(mes.year(), mes.month(), std::min(dia, ultimo.day()));
}

// Who is owed what: the payees in the order they first appear.
struct Devido {
  std::string pessoaId;
  double valor = 0;
  // Labels in the order the debts were added, later joined into the payable's description.
  std::vector<std::string> descricoes;
};

bool AutorizacaoDoc(const Pedido& doc) { return doc.tipo() == "TIPO_AUTHORIZATION"; }
bool ContratoDoc(const Pedido& doc) { return doc.tipo() == "TIPO_CONTRACT"; }

absl::StatusOr<std::vector<::person::Person>> Pessoas(Service& s, const Context& ctx,
                                                      const std::vector<std::string>& ids) {
  ::person::ListRequest req;
  for (const auto& id : ids) req.add_ids(id);
  // Room for each id asked for. The reply may still lack some, so callers must handle a person who
  // is not found.
  req.mutable_filter()->set_limit(static_cast<int32_t>(ids.size()));
  return GetPeople(s, ctx, req);
}

// Returns a pointer into the list, valid only while the list lives and is unchanged, or null when
// absent. Persons without an id are passed over, so an empty id matches nobody.
const ::person::Person* Achada(const std::vector<::person::Person>& pessoas,
                               const std::string& id) {
  for (const auto& p : pessoas) {
    if (!p.id().empty() && p.id() == id) return &p;
  }
  return nullptr;
}

::contas::Contas Conta(const ::config::Config& cfg, const Pedido& doc, const ::person::Person& quem,
                       const std::string& descricao, double valor, absl::Time vencimento) {
  ::contas::Contas c;
  c.set_tipo("pag");
  c.set_origem(GetTipoDescricao(doc.tipo()));
  c.set_origem_id(doc.id());
  c.set_pessoa_id(quem.id());
  c.set_pessoa_nome(quem.name());
  c.set_pessoa_cpf_cnpj(quem.cpf_cnpj());
  c.set_plano_conta_id(cfg.vendas().comissao_plano_conta_id());
  c.set_plano_conta_nome(cfg.vendas().comissao_plano_conta_nome());
  c.set_descricao(descricao);
  // Stored as whole seconds since the epoch, which loses nothing as due dates end on a whole
  // second.
  c.mutable_vencimento()->set_seconds(absl::ToUnixSeconds(vencimento));
  c.set_obs(absl::StrFormat("GERADO PELO SISTEMA, REFERENTE A %s.", descricao));
  c.set_valor(valor);
  c.set_tipo_moeda(doc.tipomoeda());
  c.set_num_documento(std::to_string(doc.numero()));
  return c;
}

absl::Status Cria(Service& s, const Context& ctx, const ::contas::Contas& c) {
  ::contas::CreateContasRequest req;
  *req.mutable_contas() = c;
  return s.contasPagarClient->Create(ctx, req).status();
}

// One payable for one payee, due by the product rule.
absl::Status CriaContaDeComissao(Service& s, const Context& ctx, const ::config::Config& cfg,
                                 const Pedido& doc, const ::person::Person& quem,
                                 const std::string& descricao, double valor) {
  // Counted from the moment of the sale and not from now, so posting later does not shift the due
  // date.
  auto vencimento = VencimentoComissao(MomentoDaVenda(ctx, s.tokenInterno, doc).instant(),
                                       cfg.vendas().comissao_produto_tipo_vencimento(),
                                       cfg.vendas().comissao_produto_vencimento_valor());
  if (!vencimento.ok()) return vencimento.status();
  return Cria(s, ctx, Conta(cfg, doc, quem, descricao, valor, *vencimento));
}

std::string DescricaoComissao(const Pedido& doc) {
  return absl::StrFormat("COMISSAO DE %s Nº %d", GetTipoDescricao(doc.tipo()), doc.numero());
}

absl::Status LancaContasPagarAutorizacao(Service& s, const Context& ctx,
                                         const ::config::Config& cfg, const Pedido& doc) {
  // For an authorization the services' commission is the professional's payout, and the seller
  // earns on what is left. With a total of 500, a payout of 300 and a seller at 5%, the base is
  // 200 and the commission 10.
  double repasse = 0;
  for (const auto& l : doc.servicos()) repasse += l.comissaovalor();
  repasse = RoundFloat(repasse, 2);
  std::vector<Devido> devidos;
  // Merges debts by person. If the professional is also the seller, the example above gives one
  // payable of 310 labelled REPASSE E COMISSAO, not two.
  auto deve = [&](const std::string& id, double valor, const char* rotulo) {
    for (auto& d : devidos) {
      if (d.pessoaId != id) continue;
      d.valor = RoundFloat(d.valor + valor, 2);
      d.descricoes.push_back(rotulo);
      return;
    }
    devidos.push_back(Devido{id, RoundFloat(valor, 2), {rotulo}});
  };
  const std::string& profissional = doc.partnership().professional_id();
  if (!profissional.empty() && repasse > 0) deve(profissional, repasse, "REPASSE");
  // A payout above the total would make the base negative; it is held at zero, which gives the
  // seller nothing.
  const double parte = ComissaoDoVendedor(doc, std::max(doc.valortotal() - repasse, 0.0));
  if (!doc.vendedor().id().empty() && parte > 0) deve(doc.vendedor().id(), parte, "COMISSAO");
  // Leaves before the lookup, which would otherwise run with no ids.
  if (devidos.empty()) return absl::OkStatus();
  std::vector<std::string> ids;
  for (const auto& d : devidos) ids.push_back(d.pessoaId);
  auto pessoas = Pessoas(s, ctx, ids);
  if (!pessoas.ok()) return pessoas.status();
  for (const auto& d : devidos) {
    const auto* quem = Achada(*pessoas, d.pessoaId);
    if (quem == nullptr) {
      log::Warn(
          "pessoa do repasse/comissão da autorização não encontrada; conta a pagar não lançada",
          {{"pedidoId", doc.id()}, {"pessoaId", d.pessoaId}});
      // One missing person does not hold back the payables of the others.
      continue;
    }
    const std::string descricao =
        absl::StrFormat("%s DE %s Nº %d", absl::StrJoin(d.descricoes, " E "),
                        GetTipoDescricao(doc.tipo()), doc.numero());
    if (auto st = CriaContaDeComissao(s, ctx, cfg, doc, *quem, descricao, d.valor); !st.ok())
      return st;
  }
  return absl::OkStatus();
}

absl::Status LancaComissaoVendedorContrato(Service& s, const Context& ctx,
                                           const ::config::Config& cfg, const Pedido& doc) {
  // A renewed cycle pays the seller nothing, as the commission belongs to the first contract. The
  // caller still goes on to the technicians, who are paid in each cycle.
  if (doc.origin().name() == "recurrence") return absl::OkStatus();
  const double comissao = ComissaoDoVendedor(doc, doc.valortotal());
  // Written as a negated comparison so that NaN also ends here. Past this point the seller's id is
  // not empty, because ComissaoDoVendedor gives 0 without one.
  if (!(comissao > 0)) return absl::OkStatus();
  auto pessoas = Pessoas(s, ctx, {doc.vendedor().id()});
  if (!pessoas.ok()) return pessoas.status();
  const auto* vendedor = Achada(*pessoas, doc.vendedor().id());
  if (vendedor == nullptr) {
    log::Warn("vendedor do contrato não encontrado; comissão não lançada",
              {{"pedidoId", doc.id()}, {"vendedorId", doc.vendedor().id()}});
    return absl::OkStatus();
  }
  return CriaContaDeComissao(s, ctx, cfg, doc, *vendedor, DescricaoComissao(doc), comissao);
}

absl::Status LancaComissaoProdutos(Service& s, const Context& ctx, const ::config::Config& cfg,
                                   const Pedido& doc) {
  // The document's commission only decides whether to go on. The amount comes from the product
  // lines below, so commission on services is not paid to the seller here.
  if (!cfg.vendas().gera_comissao_produto() || !(doc.comissaovalor() > 0) ||
      doc.vendedor().id().empty())
    return absl::OkStatus();
  double soma = 0;
  for (const auto& l : doc.produtos()) soma += l.comissaovalor();
  soma = RoundFloat(soma, 2);
  if (!(soma > 0)) return absl::OkStatus();
  auto pessoas = Pessoas(s, ctx, {doc.vendedor().id()});
  if (!pessoas.ok()) return pessoas.status();
  // No person, or one without an id, ends with success and no payable.
  if (pessoas->empty() || pessoas->front().id().empty()) return absl::OkStatus();
  return CriaContaDeComissao(s, ctx, cfg, doc, pessoas->front(), DescricaoComissao(doc), soma);
}

absl::Status LancaComissaoTecnicos(Service& s, const Context& ctx, const ::config::Config& cfg,
                                   const Pedido& doc) {
  if (!cfg.vendas().gera_comissao_servico() || !(doc.comissaovalor() > 0)) return absl::OkStatus();
  // The map sorts by id, so this list keeps the technicians in the order their lines first appear,
  // and the payables are created in that order.
  std::vector<std::string> ordem;
  std::map<std::string, ::contas::Contas> porTecnico;
  // Technicians already looked up and not found; their further lines are skipped without asking
  // the registry again.
  std::set<std::string> semCadastro;
  for (const auto& l : doc.servicos()) {
    if (l.tecnicoid().empty() || !(l.comissaovalor() > 0) || semCadastro.count(l.tecnicoid()))
      continue;
    if (auto it = porTecnico.find(l.tecnicoid()); it != porTecnico.end()) {
      // Only the amount grows: lines of 10.50 and 5.25 for one technician give a single payable of
      // 15.75.
      it->second.set_valor(RoundFloat(it->second.valor() + l.comissaovalor(), 2));
      continue;
    }
    auto pessoas = Pessoas(s, ctx, {l.tecnicoid()});
    if (!pessoas.ok()) return pessoas.status();
    const auto* tecnico = Achada(*pessoas, l.tecnicoid());
    if (tecnico == nullptr) {
      semCadastro.insert(l.tecnicoid());
      continue;
    }
    // Uses the due-date settings for services, which are separate from those for products.
    auto vencimento = VencimentoComissao(MomentoDaVenda(ctx, s.tokenInterno, doc).instant(),
                                         cfg.vendas().comissao_servico_tipo_vencimento(),
                                         cfg.vendas().comissao_servico_vencimento_valor());
    if (!vencimento.ok()) return vencimento.status();
    porTecnico[l.tecnicoid()] = Conta(cfg, doc, *tecnico, DescricaoComissao(doc),
                                      RoundFloat(l.comissaovalor(), 2), *vencimento);
    ordem.push_back(l.tecnicoid());
  }
  // Creation waits until the loop has ended, since amounts can grow up to the last line. A failed
  // lookup or an invalid due date therefore returns before any technician's payable exists.
  for (const auto& id : ordem) {
    if (auto st = Cria(s, ctx, porTecnico[id]); !st.ok()) return st;
  }
  return absl::OkStatus();
}

// Any live payment by a method that waives commission waives all of it.
absl::StatusOr<bool> ComissaoDispensadaNoPedido(Service& s, const Context& ctx, const Pedido& doc,
                                                const FormasPorId* lidas) {
  const auto ids = IdsParaIsencaoDeComissao(doc, nullptr, Pagamentos(), absl::Now());
  // With no payment method to look at, nothing can waive the commission.
  if (ids.empty()) return false;
  // Methods the caller has already read save a second query. An id missing from them is passed
  // over and does not count as a waiver.
  if (lidas) {
    std::vector<::PaymentMethod::PaymentMethod> lista;
    for (const auto& id : ids) {
      if (auto it = lidas->find(id); it != lidas->end()) lista.push_back(it->second);
    }
    return ComissaoDispensada(lista);
  }
  auto formas = FormasPorIds(s, ctx, ids);
  if (!formas.ok()) {
    // A failed query stops the posting, because treating it as no waiver could create payables
    // that are not owed.
    return absl::InternalError(
        absl::StrCat("falha ao consultar formas de pagamento: ", formas.status().message()));
  }
  std::vector<::PaymentMethod::PaymentMethod> lista;
  for (const auto& [id, forma] : *formas) lista.push_back(forma);
  return ComissaoDispensada(lista);
}

// Adds the cancelling of commissions to an existing set of write steps. It overrides just that
// step and hands the base to EtapasRepassadas for the rest.
class ComissoesNaEscrita final : public EtapasRepassadas {
 public:
  ComissoesNaEscrita(std::shared_ptr<contas::ContasPagarServiceClient> pagar,
                     std::shared_ptr<EtapasDaEscrita> base)
      : EtapasRepassadas(std::move(base)), pagar_(std::move(pagar)) {}
  absl::Status EstornaContasPagarComissoes(const Context& ctx, const Pedido& doc,
                                           std::string_view motivo) override {
    // Qualified because the bare name would find this member and not the free function. The step
    // reports success whatever the cancel does, so it does not stop the write.
    pedido::EstornaContasPagarComissoes(*pagar_, ctx, doc, motivo);
    return absl::OkStatus();
  }

 private:
  std::shared_ptr<contas::ContasPagarServiceClient> pagar_;
};

}  // namespace

// Type "d" means a fixed day of the month, and other types mean valor days after the sale. For a
// sale on 10 March, "d" with 10 is due the same day and with 5 on 5 April; 30 days gives 9 April.
absl::StatusOr<absl::Time> VencimentoComissao(absl::Time venda, std::string_view tipo, int valor) {
  const absl::TimeZone& zona = timezone::BusinessZone();
  // The day is taken in the business time zone, as a sale late in the evening may already be on
  // the next day in UTC.
  const absl::CivilDay dia = absl::ToCivilDay(venda, zona);
  const absl::Time fim = FimDoDia(dia, zona);
  if (tipo == "d") {
    // Checked before DiaNoMes, which would quietly turn 40 into the month's last day.
    if (valor < 1 || valor > 31) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "dia de vencimento da comissão inválido (%d): informe de 1 a 31 nas configurações de "
          "vendas",
          valor));
    }
    const absl::CivilMonth mes(dia);
    absl::Time vence = FimDoDia(DiaNoMes(mes, valor), zona);
    // The day has passed this month, so the next one is used and shortened again if needed: a sale
    // on 31 January 2026 with day 30 is due on 28 February.
    if (vence < fim) vence = FimDoDia(DiaNoMes(mes + 1, valor), zona);
    return vence;
  }
  return FimDoDia(dia + valor, zona);
}

// The seller's percentage of the base, to two decimals: 200 at 5% gives 10. Without a seller, or
// with a percentage that is not positive, it is 0.
double ComissaoDoVendedor(const Pedido& doc, double base) {
  if (doc.vendedor().id().empty() || !(doc.vendedor().comissao() > 0)) return 0;
  return number::Percentage(number::Value(base), number::Value(doc.vendedor().comissao()), 2);
}

absl::Status LancaContasPagarComissoes(Service& s, const Context& ctx, const ::config::Config& cfg,
                                       const Pedido& doc, const FormasPorId* formas) {
  if (doc.situacao() != "FECHADO") return absl::OkStatus();
  // Authorizations and contracts go on even with a zero document commission, because theirs is
  // worked out from the service lines or the seller's percentage.
  if (!AutorizacaoDoc(doc) && !ContratoDoc(doc) && doc.comissaovalor() == 0)
    return absl::OkStatus();
  auto dispensada = ComissaoDispensadaNoPedido(s, ctx, doc, formas);
  if (!dispensada.ok()) return dispensada.status();
  if (*dispensada) return absl::OkStatus();
  // Returns without reaching the technicians: the same service-line commission is already the
  // professional's payout and would be paid twice.
  if (AutorizacaoDoc(doc)) return LancaContasPagarAutorizacao(s, ctx, cfg, doc);
  if (ContratoDoc(doc)) {
    if (auto st = LancaComissaoVendedorContrato(s, ctx, cfg, doc); !st.ok()) return st;
  } else if (auto st = LancaComissaoProdutos(s, ctx, cfg, doc); !st.ok()) {
    return st;
  }
  return LancaComissaoTecnicos(s, ctx, cfg, doc);
}

// Best effort: the client's answer is dropped and nothing is returned, so the caller goes on
// either way.
void EstornaContasPagarComissoes(contas::ContasPagarServiceClient& pagar, const Context& ctx,
                                 const Pedido& doc, std::string_view motivo) {
  ::contas::CancelarRequest req;
  req.set_origem(DescricaoDoTipoDocumento(doc.tipo()));
  req.set_origem_id(doc.id());
  req.set_motivo(std::string(motivo));
  (void)pagar.Cancelar(ctx, req);
}

namespace {

// One document's commissions from the registry's current percentages, in
// memory.
absl::Status AplicaRecalculoComissao(Service& s, const Context& ctx, Pedido& doc,
                                     bool sobrescreveManuais) {
  // Marks must be cleared before CalculaComissao runs at the end. Without the option, lines set by
  // hand keep their mark.
  if (sobrescreveManuais) {
    for (auto& l : *doc.mutable_produtos()) l.set_comissao_manual(false);
    for (auto& l : *doc.mutable_servicos()) l.set_comissao_manual(false);
  }
  if (!doc.vendedor().id().empty()) {
    auto pessoas = Pessoas(s, ctx, {doc.vendedor().id()});
    if (!pessoas.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao consultar vendedor: ", pessoas.status().message()));
    }
    // If the registry returns nobody, the percentage already on the document stays.
    if (!pessoas->empty())
      doc.mutable_vendedor()->set_comissao(pessoas->front().vendedor().comissao());
  }
  // Refreshes the technicians' percentages on the lines first, since the calculation below reads
  // the document as it stands.
  for (auto& l : *doc.mutable_servicos()) {
    if (auto st = SetDadosTecnico(s, ctx, &l); !st.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao atualizar percentual do tecnico: ", st.message()));
    }
  }
  CalculaComissao(&doc);
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<::pedido::RecalcularComissaoResponse> RecalcularComissao(
    Service& s, const Context& in, const ::pedido::RecalcularComissaoRequest& req) {
  if (req.ids().empty()) return grpcutil::ErrorInvalidArgument("nenhum pedido informado");
  if (!TemPermissao(s, in, kPermissaoVeComissao))
    return absl::PermissionDeniedError("usuario sem permissao para alterar comissao");
  if (auto cfg = Configuracao(s, in); !cfg.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao carregar configuracao: ", cfg.status().message()));
  }
  // Cancelling the request no longer stops the work, so a client that leaves does not cut the
  // batch short.
  const Context detached = in.WithoutCancel();
  ::pedido::RecalcularComissaoResponse out;
  for (const auto& id : req.ids()) {
    // An empty id is skipped and counts neither as recalculated nor as ignored.
    if (id.empty()) continue;
    // Declared inside the loop, so one document is held at a time. An id given twice is read again
    // and counted twice.
    auto travado = DocumentoTravado::Le(s.PedidoServer->dao(), detached, id);
    // A failed read, a missing document and one that is not pending all count as ignored, and the
    // batch goes on.
    if (!travado.ok() || !(*travado)->Achado() || (*travado)->Doc().situacao() != "PENDENTE") {
      // Closed documents included: their payables cannot be listed here to
      // be replaced, so they keep their commission.
      out.set_ignorados(out.ignorados() + 1);
      continue;
    }
    // From here on the lock's own context is used, so that the update runs under the lock that
    // read the document.
    const Context& ctx = (*travado)->Ctx();
    Pedido& doc = (*travado)->Doc();
    // Unlike an ignored document, a failure here ends the whole call. Documents updated earlier in
    // the batch stay updated.
    if (auto st = AplicaRecalculoComissao(s, ctx, doc, req.sobrescrever_manuais()); !st.ok())
      return st;
    if (auto st = s.PedidoServer->dao().Update(ctx, doc, {}); !st.ok())
      return grpcutil::ErrorInternal(std::string(st.message()));
    // Published only after the update succeeds, so listeners do not hear of a change that was not
    // stored.
    PublicaPedido(s, ctx, "EVENT_PEDIDO_RECALCULARCOMISSAO", doc);
    *out.add_pedidos() = SaidaDoPedido(s, ctx, doc);
    out.set_recalculados(out.recalculados() + 1);
  }
  return out;
}

std::shared_ptr<EtapasDaEscrita> EtapasComComissoes(
    std::shared_ptr<contas::ContasPagarServiceClient> pagar,
    std::shared_ptr<EtapasDaEscrita> base) {
  // Without a base the default steps are used, so that forwarded calls have an object to go to.
  if (base == nullptr) base = std::make_shared<EtapasDaEscrita>();
  return std::make_shared<ComissoesNaEscrita>(std::move(pagar), std::move(base));
}

}  // namespace dv::pedido
