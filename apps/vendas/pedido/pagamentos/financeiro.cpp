/*
 * Turns the payments of a sale into receivable and payable titles through the title service
 * clients, and later cancels or revalues them. LancaContasReceber chooses the holder from the
 * method's type, settles the instalments and creates one title for each. An acquirer's fee is
 * taken off the title itself, while a customer title's fee goes to a separate payable. Titles are
 * found again by origin plus instalment or payment id, so instalments generated here must be
 * stored with the document. An "already exists" answer on create and a "not found" answer on
 * cancel count as done.
 */
#include "apps/vendas/pedido/pagamentos/financeiro.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_checks.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_parcelas.h"
#include "base/log.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using number::RoundFloat;
using ::pedido::Pagamento;
using ::pedido::Parcelas;
using ::pedido::Pedido;

// Receber looks for this tag when it decides on automatic settlement, and TitularAdquirente adds
// it to its own copy of the acquirer.
constexpr char kTagFornecedor[] = "vendor";

// The rate goes to Percentage before the base, the reverse of the order of the parameters here.
double PctDaBase(double base, double taxa) {
  return number::Percentage(number::Value(taxa), number::Value(base), 2);
}

bool Entre(const std::string& tipo, std::initializer_list<const char*> tipos) {
  return std::any_of(tipos.begin(), tipos.end(), [&](const char* t) { return tipo == t; });
}

bool TemTag(const ::person::Person& p, std::string_view valor) {
  return std::any_of(p.tags().begin(), p.tags().end(),
                     [&](const auto& t) { return t.value() == valor; });
}

// An imported sale that is already closed was paid before it got here, so its titles are created
// as settled. Both conditions are needed: an imported document still pending gets open titles.
bool Quitado(const Pedido& doc) { return doc.has_importadoem() && doc.situacao() == "FECHADO"; }

// Account plan: the configured one, else "VENDAS/<method>" by name alone.
void PlanoDeContas(::contas::Contas& c, const std::string& id, const std::string& nome,
                   const ::PaymentMethod::PaymentMethod& forma) {
  // Without a configured id only the name is set; a method named "LOJA" gives "VENDAS/LOJA".
  if (!id.empty()) {
    c.set_plano_conta_id(id);
    c.set_plano_conta_nome(nome);
  } else {
    c.set_plano_conta_nome(absl::StrFormat("%s/%s", "VENDAS", forma.nome()));
  }
}

void CentroDeCusto(::contas::Contas& c, const ::config::Config& cfg) {
  // The id decides alone: a configured name without an id is not copied.
  if (cfg.vendas().centro_custo_id().empty()) return;
  c.set_centro_custo_id(cfg.vendas().centro_custo_id());
  c.set_centro_custo_nome(cfg.vendas().centro_custo_nome());
}

void FormaPadrao(::contas::Contas& c, const ::PaymentMethod::PaymentMethod& forma) {
  c.mutable_forma_pagamento_padrao()->set_forma_pagamento_id(forma.id());
  c.mutable_forma_pagamento_padrao()->set_forma_pagamento_nome(forma.nome());
}

