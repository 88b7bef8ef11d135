/*
 * Turns a filter over sales documents into a finished page or into one JSON text with the records
 * and a customer ABC curve. Relatorio works in two passes: PercorreListados lists light documents
 * to fix which ones enter, in what order and how many, and LePorIds then reads them whole, page by
 * page, in that order. In the second pass a document is trimmed first, then folded into the page,
 * or into the curve and the JSON. Billing, the prescription book and the order summary leave
 * before the first pass. ParteDeRelatorios registers this operation and the export.
 */
#include "apps/vendas/pedido/relatorios/report.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/strip.h"
#include "apps/person/tipos.h"
#include "apps/vendas/pedido/lista/definicoes.h"
#include "apps/vendas/pedido/lista/filtros.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/relatorios/export.h"
#include "apps/vendas/pedido/relatorios/livro_receitas.h"
#include "apps/vendas/pedido/relatorios/report_paginas.h"
#include "date/date.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "obj/obj.h"
#include "timezone/timezone.h"
#include "types/time.h"

namespace dv::pedido::tipo_movimentacao {

// The text goes into the report's title. An unlisted code, the empty one included, reads as
// PEDIDO.
std::string Descricao(std::string_view codigo) {
  if (codigo == "os") return "ORDEM DE SERVICO";
  if (codigo == "aut" || codigo == "TIPO_AUTHORIZATION") return "AUTORIZACAO";
  if (codigo == "orc") return "ORCAMENTO";
  if (codigo == "TIPO_CONTRACT" || codigo == "TIPO_CONTRACTSALES") return "CONTRATO";
  return "PEDIDO";
}

}  // namespace dv::pedido::tipo_movimentacao

namespace dv::pedido::relatorio {
namespace {

using Json = nlohmann::ordered_json;

// The documents a product report narrows to a category's lines.
bool RelatorioDeProduto(std::string_view nome) {
  // Names are matched exactly, case included. A name missing from this set skips the category cut
  // in Relatorio, so its documents keep their lines.
  static const std::set<std::string_view> kNomes = {
      "VendasPorProduto",          "VendasPorProdutoDetalhado", "VendasPorClienteEProduto",
      "VendasPorCategoria",        "VendasPorFabricante",       "PedidosProdServMaisVendidos",
      "PedidosProdMaisLucrativos", "CurvaABCProdutos",          "RastreabilidadeLotes"};
  return kNomes.count(nome) > 0;
}

// These reports are sorted by the customer's city and state, so both passes of Relatorio refresh
// the customer from the registry for them.
bool RelatorioDeRegiao(std::string_view nome) {
  return nome == "PedidosPorCidade" || nome == "REPORT_TYPE_DASHBOARD_SALES_BY_REGION" ||
         nome == "DashboardPorRegiaoHtml";
}

// Compact, with accents kept as UTF-8. The replace handler puts a replacement character where the
// bytes are invalid; the default one would throw and lose the whole report over one bad name.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Goes through protobuf's JSON text and back so that callers can add or replace keys. Keys keep
// the names of the proto file instead of camelCase, and plain fields at their default value are
// left out by that printer. Parsing is told not to throw, so a failure comes back as a status.
absl::StatusOr<Json> ComNomesDoEsquema(const google::protobuf::Message& m) {
  google::protobuf::util::JsonPrintOptions opts;
  opts.preserve_proto_field_names = true;
  std::string texto;
  auto st = google::protobuf::util::MessageToJsonString(m, &texto, opts);
  if (!st.ok()) return absl::InternalError(std::string(st.message()));
  Json j = Json::parse(texto, nullptr, false);
  if (j.is_discarded()) return absl::InternalError("JSON do relatório ilegível");
  return j;
}

// Formats in the business zone so that the day is the shop's: with a zone three hours behind UTC,
// 01:00 UTC on the 4th prints as the 3rd.
std::string Data(const google::protobuf::Timestamp& ts) {
  return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(ts.seconds()),
                          timezone::BusinessZone());
}

// The presence flag is needed because protobuf hands out a default timestamp for an unset field,
// which would read as 1 January 1970.
bool Valida(bool presente, const google::protobuf::Timestamp& ts) {
  return presente && date::IsValidTimestamp(&ts);
}

// The shop's company block of a report: the request's organisation, its logo
// fetched through the guarded download when only the link is known.
org::Org OrgDoRelatorio(const OpcoesDosRelatorios& o, const Context& ctx) {
  // Copied field by field, so a field outside this list does not reach a report. Without an
  // organisation id the block stays empty, and Relatorio then leaves the org key out of its JSON.
  const org::Org origem = models::GetOrgFromContext(ctx);
  org::Org out;
  if (origem.id().empty()) return out;
  out.set_name(origem.name());
  out.set_cpfcnpj(origem.cpfcnpj());
  out.set_endendereco(origem.endendereco());
  out.set_endnumero(origem.endnumero());
  out.set_endbairro(origem.endbairro());
  out.set_endcidade(origem.endcidade());
  out.set_endcep(origem.endcep());
  out.set_enduf(origem.enduf());
  out.set_telefone(origem.telefone());
  out.set_email(origem.email());
  out.set_logolink(origem.logolink());
  out.set_logobase64(origem.logobase64());
  // The link is followed when no image came with the organisation and a downloader was configured.
  // A failed download is dropped: the report goes out without the logo.
  if (out.logobase64().empty() && !out.logolink().empty() && o.logo) {
    auto logo = o.logo(ctx, out.logolink());
    if (logo.ok()) out.set_logobase64(*logo);
  }
  return out;
}

// The customer's registry data, read once per customer for the report.
class PessoasDoRelatorio {
 public:
  // Keeps references to the service and the context, so an instance must not outlive the call that
  // made it.
  PessoasDoRelatorio(Service& s, const Context& ctx) : s_(s), ctx_(ctx) {}

