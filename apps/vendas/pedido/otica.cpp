/*
 * Checks the optical data of a sales document and records changes to the prescription once the
 * order has reached the laboratory stages. ValidaOtica runs the checks and gathers every broken
 * rule as a message in the Validation; a returned error means only that the configuration could
 * not be read. For the change log, RegistraReceitaAlterada strips the progress data from the saved
 * and the new version, AlteracoesReceita compares them field by field through protobuf reflection,
 * and the differences become one event on the document. The event is added in memory only, so
 * saving the document is left to the caller.
 */
#include "apps/vendas/pedido/otica.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/strip.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/copia.h"
#include "apps/vendas/pedido/tabelas.h"
#include "apps/vendas/pedido/validation.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "number/number.h"
#include "obj/obj.h"
#include "str/ids.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The text goes in as an argument of "%s", not as the format, because several messages quote
// values typed by the user and a percent sign in them must stay plain text.
void MensagemOtica(validation::Validation& v, std::string texto) {
  v.AddMessage("%s", {std::move(texto)});
}

// An empty value passes, so these fields are optional here; a rule that needs one filled must
// check that itself. The comparison is exact, including upper case.
bool AceitoOtica(std::string_view valor, std::initializer_list<std::string_view> aceitos) {
  if (valor.empty()) return true;
  for (auto a : aceitos) {
    if (valor == a) return true;
  }
  return false;
}

// A message that is present but has nothing filled in counts as not filled.
bool PreenchidaOtica(bool tem, const google::protobuf::Message& m) {
  return tem && !obj::IsProtoEmpty(&m);
}

}  // namespace

// Zero stands for "not informed" in these numbers, so the minimums apply only to other values. The
// checks don't stop at the first problem: one formula can add several messages, each naming the
// eye given in olho.
void ValidaFormulaOtica(validation::Validation& v, std::string_view olho,
                        const ::pedido::OticaFormula* f) {
  if (f == nullptr) return;
  const std::pair<const char*, double> passos[] = {{"Esférico", f->esferico()},
                                                   {"Cilindro", f->cilindro()},
                                                   {"Adição", f->adicao()},
                                                   {"Prisma", f->prisma()}};
  for (const auto& [rotulo, valor] : passos) {
    // The value must be a multiple of 0.25: 1.25 passes and 1.30 is reported.
    if (!MultiploDe(valor, 0.25))
      MensagemOtica(v, absl::StrFormat("%s %s: use passos de 0,25.", rotulo, olho));
  }
  // The absolute value makes the range symmetric, and the ends -30 and +30 are accepted.
  if (std::fabs(f->esferico()) > 30)
    MensagemOtica(v, absl::StrFormat("Esférico %s fora da faixa de -30,00 a +30,00.", olho));
  if (std::fabs(f->cilindro()) > 10)
    MensagemOtica(v, absl::StrFormat("Cilindro %s fora da faixa de -10,00 a +10,00.", olho));
  // Axis 0 passes this first test as "not informed" and is refused only by the next branch, when
  // there is a cylinder. A cylinder of -1.00 with axis 0 gets the second message, an axis of 190
  // only the first.
  if (f->eixo() < 0 || f->eixo() > 180) {
    MensagemOtica(v, absl::StrFormat("Eixo %s deve estar entre 1 e 180.", olho));
  } else if (f->cilindro() != 0 && f->eixo() == 0) {
    MensagemOtica(v, absl::StrFormat("Eixo %s é obrigatório quando há cilindro (1 a 180).", olho));
  }
  // An addition of 0.50 is a valid step but is still reported here, as it is below 0.75.
  if (f->adicao() != 0 && (f->adicao() < 0.75 || f->adicao() > 4))
    MensagemOtica(v, absl::StrFormat("Adição %s deve estar entre +0,75 e +4,00.", olho));
  if (f->dnp() != 0 && (f->dnp() < 20 || f->dnp() > 40))
    MensagemOtica(v, absl::StrFormat("DNP %s deve estar entre 20 e 40 mm.", olho));
  if (f->dnp_perto() != 0 && (f->dnp_perto() < 20 || f->dnp_perto() > 40))
    MensagemOtica(v, absl::StrFormat("DNP de perto %s deve estar entre 20 e 40 mm.", olho));
  if (f->prisma() < 0) MensagemOtica(v, absl::StrFormat("Prisma %s não pode ser negativo.", olho));
  if (f->prisma() != 0 && f->base_prisma().empty())
    MensagemOtica(v, absl::StrFormat("Informe a base do prisma %s.", olho));
  // Checked even when the prism is zero, so an unknown base is never accepted.
  if (!AceitoOtica(f->base_prisma(), {"BN", "BT", "BS", "BI"}))
    MensagemOtica(v, absl::StrFormat("Base do prisma %s inválida: use BN, BT, BS ou BI.", olho));
}