// Who the customer titles are for; nullopt: nothing to post (refusals come
// back as errors).
absl::StatusOr<std::optional<::person::Person>> TitularCliente(
    Service& s, const Context& ctx, const ::config::Config& cfg, const Pedido& doc,
    const Pagamento& p, const ::PaymentMethod::PaymentMethod& forma) {
  // Comes before the registry lookup and applies to sync uploads too, since a title needs somebody
  // to owe it.
  if (doc.pessoa().id().empty()) return ErroFormaSemCliente(p.formapagamentonome());
  const bool sync = models::IsSyncRequest(ctx, s.tokenInterno);
  ::person::GetRequest req;
  req.set_id(doc.pessoa().id());
  auto lida = s.personClient->Get(ctx, req);
  // Only a "not found" during sync is forgiven. Any other failure is returned, as is every failure
  // outside sync, so past this point a failed `lida` can occur only in the sync branch.
  if (!lida.ok() && !(sync && (absl::IsNotFound(lida.status()) ||
                               grpcutil::ErrorIs(lida.status(), absl::StatusCode::kNotFound)))) {
    return lida.status();
  }
  if (sync) {
    // The cloud posts an upload's titles even for a customer it lacks.
    if (lida.ok() && !lida->person().id().empty()) return lida->person();
    ::person::Person daVenda;
    // The holder is built from the customer data written on the sale, and the credit check below
    // is not reached.
    daVenda.set_id(doc.pessoa().id());
    daVenda.set_name(doc.pessoa().nome());
    daVenda.set_cpf_cnpj(doc.pessoa().cpfcnpj());
    return daVenda;
  }
  // Reading `lida` is valid here because outside sync a failed lookup has already returned.
  if (!lida->has_person()) return absl::InvalidArgumentError("Cliente não encontrado");
  if (lida->person().id().empty()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Cliente não encontrado com o Cpf/Cnpj %s", doc.pessoa().cpfcnpj()));
  }
  // Either the configuration or the payment method can switch the credit check off. The whole
  // payment is compared, not one instalment, and a payment equal to the available credit passes:
  // 100 against 100.
  if (!cfg.vendas().nao_verifica_limite_credito() && !forma.nao_verifica_limite_credito()) {
    const double credito = lida->person().cliente().credito_disponivel();
    if (p.valorpago() > credito)
      return ErroCreditoInsuficiente(credito, p.valorpago(), p.formapagamentonome());
  }
  return lida->person();
}

// The acquirer as the registry holds it; nullopt when it is not there. The
// terminal's registry registers nobody, so one missing stays missing.
absl::StatusOr<std::optional<::person::Person>> TitularAdquirente(Service& s, const Context& ctx,
                                                                  const Pedido& doc,
                                                                  const Pagamento& p) {
  ::person::ListRequest req;
  req.add_cpf_cnpjs(p.cartaoredeadquirentecnpj());
  req.mutable_filter()->set_limit(1);
  auto lista = s.personClient->List(ctx, req);
  if (!lista.ok()) return lista.status();
  // An unregistered acquirer is logged and is not an error, so the sale goes on without a card
  // title. The empty optional makes the caller stop with OK.
  if (lista->person_list().empty() || lista->person_list(0).id().empty()) {
    log::Warn(kAdquirenteNaoLocalizado, {{"pedido", std::to_string(doc.numero())},
                                         {"adquirente", p.cartaoredeadquirente()},
                                         {"cnpj", p.cartaoredeadquirentecnpj()}});
    return std::optional<::person::Person>();
  }
  ::person::Person adquirente = lista->person_list(0);
  // Its titles settle by themselves when the registry marks it a vendor; the
  // registry itself is not changed.
  if (!TemTag(adquirente, kTagFornecedor)) adquirente.add_tags()->set_value(kTagFornecedor);
  return std::optional<::person::Person>(std::move(adquirente));
}

