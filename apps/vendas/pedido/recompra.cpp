/*
 * Manages repurchase reminders on sale documents: when each sold line falls due, what was done
 * about it, and how that reads to people. Each action is stored as a document event whose details
 * are JSON, and LeRecompras replays those events to get the current state per line. AplicaRecompra
 * derives the line dates from the closing time, the line's days and the replayed postponements,
 * then the document's next and last dates from the lines. RegistraRecompra appends an event first
 * and recomputes afterwards, since the dates depend on the events. EtapasComRecompra hooks the
 * date rules into the document's write steps.
 */
#include "apps/vendas/pedido/recompra.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/strip.h"
#include "absl/time/clock.h"
#include "base/strings.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "str/ids.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using ojson = nlohmann::ordered_json;

// Empty values are left out of the JSON. Lista and TextoDoJson read a missing key as empty, so
// nothing is lost on the way back.
void PoeLista(ojson& j, const char* chave, const std::vector<std::string>& v) {
  if (!v.empty()) j[chave] = v;
}
void PoeTexto(ojson& j, const char* chave, const std::string& v) {
  if (!v.empty()) j[chave] = v;
}
// A missing key or a value that is not an array gives an empty list, and elements that are not
// strings are skipped without failing the read.
std::vector<std::string> Lista(const nlohmann::json& j, const char* chave) {
  std::vector<std::string> out;
  auto it = j.find(chave);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}