// Broken rules become messages in v and the result stays OK. A status other than OK means that the
// configuration could not be read, and ValidaOtica then stops at once.
absl::Status ValidaReceitaOtica(const Context& ctx, validation::Validation& v,
                                const LeitorDeConfiguracao& configuracao,
                                const ::pedido::OticaReceita* salva, const ::pedido::Otica& novo) {
  const bool temReceita = novo.has_receita();
  // A single pair is enough to require the type of prescription, even if that pair is empty; an
  // eye counts only when something in it is filled in.
  const bool graus = PreenchidaOtica(novo.has_od(), novo.od()) ||
                     PreenchidaOtica(novo.has_oe(), novo.oe()) || novo.pares_size() > 0;
  if (graus && (!temReceita || novo.receita().tipo().empty()))
    MensagemOtica(v, "Informe o tipo da receita: óculos ou lente de contato.");
  if (!temReceita) return absl::OkStatus();
  const auto& r = novo.receita();
  if (!AceitoOtica(r.tipo(), {"OCULOS", "LENTE_CONTATO"}))
    MensagemOtica(v, absl::StrFormat("Tipo de receita inválido: %s.", r.tipo()));
  if (!AceitoOtica(r.origem(), {"RECEITA_MEDICA", "EXAME_LOJA", "REPOSICAO_MESMO_GRAU"}))
    MensagemOtica(v, absl::StrFormat("Origem da receita inválida: %s.", r.origem()));
  // Compares seconds first and nanoseconds on a tie, so a validity equal to the prescription date
  // is accepted. If either date is missing or invalid, the order is not checked.
  if (r.has_data() && r.has_validade() && types::TimestampValido(r.data()) &&
      types::TimestampValido(r.validade()) &&
      (r.validade().seconds() < r.data().seconds() ||
       (r.validade().seconds() == r.data().seconds() && r.validade().nanos() < r.data().nanos()))) {
    MensagemOtica(v, "A validade da receita não pode ser anterior à data da receita.");
  }
  // A prescription already saved as a store exam stays valid after the setting is turned off; only
  // a change to that origin is checked. Operations that carry a copy in the context skip the check
  // as well.
  const bool jaEraExame = salva != nullptr && salva->origem() == "EXAME_LOJA";
  if (r.origem() == "EXAME_LOJA" && !jaEraExame && CopiaDoContexto(ctx) == nullptr) {
    bool permite = false;
    // Without a configuration reader permite stays false, so the store exam is refused instead of
    // being let through.
    if (configuracao) {
      auto cfg = configuracao(ctx);
      if (!cfg.ok()) {
        return absl::InternalError("falha ao ler a configuração de vendas: " +
                                   grpcutil::ErrorMessage(cfg.status()));
      }
      permite = cfg->vendas().has_otica() && cfg->vendas().otica().permite_exame_loja();
    }
    if (!permite)
      MensagemOtica(
          v, "Receita de exame feito na loja não está habilitada nas configurações de vendas.");
  }
  return absl::OkStatus();
}