::contas::Contas Receber(const ::config::Config& cfg, const Pedido& doc, const Pagamento& p,
                         const ::PaymentMethod::PaymentMethod& forma,
                         const ::person::Person& titular, const Parcelas& parcela, int i, int n) {
  ::contas::Contas c;
  c.set_tipo("rec");
  if (doc.has_importadoem()) types::SetTimestamp(absl::Now(), c.mutable_importado_em());
  if (Quitado(doc)) {
    c.set_situacao("QUITADO");
    c.set_total_pago(p.valorpago());
    *c.mutable_data_hora_quitacao() = doc.datahorafechamento();
  }
  c.set_origem(kOrigemPagamentoPedido);
  // The instalment id is the key by which CancelaContasReceber and AcertaContasDaNota address the
  // title later.
  c.set_origem_id(parcela.id().empty() ? p.id() : parcela.id());
  c.set_pessoa_id(titular.id());
  c.set_pessoa_nome(titular.name());
  c.set_pessoa_cpf_cnpj(titular.cpf_cnpj());
  // The holder may be the card acquirer, so the reference fields keep the sale's customer on the
  // title.
  if (doc.has_pessoa()) {
    c.set_pessoa_referencia_id(doc.pessoa().id());
    c.set_pessoa_referencia_nome(doc.pessoa().nome());
    c.set_pessoa_referencia_cpf_cnpj(doc.pessoa().cpfcnpj());
  }
  c.set_descricao(
      absl::StrFormat("PEDIDO Nº %d (%s) PARC %d/%d", doc.numero(), forma.tipo_pagamento(), i, n));
  *c.mutable_vencimento() = parcela.vencimento();
  c.set_parcela(std::to_string(i));
  // A value above 0 means the payment was received in another currency. Currency, value and note
  // all follow this flag, so the amount is never labelled with the wrong currency.
  const bool outraMoeda = p.valortipomoeda() > 0;
  c.set_tipo_moeda(outraMoeda ? forma.tipo_moeda_baixa() : doc.tipomoeda());
  c.set_obs("GERADO PELO SISTEMA");
  if (outraMoeda) {
    c.set_obs(absl::StrCat(
        c.obs(), absl::StrFormat("\n RECEBIDO NA MOEDA %s BASEADO NA FORMA DE PAGAMENTO '%s'",
                                 c.tipo_moeda(), forma.nome())));
  }
  c.set_valor(outraMoeda ? parcela.valortipomoeda() : parcela.valor());
  c.set_num_documento(std::to_string(doc.numero()));
  FormaPadrao(c, forma);
  const PercentuaisDeEncargos encargos = EncargosDaConta(cfg, doc, forma);
  c.set_juros_mes_percentual(encargos.jurosMes);
  c.set_multa_percentual(encargos.multa);
  PlanoDeContas(c, cfg.vendas().plano_conta_entrada_id(), cfg.vendas().plano_conta_entrada_nome(),
                forma);
  CentroDeCusto(c, cfg);
  // The check for an empty acquirer CNPJ matters: without it, a tagged holder with no CNPJ would
  // equal a method with no acquirer and settle by itself.
  c.set_baixa_automatica(TemTag(titular, kTagFornecedor) && !forma.adquirente_cnpj().empty() &&
                         titular.cpf_cnpj() == forma.adquirente_cnpj());
  return c;
}

// The acquirer pays the whole payment once, some days after the sale: one
// instalment of the payment's full value stands for all of them.
Parcelas ParcelaUnicaDoAdquirente(const Pagamento& p, const ::PaymentMethod::PaymentMethod& forma,
                                  const types::Time& momento, double taxa) {
  // A zero rate falls back to the last agreed instalment's. For 3 instalments index 2 is read, and
  // the size test keeps that index inside the list.
  if (taxa == 0 && p.numeroparcelas() > 0 && p.parcelas_size() >= p.numeroparcelas()) {
    taxa = p.parcelas(p.numeroparcelas() - 1).taxaadm();
  }
  Parcelas u;
  // Reusing the first instalment's id lets the later cancel find this title, because
  // CancelaContasReceber searches by the ids stored in the payment.
  u.set_id(p.parcelas().empty() ? str::Uuid() : p.parcelas(0).id());
  // The due date counts from the moment of the sale, not from the instalments' own dates.
  types::SetTimestamp(momento.AddDate(0, 0, forma.adquirente_dias_recebimento_total()),
                      u.mutable_vencimento());
  u.set_valor(p.valorpago());
  u.set_valortipomoeda(p.valortipomoeda());
  u.set_taxaadm(taxa);
  // The fee is worked out in the currency the payment was received in, the same one Receber uses
  // for the title's value.
  u.set_taxaadmvalor(PctDaBase(p.valortipomoeda() > 0 ? p.valortipomoeda() : p.valorpago(), taxa));
  u.set_taxavalorfixo(forma.taxa_valor_fixo());
  u.set_taxaantecipacao(forma.taxa_antecipacao());
  u.set_taxaantecipacaovalor(GetValorAntecipacao(p, forma, taxa));
  return u;
}

bool NaoAchado(const absl::Status& st) {
  return absl::IsNotFound(st) || grpcutil::ErrorIs(st, absl::StatusCode::kNotFound);
}

// Lets a repeated posting pass over titles the service reports as existing and go on to those
// still to be created.
bool JaExiste(const absl::Status& st) {
  return absl::IsAlreadyExists(st) || grpcutil::ErrorIs(st, absl::StatusCode::kAlreadyExists);
}

::contas::CancelarRequest CancelamentoDoTitulo(const Pagamento& p, const std::string& origemId) {
  ::contas::CancelarRequest req;
  req.set_origem(kOrigemPagamentoPedido);
  req.set_origem_id(origemId);
  req.set_motivo(p.motivocancelamento());
  return req;
}

}  // namespace