std::string TextoDoJson(const nlohmann::json& j, const char* chave) {
  auto it = j.find(chave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Datado(const google::protobuf::Timestamp& ts, bool presente) {
  // The zero time (0001-01-01) counts as unset.
  return presente && types::TimestampValido(ts) && ts.seconds() > -62135596800;
}

// The leading space lets the suffix follow a text directly. Callers whose text may be empty strip
// it afterwards.
std::string Sufixo(const std::string& usuario) {
  return usuario.empty() ? std::string() : absl::StrCat(" (", usuario, ")");
}

::pedido::RepurchaseEvent Entrada(const google::protobuf::Timestamp& em, std::string titulo,
                                  std::string detalhe) {
  ::pedido::RepurchaseEvent e;
  *e.mutable_at() = em;
  e.set_title(std::move(titulo));
  e.set_detail(std::move(detalhe));
  return e;
}

}  // namespace

// The ordered JSON type keeps keys in insertion order, so the statement order here is the order in
// the stored text. Keys must match those in LeDetalheRecompra.
std::string DetalheRecompraJson(const DetalheRecompra& d) {
  ojson j = ojson::object();
  PoeLista(j, "itemIds", d.itemIds);
  PoeLista(j, "itens", d.itens);
  PoeLista(j, "jaComprouIds", d.jaComprouIds);
  PoeLista(j, "jaComprou", d.jaComprou);
  if (!d.jaComprouNovas.empty()) {
    ojson novas = ojson::object();
    for (const auto& [id, c] : d.jaComprouNovas) {
      novas[id] = ojson{{"pedidoId", c.pedidoId}, {"numero", c.numero}, {"em", c.em}};
    }
    j["jaComprouNovas"] = std::move(novas);
  }
  PoeLista(j, "dispensadoIds", d.dispensadoIds);
  PoeLista(j, "dispensados", d.dispensados);
  PoeLista(j, "adiadoIds", d.adiadoIds);
  PoeLista(j, "adiados", d.adiados);
  if (d.adiadoDias != 0) j["adiadoDias"] = d.adiadoDias;
  PoeLista(j, "reativadoIds", d.reativadoIds);
  PoeLista(j, "reativados", d.reativados);
  PoeTexto(j, "motivo", d.motivo);
  PoeTexto(j, "canal", d.canal);
  PoeTexto(j, "mensagem", d.mensagem);
  PoeTexto(j, "falha", d.falha);
  PoeTexto(j, "semEnvio", d.semEnvio);
  if (d.peloApp) j["peloApp"] = true;
  PoeTexto(j, "usuario", d.usuario);
  // Writes compact text with accents unescaped. Invalid UTF-8 is replaced, where the default
  // handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parsing runs without exceptions: broken JSON or a top level that is not an object gives nullopt.
// A field of the wrong type is ignored on its own and the rest is still read.
std::optional<DetalheRecompra> LeDetalheRecompra(std::string_view texto) {
  const nlohmann::json j = nlohmann::json::parse(texto, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  DetalheRecompra d;
  d.itemIds = Lista(j, "itemIds");
  d.itens = Lista(j, "itens");
  d.jaComprouIds = Lista(j, "jaComprouIds");
  d.jaComprou = Lista(j, "jaComprou");
  if (auto it = j.find("jaComprouNovas"); it != j.end() && it->is_object()) {
    for (const auto& [id, c] : it->items()) {
      if (!c.is_object()) continue;
      CompraNova n;
      n.pedidoId = TextoDoJson(c, "pedidoId");
      // Only a JSON integer is accepted: 12 is read, while 12.0 or "12" leaves the field's
      // default.
      if (auto k = c.find("numero"); k != c.end() && k->is_number_integer())
        n.numero = k->get<int32_t>();
      n.em = TextoDoJson(c, "em");
      d.jaComprouNovas[id] = std::move(n);
    }
  }
  d.dispensadoIds = Lista(j, "dispensadoIds");
  d.dispensados = Lista(j, "dispensados");
  d.adiadoIds = Lista(j, "adiadoIds");
  d.adiados = Lista(j, "adiados");
  if (auto it = j.find("adiadoDias"); it != j.end() && it->is_number_integer())
    d.adiadoDias = it->get<int32_t>();
  d.reativadoIds = Lista(j, "reativadoIds");
  d.reativados = Lista(j, "reativados");
  d.motivo = TextoDoJson(j, "motivo");
  d.canal = TextoDoJson(j, "canal");
  d.mensagem = TextoDoJson(j, "mensagem");
  d.falha = TextoDoJson(j, "falha");
  d.semEnvio = TextoDoJson(j, "semEnvio");
  if (auto it = j.find("peloApp"); it != j.end() && it->is_boolean()) d.peloApp = it->get<bool>();
  d.usuario = TextoDoJson(j, "usuario");
  return d;
}

// An empty or unknown channel also reads as e-mail, so callers that must tell "no channel" apart
// test for empty first.
std::string RotuloDoCanal(std::string_view canal) {
  if (canal == "sms") return "SMS";
  if (canal == "whatsapp") return "WhatsApp";
  return "e-mail";
}

// Joins as Portuguese prose: A, B, C become "A, B e C". The single-name case returns early because
// the general form would start with " e ".
std::string JuntaNomes(const std::vector<std::string>& nomes) {
  if (nomes.empty()) return "";
  if (nomes.size() == 1) return nomes.front();
  return absl::StrCat(absl::StrJoin(nomes.begin(), nomes.end() - 1, ", "), " e ", nomes.back());
}

// Number 0 means the new sale is not known and gives an empty text, which LeRecompras relies on
// when it builds the history entry.
std::string TextoCompraNova(const CompraNova& c) {
  if (c.numero == 0) return "";
  std::string out = absl::StrFormat("Venda nº %d", c.numero);
  absl::Time em;
  std::string erro;
  // A time that does not parse leaves just the sale number. The day printed is the one in the
  // business zone, which can differ from the UTC day near midnight.
  if (absl::ParseTime(absl::RFC3339_full, c.em, &em, &erro)) {
    absl::StrAppend(&out, " em ", absl::FormatTime("%d/%m/%Y", em, timezone::BusinessZone()));
  }
  return out;
}

// Builds one sentence per kind of action present, joined by ". ", with the user once at the end.
// Items {"Filtro"} by channel "sms" from user "Ana" give "Lembrete de recompra de Filtro, enviado
// ao cliente por SMS (Ana)".
std::string DescricaoRecompra(const DetalheRecompra& d) {
  std::vector<std::string> frases;
  if (!d.itens.empty()) {
    std::string f = absl::StrCat("Lembrete de recompra de ", JuntaNomes(d.itens));
    // The order decides the wording: a failure wins over any sign of sending, and peloApp wins
    // over the plain channel text.
    if (!d.falha.empty()) {
      absl::StrAppend(&f, ". O lembrete ao cliente por ", RotuloDoCanal(d.canal),
                      " não saiu: ", d.falha);
    } else if (d.peloApp) {
      absl::StrAppend(&f, ", aberto no WhatsApp de quem enviou");
    } else if (!d.canal.empty()) {
      absl::StrAppend(&f, ", enviado ao cliente por ", RotuloDoCanal(d.canal));
    }
    frases.push_back(std::move(f));
  }
  if (!d.jaComprou.empty()) {
    frases.push_back(absl::StrCat("Sem lembrete de ", JuntaNomes(d.jaComprou),
                                  ": o cliente já comprou de novo"));
  }
  if (!d.dispensados.empty()) {
    std::string f =
        absl::StrCat("Lembrete de recompra de ", JuntaNomes(d.dispensados), " dispensado");
    if (!d.motivo.empty()) absl::StrAppend(&f, ": ", d.motivo);
    frases.push_back(std::move(f));
  }
  if (!d.adiados.empty()) {
    frases.push_back(absl::StrFormat("Lembrete de recompra de %s adiado %d dias",
                                     JuntaNomes(d.adiados), d.adiadoDias));
  }
  if (!d.reativados.empty()) {
    frases.push_back(
        absl::StrCat("Lembrete de recompra de ", JuntaNomes(d.reativados), " reativado"));
  }
  return absl::StrCat(absl::StrJoin(frases, ". "), Sufixo(d.usuario));
}

// Replays the events in stored order. For each line the latest treatment replaces the earlier one,
// postponed days add up and the history keeps every entry. A line sent, then postponed 7 and 5
// days, ends with no treatment, 12 days in adiados and three history entries. Within one event the
// blocks run in the order below, so an id in several lists takes the outcome of the last.
LeituraDeRecompras LeRecompras(const ::pedido::Pedido& doc) {
  LeituraDeRecompras out;
  for (const auto& ev : doc.events()) {
    if (ev.type() != ::pedido::PEDIDO_EVENT_TYPE_REPURCHASE_REMINDER) continue;
    auto lido = LeDetalheRecompra(ev.details());
    // An event with unreadable details is skipped, so it cannot block the reading of the others.
    if (!lido) continue;
    const DetalheRecompra& d = *lido;
    const google::protobuf::Timestamp& em = ev.created_at();
    if (!d.itemIds.empty()) {
      TratamentoRecompra t;
      std::string titulo, detalhe;
      // Failure is tested first because a failed sending may also carry a channel. With neither a
      // failure nor a channel, only the team was told.
      if (!d.falha.empty()) {
        t.situacao = ::pedido::REPURCHASE_STATUS_FAILED;
        t.detalhe = d.falha;
        titulo = "Envio não saiu";
        detalhe = absl::StrCat("Por ", RotuloDoCanal(d.canal), ": ", d.falha);
      } else if (!d.canal.empty()) {
        t.situacao = ::pedido::REPURCHASE_STATUS_SENT;
        t.detalhe = d.semEnvio;
        titulo = "Mensagem enviada ao cliente";
        detalhe = absl::StrCat("Por ", RotuloDoCanal(d.canal));
        if (d.peloApp) {
          absl::StrAppend(&detalhe, ", pelo aplicativo de quem enviou");
        } else if (!d.usuario.empty()) {
          absl::StrAppend(&detalhe, ", envio manual");
        }
      } else {
        t.situacao = ::pedido::REPURCHASE_STATUS_TEAM_ONLY;
        t.detalhe = d.semEnvio;
        titulo = "Equipe avisada";
        detalhe = d.semEnvio;
      }
      t.canal = d.canal;
      t.em = em;
      if (!d.usuario.empty()) {
        // detalhe can be empty here, which would leave " (Ana)"; stripping gives "(Ana)".
        detalhe = std::string(absl::StripAsciiWhitespace(detalhe + Sufixo(d.usuario)));
      }
      for (const auto& id : d.itemIds) {
        out.tratamentos[id] = t;
        out.historico[id].push_back(Entrada(em, titulo, detalhe));
      }
    }
    for (const auto& id : d.jaComprouIds) {
      CompraNova nova;
      if (auto it = d.jaComprouNovas.find(id); it != d.jaComprouNovas.end()) nova = it->second;
      const std::string texto = TextoCompraNova(nova);
      TratamentoRecompra t;
      t.situacao = ::pedido::REPURCHASE_STATUS_BOUGHT_AGAIN;
      t.em = em;
      t.detalhe = texto;
      t.nova = nova;
      out.tratamentos[id] = t;
      // With no sale text this starts as ". Lembrete cancelado", and the StripPrefix below removes
      // the stray ". ". With one it reads "Venda nº 7. Lembrete cancelado".
      std::string detalhe = absl::StrCat(texto, ". Lembrete cancelado");
      out.historico[id].push_back(
          Entrada(em, "Cliente comprou de novo", std::string(absl::StripPrefix(detalhe, ". "))));
    }
    for (const auto& id : d.dispensadoIds) {
      TratamentoRecompra t;
      t.situacao = ::pedido::REPURCHASE_STATUS_DISMISSED;
      t.em = em;
      t.detalhe = d.motivo;
      out.tratamentos[id] = t;
      std::string detalhe = d.motivo;
      if (!d.usuario.empty()) {
        detalhe = std::string(absl::StripAsciiWhitespace(detalhe + Sufixo(d.usuario)));
      }
      out.historico[id].push_back(Entrada(em, "Lembrete dispensado", detalhe));
    }
    const std::string quem = d.usuario.empty() ? "" : absl::StrCat("(", d.usuario, ")");
    for (const auto& id : d.adiadoIds) {
      // Erasing the treatment makes the line pending again for ProximaRecompra. The days are only
      // summed here; AplicaRecompra is what moves the date.
      out.tratamentos.erase(id);
      out.adiados[id] += d.adiadoDias;
      out.historico[id].push_back(
          Entrada(em, absl::StrFormat("Lembrete adiado %d dias", d.adiadoDias), quem));
    }
    for (const auto& id : d.reativadoIds) {
      // Postponed days stay in adiados, so a reactivated line keeps its postponed date and does
      // not return to the original one.
      out.tratamentos.erase(id);
      out.historico[id].push_back(Entrada(em, "Lembrete reativado", quem));
    }
  }
  return out;
}

// Any one of id, document number or name is enough, but a name made only of blanks does not count.
bool ClienteIdentificado(const ::pedido::Pedido& doc) {
  if (!doc.has_pessoa()) return false;
  const auto& p = doc.pessoa();
  return !p.id().empty() || !p.cpfcnpj().empty() || !absl::StripAsciiWhitespace(p.nome()).empty();
}

// Recomputes every date from the closing time and never from the previous date, so running it
// again on an unchanged document does not push dates further. Documents that are not closed sales
// or service orders, lack a closing time or have no identified customer lose their dates.
void AplicaRecompra(::pedido::Pedido& doc) {
  const bool elegivel = (doc.tipo() == "ped" || doc.tipo() == "os") && doc.situacao() == "FECHADO";
  const bool identificado = elegivel &&
                            Datado(doc.datahorafechamento(), doc.has_datahorafechamento()) &&
                            ClienteIdentificado(doc);
  const LeituraDeRecompras leitura = LeRecompras(doc);
  // The epoch is only a filler: the lambda below returns before using it when identificado is
  // false.
  const absl::Time fechamento =
      identificado ? types::Instante(doc.datahorafechamento()) : absl::UnixEpoch();
  auto data = [&](auto& linha) {
    if (!identificado || linha.recompra_dias() <= 0) {
      linha.clear_recompra_em();
      return;
    }
    int32_t adiado = 0;
    if (auto it = leitura.adiados.find(linha.id()); it != leitura.adiados.end())
      adiado = it->second;
    // Closed on 1 March with 30 days and 7 postponed, the line falls due 37 days later, on 7
    // April. The sum is widened to 64 bits first so that it cannot overflow an int32.
    types::SetTimestamp(
        fechamento + absl::Hours(24) * (static_cast<int64_t>(linha.recompra_dias()) + adiado),
        linha.mutable_recompra_em());
    // Events refer to lines by id, so a dated line needs one; without it, all such lines would
    // share the empty key. A fresh id matches no earlier event.
    if (linha.id().empty()) linha.set_id(str::Uuid());
  };
  for (auto& p : *doc.mutable_produtos()) data(p);
  for (auto& sv : *doc.mutable_servicos()) data(sv);
  // Must follow the loops over the lines, because both document dates are computed from the line
  // dates just set.
  if (auto proxima = ProximaRecompra(doc)) {
    types::SetTimestamp(*proxima, doc.mutable_recompra_em());
  } else {
    doc.clear_recompra_em();
  }
  if (auto ultima = UltimaRecompra(doc)) {
    types::SetTimestamp(*ultima, doc.mutable_recompra_ate());
  } else {
    doc.clear_recompra_ate();
  }
}

// Reads the dates already stored on the lines and computes none, so the result is only as current
// as the last AplicaRecompra. Products come first, then services; the boolean marks a service.
std::vector<ItemRecompra> ItensDeRecompra(const ::pedido::Pedido& doc) {
  std::vector<ItemRecompra> out;
  for (const auto& p : doc.produtos()) {
    if (!Datado(p.recompra_em(), p.has_recompra_em())) continue;
    out.push_back({p.id(), p.produtoid(), p.nome(), false, p.quantidade(), p.valortotal(),
                   p.recompra_dias(), types::Instante(p.recompra_em())});
  }
  for (const auto& sv : doc.servicos()) {
    if (!Datado(sv.recompra_em(), sv.has_recompra_em())) continue;
    out.push_back({sv.id(), sv.servicoid(), sv.serviconome(), true, sv.quantidade(), sv.total(),
                   sv.recompra_dias(), types::Instante(sv.recompra_em())});
  }
  return out;
}

std::optional<absl::Time> ProximaRecompra(const ::pedido::Pedido& doc) {
  const LeituraDeRecompras leitura = LeRecompras(doc);
  std::optional<absl::Time> out;
  for (const auto& item : ItensDeRecompra(doc)) {
    // Any treatment takes the line out, a failed sending included, until a postponement or
    // reactivation erases it. When no line is left the result is nullopt.
    if (leitura.tratamentos.count(item.linha)) continue;
    if (!out || item.em < *out) out = item.em;
  }
  return out;
}

// Treatments are ignored on purpose of the range: once every line is treated the next date is
// gone, while this one still gives the latest due date.
std::optional<absl::Time> UltimaRecompra(const ::pedido::Pedido& doc) {
  std::optional<absl::Time> out;
  for (const auto& item : ItensDeRecompra(doc)) {
    if (!out || item.em > *out) out = item.em;
  }
  return out;
}

// Finds the customer's most recently closed sale or service order containing the item and takes
// the days from its line, per unit when porQuantidade is set. Without a usable earlier line it
// returns dias as given, undivided, so the caller treats dias as days per unit in that mode.
absl::StatusOr<double> RecompraBaseDoItem(const Service& s, const Context& ctx,
                                          std::string_view clienteId, std::string_view caminho,
                                          std::string_view itemId, int32_t dias,
                                          bool porQuantidade) {
  // Returns without a read when the item has no days of its own, so past sales cannot give a
  // reminder to an item configured without one.
  if (dias <= 0 || clienteId.empty() || itemId.empty() || !s.PedidoServer) return dias;
  ::Filter f;
  f.set_limit(1);
  filter::Builder(&f)
      .Eq("pessoa.id", std::string(clienteId))
      .InStrings("tipo", {"ped", "os"})
      .Eq("situacao", std::string("FECHADO"))
      .Eq(caminho, std::string(itemId))
      .OrderByDesc("dataHoraFechamento");
  auto lidos = s.PedidoServer->dao().List(ctx, f);
  if (!lidos.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar a última compra do item pelo cliente: ",
                     grpcutil::ErrorMessage(lidos.status())));
  }
  if (lidos->empty()) return dias;
  const auto& ultima = static_cast<const ::pedido::Pedido&>(*lidos->front());
  // A past line of 60 days for 2 units gives 30 per unit. A zero or negative quantity leaves the
  // days undivided, which also avoids dividing by zero.
  auto base = [&](int32_t d, double q) -> double { return porQuantidade && q > 0 ? d / q : d; };
  for (const auto& p : ultima.produtos()) {
    // Lines of this item without days are passed over, so a later line of the same sale can still
    // supply them.
    if (p.produtoid() == itemId && p.recompra_dias() > 0)
      return base(p.recompra_dias(), p.quantidade());
  }
  for (const auto& sv : ultima.servicos()) {
    if (sv.servicoid() == itemId && sv.recompra_dias() > 0)
      return base(sv.recompra_dias(), sv.quantidade());
  }
  return dias;
}

// Scales the base to the quantity being sold: 30 days per unit times 3 units gives 90. A result of
// 0 means no reminder.
absl::StatusOr<int32_t> RecompraDiasDoItem(const Service& s, const Context& ctx,
                                           const ::pedido::Pedido& doc, std::string_view caminho,
                                           std::string_view itemId, int32_t dias, double quantidade,
                                           bool porQuantidade) {
  auto base = RecompraBaseDoItem(s, ctx, doc.pessoa().id(), caminho, itemId, dias, porQuantidade);
  if (!base.ok()) return base.status();
  if (*base <= 0) return 0;
  const double valor = porQuantidade ? *base * quantidade : *base;
  // Rounding happens once, after the multiplication: 10 days over 3 units, sold again as 3, gives
  // 10, where rounding the base first would give 9. The floor of 1 keeps a small value such as 0.2
  // from becoming 0, which would mean no reminder.
  return std::max<int32_t>(1, static_cast<int32_t>(std::round(valor)));
}

// Changes doc in memory before saving, so after a failed update doc still holds the new event and
// dates. s.PedidoServer must be set, as it is used without a test.
absl::Status RegistraRecompra(const Service& s, const Context& ctx, ::pedido::Pedido& doc,
                              absl::Time quando, const DetalheRecompra& d) {
  auto* ev = doc.add_events();
  ev->set_id(str::Uuid());
  types::SetTimestamp(quando, ev->mutable_created_at());
  ev->set_type(::pedido::PEDIDO_EVENT_TYPE_REPURCHASE_REMINDER);
  ev->set_description(DescricaoRecompra(d));
  ev->set_details(DetalheRecompraJson(d));
  dao::UpdateField campos = {"events", "recompraEm"};
  // Only a postponement moves line dates, so only then are the lines and the last date recomputed
  // and saved. The other actions change which lines are pending, and the next date is enough. Both
  // paths read the event added above.
  if (!d.adiadoIds.empty()) {
    AplicaRecompra(doc);
    campos = {"events", "recompraEm", "recompraAte", "produtos", "servicos"};
  } else if (auto proxima = ProximaRecompra(doc)) {
    types::SetTimestamp(*proxima, doc.mutable_recompra_em());
  } else {
    doc.clear_recompra_em();
  }
  return s.PedidoServer->dao().Update(ctx, doc, campos);
}

// Acts only on quotes, and a validity already set is kept. Fewer than 1 day means there is no
// default.
void AplicaValidadePadrao(::pedido::Pedido& doc, int32_t dias) {
  if (doc.tipo() != "orc" || dias < 1) return;
  if (Datado(doc.validade(), doc.has_validade())) return;
  const absl::Time base = Datado(doc.datahoraregistro(), doc.has_datahoraregistro())
                              ? types::Instante(doc.datahoraregistro())
                              : absl::Now();
  // The shop's zone keeps no daylight saving: a calendar day is 24 h.
  types::SetTimestamp(base + absl::Hours(24) * dias, doc.mutable_validade());
}

namespace {

// Wraps another set of write steps: each override changes the document first and then calls the
// same step of the base, which therefore sees the dates already filled in.
class EtapasDaRecompra final : public EtapasRepassadas {
 public:
  EtapasDaRecompra(LeitorDeConfiguracao configuracao, std::shared_ptr<EtapasDaEscrita> base)
      : EtapasRepassadas(std::move(base)), configuracao_(std::move(configuracao)) {}

  absl::Status AplicaValidadePadraoDoOrcamento(const Context& ctx, ::pedido::Pedido& doc) override {
    // The configuration reader is optional; when it is not set, only the base step runs.
    if (doc.tipo() == "orc" && configuracao_) {
      // An unreadable configuration gives no default, silently.
      if (auto cfg = configuracao_(ctx); cfg.ok()) {
        AplicaValidadePadrao(doc, cfg->vendas().orcamento_dias_validade());
      }
    }
    return base().AplicaValidadePadraoDoOrcamento(ctx, doc);
  }
  absl::Status AplicaRecompra(const Context& ctx, ::pedido::Pedido& doc) override {
    ::dv::pedido::AplicaRecompra(doc);
    return base().AplicaRecompra(ctx, doc);
  }

 private:
  LeitorDeConfiguracao configuracao_;
};

}  // namespace

std::shared_ptr<EtapasDaEscrita> EtapasComRecompra(LeitorDeConfiguracao configuracao,
                                                   std::shared_ptr<EtapasDaEscrita> base) {
  return std::make_shared<EtapasDaRecompra>(std::move(configuracao), std::move(base));
}

}  // namespace dv::pedido