void ValidaLenteContatoOtica(validation::Validation& v, const ::pedido::OticaLenteContato* l) {
  if (l == nullptr) return;
  if (!AceitoOtica(l->descarte(), {"DIARIO", "QUINZENAL", "MENSAL", "TRIMESTRAL", "ANUAL"}))
    MensagemOtica(v, absl::StrFormat("Descarte da lente de contato inválido: %s.", l->descarte()));
  if (l->caixas() < 0)
    MensagemOtica(v, "A quantidade de caixas da lente de contato não pode ser negativa.");
}

// n is the pair's position counted from 1, as the messages show it.
void ValidaParOtica(validation::Validation& v, int n, const ::pedido::OticaPar& par) {
  if (!AceitoOtica(par.uso(), {"LONGE", "PERTO", "MULTIFOCAL", "BIFOCAL", "OCUPACIONAL"}))
    MensagemOtica(v, absl::StrFormat("Par %d: uso inválido (%s).", n, par.uso()));
  if (!AceitoOtica(par.montagem(), {"ARO_FECHADO", "FIO_NYLON", "PARAFUSADA"}))
    MensagemOtica(v, absl::StrFormat("Par %d: montagem inválida (%s).", n, par.montagem()));
  for (const auto& [olho, altura] :
       {std::pair<const char*, double>{"OD", par.altura_od()}, {"OE", par.altura_oe()}}) {
    // Zero means not informed; 10 and 40 themselves are accepted.
    if (altura != 0 && (altura < 10 || altura > 40))
      MensagemOtica(v, absl::StrFormat("Par %d: altura %s deve estar entre 10 e 40 mm.", n, olho));
  }
  if (par.has_medidas() && !obj::IsProtoEmpty(&par.medidas())) {
    const auto& m = par.medidas();
    if (m.horizontal() < 0 || m.vertical() < 0 || m.ponte() < 0 || m.diagonal() < 0 ||
        m.haste() < 0 || m.vertice() < 0) {
      MensagemOtica(v,
                    absl::StrFormat("Par %d: as medidas da armação não podem ser negativas.", n));
    }
  }
}

// salva is the version already stored, or null for a new document, and is used only to see whether
// the store exam was there before. Empty data passes without any check.
absl::Status ValidaOtica(const Context& ctx, validation::Validation& v,
                         const LeitorDeConfiguracao& configuracao, const ::pedido::Otica* salva,
                         const ::pedido::Otica* novo) {
  if (novo == nullptr || obj::IsProtoEmpty(novo)) return absl::OkStatus();
  // The getter of an absent message returns a default instance, so absence is passed on as a null
  // pointer for the check to skip it.
  ValidaFormulaOtica(v, "OD", novo->has_od() ? &novo->od() : nullptr);
  ValidaFormulaOtica(v, "OE", novo->has_oe() ? &novo->oe() : nullptr);
  const ::pedido::OticaReceita* receitaSalva =
      salva != nullptr && salva->has_receita() ? &salva->receita() : nullptr;
  if (auto st = ValidaReceitaOtica(ctx, v, configuracao, receitaSalva, *novo); !st.ok()) return st;
  ValidaLenteContatoOtica(v, novo->has_lente_contato() ? &novo->lente_contato() : nullptr);
  for (int i = 0; i < novo->pares_size(); ++i) ValidaParOtica(v, i + 1, novo->pares(i));
  for (const auto& o : novo->ocorrencias()) {
    if (!AceitoOtica(o.responsavel(), {"LABORATORIO", "FORNECEDOR", "LOJA", "CLIENTE"}))
      MensagemOtica(v,
                    absl::StrFormat("Quem arca com a ocorrência é inválido: %s.", o.responsavel()));
    if (o.custo() < 0) MensagemOtica(v, "O custo da ocorrência não pode ser negativo.");
  }
  return absl::OkStatus();
}