absl::Status LancaContasReceber(Service& s, const Context& ctx, const ::config::Config* cfg,
                                const Pedido& doc, Pagamento& p, const FormasPorId& formas) {
  // Tested before cfg, so a payment that is not effective returns OK even when the configuration
  // is null.
  if (p.situacao() != kPagamentoEfetivado) return absl::OkStatus();
  if (cfg == nullptr) {
    return grpcutil::ErrorInvalidArgument("CFG_NAO_INFORMADO", {"Configuração não informada"});
  }
  // Cleared before the method is looked up; a missing method, or one that posts no receivables,
  // therefore leaves it false.
  p.set_avista(false);
  const auto it = formas.find(p.formapagamentoid());
  if (it == formas.end() || !it->second.lancar_contas_receber()) return absl::OkStatus();
  const ::PaymentMethod::PaymentMethod& forma = it->second;
  // One moment serves both the generated instalments and the acquirer's due date, so the two count
  // from the same day.
  const types::Time momento = MomentoDaVenda(ctx, s.tokenInterno, doc);
  // Instalments already present are kept with their ids and dates. New ones are generated only in
  // the branches that post titles.
  auto parcelado = [&]() -> absl::Status {
    if (!p.parcelas().empty()) return absl::OkStatus();
    return GeraParcelamentoEm(&p, forma, momento);
  };

  std::optional<::person::Person> titular;
  const std::string& tipo = forma.tipo_pagamento();
  if (Entre(tipo, {"BOLETO", "CHEQUE", "CREDIARIO"})) {
    if (auto st = parcelado(); !st.ok()) return st;
    auto quem = TitularCliente(s, ctx, *cfg, doc, p, forma);
    if (!quem.ok()) return quem.status();
    titular = *std::move(quem);
  } else if (Entre(tipo, {"CARTAO CREDITO", "CARTAO DEBITO"})) {
    if (auto st = parcelado(); !st.ok()) return st;
    // An acquirer already on the payment wins. Otherwise number and name are both taken from the
    // method, so they describe the same company.
    if (p.cartaoredeadquirentecnpj().empty()) {
      p.set_cartaoredeadquirentecnpj(forma.adquirente_cnpj());
      p.set_cartaoredeadquirente(forma.adquirente_nome());
    }
    if (p.cartaonomecartaoadministradora().empty())
      p.set_cartaonomecartaoadministradora(forma.bandeira());
    // A card payment with 0 or 1 instalments counts as cash; from 2 on it does not.
    p.set_avista(p.numeroparcelas() <= 1);
    // With no acquirer there is nobody to bill, but acquirer, brand and `avista` are settled first
    // because the caller stores the payment anyway.
    if (p.cartaoredeadquirentecnpj().empty()) return absl::OkStatus();
    auto quem = TitularAdquirente(s, ctx, doc, p);
    if (!quem.ok()) return quem.status();
    titular = *std::move(quem);
  } else {
    // Other methods are cash: no instalments are generated and no title is posted.
    p.set_avista(true);
    return absl::OkStatus();
  }
  if (!titular.has_value() || titular->id().empty()) return absl::OkStatus();

  // The method's rate holds unless the instalment list is complete and its last entry has a rate
  // above 0. With 3% on the method and 4.5% on the third of three instalments, 4.5% is used.
  double taxa = forma.taxa_adm();
  if (!p.parcelas().empty() && p.parcelas_size() == p.numeroparcelas() &&
      p.parcelas(p.parcelas_size() - 1).taxaadm() > 0) {
    taxa = p.parcelas(p.parcelas_size() - 1).taxaadm();
  }
  const bool doAdquirente = !p.cartaoredeadquirentecnpj().empty();
  // A copy, so putting the acquirer's single instalment in its place leaves the payment's own
  // instalments untouched.
  std::vector<Parcelas> parcelas(p.parcelas().begin(), p.parcelas().end());
  if (doAdquirente && forma.adquirente_dias_recebimento_total() > 0)
    parcelas = {ParcelaUnicaDoAdquirente(p, forma, momento, taxa)};

  // Counted after that replacement, so a card sale in 6 instalments paid out at once reads "PARC
  // 1/1".
  const int n = static_cast<int>(parcelas.size());
  for (int i = 1; i <= n; ++i) {
    const Parcelas& parcela = parcelas[static_cast<size_t>(i - 1)];
    ::contas::Contas conta = Receber(*cfg, doc, p, forma, *titular, parcela, i, n);
    if (doAdquirente) {
      // For an instalment of 100.00 with an administration fee of 2.50 and a fixed fee of 0.50,
      // the title is worth 97.00 and carries one fee entry of 3.00.
      const double taxaValor = RoundFloat(parcela.taxaadmvalor() + parcela.taxavalorfixo(), 2);
      conta.set_valor(RoundFloat(conta.valor() - taxaValor, 2));
      if (taxaValor > 0) {
        ::contas::Taxa* t = conta.add_taxas();
        t->set_id(str::Uuid());
        t->set_pessoa_id(titular->id());
        t->set_pessoa_nome(titular->name());
        t->set_pessoa_cpf_cnpj(titular->cpf_cnpj());
        t->set_percentual(parcela.taxaadm());
        t->set_valor(taxaValor);
      }
    }
    ::contas::CreateContasRequest req;
    *req.mutable_contas() = std::move(conta);
    // A failure returns at once, and the titles created before it stay posted.
    if (auto r = s.contasReceberClient->Create(ctx, req); !r.ok() && !JaExiste(r.status()))
      return r.status();
  }
  // The acquirer's fee was already deducted above, so a payable would charge it twice. The test
  // for 0 also protects the front() call below.
  if (n == 0 || doAdquirente) return absl::OkStatus();
  return GeraContaPagarTaxaAdministrativa(
      *s.contasPagarClient, ctx, *cfg,
      InputGeraContaPagarAdm{doc, *titular, parcelas.front().vencimento(), taxa,
                             forma.taxa_valor_fixo(), p, forma});
}

