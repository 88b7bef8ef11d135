/*
 * Fills the derived fields of a sales document when it is read, and prepares documents for
 * printing and for reports. OutputParser runs the reading steps in a fixed order over one
 * document, changing it in place, with a single clock reading for the texts that depend on the
 * current time. Links are built from the public addresses and the organization in the context.
 * ParseModelToMrtFormat and OutputReportData are separate roads that OutputParser does not call;
 * the second is the one that asks another service, the product catalogue, for data.
 */
#include "apps/vendas/pedido/saida.h"

#include <absl/strings/str_format.h>
#include <absl/time/time.h>

#include <set>

#include "apps/observability/observability.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/service.h"
#include "date/date.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

using google::protobuf::Timestamp;
using types::Time;

// A timestamp at exactly this second with no nanos counts as not set, so a field can be present in
// the message and still be treated as missing.
constexpr int64_t kInstanteZero = -62135596800;

// Set and not at the zero instant.
bool Definida(bool presente, const Timestamp& ts) {
  return presente && !(ts.seconds() == kInstanteZero && ts.nanos() == 0);
}

Time DoTimestamp(const Timestamp& ts) {
  return Time(absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos()));
}

// The day is the business zone's, not UTC's: in a zone three hours behind, 01:00 UTC on the 11th
// prints as the 10th.
std::string SoData(const Time& t) {
  return absl::FormatTime("%d/%m/%Y", t.instant(), timezone::BusinessZone());
}

// The date alone when the hour in the zone is 0, else with the time.
std::string DataMostrada(const Time& t) {
  // Only the hour is looked at, so any time from 00:00 to 00:59 shows the date alone; 00:30 on 8
  // March gives 08/03/2026.
  auto civil = absl::ToCivilHour(t.instant(), timezone::BusinessZone());
  if (civil.hour() == 0) return SoData(t);
  return absl::FormatTime("%d/%m/%Y %H:%M:%S", t.instant(), timezone::BusinessZone());
}

std::string SemBarraFinal(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// With a length, gives for example "PISO (2,5m x 1,2m = 3m)". The total is the stored medida, not
// a product worked out here. The text starts from nome and not from the old description, so
// running it again does not add the measures twice.
std::string DescricaoMedida(const ::pedido::Produto& p) {
  if (p.comprimento() > 0) {
    return absl::StrFormat(
        "%s (%sm x %sm = %sm)", p.nome(), number::GetFormattedFloat(p.comprimento()),
        number::GetFormattedFloat(p.largura()), number::GetFormattedFloat(p.medida()));
  }
  return p.nome();
}

}  // namespace

// Writes the forecast text by situation: PENDENTE compares with agora, FECHADO with the actual
// delivery. In any other situation, or without a forecast, the text already in the document stays.
void OutputPrevisaoEntrega(::pedido::Pedido& doc, const Time& agora) {
  if (!Definida(doc.has_previsaoentrega(), doc.previsaoentrega())) return;
  Time previsao = DoTimestamp(doc.previsaoentrega());
  std::string mostrada = DataMostrada(previsao);
  if (doc.situacao() == "PENDENTE") {
    // Signed count of calendar days, negative once the forecast day has passed. Zero means the
    // same day, where the branches below go down to hours and minutes.
    int64_t dias = date::GetDaysBetweenDates(agora, previsao);
    std::string texto;
    if (dias < 0) {
      texto = absl::StrFormat("atrasado em %d dias", -dias);
    } else if (dias > 0) {
      texto = absl::StrFormat("Falta %d dias", dias);
    } else if (previsao > agora) {
      // At 13:00, a forecast for 15:30 the same day reads "HOJE, falta 02h30m"; one for 09:15
      // takes the other branch with 03h45m.
      texto =
          absl::StrFormat("HOJE, falta %s", date::GetTempo(previsao.instant() - agora.instant()));
    } else {
      texto = absl::StrFormat("HOJE, atrasado em %s",
                              date::GetTempo(agora.instant() - previsao.instant()));
    }
    doc.set_previsaoentregadescricao(absl::StrFormat("%s (%s)", mostrada, texto));
  } else if (doc.situacao() == "FECHADO") {
    if (Definida(doc.has_datahoraentrega(), doc.datahoraentrega())) {
      Time entrega = DoTimestamp(doc.datahoraentrega());
      const char* como = entrega > previsao ? "Entregue com atraso de" : "Entregue antes do prazo";
      // The difference is negative for an early delivery, and the text shows its size without a
      // sign: due 10:00 and delivered 08:00 gives 02h00m. The wording in como carries the
      // direction.
      doc.set_previsaoentregadescricao(
          absl::StrFormat("%s %s", como, date::GetTempo(entrega.instant() - previsao.instant())));
    } else {
      doc.set_previsaoentregadescricao(mostrada);
    }
  }
}