// What remains is the prescription itself: occurrences, laboratory and checking data are dropped
// because they change as the order moves on. nullopt means that there was no optical data or that
// nothing was left after the removal, so callers have one case for "no prescription".
std::optional<::pedido::Otica> OticaSemAndamento(const ::pedido::Otica* otica) {
  if (otica == nullptr) return std::nullopt;
  ::pedido::Otica copia = *otica;
  copia.clear_ocorrencias();
  for (auto& par : *copia.mutable_pares()) {
    par.clear_laboratorio();
    par.clear_conferencia();
  }
  if (obj::PruneEmpty(&copia) == nullptr) return std::nullopt;
  return copia;
}

// A copied sale takes over the prescription but not the progress of the original order.
std::optional<::pedido::Otica> OticaParaCopia(const Context&, const ::pedido::Otica* otica) {
  return OticaSemAndamento(otica);
}

// The stages from which a prescription change is logged. Any other code, including an empty one,
// gives false.
bool EtapaDeLaboratorio(std::string_view codigo) {
  return codigo == "NO_LABORATORIO" || codigo == "MONTAGEM" || codigo == "PRONTO_RETIRADA" ||
         codigo == "ENTREGUE";
}

// ---- the prescription change log ------------------------------------------

namespace {

// Stands for an empty value in the log. An empty string has another meaning in AlteracaoReceita:
// the entry has no before and after at all, as with an added or removed pair.
constexpr char kVazioReceita[] = "—";

// Keyed by the field's JSON name. A field without an entry appears under its JSON name, so a new
// field is logged even before it gets a label here.
const std::map<std::string, std::string, std::less<>>& RotulosReceita() {
  static const std::map<std::string, std::string, std::less<>> rotulos = {
      {"medicoNome", "médico"},
      {"medicoRegistro", "registro do médico"},
      {"pedidoOrigemNumero", "pedido de origem"},
      {"autorizaLembrete", "autoriza lembrete"},
      {"obs", "obs."},
      {"esferico", "esférico"},
      {"adicao", "adição"},
      {"dnp", "DNP"},
      {"dnpPerto", "DNP de perto"},
      {"basePrisma", "base do prisma"},
      {"lenteDescricao", "lente"},
      {"indice", "índice"},
      {"armacaoDescricao", "armação"},
      {"armacaoDoCliente", "armação do cliente"},
      {"alturaOd", "altura OD"},
      {"alturaOe", "altura OE"},
      {"horizontal", "A"},
      {"vertical", "B"},
      {"pantoscopico", "pantoscópico"},
      {"vertice", "vértice"},
  };
  return rotulos;
}

std::string RotuloCampoReceita(const FieldDescriptor* f) {
  const auto& rotulos = RotulosReceita();
  if (auto it = rotulos.find(f->json_name()); it != rotulos.end()) return it->second;
  return f->json_name();
}

// A date is a message too, but it must be compared and shown as one value, not broken down into
// seconds and nanos.
bool EhTimestampReceita(const FieldDescriptor* f) {
  return f->message_type() != nullptr &&
         f->message_type()->full_name() == "google.protobuf.Timestamp";
}

std::string AparadoReceita(const std::string& s) {
  return std::string(absl::StripAsciiWhitespace(s));
}

// A single element's text of a repeated scalar field.
std::string TextoDoElementoReceita(const Message& m, const FieldDescriptor* f, int i) {
  const Reflection* r = m.GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return r->GetRepeatedString(m, f, i);
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetRepeatedBool(m, f, i) ? "sim" : "não";
    case FieldDescriptor::CPPTYPE_INT32:
      return absl::StrCat(r->GetRepeatedInt32(m, f, i));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return number::GetFormattedFloat(r->GetRepeatedDouble(m, f, i));
    default:
      return "";
  }
}