  absl::StatusOr<const ::person::Person*> Pessoa(const std::string& id) {
    // Without an id or an available registry there is nothing to look up: null comes back and
    // nothing is cached.
    if (id.empty() || !s_.cadastroDePessoas || !s_.cadastroDePessoas->Disponivel()) return nullptr;
    // The map's nodes do not move when others are added, so pointers handed out earlier stay valid
    // while this object lives.
    if (auto it = lidas_.find(id); it != lidas_.end()) return it->second ? &*it->second : nullptr;
    auto p = s_.cadastroDePessoas->Get(ctx_, id);
    if (!p.ok()) {
      // A customer gone from the registry keeps what the document carries.
      if (absl::IsNotFound(p.status())) return &*lidas_.emplace(id, std::nullopt).first->second;
      // Other failures go to the caller uncached, so the same customer is asked for again next
      // time.
      return p.status();
    }
    return &*lidas_.emplace(id, std::move(*p)).first->second;
  }

  // The document's customer as the registry has it now.
  absl::Status Atualiza(::pedido::Pedido& doc) {
    // A null person leaves the document with the customer data it already carries, while a
    // registry failure is returned and stops the report.
    auto p = Pessoa(doc.pessoa().id());
    if (!p.ok()) return p.status();
    if (*p) s_.AplicaDadosDaPessoa(doc, **p);
    return absl::OkStatus();
  }

  // The list of types is read on first use and kept for later customers; a failed read leaves it
  // unset, so the next call reads again.
  absl::StatusOr<std::string> Tipo(const std::string& id) {
    if (!tipos_) {
      auto t = person::List(ctx_, nullptr);
      if (!t.ok()) return t.status();
      tipos_ = std::move(*t);
    }
    auto p = Pessoa(id);
    if (!p.ok()) return p.status();
    return person::Main(*p, *tipos_);
  }

 private:
  Service& s_;
  const Context& ctx_;
  std::map<std::string, std::optional<::person::Person>> lidas_;
  std::optional<std::vector<person::Tipo>> tipos_;
};

// A listed document's place in the report: its id and the keys the report
// sorts by (none for most reports).
struct Entrada {
  std::string id, chave1, chave2;
};

// Takes nothing but the ids from the request, so its dates, status and filter have no effect here.
// No ids, or none found, gives an empty response instead of an error.
absl::StatusOr<::pedido::ReportResponse> ResumoDosPedidos(Service& s, const Context& ctx,
                                                          const ::pedido::ListPedidoRequest& lr) {
  ::pedido::ReportResponse out;
  ::pedido::ListPedidoRequest req;
  *req.mutable_ids() = lr.ids();
  req.add_types("TIPO_ALL");
  if (req.ids().empty()) return out;
  auto listados = s.PedidoServer->List(ctx, req);
  if (!listados.ok()) return listados.status();
  const auto& docs = static_cast<const ::pedido::ListPedidoResponse&>(**listados).pedidolist();
  if (docs.empty()) return out;
  std::optional<::config::Config> cfg;
  // A configuration that is missing or fails to load does not stop the report: Org stays null and
  // InfoAdicional becomes an empty text.
  if (s.configuracao) {
    if (auto lida = s.configuracao(ctx); lida.ok()) cfg = std::move(*lida);
  }
  Json payload = Json::object();
  payload["Org"] = nullptr;
  if (cfg) {
    // The company's secrets (certificate, CSC, mail password) are marked
    // input-only: no report reader gets them back.
    std::unique_ptr<google::protobuf::Message> limpa;
    const auto* semSegredos = obj::WithoutInputOnly(&*cfg, &limpa);
    std::string texto;
    if (google::protobuf::util::MessageToJsonString(*semSegredos, &texto).ok())
      payload["Org"] = Json::parse(texto, nullptr, false);
  }
  payload["MostraComposicao"] = true;
  payload["MostraMedidas"] = true;
  Json dados = Json::array();
  for (::pedido::Pedido doc : docs) {
    // Has to come before the conversion to JSON, so that the record carries the creation date
    // where no valid registration date exists.
    if (!Valida(doc.has_datahoraregistro(), doc.datahoraregistro()))
      *doc.mutable_datahoraregistro() = doc.createdat();
    ParseModelToMrtFormat(doc);
    std::string texto;
    // Input-only fields (the webhooks' keys) never reach a report.
    std::unique_ptr<google::protobuf::Message> limpo;
    // A document that cannot be converted is skipped and the others still go out, so Data may hold
    // fewer entries than documents listed.
    if (!google::protobuf::util::MessageToJsonString(*obj::WithoutInputOnly(&doc, &limpo), &texto)
             .ok())
      continue;
    Json r = Json::parse(texto, nullptr, false);
    if (r.is_discarded()) continue;
    // Adds flat copies of customer and seller fields at the record's top level, beside the nested
    // objects. An empty value writes nothing, so a reader must expect these keys to be absent.
    auto poe = [&r](const char* chave, const std::string& v) {
      if (!v.empty()) r[chave] = v;
    };
    const auto& p = doc.pessoa();
    poe("pessoaId", p.id());
    poe("pessoaNome", p.nome());
    poe("pessoaNome2", p.nome2());
    poe("pessoaCpfCnpj", p.cpfcnpj());
    poe("pessoaIe", p.ie());
    poe("pessoaCep", p.endcep());
    poe("pessoaEndereco", p.endendereco());
    poe("pessoaNumero", p.endnumero());
    poe("pessoaBairro", p.endbairro());
    poe("pessoaCidade", p.endcidade());
    poe("pessoaUf", p.enduf());
    poe("pessoaTelefone", p.telefone());
    poe("pessoaEmail", p.email());
    poe("vendedorId", doc.vendedor().id());
    poe("vendedorNome", doc.vendedor().nome());
    dados.push_back(std::move(r));
  }
  payload["Data"] = std::move(dados);
  payload["InfoAdicional"] = cfg ? cfg->vendas().impressao_info_adicional() : "";
  // ConvertTimestamps runs once over the finished text, so it covers the configuration as well as
  // the records.
  out.mutable_response()->set_data(timezone::ConvertTimestamps(Dump(payload)));
  return out;
}

}  // namespace

