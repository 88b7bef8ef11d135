/*
 * Checks a sales document with its lines and payments, and guards closing, merging, deleting and
 * payment cancelling. Findings travel two ways: a broken rule mostly becomes a message in the
 * shared Validation and checking goes on, while a failed lookup or a refused discount comes back
 * as a status that ends the run. ValidateComConfig fixes the order of the steps for a whole
 * document. The line checks used there also serve ValidateProduto and ValidateServico, which judge
 * one line with the catalogue or the discount limits at hand.
 */
#include "apps/vendas/pedido/validation.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "apps/customfields/customfields.h"
#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/tabelas.h"
#include "base/strings.h"
#include "dao/typed.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "validation/checks.h"

namespace dv::pedido {
namespace {

// Ten million bounds document totals, quantities and unit prices; the larger ceiling is used just
// for the subtotal and total of a product line.
constexpr double kDezMilhoes = 10'000'000;
constexpr double kCemMilhoes = 100'000'000;

using number::R2;
// The text goes in as an argument and not as the format, so a percent sign in a product name is
// not read as a conversion.
void Msg(validation::Validation& v, const std::string& texto) { v.AddMessage("%s", {texto}); }
std::string Brl(double v) { return number::FormatMoney(v, "BRL", 2); }

// "digits, then length": the length rule runs only when the digits rule passed.
void Digitos(validation::Validation& v, std::string_view nome, std::string_view texto, int min,
             int max) {
  if (v.IsOnlyNumber(nome, texto)) v.IsByteLength(nome, texto, min, max);
}

absl::Time Instante(const google::protobuf::Timestamp& ts) {
  return absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
}
// A timestamp of all zeros counts as not filled in, so the epoch itself cannot serve as a date.
bool TimestampValido(const google::protobuf::Timestamp& ts) {
  return ts.seconds() != 0 || ts.nanos() != 0;
}

// The kinds that have custom fields; for any other the empty name makes ValidaCamposPersonalizados
// skip the check.
std::string EntidadeDeCamposPersonalizados(std::string_view tipo) {
  if (tipo == "ped") return "pedido";
  if (tipo == "orc") return "orcamento";
  if (tipo == "os") return "os";
  if (tipo == "TIPO_CONTRACT") return "contrato";
  return "";
}

// The custom-field values to check. Without the definitions (the terminal)
// only those the request brings or changes: a stored document keeps the
// values it came with (a sale pulled from the cloud) through its updates.
absl::StatusOr<customfields::Valores> ValoresAConferir(Service& s, const Context& ctx,
                                                       const ::pedido::Pedido& doc) {
  // All values are checked when the definitions are at hand, and also when there is no stored
  // version to compare with.
  if (s.camposPersonalizados || doc.custom_fields().empty() || doc.id().empty() || !s.PedidoServer)
    return doc.custom_fields();
  auto lido = s.PedidoServer->dao().Get(ctx, doc.id());
  if (!lido.ok()) {
    return grpcutil::ErrorInternal(
        "falha ao buscar o pedido para conferir os campos personalizados: " +
        grpcutil::ErrorMessage(lido.status()));
  }
  // An id the store does not hold is treated like a new document: all its values are checked.
  if (!*lido) return doc.custom_fields();
  const auto& guardados = static_cast<const ::pedido::Pedido&>(**lido).custom_fields();
  customfields::Valores novos;
  for (const auto& [nome, valor] : doc.custom_fields()) {
    // With stored values {cor: azul, tam: M} and a request of {cor: azul, tam: G}, only tam is
    // left to check. A field that the request drops is not looked at.
    auto it = guardados.find(nome);
    if (it == guardados.end() || it->second != valor) novos[nome] = valor;
  }
  return novos;
}

absl::Status ValidaCamposPersonalizados(Service& s, const Context& ctx, validation::Validation& v,
                                        const ::pedido::Pedido& doc) {
  const std::string entidade = EntidadeDeCamposPersonalizados(doc.tipo());
  if (entidade.empty()) return absl::OkStatus();
  auto valores = ValoresAConferir(s, ctx, doc);
  if (!valores.ok()) return valores.status();
  return customfields::ValidateValues(s.camposPersonalizados.get(), ctx, v, entidade, *valores);
}

// ValidateFields tests a document's kind against this list, so a kind added to the tables needs an
// entry here as well. Both TIPO_RENT_CAR and TIPO_RENTCAR are listed because stored text is
// compared as it stands, without being normalised first.
const std::vector<std::string>& TiposAceitos() {
  static const std::vector<std::string> t = {
      "ped",         "orc",           "EVENT_CONTRACT_UPDATE", "os",
      "cart",        "TIPO_CONTRACT", "TIPO_AUTHORIZATION",    "TIPO_RENT_CAR",
      "TIPO_RENTCAR"};
  return t;
}

// Folds a failed read and an absent configuration into one error. Its text stays empty because
// ValidatePedido looks only at ok().
absl::StatusOr<::config::Config> SemFalha(absl::StatusOr<std::optional<::config::Config>> c) {
  if (!c.ok() || !c->has_value()) return absl::NotFoundError("");
  return **c;
}

}  // namespace

// ---- the pipeline -------------------------------------------------------------

absl::Status OnValidate(Service& s, const Context& ctx, validation::Validation& v,
                        const ::pedido::Pedido& doc) {
  return ValidatePedido(s, ctx, v, doc, true);
}

absl::Status ValidatePedido(Service& s, const Context& ctx, validation::Validation& v,
                            const ::pedido::Pedido& doc, bool linhas) {
  // An unreadable configuration is no error here: the checks that need a
  // configured limit are off.
  auto cfg = SemFalha(LeConfiguracao(s, ctx));
  // The configuration lives in this frame and goes down as a plain pointer, null when there is
  // none; the callees must not keep it.
  return ValidateComConfig(s, ctx, cfg.ok() ? &*cfg : nullptr, v, doc, linhas);
}

// Runs the steps in a fixed order over one Validation. An OK status says only that the checks
// could be carried out: whether the document is acceptable is told by the messages gathered in v,
// so a caller has to look at both.
absl::Status ValidateComConfig(Service& s, const Context& ctx, const ::config::Config* cfg,
                               validation::Validation& v, const ::pedido::Pedido& entrada,
                               bool linhas) {
  ValidaMesclagemPedido(s, ctx, v, entrada);
  if (auto st = ValidateFields(s, ctx, cfg, v, entrada); !st.ok()) return st;
  if (auto st = ValidaCamposPersonalizados(s, ctx, v, entrada); !st.ok()) return st;
  // The seller refresh works on a copy: the pipeline itself stores nothing.
  ::pedido::Pedido doc = entrada;
  if (auto st = EnsureDadosVendedor(s, ctx, doc); !st.ok()) return st;
  // From here on the checks read the copy with the refreshed seller; the steps above saw the
  // document as it came in.
  ValidateTotais(v, doc);
  if (auto st = ValidateDescontoDoDocumento(s, ctx, cfg, doc); !st.ok()) return st;
  if (doc.tipo() == "EVENT_CONTRACT_UPDATE") ValidateContract(v, doc);
  if (auto st = ValidaCicloUnicoDoContrato(s, ctx, v, doc); !st.ok()) return st;
  if (!linhas) return absl::OkStatus();
  // An import is held to looser line rules: a product may have a unit price of 0, and a service
  // may carry a code without an id.
  const bool importado = doc.has_importadoem();
  for (const auto& p : doc.produtos()) ValidatePedidoProduto(v, p, importado);
  for (const auto& sv : doc.servicos()) ValidatePedidoServico(v, sv, importado);
  for (const auto& pg : doc.pagamentos()) ValidatePedidoPagamento(v, pg);
  return absl::OkStatus();
}

// Freezes the total of a document that was used in a merge, or that has two or more linked orders,
// by comparing it with the stored record. A document without an id, or one that cannot be read,
// passes unchecked, since there is nothing to compare with.
void ValidaMesclagemPedido(Service& s, const Context& ctx, validation::Validation& v,
                           const ::pedido::Pedido& doc) {
  if (doc.id().empty() || (doc.mesclagemid().empty() && doc.pedidosvinculados_size() < 2) ||
      !s.PedidoServer)
    return;
  auto lido = s.PedidoServer->dao().Get(ctx, doc.id());
  if (!lido.ok() || !*lido) return;
  const auto& gravado = static_cast<const ::pedido::Pedido&>(**lido);
  // Doubles compared exactly: the total has to come back just as it was stored, and one recomputed
  // with a different last digit reads as a change.
  if (doc.valortotal() != gravado.valortotal()) {
    Msg(v, "Valor de mesclagem ou de seus pedidos vinculados não podem ser alterados.");
  }
  // Only a change of situation is judged, so a document stored as CANCELADO can be saved again
  // with that same value.
  if (!doc.mesclagemid().empty() && doc.situacao() != gravado.situacao() &&
      doc.situacao() != "PENDENTE" && doc.situacao() != "FECHADO") {
    Msg(v,
        "Situação precisa ser PENDENTE ou FECHADA para pedidos usados em "
        "mesclagem,\n\t\t\t\t\tvalor recebido : " +
            doc.situacao());
  }
}

absl::Status ValidateFields(Service& s, const Context& ctx, const ::config::Config*,
                            validation::Validation& v, const ::pedido::Pedido& doc) {
  v.IsIn("Tipo de venda inválido : " + doc.tipo(), doc.tipo(), TiposAceitos());
  // The number is asked of a document that has no id yet; updates go through without this check.
  if (doc.id().empty()) v.IsGTInt("Numero do Pedido", doc.numero(), 1);
  if (doc.has_validade() && doc.has_datahoraregistro() && TimestampValido(doc.validade()) &&
      TimestampValido(doc.datahoraregistro())) {
    // The issue day starts at midnight in the shop's zone: a validity for
    // the same day, typed in the evening, is that day.
    const absl::TimeZone zona = timezone::BusinessZone();
    // Registered at 20:00 in the shop's zone, the document's day starts at 00:00 of that civil
    // day: a validity at 00:00 passes and one a second earlier is reported.
    const absl::Time dia =
        absl::FromCivil(absl::ToCivilDay(Instante(doc.datahoraregistro()), zona), zona);
    if (Instante(doc.validade()) < dia) {
      Msg(v, "Validade da proposta não pode ser anterior à data de emissão do documento.");
    }
  }
  std::vector<std::string> situacoes = {"PENDENTE", "FECHADO", "CANCELADO"};
  // RECUSADO is a situation of quotes alone; on any other kind the check below does not find it in
  // the list.
  if (doc.tipo() == "orc") situacoes.push_back("RECUSADO");
  v.IsIn(
      "Situação precisa ser PENDENTE, FECHADA ou CANCELADA,\n\t\t\t\t\t\t\t\t\t\tvalor recebido "
      ": " +
          doc.situacao(),
      doc.situacao(), situacoes);
  v.IsByteLength("Obs", doc.obs(), 0, 1000);
  if (doc.has_customer_purchase()) {
    v.IsCharLength("Nota de empenho", doc.customer_purchase().commitment_number(), 1, 22);
    v.IsCharLength("Pedido do cliente", doc.customer_purchase().order_number(), 1, 60);
    v.IsCharLength("Contrato", doc.customer_purchase().contract_number(), 1, 60);
  }
  if (auto st = ValidatePessoa(s, ctx, v, doc); !st.ok()) return st;
  if (doc.has_vendedor()) {
    v.IsByteLength("Nome do vendedor", doc.vendedor().nome(), 2, 120);
    v.InRangeFloat64("Percentual de Comissão do vendedor", doc.vendedor().comissao(), 0, 100);
    // A seller may be given by name only; without an id there is no record whose status could be
    // looked up.
    if (!doc.vendedor().id().empty()) {
      if (auto st = EnsurePersonActive(s, ctx, v, doc.vendedor().id(), "vendedor"); !st.ok())
        return st;
    }
  }
  return absl::OkStatus();
}

absl::Status ValidatePessoa(Service& s, const Context& ctx, validation::Validation& v,
                            const ::pedido::Pedido& doc) {
  if (!doc.has_pessoa()) return absl::OkStatus();
  const auto& p = doc.pessoa();
  v.IsByteLength("Nome do Cliente", p.nome(), 2, 60);
  v.IsByteLength("Nome2 do Cliente", p.nome2(), 2, 60);
  // CPF/CNPJ is optional, as are the state and the e-mail further down, so their format rules run
  // only on filled text. The other address and contact fields go to their rules as they are.
  if (!p.cpfcnpj().empty()) v.IsCpfCnpjValid("CpfCnpj do Cliente", p.cpfcnpj());
  if (!p.id().empty()) {
    if (auto st = EnsurePersonActive(s, ctx, v, p.id(), "cliente"); !st.ok()) return st;
  }
  Digitos(v, "Ie do Cliente", p.ie(), 5, 14);
  Digitos(v, "Cep do Cliente", p.endcep(), 8, 8);
  v.IsByteLength("Endereco do Cliente", p.endendereco(), 4, 100);
  v.IsByteLength("Numero no endereço do Cliente", p.endnumero(), 1, 15);
  v.IsByteLength("Bairro do Cliente", p.endbairro(), 2, 30);
  v.IsByteLength("Cidade do Cliente", p.endcidade(), 3, 35);
  Digitos(v, "Código da Cidade do Cliente", p.endcidadecodigo(), 7, 7);
  if (!p.enduf().empty()) v.IsStateBR("Uf do Cliente", p.enduf());
  Digitos(v, "Telefone do Cliente", p.telefone(), 3, 11);
  if (!p.email().empty()) v.IsValidEmailFormat("Email", p.email());
  return absl::OkStatus();
}

// Reports a person who is inactive; papel only words the messages. A person the registry does not
// know passes, while any other lookup failure ends the validation, because the status is then
// unknown.
absl::Status EnsurePersonActive(Service& s, const Context& ctx, validation::Validation& v,
                                const std::string& id, const std::string& papel) {
  // Sync calls and imports skip the lookup, so a document made while the person was active is
  // still accepted afterwards. The import mark may be held in the context as a bool or as text and
  // both forms are read; for the bool its presence is what counts.
  if (id.empty() || !s.cadastroDePessoas->Disponivel() ||
      models::IsSyncRequest(ctx, s.tokenInterno) || ctx.Value<bool>(kImportacaoKey) != nullptr ||
      !ctx.Text(kImportacaoKey).empty()) {
    return absl::OkStatus();
  }
  auto p = s.cadastroDePessoas->Get(ctx, id);
  if (!p.ok()) {
    if (absl::IsNotFound(p.status())) return absl::OkStatus();
    return grpcutil::ErrorInternal(
        absl::StrFormat("falha ao consultar pessoa (%s): %s", papel, p.status().message()));
  }
  if (p->status() == ::person::PERSON_STATUS_INACTIVE) {
    // The id takes the place of the name in the message when the record has none.
    Msg(v, absl::StrFormat("A pessoa '%s' (%s) está inativa e não pode ser usada.",
                           p->name().empty() ? id : p->name(), papel));
  }
  return absl::OkStatus();
}

void ValidateTotais(validation::Validation& v, const ::pedido::Pedido& doc) {
  v.InRangeFloat64("Valor de Acrescimo do pedido ", R2(doc.acrescimovalor()), 0, 999'999);
  // The surcharge raises the ceiling of the discount: with a subtotal of 100 and a surcharge of
  // 10, up to 110 may be taken off.
  v.InRangeFloat64("Valor de Desconto do pedido", doc.descontovalor(), 0,
                   R2(doc.valorsubtotal() + doc.acrescimovalor()));
  v.InRangeFloat64("Valor Total dos Produtos", doc.valortotalproduto(), 0, kDezMilhoes);
  v.InRangeFloat64("Valor Total dos Servicos", doc.valortotalservico(), 0, kDezMilhoes);
  v.InRangeFloat64("Valor Subtotal do pedido", doc.valorsubtotal(), 0, kDezMilhoes);
  v.InRangeFloat64("Valor Total do pedido", doc.valortotal(), 0, kDezMilhoes);
  v.InRangeFloat64("Valor Total Pago do pedido", doc.valortotalpago(), 0, kDezMilhoes);
  // The two sums are bounded a second time, now by the subtotal: products worth 120 in a document
  // with a subtotal of 100 are reported although both values are far below the general ceiling.
  v.InRangeFloat64("Valor Total dos Produtos do pedido", doc.valortotalproduto(), 0,
                   doc.valorsubtotal());
  v.InRangeFloat64("Valor Total dos Servicos do pedido", doc.valortotalservico(), 0,
                   doc.valorsubtotal());
}

void ValidatePedidoPagamento(validation::Validation& v, const ::pedido::Pagamento& p) {
  v.IsFilled("Nome da Forma de Pagamento", p.formapagamentonome(), 2, 120);
  v.IsGTFloat64("Valor Pago", p.valorpago(), 0.01);
  v.InRangeFloat64("ValorLiquido do Pagamento " + p.formapagamentonome(), p.valorliquido(), 0,
                   kDezMilhoes);
}

// For TIPO_AUTHORIZATION the payments given must cover devido in one go; other kinds pass. With
// 100 due, {60, 30} adds up to 90 and the message names the 10.00 that is missing, while {60, 50}
// passes, since an excess is not judged here.
void ValidatePagamentoIntegral(validation::Validation& v, const ::pedido::Pedido& doc,
                               const std::vector<double>& valores, double devido) {
  if (doc.tipo() != "TIPO_AUTHORIZATION") return;
  double soma = 0;
  for (double x : valores) soma = R2(soma + x);
  if (devido > soma) {
    Msg(v, absl::StrFormat("%s não aceita pagamento parcial. Informe as formas de pagamento de uma "
                           "vez, somando R$ "
                           "%.2f (faltam R$ %.2f)",
                           GetTipoDescricao(doc.tipo()), devido, R2(devido - soma)));
  }
}

// Runs after ValidatePessoa in the document pipeline, so the client's name meets both rules and
// the shorter limit of 60 there still holds. A document without a client passes.
void ValidateContract(validation::Validation& v, const ::pedido::Pedido& doc) {
  if (!doc.has_pessoa()) return;
  v.IsFilled("Nome do Cliente", doc.pessoa().nome(), 2, 120);
  if (!doc.pessoa().cpfcnpj().empty())
    v.IsCpfCnpjValid("CpfCnpj do Cliente", doc.pessoa().cpfcnpj());
}

// ---- business checks --------------------------------------------------------------

void ValidateFechamento(validation::Validation& v, const ::pedido::Pedido& doc) {
  // The paid total has to reach the document's total: for a total of 50, having 49.99 paid is
  // reported and 60 is accepted.
  v.InRangeFloat64("Valor total pago", doc.valortotalpago(), doc.valortotal(), kDezMilhoes);
  for (const auto& p : doc.produtos()) {
    if (p.comodato() && (!doc.has_pessoa() || doc.pessoa().nome().empty())) {
      Msg(v,
          "Informe o cliente: item em comodato gera controle de custódia em nome de quem recebeu o "
          "equipamento");
      // One message is enough, however many loaned items the document has.
      break;
    }
  }
}

void ValidaEstoqueFechamentoComProdutos(validation::Validation& v, const ::config::Config* cfg,
                                        const ::pedido::Pedido& doc,
                                        const std::map<std::string, ::produto::Produto>& catalogo) {
  // Quantities are summed per product before the comparison, so two lines of 3 against a stock of
  // 5 are reported although each alone would fit. The vector keeps the order of first appearance,
  // which the map loses by sorting its ids, so messages follow the order of the lines.
  std::vector<std::string> ordem;
  std::map<std::string, double> soma;
  for (const auto& p : doc.produtos()) {
    if (p.produtoid().empty() || p.skip_stock_decrease()) continue;
    // A loaned or rented item whose stock has already been taken is left out; counting it again
    // would ask for the same units twice.
    if ((p.comodato() || p.locacao()) && p.stock_decrease_applied()) continue;
    if (!soma.count(p.produtoid())) ordem.push_back(p.produtoid());
    soma[p.produtoid()] += p.quantidade();
  }
  for (const auto& id : ordem) {
    auto it = catalogo.find(id);
    // The check covers the products in the catalogue passed in; one that is absent there raises no
    // message.
    if (it == catalogo.end()) continue;
    const auto& prod = it->second;
    bool confere;
    // The product's own rule goes first: allowing negative stock wins over the product's blocking
    // flag. Next come the blocking rule or that flag. Only a product with none of these follows
    // the shop's configuration, and without a configuration it is not checked.
    if (prod.negative_stok_rules() == ::produto::NEGATIVE_STOCK_RULE_ALLOW_NEGATIVE_MOVEMENT) {
      confere = false;
    } else if (prod.negative_stok_rules() ==
                   ::produto::NEGATIVE_STOCK_RULE_BLOCK_NEGATIVE_MOVEMENT ||
               prod.bloquearestoquenegativo()) {
      confere = true;
    } else {
      confere = cfg != nullptr && cfg->vendas().bloquear_estoque_negativo();
    }
    // Stock may come down to exactly zero: 5 held and 5 asked for passes, 5.01 does not.
    if (confere && prod.quantidadeestoquetotal() - soma[id] < 0) {
      Msg(v, absl::StrFormat("Produto %s não tem a quantidade solicitada (%.2f) em estoque para o "
                             "fechamento. Quantidade atual é "
                             "%.2f.",
                             prod.nome(), soma[id], prod.quantidadeestoquetotal()));
    }
  }
}

// Sums the lines per product and reads the products itself, unlike the closing check, which is
// given a catalogue. Here just the product's blocking flag decides, not its rule field or the
// configuration. Stock findings go to v, while a failed listing comes back as text in the result,
// so an empty result does not mean that the stock is enough.
std::vector<std::string> ValidadeVendaProdutosNegativos(Service& s, const Context& ctx,
                                                        validation::Validation& v,
                                                        const ::pedido::Pedido& doc) {
  std::map<std::string, double> soma;
  for (const auto& p : doc.produtos()) {
    if (!p.produtoid().empty()) soma[p.produtoid()] += p.quantidade();
  }
  if (soma.empty()) return {};
  ::produto::ListProdutoRequest req;
  std::vector<std::string> ids;
  for (const auto& [id, q] : soma) ids.push_back(id);
  filter::Builder(req.mutable_filter()).InStrings("id", ids);
  // One entry per distinct id, so a single page has room for every product asked for.
  req.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
  auto lidos = s.productClient->List(ctx, req);
  if (!lidos.ok()) return {std::string(lidos.status().message())};
  for (const auto& prod : lidos->produtolist()) {
    auto it = soma.find(prod.id());
    if (it == soma.end()) continue;
    ::pedido::Produto linha;
    // A made-up line with the summed quantity lets the single-line check judge the whole
    // document's demand.
    linha.set_quantidade(it->second);
    ValidadeVendaProdutoNegativo(v, linha, &prod, true);
  }
  return {};
}

// Keeps a contract from having two live instalments with the same number, client and coverage
// date. Cancelled documents count on neither side, and one without a contract number or due date
// is not checked. A failed listing ends the validation, as a duplicate could not be ruled out.
absl::Status ValidaCicloUnicoDoContrato(Service& s, const Context& ctx, validation::Validation& v,
                                        const ::pedido::Pedido& doc) {
  if (doc.tipo() != "TIPO_CONTRACT" || doc.situacao() == "CANCELADO" || !doc.has_contract() ||
      doc.contract().number().empty() || !doc.contract().has_recurrence_due_date() ||
      !TimestampValido(doc.contract().recurrence_due_date()) || !s.PedidoServer) {
    return absl::OkStatus();
  }
  ::Filter f;
  filter::Builder b(&f);
  b.Eq("tipo", doc.tipo())
      .Eq("contract.number", doc.contract().number())
      .Eq("pessoa.id", doc.pessoa().id())
      .Ne("situacao", "CANCELADO");
  // On an update the stored version of this same document would match the filter and be reported
  // as its own duplicate.
  if (!doc.id().empty()) b.Ne("id", doc.id());
  auto docs = dao::CrudOf<::pedido::Pedido>(s.PedidoServer->shared_dao()).List(ctx, f);
  if (!docs.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao conferir as parcelas do contrato: ", docs.status().message()));
  }
  const absl::Time cobertura = Instante(doc.contract().recurrence_due_date());
  for (const auto& d : *docs) {
    if (!d->has_contract() || !TimestampValido(d->contract().recurrence_due_date())) continue;
    // Instants are compared, not days: two due dates on one day but at different hours count as
    // different cycles, even though the message shows only the day.
    if (Instante(d->contract().recurrence_due_date()) != cobertura) continue;
    Msg(v, absl::StrFormat("O contrato %s já tem a parcela nº %d com cobertura até %s",
                           doc.contract().number(), d->numero(),
                           absl::FormatTime("%d/%m/%Y", cobertura, timezone::BusinessZone())));
    break;
  }
  return absl::OkStatus();
}

// Judges one source document, doc, against the document the merge is to produce, mesclado.
// Findings add up, so a source that is both paid and already merged gives two messages.
void ValidateInputMesclagem(validation::Validation& v, const ::pedido::Pedido& doc,
                            const ::pedido::Pedido& mesclado, bool com_vendedor) {
  if (doc.valortotalpago() > 0)
    Msg(v, absl::StrFormat("Pedido %d possui total pago, não pode ser mesclado", doc.numero()));
  if (!doc.mesclagemid().empty())
    Msg(v, absl::StrFormat("Pedido %d já foi usado em mesclagem", doc.numero()));
  if (mesclado.tipo() == "EVENT_CONTRACT_UPDATE") {
    // In a contract update the merged document's person is the reseller, so it is compared with
    // the seller of the source and not with its client.
    if (!doc.has_vendedor() || doc.vendedor().id().empty()) {
      Msg(v,
          "O contrato original precisa estar vinculado a uma revenda pra ser usado em mesclagem.");
    } else if (doc.vendedor().id() != mesclado.pessoa().id()) {
      Msg(v, "Não é possível mesclar contratos de revendas diferentes.");
    }
  }
  if (com_vendedor) {
    // With com_vendedor the bill is made out to the seller, so the source's seller must be the
    // merged document's person. The return below leaves out the client comparison, which would
    // refuse sources sold to different clients.
    if (doc.vendedor().id().empty() || doc.vendedor().id() != mesclado.pessoa().id()) {
      Msg(v, absl::StrFormat("Pedido %d não é do vendedor da fatura, não pode ser mesclado",
                             doc.numero()));
    }
    return;
  }
  // A source without an identified client can join a merge for any client.
  if (!doc.pessoa().id().empty() && doc.pessoa().id() != mesclado.pessoa().id()) {
    Msg(v, "Não é possível mesclar pedidos de clientes diferentes.");
  }
}

void ValidateDelete(const Service& s, validation::Validation& v, const ::pedido::Pedido& doc) {
  // The type tested is that of the service, not the document's kind: a service of this type
  // deletes in any situation.
  if (s.Type == kTipoOrcamento) return;
  if (doc.situacao() == "PENDENTE" || doc.situacao() == "CANCELADO") return;
  Msg(v,
      "Não é possivel apagar uma venda que não esteja PENDENTE ou "
      "CANCELADO,\n\t\t\t\t\t\t\t\t\t\tvalor recebido : " +
          doc.situacao());
}

// Holds back the cancelling of a payment whose checkout transaction is still open. Payments that
// are not EFETIVADO, or that have no transaction, pass at once. The last argument changes only the
// noun in the message, for the cancelling of a whole order or of one payment.
absl::Status ValidateCancelPayment(Service& s, const Context& ctx, validation::Validation& v,
                                   const ::pedido::Pagamento& p, bool documento_inteiro) {
  if (p.situacao() != "EFETIVADO" || p.transactionid().empty()) return absl::OkStatus();
  // The terminal builds no checkout: nothing there holds the cancel back.
  if (!s.transacoes->Disponivel()) return absl::OkStatus();
  auto t = s.transacoes->Get(ctx, p.transactionid());
  if (!t.ok()) {
    // A transaction that no longer exists holds nothing back. Its absence is looked for both in
    // the status code itself and through grpcutil; any other error is returned, so an unknown
    // state does not pass for a closed transaction.
    if (absl::IsNotFound(t.status()) ||
        grpcutil::ErrorIs(t.status(), absl::StatusCode::kNotFound)) {
      return absl::OkStatus();
    }
    return t.status();
  }
  const char* alvo = documento_inteiro ? "pedido" : "pagamento";
  // An authorised transaction blocks for every payment type, a pending one only when it is a
  // card's. Other pending types let the cancel go on.
  if (t->status() == ::checkout::TRANSACTION_STATUS_AUTHORIZED) {
    Msg(v, absl::StrFormat("existe uma transação autorizada para o pagamento %s, cancele a "
                           "transação primeiro para poder cancelar o %s",
                           p.formapagamentonome(), alvo));
  } else if (t->status() == ::checkout::TRANSACTION_STATUS_PENDING &&
             t->payment_type() == ::checkout::TRANSACTION_TYPE_CARD) {
    Msg(v, absl::StrFormat("existe uma transação pendente para o pagamento %s, sincronize a "
                           "transação primeiro para poder cancelar o %s",
                           p.formapagamentonome(), alvo));
  }
  return absl::OkStatus();
}

// ---- line checks ------------------------------------------------------------------

bool MultiploDe(double quantidade, double multiplo) {
  // A multiple of zero or less means that no rule is set. The tolerance applies to the count of
  // multiples, not to the quantity: 0.7 by 0.1 gives 6.999999999999999, close enough to 7, while
  // 0.25 by 0.1 gives 2.5 and fails.
  if (multiplo <= 0) return true;
  const double vezes = quantidade / multiplo;
  return std::fabs(vezes - std::round(vezes)) < 1e-6;
}

// A text of exactly limite characters passes; a longer one is reported with its real length, so
// the user knows how much to cut.
void ValidaTextoDoItem(validation::Validation& v, std::string_view rotulo, std::string_view nome,
                       std::string_view texto, int limite) {
  const auto n = static_cast<int>(str::CharCount(texto));
  if (n > limite)
    Msg(v, absl::StrFormat("%s do item %s pode ter até %d caracteres, está com %d", rotulo, nome,
                           limite, n));
}

// Looks at the line alone, without catalogue or configuration, which is why both the
// whole-document run and ValidateProduto can use it. Rules that depend on the product's record
// belong in ValidateProdutoVenda.
void ValidatePedidoProduto(validation::Validation& v, const ::pedido::Produto& p, bool importado) {
  if (!p.produtoid().empty()) v.IsByteLength("ProdutoId", p.produtoid(), 26, 37);
  v.IsFilledChars("Produto Nome", p.nome(), 1, 120);
  v.IsByteLength("Código", p.codigo(), 1, 60);
  v.IsFilled("UN", p.un(), 1, 6);
  if (!p.vendedorid().empty()) v.IsByteLength("Vendedor Nome", p.vendedornome(), 2, 120);
  if (!p.vendedorid().empty()) v.IsByteLength("Vendedor Id", p.vendedorid(), 26, 37);
  ValidaTextoDoItem(v, "A descrição adicional", p.nome(), p.obs(), 500);
  ValidaTextoDoItem(v, "A observação", p.nome(), p.observacao(), 3000);
  const std::string& n = p.nome();
  v.InRangeFloat64("Comissao do produto " + n, p.comissaovalor(), 0, kDezMilhoes);
  v.InRangeFloat64("ComissaoPercentual do produto " + n, p.comissaopercentual(), 0, 100);
  v.InRangeFloat64("Comprimento do produto " + n, p.comprimento(), 0, kDezMilhoes);
  v.InRangeFloat64("Largura do produto " + n, p.largura(), 0, kDezMilhoes);
  v.InRangeFloat64("Medida do produto " + n, p.medida(), 0, kDezMilhoes);
  v.InRangeFloat64("Profundidade do produto " + n, p.profundidade(), 0, kDezMilhoes);
  v.InRangeFloat64("Quantidade do produto " + n, p.quantidade(), 0.001, kDezMilhoes);
  // A loaned item is not sold, so its unit price is free; ValidateProduto asks for its replacement
  // value instead. Other lines need at least 0.01, or 0 when imported.
  if (!p.comodato()) {
    v.InRangeFloat64("ValorUnitario do produto " + n, p.valorunitario(), importado ? 0 : 0.01,
                     kDezMilhoes);
  }
  // The line's own subtotal is the ceiling: with a subtotal of 80, a discount of 80 passes and
  // 80.01 is reported.
  v.InRangeFloat64("DescontoValor do produto " + n, p.descontovalor(), 0, p.valorsubtotal());
  v.InRangeFloat64("AcrescimoValor do produto " + n, p.acrescimovalor(), 0, kDezMilhoes);
  v.InRangeFloat64("Subtotal do produto " + n, p.valorsubtotal(), 0, kCemMilhoes);
  v.InRangeFloat64("Valor Total do produto " + n, p.valortotal(), 0, kCemMilhoes);
  if (p.descontovalor() > 0 && p.acrescimovalor() > 0) {
    Msg(v, absl::StrFormat("Não pode conter Desconto e Acréscimo ao mesmo tempo para o produto. "
                           "Valores definidos: "
                           "Desconto: %s Acréscimo: %s",
                           Brl(p.descontovalor()), Brl(p.acrescimovalor())));
  }
}

// Sees just the quantity of the line it is given. To judge a product spread over several lines,
// the caller passes a line with the sum, as ValidadeVendaProdutosNegativos does. Without a
// catalogue product, or with estoque false, nothing is checked.
void ValidadeVendaProdutoNegativo(validation::Validation& v, const ::pedido::Produto& linha,
                                  const ::produto::Produto* c, bool estoque) {
  if (!estoque || c == nullptr || !c->bloquearestoquenegativo()) return;
  if (c->quantidadeestoquetotal() - linha.quantidade() < 0) {
    Msg(v, absl::StrFormat(
               "Produto %s não tem a quantidade solicitada (%f) em estoque. Quantidade atual é %f.",
               c->nome(), linha.quantidade(), c->quantidadeestoquetotal()));
  }
}

void ValidateProdutoVenda(validation::Validation& v, const ::pedido::Produto& linha,
                          const ::produto::Produto* c, bool estoque) {
  if (c == nullptr) return;
  if (c->situacao() == "INATIVO") {
    Msg(v,
        absl::StrFormat("O produto %s está inativo e não pode ser incluído no pedido.", c->nome()));
    // Being inactive is the one finding that stops the rest: the quantity and stock rules no
    // longer matter for a product that cannot be included.
    return;
  }
  // Trimmed first, so a description made of spaces alone does not meet the demand.
  if (c->descricaoadicionalvenda() && str::TrimSpace(linha.obs()).empty()) {
    Msg(v, absl::StrFormat(
               "Produto %s exige a descrição adicional na venda: informe o que está sendo vendido.",
               c->nome()));
  }
  // A minimum of zero means none is set. With a minimum of 5, a quantity of 4 is reported and 5
  // passes.
  if (c->quantidademinimavenda() > 0 && c->quantidademinimavenda() > linha.quantidade()) {
    Msg(v, absl::StrFormat("Quantidade mínima de venda do produto %s é de %f", c->nome(),
                           c->quantidademinimavenda()));
  }
  // A whole number of multiples within 1e-6, so 0.3 of 0.1 passes despite binary floating point.
  if (c->quantidadevendamultiplo() > 0 &&
      !MultiploDe(R2(linha.quantidade()), c->quantidadevendamultiplo())) {
    Msg(v, absl::StrFormat("Esse produto só pode ser vendido com quantidade multiplo de %.2f",
                           c->quantidadevendamultiplo()));
  }
  const int seriais = linha.has_serial() ? linha.serial().ids_size() : 0;
  // Three serial numbers on a line of quantity 2 are reported, as one unit would be left without a
  // place. Loaned items are left out here because ValidateProduto asks them for exactly one serial
  // number.
  if (c->has_serial_control() && !linha.comodato() && linha.quantidade() < seriais) {
    Msg(v,
        absl::StrFormat(
            "Produto %s tem %d número(s) de série informado(s): a quantidade não pode ser menor "
            "que "
            "%d. Para reduzir, informe a nova quantidade e remova em Números de Série > Alterar os "
            "números que saem do pedido.",
            c->nome(), seriais, seriais));
  }
  ValidadeVendaProdutoNegativo(v, linha, c, estoque);
}

// The full check of one product line: variation, the line's own rules, the catalogue's selling
// rules, then renting and loan. Discount limit and price variation come last and return a status,
// so by then the messages of the earlier steps are already in v.
absl::Status ValidateProduto(Service& s, const Context& ctx, validation::Validation& v,
                             const ::config::Config* cfg, const ::pedido::Pedido& doc,
                             const ::pedido::Produto& linha, const ::produto::Produto* c,
                             bool estoque) {
  // A product with a variation template is only the parent of what is sold: the line has to name
  // the chosen child, unless the product is itself a child.
  if (c != nullptr && c->has_variation() && !c->variation().template_id().empty() &&
      !c->variation().is_variation_child() && linha.variation_product_id().empty()) {
    Msg(v, absl::StrFormat("Selecione a variação do produto '%s'.", c->nome()));
  }
  ValidatePedidoProduto(v, linha, doc.has_importadoem());
  ValidateProdutoVenda(v, linha, c, estoque);
  const std::string& n = linha.nome();
  if (linha.locacao()) {
    if (linha.comodato())
      Msg(v, absl::StrFormat("Item '%s' não pode ser comodato e locação ao mesmo tempo", n));
    if (doc.tipo() != "TIPO_CONTRACT")
      Msg(v, absl::StrFormat("Locação só pode ser usada em contrato (%s)", n));
  }
  if (linha.comodato()) {
    if (c == nullptr || !c->comodato()) {
      Msg(v, absl::StrFormat(
                 "Produto '%s' não está cadastrado como comodato e não pode ser cedido em comodato",
                 n));
    }
    const bool serie = c != nullptr && c->has_serial_control();
    // The serial rules hold only when the catalogue product has serial control. A loaned item
    // without it may have a quantity above 1, whereas with it each line stands for a single piece
    // of equipment.
    if (serie) {
      const auto& sr = linha.serial();
      if (sr.ids_size() != 1 || sr.serial_numbers_size() != 1) {
        Msg(v,
            absl::StrFormat("Item em comodato deve informar exatamente 1 número de série (%s)", n));
      }
      // The list may be empty at this point, since the count was only reported above; the empty
      // text avoids reading an element that is not there.
      v.IsFilled("SerialId", sr.ids_size() > 0 ? sr.ids(0) : std::string(), 26, 37);
      if (sr.serial_numbers_size() == 0 || sr.serial_numbers(0).empty()) {
        Msg(v, absl::StrFormat(
                   "Número de série do equipamento é obrigatório para itens em comodato (%s)", n));
      }
    }
    if (linha.valor_reposicao() <= 0) {
      Msg(v,
          absl::StrFormat("Valor de reposição deve ser informado para item em comodato (%s)", n));
    }
    if (serie && linha.quantidade() != 1) {
      Msg(v, absl::StrFormat("Item em comodato deve ter quantidade 1 (cada equipamento possui um "
                             "número de série único) — %s",
                             n));
    }
    if (linha.quantidade() <= 0)
      Msg(v, absl::StrFormat("Item em comodato deve ter quantidade maior que zero (%s)", n));
    // Loaned items leave here, so neither the discount limit nor the price variation applies to
    // them.
    return absl::OkStatus();
  }
  // The limit is applied to what DescontoManualDoItem returns for this line and not directly to
  // descontovalor. The flag tells the kind of line: false for a product, true for a service.
  const double desconto = DescontoManualDoItem(doc, linha.id(), false, linha.descontovalor());
  if (auto st = ValidateDescontoMaximo(s, ctx, doc, DescontoMaximoNaGravacao(s, ctx, cfg, doc),
                                       desconto, linha.valorsubtotal());
      !st.ok()) {
    return st;
  }
  // A composite product skips the unit price check. A line without a catalogue product does not,
  // so null must stay on this side of the condition.
  if (c == nullptr || !c->composto())
    return ValidaVariacaoPrecoUnitario(s, ctx, v, cfg, doc, linha);
  return absl::OkStatus();
}

void ValidatePedidoServico(validation::Validation& v, const ::pedido::Servico& l, bool importado) {
  // A line with a code but no id is reported in an ordinary sale and passes in an import. One with
  // neither is a service typed by hand and needs no id in both cases.
  const bool confere =
      importado ? !l.servicoid().empty() : (!l.servicoid().empty() || !l.codigo().empty());
  if (confere) v.IsFilled("Servico id", l.servicoid(), 26, 37);
  v.IsFilled("Servico Nome", l.serviconome(), 2, 120);
  v.IsByteLength("Código", l.codigo(), 1, 35);
  v.IsFilled("UN", l.un(), 1, 6);
  v.IsByteLength("Tecnico Nome", l.tecniconome(), 2, 120);
  ValidaTextoDoItem(v, "A descrição adicional", l.serviconome(), l.obs(), 3000);
  ValidaTextoDoItem(v, "A observação", l.serviconome(), l.observacao(), 3000);
  const std::string& n = l.serviconome();
  v.InRangeFloat64("ComissaoValor do serviço " + n, l.comissaovalor(), 0, kDezMilhoes);
  v.InRangeFloat64("ComissaoPercentual do serviço " + n, l.comissaopercentual(), 0, 100);
  // Quantity and unit price may both be 0 for a service, unlike a product line, which starts at
  // 0.001 and, when sold normally, at a price of 0.01.
  v.InRangeFloat64("Quantidade do serviço " + n, l.quantidade(), 0, kDezMilhoes);
  v.InRangeFloat64("ValorUnitario do serviço " + n, l.valorunitario(), 0, kDezMilhoes);
  v.InRangeFloat64("'Desconto Valor' do serviço " + n, l.descontovalor(), 0, l.subtotal());
  v.InRangeFloat64("AcrescimoValor do serviço " + n, l.acrescimovalor(), 0, kDezMilhoes);
  if (l.descontovalor() > 0 && l.acrescimovalor() > 0) {
    Msg(v, absl::StrFormat("Não pode conter Desconto e Acréscimo ao mesmo tempo para o serviço. "
                           "Valores definidos: "
                           "Desconto: %s Acréscimo: %s",
                           Brl(l.descontovalor()), Brl(l.acrescimovalor())));
  }
}

absl::Status ValidateServico(Service& s, const Context& ctx, validation::Validation& v,
                             const ::config::Config* cfg, const ::pedido::Pedido& doc,
                             const ::pedido::Servico& linha) {
  // The strict form is used for a single line: with importado false, a service that has a code
  // must bring its id.
  ValidatePedidoServico(v, linha, false);
  const double desconto = DescontoManualDoItem(doc, linha.id(), true, linha.descontovalor());
  // The discount is measured against the line's subtotal and a refusal comes back as the status,
  // while the findings of the line check stay in v.
  return ValidateDescontoMaximo(s, ctx, doc, DescontoMaximoNaGravacao(s, ctx, cfg, doc), desconto,
                                linha.subtotal());
}

}  // namespace dv::pedido