absl::Status LancaContasReceberPedidoCompleto(Service& s, const Context& ctx,
                                              const ::config::Config* cfg, Pedido& doc,
                                              const FormasPorId& formas) {
  // Taken by reference, so what LancaContasReceber changes in a payment lands in `doc`.
  for (auto& p : *doc.mutable_pagamentos()) {
    if (auto st = LancaContasReceber(s, ctx, cfg, doc, p, formas); !st.ok()) return st;
  }
  return absl::OkStatus();
}

absl::Status GeraContaPagarTaxaAdministrativa(contas::ContasPagarServiceClient& pagar,
                                              const Context& ctx, const ::config::Config& cfg,
                                              const InputGeraContaPagarAdm& in) {
  const Pagamento& p = in.pagamento;
  // Written as negated comparisons so that a NaN rate or value stops here too. A fixed fee alone
  // posts nothing, since the percentage must be above 0.
  if (!(in.taxaPercentual > 0) || !(p.valorpago() > 0) || in.pessoa.id().empty())
    return absl::OkStatus();
  const double base = p.valortipomoeda() > 0 ? p.valortipomoeda() : p.valorpago();
  // On 200.00 at 2% with a fixed fee of 0.50 this is 4.50; the anticipation value is then added to
  // it.
  const double taxa = RoundFloat(PctDaBase(base, in.taxaPercentual) + in.taxaValorFixo, 2);
  const double valor =
      RoundFloat(GetValorAntecipacao(p, in.formaPagamento, in.taxaPercentual) + taxa, 2);
  if (valor == 0) return absl::OkStatus();
  const Pedido& doc = in.pedido;
  ::contas::Contas c;
  c.set_tipo("pag");
  if (doc.has_importadoem()) *c.mutable_importado_em() = doc.importadoem();
  if (Quitado(doc)) {
    c.set_situacao("QUITADO");
    c.set_total_pago(p.valorpago());
    *c.mutable_data_hora_quitacao() = doc.datahorafechamento();
  }
  c.set_origem(kOrigemPagamentoPedido);
  // One payable covers the whole payment, so it is keyed by the payment id, the same id
  // CancelaContasPagar searches by.
  c.set_origem_id(p.id());
  c.set_pessoa_id(in.pessoa.id());
  c.set_pessoa_nome(in.pessoa.name());
  c.set_pessoa_cpf_cnpj(in.pessoa.cpf_cnpj());
  c.set_pessoa_referencia_id(in.pessoa.id());
  c.set_pessoa_referencia_nome(in.pessoa.name());
  c.set_pessoa_referencia_cpf_cnpj(in.pessoa.cpf_cnpj());
  *c.mutable_vencimento() = in.vencimento;
  c.set_valor(valor);
  c.set_tipo_moeda(p.valortipomoeda() > 0 ? p.moedatiporecebimento() : doc.tipomoeda());
  c.set_descricao("TAXA ADM");
  c.set_baixa_automatica(true);
  c.set_num_documento(std::to_string(doc.numero()));
  FormaPadrao(c, in.formaPagamento);
  PlanoDeContas(c, cfg.vendas().plano_conta_saida_id(), cfg.vendas().plano_conta_saida_nome(),
                in.formaPagamento);
  CentroDeCusto(c, cfg);
  ::contas::CreateContasRequest req;
  *req.mutable_contas() = std::move(c);
  if (auto r = pagar.Create(ctx, req); !r.ok() && !JaExiste(r.status())) return r.status();
  return absl::OkStatus();
}