// ---- Cut-offs, titles, criteria ------------------------------------------------------

void SanitizeCutoffs(Cortes& c) {
  // Finiteness is tested first because a NaN makes both comparisons false and would slip through,
  // and absl's number parser accepts the word nan. The ranges differ at the top: the first cut
  // must stay below 100, the second may equal it.
  if (!std::isfinite(c.a) || c.a <= 0 || c.a >= 100) c.a = 80;
  if (!std::isfinite(c.b) || c.b <= 0 || c.b > 100) c.b = 95;
  // Two cuts that are valid alone can still clash: 90 and 85 pass the checks above but leave class
  // B no range, so both go back to the defaults, not just one.
  if (c.b <= c.a) c = Cortes{};
  c.a = number::RoundScaled(c.a, 2);
  c.b = number::RoundScaled(c.b, 2);
}

// The cuts travel in the filter but are settings of the ABC curve, so they are taken out here;
// left in, they would go to the store as conditions on the documents. Relatorio therefore calls
// this before it lists. The other conditions keep their order, and a null filter gives the default
// cuts.
Cortes LoadCutoffsFromFilter(::Filter* filter) {
  Cortes c;
  if (filter != nullptr) {
    google::protobuf::RepeatedPtrField<::condition> ficam;
    for (auto& cond : *filter->mutable_conditions()) {
      const bool a = cond.field_name() == "corteA";
      if (!a && cond.field_name() != "corteB") {
        *ficam.Add() = std::move(cond);
        continue;
      }
      std::string valor = cond.value();
      if (valor.empty() && cond.values_size() > 0) valor = cond.values(0).value();
      double lido = 0;
      // A comma is accepted as the decimal mark: 82,5 becomes 82.5. With a thousands dot as well,
      // 1.000,5 becomes 1.000.5, which does not parse, and the cut keeps the value it had.
      if (absl::SimpleAtod(absl::StrReplaceAll(valor, {{",", "."}}), &lido)) (a ? c.a : c.b) = lido;
    }
    filter->mutable_conditions()->Swap(&ficam);
  }
  SanitizeCutoffs(c);
  return c;
}

std::string TituloDaLista(std::string_view nome) {
  static const auto* kTitulos = new std::map<std::string_view, std::string_view>{
      {"VendasResumido", "LISTA BASICA"},
      {"VendasDetalhado", "LISTA DETALHADA"},
      {"ComissaoPorVendedor", "COMISSÃO DE VENDAS"},
      {"PedidosPorVendedor", "AGRUPADOS POR VENDEDOR"},
      {"PedidosPorServicoTecnico", "SERVIÇOS AGRUPADOS POR TÉCNICO"},
      {"PedidosPorFormaPagamentoDetalhado", "AGRUPADOS POR FORMA DE PAGAMENTO DETALHADO"},
      {"PedidosPorCliente", "AGRUPADOS POR CLIENTE"},
      {"PedidosPorTipoPessoa", "AGRUPADOS POR TIPO DE PESSOA"},
      {"PedidosProdServMaisVendidos", "PRODUTOS E SERVIÇOS MAIS VENDIDOS"},
      {"PedidosProdMaisLucrativos", "PRODUTOS MAIS LUCROTIVOS"},
      {"pagamentosPorAdquirentesResumido", "RESUMIDO E AGRUPADO POR ADQUIRENTES"},
      {"pagamentosPorAdquirentesDetalhado", "DETALHADO E AGRUPADO POR ADQUIRENTES"},
      {"PedidosPorData", "AGRUPADOS POR DATA"},
      {"PedidosPorFechamento", "AGRUPADOS POR FECHAMENTO"},
      {"VendasPorProduto", "LISTAGEM DE PRODUTOS VENDIDOS"},
      {"VendasPorProdutoDetalhado", "PRODUTOS VENDIDOS POR PEDIDO"},
      {"VendasPorServico", "LISTAGEM DE SERVIÇOS REALIZADOS"},
      {"VendasPorCategoria", "PRODUTOS VENDIDOS AGRUPADOS POR CATEGORIA"},
      {"VendasParaEntrega", "PEDIDOS PARA ENTREGA"},
      {"PedidosAnoMes", "AGRUPADOS EM ANO/MES"},
      {"PedidosPorFormaPagamento", "AGRUPADOS POR FORMA DE PAGAMENTO"},
      {"VendasPorVendedorDiferencaValorUnitario",
       "VARIAÇÃO DE VALOR UNITÁRIO DO PRODUTO AGRUPADO POR VENDEDOR"},
      {"CurvaABCClientes", "CURVA ABC DE CLIENTES"},
      {"CurvaABCProdutos", "CURVA ABC DE PRODUTOS"},
      {"VendasPorDiaSemana", "VENDAS POR DIA DA SEMANA"},
      {"VendasComparativoAnual", "COMPARATIVO DE JANEIRO A DEZEMBRO"},
  };
  // An unlisted name gives an empty text, which tells Relatorio to add no suffix to the
  // description.
  auto it = kTitulos->find(nome);
  return it == kTitulos->end() ? std::string() : std::string(it->second);
}