// Same pattern as the forecast, but by day only, never by hour. Without a validity date the
// document is left untouched.
void OutputValidade(::pedido::Pedido& doc, const Time& agora) {
  if (!Definida(doc.has_validade(), doc.validade())) return;
  Time validade = DoTimestamp(doc.validade());
  std::string data = SoData(validade);
  if (doc.situacao() != "PENDENTE") {
    // Only a pending document can still expire, so the others show the plain date.
    doc.set_validadedescricao(data);
    return;
  }
  // Calendar days, not spans of 24 hours: from 23:30 on the 10th to 00:10 on the 11th is 1, so it
  // reads "vence amanhã" although 40 minutes remain.
  int64_t dias = date::GetDaysBetweenDates(agora, validade);
  std::string texto;
  if (dias == 0) {
    texto = "vence hoje";
  } else if (dias == 1) {
    texto = "vence amanhã";
  } else if (dias > 1) {
    texto = absl::StrFormat("vence em %d dias", dias);
  } else if (dias == -1) {
    texto = "vencido ontem";
  } else {
    texto = absl::StrFormat("vencido há %d dias", -dias);
  }
  doc.set_validadedescricao(absl::StrFormat("%s (%s)", data, texto));
}

void OutputConfirmation(const Context& ctx, const app::EnderecosPublicos& enderecos,
                        ::pedido::Pedido& doc) {
  auto* recibo = doc.mutable_confirmation_receipt();
  auto org = models::GetOrgFromContext(ctx);
  // The link needs both ids. Without one of them the url stays as it was, though the receipt block
  // now exists because of the mutable access above.
  if (org.id().empty() || doc.id().empty()) return;
  recibo->set_url(absl::StrFormat("%s/portal/%s/confirmar-recebimento/%s",
                                  enderecos.Texto("frontendHost"), org.id(), doc.id()));
}

std::string NormalizeFileManagerLink(std::string_view link,
                                     const app::EnderecosPublicos& enderecos) {
  if (link.empty()) return "";
  // The base must not end in a slash, since what is appended to it below always begins with one.
  std::string base = SemBarraFinal(enderecos.Texto("host"));
  if (base.empty()) {
    base = SemBarraFinal(enderecos.Texto("apiHost"));
    // apiHost may end in /api and the links carry that segment themselves, so it is cut here to
    // keep it from appearing twice.
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, "/api") == 0)
      base.resize(base.size() - 4);
  }
  if (link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0) {
    // An absolute link keeps its path from the first "/api/" on and gets the current base. One
    // without that segment points elsewhere and is returned unchanged.
    auto pos = link.find("/api/");
    if (pos == std::string_view::npos) return std::string(link);
    return base + std::string(link.substr(pos));
  }
  // With no address configured base is empty, and the result is a path from the root: "api/o1/x"
  // becomes "/api/o1/x".
  std::string rel = link.front() == '/' ? std::string(link) : "/" + std::string(link);
  return base + rel;
}