absl::Status CancelaContasReceber(contas::ContasReceberServiceClient& receber, const Context& ctx,
                                  const Pagamento& p) {
  std::vector<std::string> origens;
  // Every instalment id is tried. When a single acquirer title stood for all of them, only the
  // first id has one, and "not found" for the others is passed over.
  for (const auto& parcela : p.parcelas()) origens.push_back(parcela.id());
  if (origens.empty()) origens.push_back(p.id());
  for (const auto& id : origens) {
    auto r = receber.Cancelar(ctx, CancelamentoDoTitulo(p, id));
    if (!r.ok() && !NaoAchado(r.status())) {
      log::Error("erro ao cancelar contas a receber", {log::Err(r.status())});
      return r.status();
    }
  }
  return absl::OkStatus();
}

absl::Status CancelaContasPagar(contas::ContasPagarServiceClient& pagar, const Context& ctx,
                                const Pagamento& p) {
  auto r = pagar.Cancelar(ctx, CancelamentoDoTitulo(p, p.id()));
  if (!r.ok() && !NaoAchado(r.status())) {
    log::Error("erro ao cancelar contas a pagar", {log::Err(r.status())});
    return r.status();
  }
  return absl::OkStatus();
}

absl::Status AcertaContasDaNota(contas::ContasReceberServiceClient& receber, const Context& ctx,
                                const std::map<std::string, double>& valorDasContas) {
  // With no instalments the request below would name no origin id, so the service is not called.
  if (valorDasContas.empty()) return absl::OkStatus();
  ::contas::ListContasRequest req;
  req.add_origem(kOrigemPagamentoPedido);
  for (const auto& [id, valor] : valorDasContas) req.add_origem_id(id);
  // The limit allows one title for each instalment id asked for.
  req.mutable_filter()->set_limit(static_cast<int64_t>(valorDasContas.size()));
  auto lista = receber.List(ctx, req);
  // "Not found" means there is nothing to adjust and ends in OK below. Other failures come back as
  // Internal, with the service's text kept in the message.
  if (!lista.ok() && !NaoAchado(lista.status())) {
    return absl::InternalError(absl::StrCat("falha ao buscar as contas a receber das parcelas: ",
                                            lista.status().message()));
  }
  if (!lista.ok()) return absl::OkStatus();
  for (const auto& conta : lista->contas_list()) {
    const auto it = valorDasContas.find(conta.origem_id());
    // Skipping equal values saves needless updates and lets a repeated run pass over titles
    // already adjusted before a failure.
    if (it == valorDasContas.end() || conta.situacao() != "PENDENTE" || conta.valor() == it->second)
      continue;
    ::contas::UpdateContasRequest up;
    up.set_id(conta.id());
    *up.mutable_contas() = conta;
    // The update carries the whole title as it was listed, with only the value replaced.
    up.mutable_contas()->set_valor(it->second);
    if (auto r = receber.Update(ctx, up); !r.ok()) {
      return absl::InternalError(absl::StrFormat(
          "falha ao gravar o valor da conta a receber %s: %s", conta.id(), r.status().message()));
    }
  }
  return absl::OkStatus();
}

}  // namespace dv::pedido