// Adds one entry to out for each field whose text differs. antes and depois must be of the same
// message type, because the descriptor of antes is used to read both.
void ComparaCamposReceita(std::vector<AlteracaoReceita>& out, const std::string& prefixo,
                          const Message& antes, const Message& depois) {
  const auto* d = antes.GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Matched by JSON name alone, so an ignored name is skipped at every depth.
    if (camposReceitaIgnorados.count(f->json_name())) continue;
    // The label grows with the nesting, prefix first: the field esferico compared under "OD"
    // becomes "OD esférico".
    const std::string campo = prefixo + " " + RotuloCampoReceita(f);
    if (!f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
        !EhTimestampReceita(f)) {
      // Reflection gives the default instance for a message that isn't set, so one that was added
      // or removed is compared with empty values, field by field.
      ComparaCamposReceita(out, campo, antes.GetReflection()->GetMessage(antes, f),
                           depois.GetReflection()->GetMessage(depois, f));
      continue;
    }
    std::string a = ValorCampoReceita(antes, f), b = ValorCampoReceita(depois, f);
    // Compares the displayed texts, so a difference that nobody could see in the log, such as
    // spaces around a text or another time on the same day, is not recorded.
    if (a != b) out.push_back({campo, std::move(a), std::move(b)});
  }
}

}  // namespace

// Gives the text by which a field is both compared and shown. Blank texts, missing dates, zeros in
// most numbers and types without a case give the dash; a bool always reads "sim" or "não".
std::string ValorCampoReceita(const Message& m, const FieldDescriptor* f) {
  const Reflection* r = m.GetReflection();
  if (f->is_repeated()) {
    std::vector<std::string> partes;
    for (int i = 0; i < r->FieldSize(m, f); ++i) partes.push_back(TextoDoElementoReceita(m, f, i));
    std::string junto = AparadoReceita(absl::StrJoin(partes, ", "));
    return junto.empty() ? kVazioReceita : junto;
  }
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetBool(m, f) ? "sim" : "não";
    case FieldDescriptor::CPPTYPE_INT32: {
      const int32_t n = r->GetInt32(m, f);
      return n == 0 ? kVazioReceita : absl::StrCat(n);
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      const double x = r->GetDouble(m, f);
      // In these fields zero is a real measure, so it is written as a number and not as the dash.
      // Positive values get a plus sign, since the formatter is given no sign to add for them.
      if (camposReceitaComSinal.count(f->json_name())) {
        return (x > 0 ? "+" : "") + number::FormatMoney(x, "BRL_NOPREFIX", 2);
      }
      return x == 0 ? kVazioReceita : number::GetFormattedFloat(x);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      if (!EhTimestampReceita(f) || !r->HasField(m, f)) return kVazioReceita;
      const auto& ts = static_cast<const google::protobuf::Timestamp&>(r->GetMessage(m, f));
      // Tested before formatting, so a timestamp out of range shows as empty instead of as a
      // meaningless date.
      if (!date::IsValidTimestamp(&ts)) return kVazioReceita;
      // The day is taken in the business time zone; in UTC a moment late in the evening could show
      // as the next day.
      return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(ts.seconds()),
                              timezone::BusinessZone());
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string t = AparadoReceita(r->GetString(m, f));
      return t.empty() ? kVazioReceita : t;
    }
    default:
      return kVazioReceita;
  }
}

std::string AlteracaoReceita::String() const {
  // Added and removed pairs carry their whole message in campo, as in "par 2 incluído". Other
  // entries read like "OD eixo 90 → 100".
  if (antes.empty() && depois.empty()) return campo;
  return absl::StrFormat("%s %s → %s", campo, antes, depois);
}