void OutputParseFiles(const Context& ctx, const app::EnderecosPublicos& enderecos,
                      google::protobuf::RepeatedPtrField<::filemanager::File>* files) {
  if (files == nullptr) return;
  auto org = models::GetOrgFromContext(ctx);
  for (auto& f : *files) {
    if (f.link().empty()) {
      // The content hash is preferred and the id is the fallback. With neither, or with no
      // organization, no link is made and the normalizing below returns empty.
      const std::string& chave = f.file_hash().empty() ? f.id() : f.file_hash();
      if (!chave.empty() && !org.id().empty()) {
        f.set_link(absl::StrFormat("/api/%s/filemanager/download/%s", org.id(), chave));
      }
    }
    // Runs for stored links as well as the ones just made, so both end up on the same host.
    f.set_link(NormalizeFileManagerLink(f.link(), enderecos));
  }
}

void ParseModelToMrtFormat(::pedido::Pedido& doc) {
  auto espaco = [](std::string* s) {
    if (s->empty()) *s = " ";
  };
  for (auto& p : *doc.mutable_produtos()) {
    p.set_compostostring(p.composto() ? "true" : "false");
    // A discount of 0 goes out as -1 and any other value stays as it is, so a second run changes
    // nothing.
    if (p.descontovalor() == 0) p.set_descontovalor(-1);
    // The lines and their components get the ids of their parents, so each can be tied back to its
    // document and product line.
    p.set_pedidoid(doc.id());
    for (auto& c : *p.mutable_composicao()) {
      c.set_pedidoid(doc.id());
      c.set_pedidoprodutoid(p.id());
    }
  }
  for (auto& v : *doc.mutable_pedidosvinculados()) {
    espaco(v.mutable_clientenome());
    espaco(v.mutable_clientecpfcnpj());
    espaco(v.mutable_origemnumero());
  }
  // A customer without an id has its name blanked, even when one was filled in. Testing has_pessoa
  // first matters: mutable_pessoa would otherwise create a customer block in a document that has
  // none.
  if (doc.has_pessoa() && doc.pessoa().id().empty()) doc.mutable_pessoa()->set_nome(" ");
  espaco(doc.mutable_previsaoentregadescricao());
  espaco(doc.mutable_obs());
  if (doc.tipo() == "os" && doc.has_os()) {
    auto* os = doc.mutable_os();
    for (auto* campo :
         {os->mutable_numeroserie(), os->mutable_chassi(), os->mutable_km(),
          os->mutable_tipoobjetonome(), os->mutable_marcanome(), os->mutable_modelo(),
          os->mutable_defeitoreclamado(), os->mutable_acessorios(), os->mutable_parecertecnico()}) {
      espaco(campo);
    }
  }
}