// The suffix chosen by type is added to a description that may already have one chosen by name:
// VendasResumido with the summary type gives "Relatório de VENDAS - LISTA BASICA - Lista básica".
// The groupings by payment method, seller and technician have fixed titles and ignore the
// description.
std::string TituloDoRelatorio(std::string_view descricao, ::pedido::ReportType tipo) {
  const std::string t = absl::StrCat("Relatório de ", std::string(descricao));
  constexpr char kPorForma[] = "Relatório de Vendas - Pedidos Agrupado por Forma de Pagamento";
  switch (tipo) {
    case ::pedido::REPORT_TYPE_PAYMENT_BY_ACQUIRER_SUMMARY:
    case ::pedido::REPORT_TYPE_PAYMENT_BY_ACQUIRER_DETAIL:
      return t + " - Pagamentos Agrupados por Adquirentes";
    case ::pedido::REPORT_TYPE_GROUP_BY_PAYMENT_METHOD_SUMMARY:
      return kPorForma;
    case ::pedido::REPORT_TYPE_GROUP_BY_PAYMENT_METHOD_DETAIL:
      return absl::StrCat(kPorForma, " Detalhado");
    case ::pedido::REPORT_TYPE_GROUP_BY_DATE:
      return t + " - Agrupados por Data";
    case ::pedido::REPORT_TYPE_GROUP_BY_PERSON:
      return t + " - Agrupado por Cliente";
    case ::pedido::REPORT_TYPE_GROUP_BY_MANUFACTURER:
      return t + " - Produtos vendidos agrupados por fabricante";
    case ::pedido::REPORT_TYPE_SALES_SUMMARY:
      return t + " - Lista básica";
    case ::pedido::REPORT_TYPE_SALES_DETAIL:
      return t + " - Lista detalhada";
    case ::pedido::REPORT_TYPE_SALES_BY_PRODUCT:
      return t + " - Listagem de produtos vendidos";
    case ::pedido::REPORT_TYPE_SALES_BY_SERVICE:
      return t + " - Listagem de serviços realizados";
    case ::pedido::REPORT_TYPE_SALES_BY_CATEGORY:
      return t + " - Produtos vendidos agrupados por categoria";
    case ::pedido::REPORT_TYPE_GROUP_BY_SELLER:
      return "Relatório de Vendas - Pedidos Agrupado por Vendedor";
    case ::pedido::REPORT_TYPE_GROUP_BY_TECHNICAL_SERVICE:
      return "Relatório de Serviços em Vendas - Agrupado por Técnico";
    case ::pedido::REPORT_TYPE_YEAR_MONTH:
      return t + " - Agrupado por Ano/Mes";
    default:
      return t;
  }
}

// Puts the request's own fields into words; when none of them adds text, the labelled filter is
// described instead. The two are not combined: with a customer and a filter condition set, the
// condition goes unmentioned. Names come from the first listed document, because the request
// identifies customer and seller by id.
std::string CriterioDoRelatorio(const ::pedido::ListPedidoRequest& r,
                                const NomesDoPrimeiro& primeiro, const ::Filter& rotulado) {
  std::string c;
  if (r.status_size() > 0) {
    c += " Situação: ";
    for (const auto& s : r.status()) absl::StrAppend(&c, " ", s, ", ");
  }
  auto data = [&c](bool presente, const google::protobuf::Timestamp& ts, const char* rotulo) {
    if (Valida(presente, ts)) absl::StrAppend(&c, rotulo, Data(ts), ", ");
  };
  data(r.has_created_at_gte(), r.created_at_gte(), "Data Emissão a partir de ");
  if (!r.person_id().empty()) absl::StrAppend(&c, "Cliente: ", primeiro.cliente, ", ");
  if (!r.seller_id().empty()) absl::StrAppend(&c, "Vendedor: ", primeiro.vendedor, ", ");
  if (r.generated_nfe() == ::metadata::YES) c += "Gerou NF-e, ";
  if (r.generated_nfce() == ::metadata::YES) c += "Gerou NFC-e, ";
  data(r.has_created_at_lte(), r.created_at_lte(), "Data Emissão até ");
  data(r.has_datahoraregistrogte(), r.datahoraregistrogte(), "Data Registro a partir de ");
  data(r.has_datahoraregistrolte(), r.datahoraregistrolte(), "Data Registro até ");
  data(r.has_closedategte(), r.closedategte(), "Fechamento partir de ");
  data(r.has_closedatelte(), r.closedatelte(), "Fechamento até ");
  data(r.has_deliverydategte(), r.deliverydategte(), "Entrega a partir de ");
  data(r.has_deliverydatelte(), r.deliverydatelte(), "Entrega até ");
  // Zero is taken as not set, here and for the upper bound.
  if (r.totalgte() > 0)
    absl::StrAppend(&c, "Total maior que ", number::FormatMoney(r.totalgte(), "BRL", 2), ", ");
  if (r.totallte() > 0)
    absl::StrAppend(&c, "Total menor que ", number::FormatMoney(r.totallte(), "BRL", 2), ", ");
  if (c.empty()) return report::BuildCriterioFromFilter(&rotulado);
  std::string out = absl::StrCat("Critérios: ", c);
  // The parts end in a comma and a space, and the last pair is cut: "Cliente: Maria, " becomes
  // "Critérios: Cliente: Maria".
  if (absl::EndsWith(out, ", ")) out.resize(out.size() - 2);
  return out;
}

// ---- Report records ----------------------------------------------------------------

absl::StatusOr<Json> JsonDoProductReport(const ProductReport& p) {
  // The four added keys are written even when empty, unlike the product's plain fields, which the
  // converter omits at their default.
  auto j = ComNomesDoEsquema(p.produto);
  if (!j.ok()) return j.status();
  (*j)["categoryId"] = p.categoryId;
  (*j)["categoryName"] = p.categoryName;
  (*j)["brandId"] = p.brandId;
  (*j)["brandName"] = p.brandName;
  return j;
}

absl::StatusOr<Json> JsonDoOrderReport(const OrderReport& r) {
  auto j = ComNomesDoEsquema(r.pedido);
  if (!j.ok()) return j.status();
  // The assignment below replaces the produtos key of the converted document whole, so records
  // with category and brand take the place of the plain lines. One line that fails to convert
  // fails the entire record.
  Json produtos = Json::array();
  for (const auto& p : r.produtos) {
    auto pj = JsonDoProductReport(p);
    if (!pj.ok()) return pj.status();
    produtos.push_back(std::move(*pj));
  }
  (*j)["produtos"] = std::move(produtos);
  (*j)["pessoaTipo"] = r.pessoaTipo;
  return j;
}

// ---- Customer ABC curve -----------------------------------------------------------