// A null side is compared as an empty Otica, so a prescription that was removed completely lists
// each of its filled fields. Pairs are matched by key, and what finds no partner is reported as
// added or removed.
std::vector<AlteracaoReceita> AlteracoesReceita(const ::pedido::Otica* antes,
                                                const ::pedido::Otica* depois) {
  const ::pedido::Otica& a = antes != nullptr ? *antes : ::pedido::Otica::default_instance();
  const ::pedido::Otica& b = depois != nullptr ? *depois : ::pedido::Otica::default_instance();
  std::vector<AlteracaoReceita> out;
  ComparaCamposReceita(out, "receita", a.receita(), b.receita());
  ComparaCamposReceita(out, "OD", a.od(), b.od());
  ComparaCamposReceita(out, "OE", a.oe(), b.oe());
  // A pair without an id is known by its position, so the third one gets the key "#2". With ids,
  // changing the order of the pairs is not a change.
  auto chave = [](const ::pedido::OticaPar& p, int pos) {
    return p.id().empty() ? absl::StrCat("#", pos) : p.id();
  };
  std::map<std::string, int> indice;
  for (int j = 0; j < a.pares_size(); ++j) indice.emplace(chave(a.pares(j), j), j);
  for (int i = 0; i < b.pares_size(); ++i) {
    // Changed and added pairs are numbered by their place in the new version, removed ones by
    // their place in the old.
    const std::string prefixo = absl::StrFormat("par %d", i + 1);
    auto it = indice.find(chave(b.pares(i), i));
    if (it == indice.end()) {
      out.push_back({prefixo + " incluído", "", ""});
      continue;
    }
    const int j = it->second;
    // A matched key is taken out, so the keys still in the map after this loop are the removed
    // pairs. It also means that a saved pair is matched only once.
    indice.erase(it);
    ComparaCamposReceita(out, prefixo, a.pares(j), b.pares(i));
  }
  for (int j = 0; j < a.pares_size(); ++j) {
    if (indice.count(chave(a.pares(j), j)))
      out.push_back({absl::StrFormat("par %d removido", j + 1), "", ""});
  }
  return out;
}

// salva must be the optical data as stored before this change, while doc already holds the new
// data and the stage that decides whether to log.
void RegistraReceitaAlterada(const Context& ctx, ::pedido::Pedido& doc,
                             const ::pedido::Otica* salva) {
  if (!EtapaDeLaboratorio(doc.acompanhamento().code())) return;
  auto antes = OticaSemAndamento(salva);
  // Without an earlier prescription, filling it in for the first time is not a change and leaves
  // no event.
  if (!antes) return;
  auto depois = OticaSemAndamento(doc.has_otica() ? &doc.otica() : nullptr);
  auto alteracoes = AlteracoesReceita(&*antes, depois ? &*depois : nullptr);
  if (alteracoes.empty()) return;
  std::vector<std::string> linhas;
  // The description shows at most five changes and the number of the rest: with seven changes it
  // has five entries and "e mais 2". The details below keep the whole list.
  for (size_t i = 0; i < alteracoes.size() && i < 5; ++i) linhas.push_back(alteracoes[i].String());
  if (alteracoes.size() > 5) linhas.push_back(absl::StrFormat("e mais %d", alteracoes.size() - 5));
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& a : alteracoes) {
    nlohmann::ordered_json item = {{"campo", a.campo}};
    // Left out for added and removed pairs, so a reader of the details can tell them from a field
    // that was empty, which has the dash.
    if (!a.antes.empty()) item["antes"] = a.antes;
    if (!a.depois.empty()) item["depois"] = a.depois;
    lista.push_back(std::move(item));
  }
  nlohmann::ordered_json detalhes = {{"alteracoes", std::move(lista)}};
  auto [userId, userName] = UsuarioDoPedido(ctx);
  // The user's keys are written only when known, so the details never hold an empty user.
  if (!userId.empty()) detalhes["userId"] = userId;
  if (!userName.empty()) detalhes["userName"] = userName;
  auto* ev = doc.add_events();
  ev->set_id(str::Uuid());
  types::Agora(ev->mutable_created_at());
  ev->set_type(::pedido::PEDIDO_EVENT_TYPE_RECEITA_ALTERADA);
  ev->set_description("Receita alterada depois do envio ao laboratório: " +
                      absl::StrJoin(linhas, "; "));
  ev->set_details(detalhes.dump());
}

}  // namespace dv::pedido
