/*
 * Closes an operator's cash register: turns the movements of a period into one tallied line per
 * payment kind, compares each with what was counted, and later accepts or rejects the result. New
 * installs hooks on the server, so a create runs AntesDeCriar, which numbers the closing and calls
 * GeraValoresApurados, while an update runs AntesDeAlterar. Accept and reject go through Decide,
 * which takes locks first, then rereads, decides and stores inside one transaction. The
 * differences are kept as a floating-point sum that Valida recomputes and compares exactly, so
 * both calculations have to change together.
 */
#include "apps/financeiro/fechamento.h"

#include <map>
#include <set>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "api/member_handler.h"
#include "apps/approval/approval.h"
#include "apps/financeiro/relatorios.h"
#include "apps/person/person.pb.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/trava.h"
#include "date/date.h"
#include "filter/builders.h"
#include "filter/search.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "pb/apps/financeiro/contas/contas_client.h"
#include "str/ids.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/time.h"

namespace dv::financeiro {

using ::fechamentocaixa::Apuracao;
using ::fechamentocaixa::FechamentoCaixa;
using google::protobuf::Timestamp;
using ::movimentocaixa::MovimentoCaixa;

// Builds the two notification kinds for closings, which share everything but event, texts and
// permission. The event type links an item to its notices: AvisoDoFechamento sends under the same
// kAvisoFechamento constant.
std::vector<notification::Item> AvisosDosFechamentos() {
  namespace pb = ::apps::notification;
  auto item = [](const char* evento, const char* nome, const char* descricao,
                 const char* permissao) {
    notification::Item i;
    i.set_event_type(evento);
    i.set_name(nome);
    i.set_description(descricao);
    i.set_group_name("Financeiro");
    i.set_category(pb::CATEGORY_FINANCIAL);
    i.set_priority(pb::PRIORITY_NORMAL);
    for (auto c : {pb::CHANNEL_IN_APP, pb::CHANNEL_EMAIL, pb::CHANNEL_WHATSAPP})
      i.add_default_channels(c);
    i.set_default_enabled(false);
    i.set_permission(permissao);
    i.set_scope(pb::SCOPE_ORG);
    i.set_system_only(true);
    return i;
  };
  return {item(kAvisoFechamento, "Fechamento de caixa",
               "Avisa quando um operador fecha o caixa, com o apurado, o informado e a diferença "
               "de cada forma.",
               kPermissaoFechamentoTodos),
          item(kAvisoFechamentoGeral, "Fechamento geral de caixa",
               "Resumo de todos os caixas do período: entradas, formas de pagamento, sangrias, "
               "pagamentos e a diferença de cada operador.",
               "financeiro.fechamentocaixa.geral")};
}

// Fills the notice that the after-create hook sends. It reads the number and the tallied lines, so
// it has to be called on a closing that AntesDeCriar has already completed.
notification::Input AvisoDoFechamento(const FechamentoCaixa& c) {
  notification::Input in;
  in.EventType = kAvisoFechamento;
  in.Title = absl::StrFormat("Fechamento de caixa nº %d: %s", c.numero(), c.usuariocaixanome());
  in.Body = TextoFechamento(c);
  in.SourceModule = "financeiro.fechamentocaixa";
  in.SourceId = c.id();
  in.ActionUrl = "/fechamentocaixa";
  in.ActionLabel = "Abrir o fechamento";
  return in;
}

namespace {

constexpr char kSemPermissao[] = "usuário não tem permissão para essa operação";

// Leaves the nanos at zero, which makes the result a whole second.
Timestamp Segundos(int64_t s) {
  Timestamp t;
  t.set_seconds(s);
  return t;
}

// Closing times are whole seconds, as movement times are: the store compares
// times as text, to the second.
Timestamp AgoraAoSegundo() { return Segundos(absl::ToUnixSeconds(types::Time::Now().instant())); }

// Reads the end when final is true, else the start. An unset time counts as 0, so two unset bounds
// compare as equal.
int64_t SegundosDe(const FechamentoCaixa& c, bool final) {
  if (final) return c.has_datahorafinal() ? c.datahorafinal().seconds() : 0;
  return c.has_datahorainicial() ? c.datahorainicial().seconds() : 0;
}

// Shows the time in the business time zone and drops any fraction of a second.
std::string TextoDaHora(const Timestamp& t) {
  return absl::FormatTime("%d/%m/%Y %H:%M:%S", absl::FromUnixSeconds(t.seconds()),
                          timezone::BusinessZone());
}

// Steps back in civil days rather than blocks of 24 hours, so a clock change in between does not
// shift the result. With dias_antes at 1, 15:30 on 10 March gives 00:00:00 on 9 March, business
// time.
absl::Time InicioDoDia(absl::Time t, int dias_antes = 0) {
  const absl::TimeZone& z = timezone::BusinessZone();
  absl::CivilDay d = absl::ToCivilDay(t, z) - dias_antes;
  return absl::FromCivil(absl::CivilSecond(d), z);
}

// The cast is unchecked: pass only messages that came from the closings' own store.
const FechamentoCaixa& Como(const google::protobuf::Message& m) {
  return static_cast<const FechamentoCaixa&>(m);
}

}  // namespace

// Refuses to build the service without the movements service, because the tally and the withdrawal
// both dereference it with no further check. The hooks go in before the pointer is handed out, so
// no caller gets a service whose server lacks them.
absl::StatusOr<std::shared_ptr<FechamentoCaixaService>> FechamentoCaixaService::New(
    FechamentoCaixaServer server, std::shared_ptr<MovimentoCaixaService> movimentos,
    Vizinhos vizinhos, Enfileira enfileira) {
  if (!movimentos)
    return Error("fechamento de caixa: serviço de movimentos indisponível neste caixa");
  std::shared_ptr<FechamentoCaixaService> s(new FechamentoCaixaService(
      std::move(server), std::move(movimentos), std::move(vizinhos), std::move(enfileira)));
  s->InstalaGanchos();
  return s;
}

bool FechamentoCaixaService::TemPermissao(const Context& ctx, std::string_view permissao) const {
  return vizinhos_.TemPermissao(ctx, permissao);
}

// Normalises the typed names and the situation; the situation matters most, since other methods
// compare it exactly with the kFechamento constants. The note keeps its case and accents and loses
// only surplus spaces.
void FechamentoCaixaService::InputParse(FechamentoCaixa& c) {
  c.set_caixanome(str::UpperNoSpaceNoAccent(c.caixanome()));
  c.set_situacao(str::UpperNoSpaceNoAccent(c.situacao()));
  c.set_aprovador(str::UpperNoSpaceNoAccent(c.aprovador()));
  c.set_username(str::UpperNoSpaceNoAccent(c.username()));
  c.set_obs(str::RemoveExtraSpaces(c.obs()));
}

// Rounds each line's difference to the cent and then adds them, so lines of 2.50 and -1.25 give
// 1.25. Valida repeats this sum in the same order and compares with no tolerance: rounding the
// total here alone would make it reject closings. Line differences must be up to date before the
// call.
void FechamentoCaixaService::CalculaFechamento(FechamentoCaixa& c) {
  double d = 0;
  for (const auto& l : c.valores()) d += number::RoundFloat(l.diferenca(), 2);
  c.set_diferenca(d);
}

// Condenses into text what an accepted closing may not change: period, operator, total difference
// and every line. AntesDeAlterar compares the text from before and after an edit. Amounts count to
// the cent and times to the second, the order of the lines matters, and the note is left out on
// purpose because it may still change.
std::string FechamentoCaixaService::AssinaturaImutavel(const FechamentoCaixa& c) {
  std::string out = absl::StrFormat("%d|%d|%s|%s|%.2f", SegundosDe(c, false), SegundosDe(c, true),
                                    c.usuariocaixaid(), c.usuariocaixanome(), c.diferenca());
  for (const auto& l : c.valores()) {
    absl::StrAppendFormat(&out, "|%s:%s:%.2f:%.2f:%.2f:%.2f:%.2f", l.id(), l.tipopagamento(),
                          l.valorinformado(), l.entrada(), l.saida(), l.valorapurado(),
                          l.diferenca());
  }
  return out;
}

// Sums what the movements show for cash, not what the operator counted. With cash tallied at
// 250.40 and PIX at 80.00 the result is 250.40, even if only 240.00 was counted.
double FechamentoCaixaService::DinheiroApurado(const FechamentoCaixa& c) {
  double total = 0;
  for (const auto& l : c.valores())
    if (absl::EqualsIgnoreCase(l.tipopagamento(), kDinheiro)) total += l.valorapurado();
  return number::RoundFloat(total, 2);
}

std::string FechamentoCaixaService::TextoDoPeriodo(const FechamentoCaixa& c) {
  return absl::StrCat(TextoDaHora(c.datahorainicial()), " a ", TextoDaHora(c.datahorafinal()));
}

// Names the register whose movements belong to the operator. Where registers are kept per user it
// is the operator's own id; with that setting off, no way to read it, or no operator, it is the
// shared sales register. A failure to read the setting is returned, not taken as off, since the
// wrong register would give a wrong tally.
absl::StatusOr<std::string> FechamentoCaixaService::CaixaVendasOperador(
    const Context& ctx, const std::string& usuario) const {
  if (usuario.empty() || !vizinhos_.caixa_por_usuario) return std::string(kCaixaVendas);
  auto on = vizinhos_.caixa_por_usuario(ctx);
  if (!on.ok()) return on.status();
  return *on ? usuario : std::string(kCaixaVendas);
}

// Lists the movements a stored closing covers, oldest first, from the same register the tally
// uses. It expects both period bounds to be set.
absl::StatusOr<std::vector<MovimentoCaixa>> FechamentoCaixaService::GetMovimentoCaixa(
    const Context& ctx, const FechamentoCaixa& c) const {
  auto caixa = CaixaVendasOperador(ctx, c.usuariocaixaid());
  if (!caixa.ok()) return caixa.status();
  ::movimentocaixa::ListMovimentoCaixaRequest r;
  *r.mutable_created_at_gte() = c.datahorainicial();
  *r.mutable_created_at_lte() = c.datahorafinal();
  r.set_usuario_caixa_id(c.usuariocaixaid());
  r.set_caixa(*caixa);
  // At most 10000 movements are read, the same ceiling as in GeraValoresApurados.
  r.set_limit(10000);
  filter::Builder(r.mutable_filter()).OrderByAsc("createdAt").OrderByAsc("code");
  auto found = movimentos_->server().List(ctx, r);
  if (!found.ok()) return found.status();
  // The list widens the period to whole days.
  auto instante = [](const Timestamp& t) { return std::pair(t.seconds(), t.nanos()); };
  std::vector<MovimentoCaixa> out;
  for (const auto& m : found->movimento_caixa_list()) {
    // The withdrawal made when a closing is accepted empties the register after the count; it is
    // no movement of the period and is left out, as in the tally.
    if (m.source() == kSourceSangriaFechamento || !m.has_created_at()) continue;
    // Both ends are inclusive. Comparing seconds and then nanos drops what the day-wide list
    // brought in excess: for a period ending at 11:59:59, a movement at 12:00:00 of the same day
    // is skipped.
    if (instante(m.created_at()) < instante(c.datahorainicial()) ||
        instante(m.created_at()) > instante(c.datahorafinal()))
      continue;
    out.push_back(m);
  }
  return out;
}

// Completes a new closing before it is stored: times, number, author, situation, tally and total.
// Create holds a lock around this step, because both the number and the period are derived from
// closings already stored.
absl::Status FechamentoCaixaService::AntesDeCriar(const Context& ctx, FechamentoCaixa& c) const {
  const Timestamp agora = AgoraAoSegundo();
  *c.mutable_createdat() = agora;
  *c.mutable_updatedat() = agora;
  // Numbering: one more than the newest closing the caller may see.
  ::fechamentocaixa::ListFechamentoCaixaRequest lr;
  // One row is enough because AntesDeListar, finding no order in the request, sorts by newest
  // creation and then by highest number. With no closing yet, ultimo stays 0 and the first number
  // is 1.
  lr.mutable_filter()->set_limit(1);
  int32_t ultimo = 0;
  if (auto l = server_.List(ctx, lr); l.ok() && l->fechamentocaixalist_size() > 0)
    ultimo = l->fechamentocaixalist(0).numero();
  c.set_numero(ultimo + 1);
  if (c.userid().empty()) {
    user::User u = models::GetUserFromContext(ctx);
    c.set_userid(u.id());
    c.set_username(str::UpperNoSpaceNoAccent(u.name()));
  }
  // Set whatever the request says, so a closing cannot be created as already accepted.
  c.set_situacao(kFechamentoPendente);
  // Outside the cloud's own copies, the lines carry only what the operator
  // counted: the tally is the terminal's to make, never the caller's.
  if (!models::IsSyncRequest(ctx, vizinhos_.token_interno)) {
    // Replacing the whole line also drops its id, and that matters: GeraValoresApurados leaves a
    // matching line that has an id as it is, so an id sent by the caller would shield an invented
    // tally.
    for (auto& l : *c.mutable_valores()) {
      Apuracao limpa;
      limpa.set_tipopagamento(l.tipopagamento());
      limpa.set_valorinformado(l.valorinformado());
      l = std::move(limpa);
    }
  }
  // The total comes second because the tally is what sets the difference on each line.
  if (auto st = GeraValoresApurados(ctx, c); !st.ok()) return st;
  CalculaFechamento(c);
  return absl::OkStatus();
}

// Fixes the period and fills the lines from the movements in it. The steps depend on each other:
// overlaps are checked on the period as requested, the previous closing then decides the real
// start, and only that period selects movements. It fails on an overlapping closing and when there
// is nothing to close.
absl::Status FechamentoCaixaService::GeraValoresApurados(const Context& ctx,
                                                         FechamentoCaixa& c) const {
  const int64_t inicio = SegundosDe(c, false), fim = SegundosDe(c, true);
  if (inicio > fim)
    return absl::InvalidArgumentError("a data inicial não pode ser maior que a data final");
  dao::Crud& store = server_.generic().dao();

  // Closings of this operator over the period the caller asked for.
  {
    ::Filter f;
    f.set_limit(50);
    filter::Builder b(&f);
    // A rejected closing no longer holds its period, so it neither blocks a new one here nor
    // serves as the previous closing below.
    b.Ne("situacao", kFechamentoRejeitado).Eq("usuarioCaixaId", c.usuariocaixaid());
    // Two periods overlap when each starts before the other ends. The bounds are strict, so
    // periods that merely touch pass: a closing that ended at 12:00:00 does not block one
    // requested from 12:00:00.
    if (c.has_datahorainicial()) b.Gt("dataHoraFinal", c.datahorainicial());
    if (c.has_datahorafinal()) b.Lt("dataHoraInicial", c.datahorafinal());
    // With no period requested, only closings that start now or later can collide, since the new
    // one will begin after the previous one ends.
    if (!c.has_datahorainicial() && !c.has_datahorafinal())
      b.Gte("dataHoraInicial", AgoraAoSegundo());
    b.OrderByDesc("createdAt");
    auto sobrepostos = store.List(ctx, f);
    if (!sobrepostos.ok()) return sobrepostos.status();
    if (!sobrepostos->empty()) {
      std::string msg;
      for (const auto& s : *sobrepostos)
        absl::StrAppendFormat(&msg, "já existe fechamento dentro do período do fechamento: %d\n",
                              Como(*s).numero());
      return absl::InvalidArgumentError(msg);
    }
  }
  // Marked before the period is filled in below; afterwards an automatic period could not be told
  // from a requested one.
  if (!c.has_datahorainicial() && !c.has_datahorafinal()) c.set_periodoautomatico(true);

  // The operator's previous closing, whoever may see it.
  std::optional<FechamentoCaixa> anterior;
  {
    ::Filter f;
    f.set_limit(1);
    filter::Builder b(&f);
    b.Ne("situacao", kFechamentoRejeitado).Eq("usuarioCaixaId", c.usuariocaixaid());
    // An automatic period continues only from a closing that ended yesterday or today. After a
    // longer pause none is found and the period starts at today's midnight instead of reaching
    // back over the idle days.
    if (c.periodoautomatico())
      b.Gte("dataHoraFinal", Segundos(absl::ToUnixSeconds(InicioDoDia(absl::Now(), 1))));
    // The latest end wins, and the higher number breaks a tie.
    b.OrderByDesc("dataHoraFinal").OrderByDesc("numero");
    auto found = store.List(ctx, f);
    if (!found.ok()) return found.status();
    if (!found->empty()) anterior = Como(*found->front());
  }
  // A terminal's closing gets its period here even when the request carried one: it starts one
  // second after the previous end. If that end was 11:59:59 and the clock reads 18:00:00, the
  // period is 12:00:00 to 17:59:59. A synced copy keeps the period it came with unless it is
  // marked automatic.
  if (!models::IsSyncRequest(ctx, vizinhos_.token_interno) || c.periodoautomatico()) {
    *c.mutable_datahorainicial() = anterior
                                       ? Segundos(anterior->datahorafinal().seconds() + 1)
                                       : Segundos(absl::ToUnixSeconds(InicioDoDia(absl::Now())));
    // The period ends with the last whole second: a movement posted later in
    // the current second, after this closing, would carry a time the closing
    // covers and fall into no closing at all. It waits for the next one.
    *c.mutable_datahorafinal() = Segundos(AgoraAoSegundo().seconds() - 1);
  }
  // Movements after the previous closing's end: whatever fraction of a
  // second a stored end carries, nothing falls between two closings.
  const google::protobuf::Timestamp desde =
      anterior && c.datahorainicial().seconds() == anterior->datahorafinal().seconds() + 1
          ? anterior->datahorafinal()
          : c.datahorainicial();
  // True when this closing directly follows the previous one; the search then starts strictly
  // after the stored end instead of at the rounded start. With a stored end of 11:59:59.5 and a
  // start of 12:00:00, a movement at 11:59:59.7 is still picked up, while one at exactly
  // 11:59:59.5 stays with the earlier closing.
  const bool desde_exclusivo =
      anterior && c.datahorainicial().seconds() == anterior->datahorafinal().seconds() + 1;

  auto caixa = CaixaVendasOperador(ctx, c.usuariocaixaid());
  if (!caixa.ok()) return caixa.status();
  // Reads through the store rather than the movements server's List, whose period is widened to
  // whole days; here the bounds apply exactly as given.
  std::vector<MovimentoCaixa> movimentos;
  {
    ::Filter f;
    f.set_limit(10000);
    filter::Builder b(&f);
    b.Eq("userId", c.usuariocaixaid()).Eq("caixa", *caixa);
    if (desde_exclusivo)
      b.Gt("createdAt", desde);
    else
      b.Gte("createdAt", desde);
    b.Lte("createdAt", c.datahorafinal());
    b.OrderByAsc("createdAt").OrderByAsc("code");
    auto found = movimentos_->server().generic().dao().List(ctx, f);
    if (!found.ok()) return found.status();
    for (const auto& m : *found) {
      const auto& mov = static_cast<const MovimentoCaixa&>(*m);
      // A closing's own withdrawal is skipped. Counted, a withdrawal of 300.00 after one closing
      // would show up as 300.00 of outflow in the next.
      if (mov.source() == kSourceSangriaFechamento) continue;
      movimentos.push_back(mov);
    }
  }
  // An empty period is refused. The message tells an operator who has closed already, giving that
  // closing's number, from one who has no movements at all.
  if (movimentos.empty()) {
    if (anterior)
      return absl::FailedPreconditionError(
          absl::StrFormat("caixa já fechado, não existe movimentação depois do último fechamento, "
                          "número do último fechamento: %d",
                          anterior->numero()));
    return absl::FailedPreconditionError(absl::StrFormat(
        "não há movimentos de caixa do usuario %s para fechamento", c.usuariocaixanome()));
  }

  struct Resumo {
    std::string tipo;
    double entrada = 0, saida = 0, saldo = 0;
  };
  std::vector<Resumo> resumos;
  // Maps each payment kind to its position in resumos, so the summaries keep the order in which
  // the kinds first appear. The position is taken before the push, which makes it the index the
  // new entry is about to get.
  std::map<std::string, size_t> indice;
  for (const auto& m : movimentos) {
    auto [it, novo] = indice.emplace(m.tipo_pagamento(), resumos.size());
    if (novo) resumos.push_back({m.tipo_pagamento()});
    Resumo& r = resumos[it->second];
    // The sign decides the side, and outflow is accumulated as a positive figure. Movements of
    // 100.00 and -30.00 give entrada 100.00, saida 30.00 and saldo 70.00. Rounding after each step
    // keeps binary fractions from building up over many movements.
    if (m.valor() > 0)
      r.entrada = number::RoundFloat(r.entrada + m.valor(), 2);
    else
      r.saida = number::RoundFloat(r.saida - m.valor(), 2);
    r.saldo = number::RoundFloat(r.entrada - r.saida, 2);
  }

  // The lines record who makes the closing, which may be someone other than the operator being
  // closed.
  const user::User u = models::GetUserFromContext(ctx);
  const Timestamp agora = AgoraAoSegundo();
  c.set_diferenca(0);
  for (const auto& r : resumos) {
    Apuracao nova;
    nova.set_id(str::Uuid());
    nova.set_tipopagamento(r.tipo);
    nova.set_entrada(r.entrada);
    nova.set_saida(r.saida);
    nova.set_valorapurado(r.saldo);
    nova.set_userid(u.id());
    nova.set_username(u.name());
    *nova.mutable_createdat() = agora;
    *nova.mutable_updatedat() = agora;
    // Looks for the line where the operator counted this kind. Case is ignored, so a line typed
    // "pix" matches movements stored as "PIX".
    Apuracao* achada = nullptr;
    for (auto& l : *c.mutable_valores()) {
      if (absl::EqualsIgnoreCase(l.tipopagamento(), r.tipo)) {
        achada = &l;
        break;
      }
    }
    // A line that already has an id arrived with its tally, as in a synced copy, and keeps it.
    // Lines stripped by AntesDeCriar have no id and are filled in here.
    if (achada && !achada->id().empty()) continue;
    if (achada) {
      // The count is the one value carried over from the operator's line. A kind nobody counted
      // gets a new line with 0 counted, so its whole balance shows as missing.
      nova.set_valorinformado(achada->valorinformado());
      *achada = std::move(nova);
    } else {
      *c.add_valores() = std::move(nova);
    }
  }
  // Every line, tallied or not, differs by what was counted minus what the
  // movements show: a counted kind without movements is all surplus.
  for (auto& l : *c.mutable_valores()) l.set_diferenca(l.valorinformado() - l.valorapurado());
  return absl::OkStatus();
}

// Checks a closing as it would be stored and gathers the messages in v. A returned error means the
// check itself could not be made, not that the closing is invalid.
absl::Status FechamentoCaixaService::Valida(const Context& ctx, validation::Validation& v,
                                            const FechamentoCaixa& c) const {
  v.IsFilled("Nome do caixa", c.usuariocaixanome(), 2, 120);
  if (c.has_datahorainicial() && c.has_datahorafinal()) {
    ::Filter f;
    f.set_limit(50);
    filter::Builder(&f)
        .Eq("usuarioCaixaId", c.usuariocaixaid())
        .Lt("dataHoraInicial", c.datahorafinal())
        .Gt("dataHoraFinal", c.datahorainicial())
        .Ne("situacao", kFechamentoRejeitado);
    auto found = server_.generic().dao().List(ctx, f);
    if (!found.ok())
      return Error(
          absl::StrCat("falha ao consultar fechamentos no periodo: ", found.status().message()));
    for (const auto& s : *found) {
      // A stored closing always overlaps itself, so its own id is skipped; a closing with no id
      // yet collides with any that is found.
      if (c.id().empty() || Como(*s).id() != c.id()) {
        v.AddMessage("Existem fechamento/s de caixa realizados dentro do período informado!");
        break;
      }
    }
    if (SegundosDe(c, false) > SegundosDe(c, true))
      v.AddMessage("Data inicial não pode ser maior que a data final.");
  }
  // Pending and accepted closings pass, since AntesDeAlterar judges what may change in an accepted
  // one. Any other situation, such as rejected, makes the closing final.
  if (!c.situacao().empty() && c.situacao() != kFechamentoPendente &&
      c.situacao() != kFechamentoAceito)
    v.AddMessage(absl::StrCat("Fechamento ", c.situacao(), " não pode ser alterado."));
  if (c.valores_size() == 0) return absl::OkStatus();
  double soma = 0;
  for (const auto& l : c.valores()) {
    v.InRangeFloat64(absl::StrCat("Valor informado ", l.tipopagamento()), l.valorinformado(), 0,
                     999999999999.0);
    // Must use the same rounding as the tally: entrada 100.00 less saida 30.00 has to match a
    // stored 70.00 exactly.
    const double esperado = number::RoundFloat(l.entrada() - l.saida(), 2);
    if (esperado != l.valorapurado()) {
      v.AddMessage(absl::StrCat("O valor apurado em '", l.tipopagamento(), "'(",
                                number::FormatMoney(l.valorapurado(), "BRL", 2),
                                ") está diferente da validacao '",
                                number::FormatMoney(esperado, "BRL", 2), "'."));
    }
    // Passing the same value as minimum and maximum demands equality. It holds because every place
    // that sets diferenca uses this same unrounded subtraction; rounding it in one place only
    // would make valid lines fail.
    const double dif = l.valorinformado() - l.valorapurado();
    v.InRangeFloat64(absl::StrCat("Diferença ", l.tipopagamento()), l.diferenca(), dif, dif);
    soma += number::RoundFloat(l.diferenca(), 2);
  }
  // An exact comparison of floating-point sums, which works because CalculaFechamento adds the
  // same rounded values in the same order.
  if (soma != c.diferenca()) {
    v.AddMessage(absl::StrCat("O somatorio das diferenças encontradas ('",
                              number::FormatMoney(soma, "BRL", 2),
                              "') está diferente do valor calculado pelo sistema '",
                              number::FormatMoney(c.diferenca(), "BRL", 2), "'."));
  }
  return absl::OkStatus();
}

// Merges the request r into the stored closing s and then decides whether the outcome is allowed.
// An empty text or unset time in r means no change, so a note cannot be cleared this way. On an
// accepted closing only the note may differ, and that takes a permission or an approval.
absl::Status FechamentoCaixaService::AntesDeAlterar(const Context& ctx, FechamentoCaixa& s,
                                                    const FechamentoCaixa& r) const {
  if (!TemPermissao(ctx, kPermissaoFechamentoAltera))
    return absl::PermissionDeniedError(kSemPermissao);
  const bool aceito = s.situacao() == kFechamentoAceito;
  // Taken before the merge, since s is modified in place and its earlier state is gone afterwards.
  const std::string assinatura = AssinaturaImutavel(s);
  const std::string obs = s.obs();
  bool linha_nova = false;
  if (!r.obs().empty()) s.set_obs(r.obs());
  if (r.has_datahorainicial()) *s.mutable_datahorainicial() = r.datahorainicial();
  if (r.has_datahorafinal()) *s.mutable_datahorafinal() = r.datahorafinal();
  if (!r.usuariocaixaid().empty()) s.set_usuariocaixaid(r.usuariocaixaid());
  if (!r.usuariocaixanome().empty()) s.set_usuariocaixanome(r.usuariocaixanome());
  // Only the counted amount of a stored line changes: the tally stays the
  // terminal's, whatever the caller sends alongside.
  for (const auto& in : r.valores()) {
    // Lines match by id alone. A line with no match is never added; it is only remembered, because
    // on an accepted closing its mere presence is refused.
    Apuracao* l = nullptr;
    for (auto& x : *s.mutable_valores())
      if (!in.id().empty() && x.id() == in.id()) l = &x;
    if (!l) {
      linha_nova = true;
      continue;
    }
    l->set_valorinformado(in.valorinformado());
    l->set_diferenca(l->valorinformado() - l->valorapurado());
  }
  *s.mutable_updatedat() = AgoraAoSegundo();
  // Has to come before the comparison below, because the total difference is part of the
  // signature.
  CalculaFechamento(s);
  if (!aceito) return absl::OkStatus();
  // Judging the result rather than the fields sent lets a caller return the whole accepted closing
  // with just a new note. Changing a count from 500.00 to 510.00 alters the signature and is
  // refused.
  if (linha_nova || AssinaturaImutavel(s) != assinatura)
    return absl::FailedPreconditionError("Fechamento aceito: só a observação pode ser alterada.");
  if (s.obs() == obs || TemPermissao(ctx, kPermissaoFechamentoAlteraAceito))
    return absl::OkStatus();
  // Without the permission, an approval in force for this closing lets the
  // note change (the terminal keeps no approvals: there none ever is).
  auto liberada = approval::Concedida(vizinhos_.liberacoes, ctx, kTipoLiberacaoObs, s.id());
  if (!liberada.ok()) return liberada.status();
  if (liberada->has_value()) return absl::OkStatus();
  const std::string rotulo = absl::StrFormat("Fechamento de caixa nº %d", s.numero());
  // The metadata carries the approval type, the record and its label, which is what a caller needs
  // to ask for the approval and then repeat the change.
  return grpcutil::ErrorFailedPreconditionWithMetadata(
      absl::StrFormat("Alterar a observação do %s, que já foi aceito, exige liberação.", rotulo),
      approval::kLiberacaoNecessaria,
      {{"type", kTipoLiberacaoObs}, {"recordId", s.id()}, {"recordLabel", rotulo}});
}

// Turns the request's fields into store conditions, which add up. A user without the permission to
// see all closings is held to their own, so naming another operator in the request finds nothing
// instead of widening the list.
absl::Status FechamentoCaixaService::AntesDeListar(
    const Context& ctx, ::fechamentocaixa::ListFechamentoCaixaRequest& r) const {
  ::Filter* f = r.mutable_filter();
  if (f->limit() == 0) f->set_limit(50);
  filter::Builder b(f);
  const std::string usuario = models::GetUserFromContext(ctx).id();
  if (!models::IsSyncRequest(ctx, vizinhos_.token_interno) && !usuario.empty() &&
      !TemPermissao(ctx, kPermissaoFechamentoTodos))
    b.Eq("usuarioCaixaId", usuario);
  if (!f->main().empty()) filter::FullSearch(f, f->main(), {"usuarioCaixaNome", "caixaNome"});
  if (!r.usuariocaixaid().empty()) b.Eq("usuarioCaixaId", r.usuariocaixaid());
  if (r.has_datahorainicialgte()) b.Gte("dataHoraInicial", r.datahorainicialgte());
  if (r.has_datahorainiciallte()) b.Lte("dataHoraInicial", r.datahorainiciallte());
  if (r.has_datahorafinalgte()) b.Gte("dataHoraFinal", r.datahorafinalgte());
  if (r.has_datahorafinallte()) b.Lte("dataHoraFinal", r.datahorafinallte());
  if (!r.situacao().empty()) b.Eq("situacao", r.situacao());
  // The default order puts the newest closing first. AntesDeCriar relies on it to find the last
  // number with a limit of 1.
  if (f->orderby_size() == 0) b.OrderByDesc("createdAt").OrderByDesc("numero");
  return absl::OkStatus();
}

// Connects the server's events to this class. The hooks keep a bare pointer to the service, so it
// has to live for as long as the server can still call them.
void FechamentoCaixaService::InstalaGanchos() {
  const FechamentoCaixaServer& srv = server_;
  const FechamentoCaixaService* self = this;
  srv.SetOnInputParse([](const Context&, FechamentoCaixa& c) { InputParse(c); });
  srv.SetOnValidate([self](const Context& ctx, validation::Validation& v,
                           const FechamentoCaixa& c) { return self->Valida(ctx, v, c); });
  srv.SetOnBeforeCreate(
      [self](const Context& ctx, ::fechamentocaixa::CreateFechamentoCaixaRequest& r)
          -> absl::StatusOr<std::unique_ptr<::fechamentocaixa::CreateFechamentoCaixaResponse>> {
        if (auto st = self->AntesDeCriar(ctx, *r.mutable_fechamentocaixa()); !st.ok()) return st;
        return nullptr;
      });
  // The closing's notice; one that reaches nobody never fails the closing.
  srv.SetOnAfterCreate([self](const Context& ctx, ::fechamentocaixa::CreateFechamentoCaixaRequest&,
                              FechamentoCaixa& c) -> absl::Status {
    self->vizinhos_.Notifica(ctx, AvisoDoFechamento(c));
    return absl::OkStatus();
  });
  // AntesDeAlterar writes into stored and only reads the request, so the rules apply to the merged
  // record.
  srv.SetOnBeforeUpdate(
      [self](const Context& ctx, FechamentoCaixa& stored,
             ::fechamentocaixa::UpdateFechamentoCaixaRequest& r)
          -> absl::StatusOr<std::unique_ptr<::fechamentocaixa::UpdateFechamentoCaixaResponse>> {
        if (auto st = self->AntesDeAlterar(ctx, stored, r.fechamentocaixa()); !st.ok()) return st;
        return nullptr;
      });
  srv.SetOnBeforeDelete([self](const Context& ctx,
                               ::fechamentocaixa::DeleteFechamentoCaixaRequest& r) -> absl::Status {
    if (!self->TemPermissao(ctx, kPermissaoFechamentoExclui))
      return absl::PermissionDeniedError(kSemPermissao);
    auto stored = self->server_.generic().dao().Get(ctx, r.id());
    // Accepting may have posted a withdrawal and a receivable that refer to this closing; deleting
    // it would leave them without their origin.
    if (stored.ok() && *stored && Como(**stored).situacao() == kFechamentoAceito)
      return absl::FailedPreconditionError(
          "Não é permitida a Exclusão de Fechamento de Caixa já confirmado (ACEITO).");
    return absl::OkStatus();
  });
  srv.SetOnBeforeList([self](Context& ctx, ::fechamentocaixa::ListFechamentoCaixaRequest& r) {
    return self->AntesDeListar(ctx, r);
  });
}

// Works out the movements that empty the register's tallied cash: a debit on the sales register
// and, when a destination is given, a credit of the same amount there. It posts nothing, so Decide
// can use it to learn which registers to lock. No cash, or a negative balance, yields no
// movements.
std::vector<MovimentoCaixa> FechamentoCaixaService::MovimentosDaSangria(
    const FechamentoCaixa& c, const std::string& destino_id, const std::string& destino_nome) {
  const double dinheiro = DinheiroApurado(c);
  if (dinheiro <= 0) return {};
  const std::string periodo = TextoDoPeriodo(c);
  // Sized once at the start, so the pointers into it stay valid.
  std::vector<MovimentoCaixa> out(destino_id.empty() ? 1 : 2);
  MovimentoCaixa* m = &out[0];
  m->set_caixa(kCaixaVendas);
  m->set_caixa_nome(kCaixaVendas);
  m->set_user_id(c.usuariocaixaid());
  m->set_user_name(c.usuariocaixanome());
  m->set_tipo_pagamento(kDinheiro);
  m->set_operacao("d");
  m->set_valor(dinheiro);
  m->set_descricao(absl::StrCat("SANGRIA FECHAMENTO DE CAIXA (", periodo, ")"));
  // This source is the mark by which GetMovimentoCaixa and GeraValoresApurados leave the
  // withdrawal out of a tally.
  m->set_source(kSourceSangriaFechamento);
  m->set_source_id(c.id());
  if (destino_id.empty()) return out;
  m = &out[1];
  m->set_caixa(destino_id);
  m->set_caixa_nome(destino_nome);
  m->set_tipo_pagamento(kDinheiro);
  m->set_operacao("c");
  m->set_valor(dinheiro);
  m->set_descricao(absl::StrCat("TRANSFERENCIA FECHAMENTO DE CAIXA (", periodo, ")"));
  m->set_source(kSourceSangriaFechamento);
  m->set_source_id(c.id());
  return out;
}

// Posts the withdrawal, and the transfer if there is one. It must run inside Decide's transaction:
// if the second movement fails, the first has to be undone with it.
absl::Status FechamentoCaixaService::LancaSangriaFechamento(const Context& ctx,
                                                            const FechamentoCaixa& c,
                                                            const std::string& destino_id,
                                                            const std::string& destino_nome) const {
  // Checked by id and by name, before anything is posted. A transfer back to the sales register
  // would take the cash out and put it straight in again.
  if (!destino_id.empty() && (absl::EqualsIgnoreCase(destino_id, kCaixaVendas) ||
                              absl::EqualsIgnoreCase(destino_nome, kCaixaVendas)))
    return absl::InvalidArgumentError("não é possível transferir para o mesmo caixa de origem");
  // Built by the same function and arguments that Decide used for its locks, so the registers
  // posted to are the ones already locked.
  for (auto& m : MovimentosDaSangria(c, destino_id, destino_nome)) {
    ::movimentocaixa::CreateMovimentoCaixaRequest r;
    *r.mutable_movimento_caixa() = std::move(m);
    if (auto criado = movimentos_->server().Create(ctx, r); !criado.ok()) return criado.status();
  }
  return absl::OkStatus();
}

// Charges the operator for missing cash by opening a receivable in their name. The missing amount
// is the closing's total difference with its sign turned: 480.00 counted against 500.00 tallied is
// a difference of -20.00 and a title of 20.00. An exact or surplus closing posts nothing and
// succeeds.
absl::Status FechamentoCaixaService::LancaFalta(const Context& ctx,
                                                const FechamentoCaixa& c) const {
  const double falta = number::RoundFloat(-c.diferenca(), 2);
  if (!(falta > 0)) return absl::OkStatus();
  if (!vizinhos_.pessoas || !vizinhos_.contas_receber)
    return absl::FailedPreconditionError(kFaltaSoNaNuvem);
  ::person::ListRequest pr;
  pr.add_users_ids(c.usuariocaixaid());
  pr.mutable_filter()->set_limit(1);
  auto pessoas = vizinhos_.pessoas->List(ctx, pr);
  // Not found is treated like an empty list, so both lead to the message that tells the user to
  // link the person.
  if (!pessoas.ok() && !absl::IsNotFound(pessoas.status()))
    return absl::InternalError(
        absl::StrCat("falha ao consultar a pessoa do operador: ", pessoas.status().message()));
  if (!pessoas.ok() || pessoas->person_list_size() == 0)
    return absl::FailedPreconditionError(
        absl::StrFormat("%s não tem cadastro de pessoa ligado ao usuário. Ligue o usuário no "
                        "cadastro da pessoa, ou aceite sem lançar a falta",
                        c.usuariocaixanome()));
  const ::person::Person& p = pessoas->person_list(0);
  ::contas::CreateContasRequest r;
  ::contas::Contas& t = *r.mutable_contas();
  t.set_pessoa_id(p.id());
  t.set_pessoa_nome(p.name());
  t.set_descricao(absl::StrFormat(kDescricaoDaFalta, c.numero()));
  t.set_valor(falta);
  // Nothing has been paid on a new title, so its debt is the full value.
  t.set_divida(falta);
  const Timestamp agora = AgoraAoSegundo();
  *t.mutable_vencimento() = agora;
  *t.mutable_date_competence() = agora;
  t.set_obs(absl::StrFormat("Falta no caixa %s de %s, período de %s", c.caixanome(),
                            c.usuariocaixanome(), TextoDoPeriodo(c)));
  t.set_origem_id(c.id());
  t.set_origem(kOrigemDaFalta);
  // The receivables keep one title per origin: the same closing's shortage
  // again is the one already posted.
  const absl::Status st = vizinhos_.contas_receber->Create(ctx, r).status();
  if (st.ok() || absl::IsAlreadyExists(st)) return absl::OkStatus();
  // These two kinds of error are passed on unchanged, so the caller sees the reason the title was
  // refused; anything else is reported as an internal failure.
  if (absl::IsInvalidArgument(st) || absl::IsFailedPrecondition(st)) return st;
  return absl::InternalError(
      absl::StrCat("falha ao lançar a falta como conta a receber: ", st.message()));
}

// Writes through the store, not through server_.Update: the update hook takes no situation from a
// request and asks for the edit permission. The queueing follows in the same context, and its
// failure is returned so that the transaction is undone.
absl::Status FechamentoCaixaService::Grava(const Context& ctx, const FechamentoCaixa& c) const {
  if (auto st = server_.generic().dao().Update(ctx, c, {}); !st.ok()) return st;
  return enfileira_ ? enfileira_(ctx, c) : absl::OkStatus();
}

// Shared frame for accepting and rejecting. The decide callback receives a fresh copy of the
// closing, may post through the transaction's context and edits the copy; any error it returns
// leaves nothing stored. lancamentos, which may be null, only foretells the postings so their
// registers can be locked.
absl::StatusOr<FechamentoCaixa> FechamentoCaixaService::Decide(
    const Context& in, const std::string& id, const Lancamentos& lancamentos,
    const std::function<absl::Status(const Context&, FechamentoCaixa&)>& decide) const {
  // Every lock before the transaction begins (the store's lock order): the
  // closing's, then the registers' in their one order. Where the postings
  // land depends on the closing's operator: it is read under its lock.
  auto trava = dao::Trava::Toma(server_.generic().dao(), in, id);
  if (!trava.ok()) return trava.status();
  std::vector<MovimentoCaixa> postagens;
  if (lancamentos) {
    ::fechamentocaixa::GetFechamentoCaixaRequest g;
    g.set_id(id);
    auto lido = server_.Get(trava->Ctx(), g);
    if (!lido.ok()) return lido.status();
    // This early copy serves only to find the registers. The decision works on the one read again
    // inside the transaction.
    postagens = lancamentos(lido->fechamentocaixa());
  }
  auto travas = movimentos_->TravaDestinos(trava->Ctx(), postagens);
  if (!travas.ok()) return travas.status();
  FechamentoCaixa out;
  auto st = server_.generic().dao().RunInTransaction(
      travas->Ctx(), [&](const Context& ctx) -> absl::Status {
        ::fechamentocaixa::GetFechamentoCaixaRequest g;
        g.set_id(id);
        auto got = server_.Get(ctx, g);
        if (!got.ok()) return got.status();
        FechamentoCaixa c = got->fechamentocaixa();
        if (auto s = decide(ctx, c); !s.ok()) return s;
        if (auto s = Grava(ctx, c); !s.ok()) return s;
        // Filled only once the write and the queueing have succeeded.
        out = std::move(c);
        return absl::OkStatus();
      });
  if (!st.ok()) return st;
  return out;
}

// Accepts a closing and, on request, charges the shortage and withdraws the cash. The situation is
// checked before either posting, so accepting twice cannot post twice.
absl::StatusOr<::fechamentocaixa::AceitaFechamentoResponse>
FechamentoCaixaService::AceitaFechamento(
    const Context& in, const ::fechamentocaixa::AceitaFechamentoRequest& q) const {
  if (q.id().empty()) return absl::InvalidArgumentError("ID do fechamento é obrigatório");
  Lancamentos sangria = nullptr;
  if (q.realizarsangria()) {
    // The request is captured by reference, which holds because Decide calls this before
    // AceitaFechamento returns.
    sangria = [&q](const FechamentoCaixa& c) {
      return MovimentosDaSangria(c, q.caixadestinoid(), q.caixadestinonome());
    };
  }
  // The decision, the shortage, the withdrawal, its transfer and their
  // upload rows commit together: a failure anywhere leaves the closing as it
  // was and nothing posted, so a retry meets no earlier posting.
  auto aceito =
      Decide(in, q.id(), sangria, [&](const Context& ctx, FechamentoCaixa& c) -> absl::Status {
        if (c.situacao() == kFechamentoAceito)
          return absl::InvalidArgumentError("Fechamento já foi aceito");
        if (q.lanca_falta()) {
          if (auto s = LancaFalta(ctx, c); !s.ok()) return s;
        }
        if (q.realizarsangria()) {
          if (auto s = LancaSangriaFechamento(ctx, c, q.caixadestinoid(), q.caixadestinonome());
              !s.ok())
            return s;
        }
        const user::User u = models::GetUserFromContext(ctx);
        c.set_situacao(kFechamentoAceito);
        *c.mutable_datahoraaprovacao() = AgoraAoSegundo();
        c.set_aprovadorid(u.id());
        c.set_aprovador(u.name());
        return absl::OkStatus();
      });
  if (!aceito.ok()) return aceito.status();
  ::fechamentocaixa::AceitaFechamentoResponse out;
  *out.mutable_fechamentocaixa() = *std::move(aceito);
  return out;
}

// Rejects a closing that is neither accepted nor already rejected, and requires a reason that is
// more than blanks. Rejection frees the period: the overlap checks and the search for the previous
// closing skip it, so the operator can close the same movements again.
absl::StatusOr<::fechamentocaixa::RejeitaFechamentoResponse>
FechamentoCaixaService::RejeitaFechamento(
    const Context& in, const ::fechamentocaixa::RejeitaFechamentoRequest& q) const {
  if (q.id().empty()) return absl::InvalidArgumentError("ID do fechamento é obrigatório");
  if (absl::StripAsciiWhitespace(q.motivo()).empty())
    return absl::InvalidArgumentError("Informe o motivo da rejeição");
  auto rejeitado =
      Decide(in, q.id(), nullptr, [&](const Context& ctx, FechamentoCaixa& c) -> absl::Status {
        if (c.situacao() == kFechamentoAceito)
          return absl::InvalidArgumentError("Fechamento já foi aceito e não pode ser rejeitado");
        if (c.situacao() == kFechamentoRejeitado)
          return absl::InvalidArgumentError("Fechamento já foi rejeitado");
        c.set_situacao(kFechamentoRejeitado);
        c.set_motivorejeicao(q.motivo());
        c.set_rejeitadopor(models::GetUserFromContext(ctx).name());
        *c.mutable_datahorarejeicao() = AgoraAoSegundo();
        return absl::OkStatus();
      });
  if (!rejeitado.ok()) return rejeitado.status();
  ::fechamentocaixa::RejeitaFechamentoResponse out;
  *out.mutable_fechamentocaixa() = *std::move(rejeitado);
  return out;
}

// Makes a closing for the calling user from one counted amount per payment kind. It sends no
// period, so GeraValoresApurados works it out, and it creates through this class's Create to get
// the lock.
absl::StatusOr<::fechamentocaixa::FechamentoCaixaRapidoResponse>
FechamentoCaixaService::FechamentoCaixaRapido(
    const Context& ctx, const ::fechamentocaixa::FechamentoCaixaRapidoRequest& q) const {
  const user::User u = models::GetUserFromContext(ctx);
  ::fechamentocaixa::CreateFechamentoCaixaRequest cr;
  FechamentoCaixa* c = cr.mutable_fechamentocaixa();
  c->set_caixaid(kCaixaVendas);
  c->set_caixanome(kCaixaVendas);
  c->set_usuariocaixaid(u.id());
  c->set_usuariocaixanome(u.name());
  const Timestamp agora = AgoraAoSegundo();
  // These names have to match the payment kinds of the movements, apart from case, or the count
  // and the tally end up on separate lines.
  const std::pair<double, const char*> valores[] = {
      {q.dinheiro(), "DINHEIRO"},           {q.cheque(), "CHEQUE"},
      {q.duplicata(), "CREDIARIO"},         {q.cartao_credito(), "CARTAO CREDITO"},
      {q.cartao_debito(), "CARTAO DEBITO"}, {q.pix(), "PIX"},
  };
  for (const auto& [valor, tipo] : valores) {
    // A kind left at zero gets no line here. If it had movements, the tally adds the line with 0
    // counted and the shortage still shows.
    if (!(valor > 0)) continue;
    Apuracao* l = c->add_valores();
    l->set_tipopagamento(tipo);
    l->set_valorinformado(valor);
    l->set_userid(u.id());
    l->set_username(u.name());
    *l->mutable_createdat() = agora;
    *l->mutable_updatedat() = agora;
  }
  auto created = Create(ctx, cr);
  if (!created.ok()) return created.status();
  ::fechamentocaixa::FechamentoCaixaRapidoResponse out;
  *out.mutable_fechamentocaixa() = created->fechamentocaixa();
  out.set_success(true);
  out.set_message("Fechamento criado com sucesso");
  return out;
}

// Changes the counted amount of a single line and saves the whole closing through server_.Update.
// The update hook therefore applies too, with its permission check; it finds the line by id, takes
// the counted amount and recalculates the differences.
absl::StatusOr<::fechamentocaixa::UpdateApuracaoResponse> FechamentoCaixaService::UpdateApuracao(
    const Context& ctx, const ::fechamentocaixa::UpdateApuracaoRequest& q) const {
  if (!q.has_apuracao()) return absl::InvalidArgumentError("Apuração não pode ser nula");
  if (q.fechamentocaixaid().empty() || q.id().empty())
    return absl::InvalidArgumentError("IDs do fechamento e apuração são obrigatórios");
  ::fechamentocaixa::GetFechamentoCaixaRequest g;
  g.set_id(q.fechamentocaixaid());
  auto got = server_.Get(ctx, g);
  if (!got.ok()) return got.status();
  FechamentoCaixa c = got->fechamentocaixa();
  if (c.situacao() == kFechamentoAceito)
    return absl::InvalidArgumentError("Fechamento aceito não pode ser alterado");
  Apuracao* l = nullptr;
  for (auto& x : *c.mutable_valores()) {
    if (x.id() == q.id()) {
      l = &x;
      break;
    }
  }
  if (!l) return absl::NotFoundError("Apuração não encontrada");
  *l->mutable_updatedat() = AgoraAoSegundo();
  if (q.apuracao().valorinformado() != 0) l->set_valorinformado(q.apuracao().valorinformado());
  l->set_diferenca(l->valorinformado() - l->valorapurado());
  CalculaFechamento(c);
  ::fechamentocaixa::UpdateFechamentoCaixaRequest ur;
  ur.set_id(q.fechamentocaixaid());
  *ur.mutable_fechamentocaixa() = c;
  auto updated = server_.Update(ctx, ur);
  if (!updated.ok()) return updated.status();
  ::fechamentocaixa::UpdateApuracaoResponse out;
  // The answer is taken from the saved closing, so it shows the line as stored and not the copy
  // edited above.
  for (const auto& x : updated->fechamentocaixa().valores())
    if (x.id() == q.id()) *out.mutable_apuracao() = x;
  return out;
}

// Creates under one lock per organisation, held until the server's create returns. Without it, two
// closings made at once could read the same last number or both miss each other in the overlap
// check. For an organisation "abc" the lock's key is "novo fechamento|abc".
absl::StatusOr<::fechamentocaixa::CreateFechamentoCaixaResponse> FechamentoCaixaService::Create(
    const Context& ctx, const ::fechamentocaixa::CreateFechamentoCaixaRequest& req) const {
  auto trava = dao::Trava::Toma(server_.generic().dao(), ctx,
                                absl::StrCat("novo fechamento|", models::GetCtxValue(ctx, "org")));
  if (!trava.ok()) return trava.status();
  return server_.Create(trava->Ctx(), req);
}

// Routes the service's Create path to the locked Create above instead of the server's own.
absl::Status FechamentoCaixaService::RegistraCriacaoTravada(api::MethodTable& table) const {
  return api::HandleMember(table, std::string("/") + kFechamentoCaixaService + "/Create", this,
                           &FechamentoCaixaService::Create);
}

// Adds the four operations beyond the basic ones, stopping at the first that fails to register.
// Create is not among them: RegistraCriacaoTravada has to be called for it.
absl::Status FechamentoCaixaService::Register(api::MethodTable& table) const {
  const std::string kServico = "/fechamentocaixa.FechamentoCaixaService/";
  using Self = FechamentoCaixaService;
  if (auto st =
          api::HandleMember(table, kServico + "AceitaFechamento", this, &Self::AceitaFechamento);
      !st.ok())
    return st;
  if (auto st =
          api::HandleMember(table, kServico + "RejeitaFechamento", this, &Self::RejeitaFechamento);
      !st.ok())
    return st;
  if (auto st = api::HandleMember(table, kServico + "FechamentoCaixaRapido", this,
                                  &Self::FechamentoCaixaRapido);
      !st.ok())
    return st;
  return api::HandleMember(table, kServico + "UpdateApuracao", this, &Self::UpdateApuracao);
}

}  // namespace dv::financeiro