void CurvaAbcClientes::Adiciona(const ::pedido::Pedido& doc) {
  // A document without a customer, or whose customer has no id, tax number or name, stays out of
  // the total too, so the percentages are shares of the identified sales.
  if (!doc.has_pessoa()) return;
  const auto& p = doc.pessoa();
  // The id is preferred, then the CPF or CNPJ, then the name. A customer saved with an id in one
  // document and without it in another therefore gives two rows.
  const std::string& chave = !p.id().empty()        ? p.id()
                             : !p.cpfcnpj().empty() ? p.cpfcnpj()
                                                    : p.nome();
  if (chave.empty()) return;
  auto [it, novo] = porChave_.try_emplace(chave);
  LinhaAbcCliente& l = it->second;
  // The labels come from the first document seen for the key; later ones add just to the amount
  // and the count.
  if (novo) {
    l.personId = p.id();
    l.personName = p.nome();
    l.personCpfCnpj = p.cpfcnpj();
  }
  l.totalAmount += doc.valortotal();
  ++l.orderCount;
  total_ += doc.valortotal();
}

// Works on copies, so the curve can go on receiving documents afterwards. Amounts are summed
// unrounded by Adiciona and rounded here before sorting, so customers equal to the cent fall back
// to name order.
std::vector<LinhaAbcCliente> CurvaAbcClientes::Linhas(const Cortes& c) const {
  std::vector<LinhaAbcCliente> out;
  out.reserve(porChave_.size());
  for (const auto& [k, l] : porChave_) {
    out.push_back(l);
    out.back().totalAmount = number::RoundScaled(l.totalAmount, 2);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.totalAmount != b.totalAmount) return a.totalAmount > b.totalAmount;
    return a.personName < b.personName;
  });
  double acumulado = 0;
  for (auto& l : out) {
    // With a zero or negative total there is no share to compute; the test also keeps the division
    // from running on zero.
    if (total_ > 0) {
      acumulado += l.totalAmount;
      l.individualPercentage = number::RoundScaled(l.totalAmount / total_ * 100, 2);
      l.accumulatedPercentage = number::RoundScaled(acumulado / total_ * 100, 2);
    }
    // The accumulated figure includes the customer's own share, and a value equal to a cut stays
    // in the better class. Amounts of 800, 150 and 50 accumulate to 80, 95 and 100; with cuts at
    // 80 and 95 they are A, B and C.
    l.classification = l.accumulatedPercentage <= c.a   ? "A"
                       : l.accumulatedPercentage <= c.b ? "B"
                                                        : "C";
  }
  return out;
}

// Keeps the order given, so the rows stay sorted by amount. No customers give an empty array, not
// null.
Json JsonDaCurva(const std::vector<LinhaAbcCliente>& linhas) {
  Json out = Json::array();
  for (const auto& l : linhas) {
    out.push_back(Json{{"personId", l.personId},
                       {"personName", l.personName},
                       {"personCpfCnpj", l.personCpfCnpj},
                       {"totalAmount", report::Numero(l.totalAmount)},
                       {"orderCount", l.orderCount},
                       {"individualPercentage", report::Numero(l.individualPercentage)},
                       {"accumulatedPercentage", report::Numero(l.accumulatedPercentage)},
                       {"classification", l.classification}});
  }
  return out;
}

// ---- Billing period ---------------------------------------------------------------

void LimitesDeCriacao(const ::Filter& filter, std::optional<absl::Time>& inicio,
                      std::optional<absl::Time>& fim) {
  // Changes just the bound that a condition names and leaves the other as the caller set it; with
  // repeated conditions the last one wins. Empty values and unreadable dates are passed over.
  for (const auto& c : filter.conditions()) {
    if (c.field_name() != "createdAt" || c.value().empty()) continue;
    const types::Time t = date::FromString(c.value());
    if (t.IsZero()) continue;
    // Strict and inclusive operators act alike, both widened to whole days: GT on 1 March starts
    // at the first instant of 1 March, not of the 2nd.
    switch (c.operator_()) {
      case ::GT:
      case ::GTE:
        inicio = date::GetStartOfTheDay(t).instant();
        break;
      case ::LT:
      case ::LTE:
        fim = date::GetEndOfTheDay(t).instant();
        break;
      default:
        break;
    }
  }
}

// Without bounds in the filter the period runs from the start of the same day last year to the end
// of today: asked on 10 March 2026, it starts on 10 March 2025.
absl::StatusOr<Periodo> PeriodoDoFaturamento(const ::Filter& filter, absl::Time agora) {
  const absl::TimeZone& z = timezone::BusinessZone();
  const absl::CivilSecond cs = absl::ToCivilSecond(agora, z);
  // Civil times normalise a day that does not exist: 29 February 2028 less a year becomes 1 March
  // 2027.
  const absl::CivilSecond anoAntes(cs.year() - 1, cs.month(), cs.day(), cs.hour(), cs.minute(),
                                   cs.second());
  std::optional<absl::Time> inicio =
      date::GetStartOfTheDay(types::Time(absl::FromCivil(anoAntes, z), z)).instant();
  std::optional<absl::Time> fim = date::GetEndOfTheDay(types::Time(agora, z)).instant();
  // The defaults are set first, so a single bound in the filter still leaves a full range. The
  // order is checked afterwards because that mix can be inverted, as with a start later than today
  // and no end.
  LimitesDeCriacao(filter, inicio, fim);
  if (*fim < *inicio) return absl::InvalidArgumentError(kPeriodoInvalido);
  return Periodo{*inicio, *fim};
}

// ---- Preparing documents -------------------------------------------------------------

void LimpaParaRelatorio(::pedido::Pedido& doc) {
  // Edits the document in place and must run before it is folded or written, so that neither a
  // page nor a JSON record sees these fields. The payments stay.
  doc.clear_transactions_online();
  doc.clear_otica();
  doc.clear_farmacia();
  doc.clear_cashbackaplicado();
  doc.clear_descontoaplicado();
  doc.clear_obs();
  for (auto& p : *doc.mutable_produtos()) p.clear_descontoaplicado();
}