// Order matters in one place: the elapsed time clears the forecast text, so it must come after
// OutputPrevisaoEntrega.
void OutputParser(const Context& ctx, const app::EnderecosPublicos& enderecos,
                  ::pedido::Pedido& doc) {
  auto org = models::GetOrgFromContext(ctx);
  // Overwritten on every reading, even without an organization, when the segment between the
  // slashes is empty.
  doc.mutable_transactions_online()->set_checkout_url(
      absl::StrFormat("%s/%s/checkout/%s", enderecos.FrontendBaseURL(), org.id(), doc.id()));
  CalculaDivida(&doc);
  // The contract's due date is computed by the payments side; an invalid one stays until then.
  int n = 0;
  // Lines are numbered by position from 1, products and services each on their own count, whatever
  // number was stored.
  for (auto& p : *doc.mutable_produtos()) p.set_numero_item(++n);
  n = 0;
  for (auto& s : *doc.mutable_servicos()) s.set_numero_item(++n);
  // One reading for both texts, so a document read around midnight cannot have them computed for
  // different days.
  Time agora = Time::Now();
  OutputPrevisaoEntrega(doc, agora);
  OutputValidade(doc, agora);
  OutputConfirmation(ctx, enderecos, doc);
  OutputParseFiles(ctx, enderecos, doc.mutable_files());
  if (Definida(doc.has_datahorainicio(), doc.datahorainicio()) &&
      Definida(doc.has_datahoraentrega(), doc.datahoraentrega())) {
    doc.set_tempodecorrido(date::GetTempo(DoTimestamp(doc.datahoraentrega()).instant() -
                                          DoTimestamp(doc.datahorainicio()).instant()));
    // Once both start and delivery are known, the elapsed time takes the place of the forecast
    // text.
    doc.clear_previsaoentregadescricao();
  }
  for (auto& p : *doc.mutable_produtos()) {
    p.set_descricao(DescricaoMedida(p));
    for (auto& c : *p.mutable_composicao()) c.set_descricao(DescricaoMedida(c));
  }
  if (doc.has_descontoaplicado() && !doc.descontoaplicado().descontoid().empty() &&
      doc.descontoaplicado().valor() > 0) {
    doc.set_descontoaplicadoscaption(
        absl::StrFormat("Desconto automático '%s' aplicado com o valor de %s",
                        doc.descontoaplicado().descontonome(),
                        number::FormatMoney(doc.descontoaplicado().valor(), "BRL", 2)));
  }
}

// Takes the documents by value, strips them, gathers the product ids in one pass and builds the
// reports in a second, keeping the order of the input.
absl::StatusOr<std::vector<OrderReport>> OutputReportData(
    Service& s, const Context& chamador, std::vector<::pedido::Pedido> pedidos,
    const std::map<std::string, std::string>& tipos_por_pessoa) {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "vendas/pedido/outputReportData");
  ::produto::GetProductsAdditionalDataRequest req;
  std::set<std::string> pedidos_ids;
  for (auto& d : pedidos) {
    d.clear_otica();
    d.clear_farmacia();
    d.clear_cashbackaplicado();
    // The test avoids creating the block just to empty it; the other fields in it are kept.
    if (d.has_transactions_online()) d.mutable_transactions_online()->clear_checkout_url();
    for (const auto& p : d.produtos()) {
      // The set holds product ids, and insert reports true only the first time one is seen. Lines
      // a1, b2, none, then a1 in the next document ask for a1 and b2.
      if (!p.produtoid().empty() && pedidos_ids.insert(p.produtoid()).second)
        req.add_product_ids(p.produtoid());
    }
  }
  // Documents without products (services only) ask the catalogue nothing.
  ::produto::GetProductsAdditionalDataResponse adicionais;
  if (req.product_ids_size() > 0) {
    auto lidos = s.productClient->GetProductsAdditionalData(ctx, req);
    if (!lidos.ok()) {
      // One failure ends the whole report: no partial list is returned, and the error goes on the
      // span as well as to the caller.
      span.RecordError(lidos.status());
      return lidos.status();
    }
    adicionais = std::move(*lidos);
  }
  const auto& dados = adicionais.additional_data();
  std::vector<OrderReport> out;
  out.reserve(pedidos.size());
  for (auto& d : pedidos) {
    OrderReport r;
    if (auto it = tipos_por_pessoa.find(d.pessoa().id()); it != tipos_por_pessoa.end())
      r.pessoaTipo = it->second;
    for (const auto& p : d.produtos()) {
      ProductReport pr;
      pr.produto = p;
      // A product the catalogue did not return leaves the four fields empty; its line still goes
      // into the report.
      if (auto it = dados.find(p.produtoid()); it != dados.end()) {
        pr.categoryId = it->second.category_id();
        pr.categoryName = it->second.category_name();
        pr.brandId = it->second.manufacturer_id();
        pr.brandName = it->second.manufacturer_name();
      }
      r.produtos.push_back(std::move(pr));
    }
    // Moving d must come last, since the customer id and the lines are read from it above.
    r.pedido = std::move(d);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace dv::pedido