void RecortaItens(::pedido::Pedido& doc, const std::vector<std::string>& produtos) {
  // Lines keep their order, and the document stays even when none remain; an empty list of
  // products removes them all. The document's own totals are not recomputed, so they still cover
  // the lines taken out here.
  const std::set<std::string> ids(produtos.begin(), produtos.end());
  google::protobuf::RepeatedPtrField<::pedido::Produto> mantidas;
  for (auto& p : *doc.mutable_produtos())
    if (ids.count(p.produtoid())) *mantidas.Add() = std::move(p);
  doc.mutable_produtos()->Swap(&mantidas);
  doc.clear_servicos();
}

// ---- Reading in pages ----------------------------------------------------------------

absl::Status PercorreListados(Service& s, const Context& ctx, ::pedido::ListPedidoRequest req,
                              size_t maximo, size_t porPagina,
                              const std::function<void(const ::pedido::Pedido&)>& cada) {
  ::Filter* f = req.mutable_filter();
  // Ids, sort keys and names only: the lines and payments stay in the store.
  filter::Builder(f).AddExcludeFields(
      {"produtos", "servicos", "pagamentos", "files", "otica", "farmacia", "transactions_online"});
  // The request's limit and page are overwritten, but req is a copy, so the caller's filter is not
  // touched. porPagina must be above zero: with zero no page would count as short, and an empty
  // one would not end the loop.
  f->set_limit(static_cast<int64_t>(porPagina));
  size_t vistos = 0;
  for (int64_t pagina = 1;; ++pagina) {
    f->set_page(pagina);
    auto listados = s.PedidoServer->List(ctx, req);
    if (!listados.ok()) return listados.status();
    const auto& docs = static_cast<const ::pedido::ListPedidoResponse&>(**listados).pedidolist();
    for (const auto& d : docs) {
      cada(d);
      // Stops at the maximum without asking for another page. Relatorio passes its limit plus one,
      // so the extra document tells a list that is too long from one that just fits.
      if (++vistos >= maximo) return absl::OkStatus();
    }
    // A short page is the last. When the count is an exact multiple of the page size, one more
    // page is read, and it comes back empty.
    if (static_cast<size_t>(docs.size()) < porPagina) return absl::OkStatus();
  }
}

absl::Status LePorIds(Service& s, const Context& ctx, const std::vector<std::string>& ids,
                      size_t porPagina,
                      const std::function<absl::Status(std::vector<::pedido::Pedido>&)>& pagina) {
  // With 450 ids and pages of 200 the slices hold 200, 200 and 50. porPagina must be above zero
  // here too, or i would not advance.
  for (size_t i = 0; i < ids.size(); i += porPagina) {
    const size_t fim = std::min(ids.size(), i + porPagina);
    ::pedido::ListPedidoRequest req;
    req.add_types("TIPO_ALL");
    for (size_t k = i; k < fim; ++k) req.add_ids(ids[k]);
    req.mutable_filter()->set_limit(static_cast<int64_t>(fim - i));
    auto listados = s.PedidoServer->List(ctx, req);
    if (!listados.ok()) return listados.status();
    auto& lidos = static_cast<::pedido::ListPedidoResponse&>(**listados);
    // The order of the list's answer is not relied on: the documents are indexed by id and put
    // back in the order fixed by the first pass.
    std::map<std::string_view, ::pedido::Pedido*> porId;
    for (auto& d : *lidos.mutable_pedidolist()) porId.emplace(d.id(), &d);
    std::vector<::pedido::Pedido> docs;
    docs.reserve(fim - i);
    // An id that no longer comes back, such as a document deleted between the passes, is skipped
    // in silence, so the callback may get fewer documents than ids, or none.
    for (size_t k = i; k < fim; ++k)
      if (auto it = porId.find(ids[k]); it != porId.end()) docs.push_back(std::move(*it->second));
    // The callback may move the documents away, since the vector is dropped after the call. Its
    // error ends the reading.
    if (auto st = pagina(docs); !st.ok()) return st;
  }
  return absl::OkStatus();
}

// ---- The operation -----------------------------------------------------------------

absl::StatusOr<::pedido::ReportResponse> Relatorio(Service& s, const OpcoesDosRelatorios& o,
                                                   const Context& ctx,
                                                   const ::pedido::ReportRequest& req) {
  const absl::Time agora = o.agora ? o.agora() : absl::Now();
  const std::string& nome = req.tiporelatorio();
  if (nome == "VendasFaturamento") {
    // The billing page reads the sales dashboard's aggregates, which only the
    // cloud keeps.
    auto periodo = PeriodoDoFaturamento(req.list_request().filter(), agora);
    // The period is checked first, so an inverted one is reported as such and not as the missing
    // dashboard.
    if (!periodo.ok()) return periodo.status();
    return absl::FailedPreconditionError(kPainelSoNaNuvem);
  }
  if (nome == livro::kNomeDoLivro) {
    // The book lists its own sales (with a prescription, in creation order).
    PessoasDoRelatorio pessoas(s, ctx);
    // The callbacks refer to locals of this function, so they must not be used after it returns.
    livro::FontesDoLivro fontes{[&] { return OrgDoRelatorio(o, ctx); },
                                [&](::pedido::Pedido& d) { return pessoas.Atualiza(d); },
                                o.porPagina};
    auto html = livro::LivroReceitas(s, ctx, req.list_request(), fontes, agora);
    if (!html.ok()) return html.status();
    ::pedido::ReportResponse out;
    out.mutable_response()->set_data(std::move(*html));
    return out;
  }
  ::pedido::ListPedidoRequest lr = req.list_request();
  ::Filter* filtro = lr.mutable_filter();
  ::Filter rotulado = *filtro;
  // The labelled copy serves the criterion text, the category lookup and the lot filter, while
  // filtro is what the store is asked with. It is taken before the cut-offs are removed and so
  // still holds them.
  person::Labels(&rotulado);
  const Cortes cortes = LoadCutoffsFromFilter(filtro);
  const bool contratos = s.Type == kTipoContract;
  const size_t limite = contratos ? 20000 : 10000;
  filter::Builder b(filtro);
  // Creation order is a default: an order in the request wins, and the id added below then breaks
  // its ties.
  if (filtro->orderby_size() == 0) b.OrderByAsc("createdAt");
  // Equal creation times must not trade places between pages.
  b.OrderByAsc("id");

  std::string descricao =
      lr.types_size() == 1 ? tipo_movimentacao::Descricao(lr.types(0)) : std::string("VENDAS");
  if (contratos) {
    b.Eq("tipo", "TIPO_CONTRACT");
    descricao = "CONTRATOS";
  } else if (s.Type == kTipoOrcamento) {
    b.Eq("tipo", "orc");
    descricao = "ORCAMENTOS";
  } else if (lista::CondicaoValores(filtro, "tipo").empty()) {
    ::condition semOrcamento = filter::Eq("tipo", "orc");
    // When the filter has no tipo condition, quotations are kept out of the sales reports; naming
    // tipo there lifts this exclusion.
    semOrcamento.set_not_(true);
    b.AddCondition(semOrcamento);
  }
  if (nome == "PedidosPorFechamento") b.Eq("situacao", "FECHADO");
  if (const std::string t = TituloDaLista(nome); !t.empty())
    descricao = absl::StrCat(descricao, " - ", t);
  // Leaves before the period check and the listing, because this answer depends on the ids alone.
  if (req.reporttype() == ::pedido::REPORT_TYPE_ORDER_SUMMARY) return ResumoDosPedidos(s, ctx, lr);
  if (lr.types_size() == 0) lr.add_types("TIPO_ALL");
  if (!contratos) {
    std::vector<std::string> ids(lr.ids().begin(), lr.ids().end());
    // An absent bound becomes a null pointer; the others point into lr, which outlives the check.
    auto ts = [](bool tem, const google::protobuf::Timestamp& t) { return tem ? &t : nullptr; };
    if (auto st =
            report::ValidaPeriodo(ids, *filtro, lista::FiltroDosRelatorios(),
                                  {ts(lr.has_created_at_gte(), lr.created_at_gte()),
                                   ts(lr.has_created_at_lte(), lr.created_at_lte()),
                                   ts(lr.has_closedategte(), lr.closedategte()),
                                   ts(lr.has_closedatelte(), lr.closedatelte()),
                                   ts(lr.has_deliverydategte(), lr.deliverydategte()),
                                   ts(lr.has_deliverydatelte(), lr.deliverydatelte()),
                                   ts(lr.has_datahoraregistrogte(), lr.datahoraregistrogte()),
                                   ts(lr.has_datahoraregistrolte(), lr.datahoraregistrolte())});
        !st.ok())
      return st;
  }

  // First pass: which documents, in which order, and how many.
  const bool porRegiao = RelatorioDeRegiao(nome);
  const bool porTipoPessoa = nome == "PedidosPorTipoPessoa";
  const bool porVendedor = nome == "VendasPorVendedorDiferencaValorUnitario";
  PessoasDoRelatorio pessoas(s, ctx);
  std::map<std::string, std::string> tiposPorPessoa;
  std::vector<Entrada> entradas;
  NomesDoPrimeiro primeiro;
  // The listing callback returns nothing, so a failure is kept here; the documents after it are
  // passed over, and it is checked once the listing ends.
  absl::Status falha;
  auto lista =
      PercorreListados(s, ctx, lr, limite + 1, o.porPagina, [&](const ::pedido::Pedido& listado) {
        if (!falha.ok()) return;
        // Taken in listing order, before the sort below, for the names in the criterion text.
        if (entradas.empty()) primeiro = {listado.pessoa().nome(), listado.vendedor().nome()};
        Entrada e{listado.id(), "", ""};
        if (porRegiao) {
          ::pedido::Pedido atual = listado;
          if (auto st = pessoas.Atualiza(atual); !st.ok()) falha = st;
          // City and state are read after the refresh, so the sort agrees with the address that
          // the second pass puts in the document from the same cache.
          e.chave1 = atual.pessoa().endcidade();
          e.chave2 = atual.pessoa().enduf();
        } else if (porTipoPessoa) {
          const std::string& id = listado.pessoa().id();
          // One lookup per customer. The map is handed to OutputReportData later and stays empty
          // unless the report is PedidosPorTipoPessoa.
          auto it = tiposPorPessoa.find(id);
          if (it == tiposPorPessoa.end()) {
            auto tipo = pessoas.Tipo(id);
            if (!tipo.ok()) {
              falha = tipo.status();
              return;
            }
            it = tiposPorPessoa.emplace(id, *tipo).first;
          }
          e.chave1 = it->second;
          e.chave2 = listado.pessoa().nome();
        } else if (porVendedor) {
          e.chave1 = listado.vendedor().nome();
        }
        entradas.push_back(std::move(e));
      });
  // Both errors are checked before the empty list, or a failure on the first document could read
  // as no documents found.
  if (!lista.ok()) return lista;
  if (!falha.ok()) return falha;
  if (entradas.empty()) return absl::NotFoundError(kNenhumPedido);
  // The listing stopped at one past the limit: 10000 sales pass and 10001 are refused, before a
  // single document is read whole.
  if (entradas.size() > limite)
    return absl::FailedPreconditionError(
        absl::StrFormat(kRelatorioGrande, number::AddThousandToInt(static_cast<int64_t>(limite))));
  if (porRegiao || porTipoPessoa || porVendedor) {
    // Stable, so documents with equal keys keep the order of the listing.
    std::stable_sort(entradas.begin(), entradas.end(), [](const Entrada& a, const Entrada& b) {
      if (a.chave1 != b.chave1) return a.chave1 < b.chave1;
      return a.chave2 < b.chave2;
    });
  }
  std::vector<std::string> ids;
  ids.reserve(entradas.size());
  for (auto& e : entradas) ids.push_back(std::move(e.id));
  entradas = {};

  // The category cut of product reports.
  std::optional<std::vector<std::string>> produtosDaCategoria;
  if (RelatorioDeProduto(nome)) {
    // Categories from the filter and from the request's own field add up. Without a resolver in
    // the options the cut is skipped.
    std::vector<std::string> categorias = lista::CondicaoValores(&rotulado, "categoriaId");
    if (!lr.categoryid().empty()) categorias.push_back(lr.categoryid());
    if (!categorias.empty() && o.produtosDasCategorias) {
      auto produtos = o.produtosDasCategorias(ctx, categorias);
      if (!produtos.ok()) return produtos.status();
      // Unset means no cut, while an empty list means that the categories have no products and
      // strips the documents of their lines.
      produtosDaCategoria = std::move(*produtos);
    }
  }

  report::RelatorioModel model;
  model.org = OrgDoRelatorio(o, ctx);
  model.dados_relatorio.criterio = CriterioDoRelatorio(lr, primeiro, rotulado);
  model.dados_relatorio.titulo = TituloDoRelatorio(descricao, req.reporttype());

  // Second pass: the documents whole, one page at a time, into the answer.
  std::unique_ptr<paginas::Pagina> pagina = paginas::PaginaDoRelatorio(nome, agora);
  CurvaAbcClientes curva;
  // The answer's JSON is written around its records as they come: one text,
  // sized once the first page shows how long a record is.
  std::string texto;
  // No page for this name means a JSON answer. Its opening is written by hand up to the bracket of
  // data, and the matching close comes after the last record.
  if (!pagina) {
    const std::string& titulo = model.dados_relatorio.titulo;
    Json cabecalho{{"criterio", model.dados_relatorio.criterio},
                   {"titulo", titulo.empty() ? "Relatório de Vendas" : titulo},
                   {"corteA", report::Numero(cortes.a)},
                   {"corteB", report::Numero(cortes.b)}};
    texto = absl::StrCat("{\"dadosRelatorio\":", Dump(cabecalho));
    if (model.org.ByteSizeLong() > 0)
      absl::StrAppend(
          &texto, ",\"org\":", timezone::ConvertTimestamps(Dump(report::OrgPorCampos(model.org))));
    texto += ",\"data\":[";
  }
  // Marks where the records start, so that the size estimate below leaves the header out.
  const size_t inicioDosDados = texto.size();
  size_t documentosLidos = 0, registrosEscritos = 0;
  auto lidos = LePorIds(s, ctx, ids, o.porPagina, [&](std::vector<::pedido::Pedido>& docs) {
    for (auto& d : docs) {
      // Trimming comes before the document is used, so the page, the curve and the records work on
      // the reduced document.
      LimpaParaRelatorio(d);
      if (produtosDaCategoria) RecortaItens(d, *produtosDaCategoria);
      paginas::KeepOnlyFilteredLots(nome, rotulado, d);
      if (porRegiao) {
        if (auto st = pessoas.Atualiza(d); !st.ok()) return st;
      }
      if (pagina) {
        pagina->Adiciona(d);
      } else {
        // Has to happen here, before the documents are moved into OutputReportData.
        curva.Adiciona(d);
      }
    }
    if (pagina) return absl::OkStatus();
    // Stays true until a page brings documents, so an empty first page does not use up the
    // estimate below.
    const bool primeiraPagina = documentosLidos == 0;
    documentosLidos += docs.size();
    auto registros = OutputReportData(s, ctx, std::move(docs), tiposPorPessoa);
    if (!registros.ok()) return registros.status();
    for (const auto& r : *registros) {
      auto j = JsonDoOrderReport(r);
      if (!j.ok()) return j.status();
      // The count runs across pages, so the comma is right at a page's start as well.
      if (registrosEscritos++ > 0) texto += ',';
      texto += timezone::ConvertTimestamps(Dump(*j));
    }
    // A quarter more than the first page foretells, so that the text is
    // not doubled (and held twice) near its end.
    if (primeiraPagina && documentosLidos > 0 && ids.size() > documentosLidos) {
      // If the first 200 of 10000 documents take 400000 bytes, this gives 2001 per document, and
      // 9800 * 2001 * 5 / 4 reserves 24512250 more. The condition above keeps the divisor from
      // being zero and the unsigned subtraction from wrapping.
      const size_t porDocumento = (texto.size() - inicioDosDados) / documentosLidos + 1;
      texto.reserve(texto.size() + porDocumento * (ids.size() - documentosLidos) * 5 / 4);
    }
    return absl::OkStatus();
  });
  if (!lidos.ok()) return lidos;

  ::pedido::ReportResponse out;
  if (pagina) {
    auto html = pagina->Finaliza(model, agora);
    if (!html.ok()) return html.status();
    out.mutable_response()->set_data(std::move(*html));
    return out;
  }
  // The curve is complete only after the last page, so it closes the text. It goes into the JSON
  // answer whatever the report's name.
  absl::StrAppend(&texto, "],\"abcCurveData\":", Dump(JsonDaCurva(curva.Linhas(cortes))), "}");
  out.mutable_response()->set_data(std::move(texto));
  return out;
}

// The options are copied into the handlers, so they do not depend on the caller's object. The
// service is held weakly, so these captures do not keep it alive.
MontaParte ParteDeRelatorios(OpcoesDosRelatorios o) {
  return [o = std::move(o)](std::weak_ptr<Service> servico) {
    Parte p;
    p.operacoes = [o, servico](api::MethodTable& table, const std::string& svc) -> absl::Status {
      // If this registration fails, its status is returned and the export is not registered.
      if (auto st = RegistraOperacao<::pedido::ReportRequest, ::pedido::ReportResponse>(
              table, svc + "Report", servico,
              [o](Service& s, const Context& ctx, const auto& r) {
                return Relatorio(s, o, ctx, r);
              });
          !st.ok())
        return st;
      return RegistraOperacao<::pedido::ExportOrdersRequest, ::pedido::ExportOrdersResponse>(
          table, svc + "Export", servico, [o](Service& s, const Context& ctx, const auto& r) {
            return exportacao::Exporta(s, ctx, r, o.agora ? o.agora() : absl::Now(), o.porPagina);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido::relatorio
