/*
 * Builds the list of message templates a company can use, picks the one a send needs and renders
 * its subject and content. List gathers catalogue and stored templates, completes them from the
 * catalogue, sorts them and has MarkDefaults flag one default per send type and channel. Resolve
 * calls List and chooses from the result, and Render feeds that choice to RenderRecord and adds
 * its sending account. The settings record links the writing side to the reading side:
 * AlteraConfiguracao changes it under a lock, and MarkDefaults reads it on each listing.
 */
#include "apps/message/modelos.h"

#include <algorithm>
#include <map>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/strings.h"
#include "dao/trava.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "jet/jet.h"
#include "models/context_helpers.h"
#include "re2/re2.h"
#include "str/strings.h"

namespace dv::msgtemplate {
namespace {

namespace msg = ::apps::message;
using Modelos = std::vector<tplpb::MessageTemplate>;

// Send types are compared in this form, so " VENDAS.Cliente.SEM_COMPRAR " finds
// "vendas.cliente.sem_comprar".
std::string Chave(std::string_view s) { return absl::AsciiStrToLower(str::TrimSpace(s)); }

// Accents go first because AsciiStrToLower changes only ASCII letters: "COBRANÇA" becomes
// "COBRANCA", then "cobranca". Both the search text and the searched text must pass through here
// to match.
std::string Busca(std::string_view s) { return absl::AsciiStrToLower(str::RemoveAccent(s)); }

// The value a template gives the field of a condition; none for a field
// the template screen does not filter by.
std::optional<std::string> ValorDoCampo(const tplpb::MessageTemplate& t, std::string_view campo) {
  if (campo == "name") return t.name();
  if (campo == "channel") return NomeDoCanal(t.channel());
  if (campo == "subject") return t.subject();
  if (campo == "eventType") return t.event_type();
  if (campo == "isDefault") return t.is_default() ? "true" : "false";
  if (campo == "systemDefault") return t.system_default() ? "true" : "false";
  if (campo == "whatsappOfficial.status") return t.whatsapp_official().status();
  return std::nullopt;
}

// Tests one condition without looking at its not_ flag, which AtendeAoFiltro applies.
bool ConfereCondicao(const std::string& valor, const ::condition& c) {
  switch (c.operator_()) {
    case ::EQUALS:
      return valor == c.value();
    case ::CONTAINS: {
      // A leading "!" in the value inverts the match: "!SISTEMA" accepts names that do not contain
      // the word. This negation is separate from the condition's not_ flag.
      auto [padrao, negado] = dao::CutNegation(c.value());
      return dao::WildcardMatch(valor, padrao) != negado;
    }
    case ::IN:
      // Each item loses its outer blanks and then one quote on either side, so " 'CHANNEL_SMS',
      // 'CHANNEL_EMAIL' " matches CHANNEL_EMAIL. Blanks must go first, or the quote would not be
      // at the edge.
      for (absl::string_view parte : absl::StrSplit(c.value(), ',')) {
        parte = absl::StripAsciiWhitespace(parte);
        absl::ConsumePrefix(&parte, "'");
        absl::ConsumeSuffix(&parte, "'");
        if (parte == ToAbsl(valor)) return true;
      }
      return false;
    default:
      return false;
  }
}

// Non-zero priorities first, ascending; 0 last. 0: no order between them.
int ComparaPrioridade(int32_t a, int32_t b) {
  // Equality is settled first, so two zeros tie and the tests below see at most one zero.
  // Priorities 2, 0 and 1 sort as 1, 2, 0.
  if (a == b) return 0;
  if (a == 0) return 1;
  if (b == 0) return -1;
  return a < b ? -1 : 1;
}

// Compares key by key, moving on only when the previous key ties. Channels follow their enum
// numbers, not their names, and a company template comes before the system one of the same send
// type and channel.
bool OrdemDosModelos(const tplpb::MessageTemplate& a, const tplpb::MessageTemplate& b) {
  if (int p = ComparaPrioridade(a.category_priority(), b.category_priority()); p != 0) return p < 0;
  if (a.category() != b.category()) return a.category() < b.category();
  if (a.event_type_name() != b.event_type_name()) return a.event_type_name() < b.event_type_name();
  if (a.channel() != b.channel()) return a.channel() < b.channel();
  if (a.system_default() != b.system_default()) return !a.system_default();
  return a.name() < b.name();
}

int64_t Segundos(const google::protobuf::Timestamp& t) { return t.seconds(); }

// The owner decides the error: a company can correct its own template, so it gets the template's
// name and a user sentence, while a system template's failure keeps the engine's message as an
// internal error.
absl::Status ErroDoModelo(const tplpb::MessageTemplate& t, std::string_view parte,
                          const absl::Status& erro) {
  if (t.system_default()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao montar o ", ToAbsl(parte), " da mensagem: ", erro.message()));
  }
  return grpcutil::ErrorFailedPrecondition(absl::StrCat("O modelo de mensagem '", t.name(),
                                                        "' tem um erro no ", ToAbsl(parte), ": ",
                                                        jet::UserError(erro)));
}

// A JSON object read as a record: a key it lacks is no field of it.
class RegistroJson final : public tpl::ObjectImpl {
 public:
  // no must point into the document raiz owns. Holding raiz keeps that pointer valid for as long
  // as the record lives, even after the caller has dropped the outer value.
  RegistroJson(std::shared_ptr<const nlohmann::json> raiz, const nlohmann::json* no)
      : raiz_(std::move(raiz)), no_(no) {}
  std::optional<absl::StatusOr<tpl::Value>> Field(std::string_view nome) const override {
    // A key present with a JSON null is still a field; only an absent key gives nullopt, which is
    // what lets a template fail on a misspelt variable.
    auto it = no_->find(std::string(nome));
    if (it == no_->end()) return std::nullopt;
    return absl::StatusOr<tpl::Value>(De(raiz_, &*it));
  }
  std::string TypeName() const override { return "registro"; }
  std::string Printed() const override { return no_->dump(); }

  static tpl::Value De(const std::shared_ptr<const nlohmann::json>& raiz,
                       const nlohmann::json* no) {
    // Nested objects become records sharing the same root, so a missing key is noticed at depth
    // too, and nothing is copied.
    if (no->is_object()) return tpl::Value::Object(std::make_shared<RegistroJson>(raiz, no));
    // Lists and scalars as JSON values; the document lives as long as the
    // root the value is built from.
    return tpl::Value::Json(std::shared_ptr<const nlohmann::json>(raiz, no));
  }

 private:
  std::shared_ptr<const nlohmann::json> raiz_;
  const nlohmann::json* no_;
};

}  // namespace

// For example "vendas.cliente.sem_comprar|CHANNEL_EMAIL". The send type goes in as given, so
// callers must pass it already normalised or the settings entry will not be found.
std::string DefaultKey(std::string_view event_type, Channel canal) {
  return absl::StrCat(ToAbsl(event_type), "|", NomeDoCanal(canal));
}

// Conditions are joined by AND, so an empty list accepts the template.
bool AtendeAoFiltro(const tplpb::MessageTemplate& t,
                    const google::protobuf::RepeatedPtrField<::condition>& condicoes) {
  for (const auto& c : condicoes) {
    const auto valor = ValorDoCampo(t, c.field_name());
    // An unknown field rejects the template before not_ is considered, so negating the condition
    // does not let it through.
    if (!valor) return false;
    // Rejects when the match and the negation are equal: a match under not_, or a miss without it.
    if (ConfereCondicao(*valor, c) == c.not_()) return false;
  }
  return true;
}

bool MaisAntigo(const tplpb::MessageTemplate& a, const tplpb::MessageTemplate& b) {
  // Times count only when both templates have one; otherwise the ids alone decide. Created at 100
  // and 200, the first is older whatever its id.
  const bool com_datas = a.basic_fields().has_createdat() && b.basic_fields().has_createdat();
  if (com_datas) {
    const auto& x = a.basic_fields().createdat();
    const auto& y = b.basic_fields().createdat();
    if (Segundos(x) != Segundos(y)) return Segundos(x) < Segundos(y);
    if (x.nanos() != y.nanos()) return x.nanos() < y.nanos();
  }
  return a.id() < b.id();
}

Service::Service(std::shared_ptr<const Catalogo> catalogo,
                 std::shared_ptr<crud::CrudServer> templates,
                 std::shared_ptr<dao::Crud> configuracoes)
    : catalogo_(std::move(catalogo)),
      templates_(std::move(templates)),
      configuracoes_(std::move(configuracoes)) {}

absl::StatusOr<tplpb::ListMessageTemplateResponse> Service::List(
    const Context& ctx, tplpb::ListMessageTemplateRequest req) const {
  ::Filter& f = *req.mutable_filter();
  // Zero means the request set no limit; another value is left as it is.
  if (f.limit() == 0) f.set_limit(kLimiteDaLista);
  const std::string evento = Chave(req.event_type());
  filter::Builder b(&f);
  if (!evento.empty()) b.AddCondition(filter::Eq("eventType", evento));
  if (req.channel() != msg::CHANNEL_UNSPECIFIED) {
    b.AddCondition(filter::Eq("channel", NomeDoCanal(req.channel())));
  }
  // The text is taken out of the filter because the search below also covers the send type's name,
  // which is filled in from the catalogue after the stored records are read.
  const std::string busca = Busca(str::TrimSpace(f.main()));
  f.clear_main();
  google::protobuf::RepeatedPtrField<::condition> de_padrao;
  // These conditions are set aside before RemoveFilter drops them: is_default is only known once
  // MarkDefaults has run, so testing it earlier would judge an unset flag.
  for (const auto& c : f.conditions()) {
    if (c.field_name() == "isDefault") *de_padrao.Add() = c;
  }
  b.RemoveFilter("isDefault");

  // The system candidates, before the stored list completes the filter.
  std::set<std::string> ids(req.ids().begin(), req.ids().end());
  // Ids may come in the request or in its filter, and either place counts. An empty set means no
  // restriction by id.
  ids.insert(f.ids().begin(), f.ids().end());
  Modelos modelos;
  for (auto& t : catalogo_->SystemTemplates()) {
    if (!evento.empty() && t.event_type() != evento) continue;
    if (req.channel() != msg::CHANNEL_UNSPECIFIED && t.channel() != req.channel()) continue;
    if (!ids.empty() && ids.count(t.id()) == 0) continue;
    // A condition on a field ValorDoCampo does not know removes the system templates here, while
    // the stored ones are left to the CRUD server.
    if (!AtendeAoFiltro(t, f.conditions())) continue;
    modelos.push_back(std::move(t));
  }
  // The call may rewrite req, and f refers to its filter, so whatever is needed later (busca,
  // de_padrao, ids) was copied beforehand.
  auto gravados = templates_->ListInPlace(ctx, req);
  if (!gravados.ok()) return gravados.status();
  // The cast relies on templates_ serving kMessageTemplateService, whose list response is this
  // type.
  for (auto& t : *static_cast<tplpb::ListMessageTemplateResponse&>(**gravados)
                      .mutable_messagetemplatelist()) {
    modelos.push_back(std::move(t));
  }

  Modelos conhecidos;
  for (auto& t : modelos) {
    // A stored template whose send type is no longer in the catalogue is dropped. The names and
    // priority set here must precede the search and the sort, which both read them.
    auto tipo = catalogo_->LookupEventType(t.event_type());
    if (tipo == nullptr) continue;
    t.set_event_type_name(tipo->Name);
    t.set_category(tipo->Category);
    t.set_category_priority(tipo->CategoryPriority);
    if (!busca.empty() &&
        !absl::StrContains(Busca(absl::StrCat(t.name(), " ", t.event_type_name())), busca)) {
      continue;
    }
    conhecidos.push_back(std::move(t));
  }
  // Sorting comes before marking because MarkDefaults takes the first system template it meets in
  // a group.
  std::stable_sort(conhecidos.begin(), conhecidos.end(), OrdemDosModelos);
  if (auto st = MarkDefaults(ctx, conhecidos); !st.ok()) return st;

  tplpb::ListMessageTemplateResponse out;
  for (auto& t : conhecidos) {
    // Applied last, now that the flags are final; without isDefault conditions every template
    // passes.
    if (AtendeAoFiltro(t, de_padrao)) *out.add_messagetemplatelist() = std::move(t);
  }
  return out;
}

// Chooses one default per group of equal DefaultKey among the templates it is given: the one named
// in the settings, else the oldest company template, else the first system one.
absl::Status Service::MarkDefaults(const Context& ctx, Modelos& modelos) const {
  auto cfg = GetSettings(ctx);
  if (!cfg.ok()) return cfg.status();
  std::map<std::string, std::vector<tplpb::MessageTemplate*>> grupos;
  std::vector<std::string> ordem;
  for (auto& t : modelos) {
    // Clears whatever flag the record arrived with, so that only the choice made below counts.
    t.set_is_default(false);
    const std::string chave = DefaultKey(t.event_type(), t.channel());
    auto conta = cfg->default_integration().find(chave);
    t.set_integration_id(conta == cfg->default_integration().end() ? "" : conta->second);
    // The groups hold pointers into modelos, so the vector must not grow or be reordered until
    // this method ends.
    grupos[chave].push_back(&t);
  }
  for (auto& [chave, grupo] : grupos) {
    auto escolhido = cfg->default_template().find(chave);
    if (escolhido != cfg->default_template().end() && !escolhido->second.empty()) {
      // The chosen id has to be in this very group. An id that is gone, say "sumiu", falls through
      // to the oldest company template instead of leaving the group without a default.
      auto it = std::find_if(grupo.begin(), grupo.end(), [&](const tplpb::MessageTemplate* t) {
        return t->id() == escolhido->second;
      });
      if (it != grupo.end()) {
        (*it)->set_is_default(true);
        continue;
      }
    }
    tplpb::MessageTemplate* antigo = nullptr;
    for (auto* t : grupo) {
      // Keeps the older of the two at each step; with creation times 200 and 100 the second
      // replaces the first.
      if (!t->system_default() && (antigo == nullptr || MaisAntigo(*t, *antigo))) antigo = t;
    }
    if (antigo != nullptr) {
      antigo->set_is_default(true);
      continue;
    }
    for (auto* t : grupo) {
      if (t->system_default()) {
        t->set_is_default(true);
        break;
      }
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<Settings> Service::GetSettings(const Context& ctx) const {
  // One record per company: the first is its settings.
  ::Filter primeiro;
  primeiro.set_limit(1);
  auto lidos = configuracoes_->List(ctx, primeiro);
  if (!lidos.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar as configurações de modelo: ", lidos.status().message()));
  }
  Settings s;
  // With no record s stays empty, which callers read as no choices made.
  if (!lidos->empty() && lidos->front() != nullptr) s.CopyFrom(*lidos->front());
  return s;
}

// Reads the settings, lets altera edit them in memory and saves the whole record. The whole record
// is written back, so two unserialised changes to different entries could overwrite one another;
// hence the lock around the read and the save.
absl::Status Service::AlteraConfiguracao(const Context& ctx,
                                         const std::function<void(Settings&)>& altera) const {
  const org::Org org = models::GetOrgFromContext(ctx);
  // Checked first because the organisation's id names both the lock and a new record.
  if (org.id().empty()) {
    return grpcutil::ErrorInternal("modelo de mensagem: contexto sem organização");
  }
  auto trava =
      dao::Trava::Toma(*configuracoes_, ctx, absl::StrCat(kColecaoDeConfiguracoes, "|", org.id()));
  if (!trava.ok()) return trava.status();
  // Runs with the lock's context, and trava stays in scope until the transaction has returned.
  return configuracoes_->RunInTransaction(trava->Ctx(), [&](const Context& tx) -> absl::Status {
    ::Filter primeiro;
    primeiro.set_limit(1);
    auto lidos = configuracoes_->List(tx, primeiro);
    if (!lidos.ok()) return lidos.status();
    Settings s;
    // Tells Save whether to create the record or update it. A new one takes the organisation's id,
    // which keeps it to one per company.
    const bool novo = lidos->empty() || lidos->front() == nullptr;
    if (novo) {
      s.set_id(org.id());
    } else {
      s.CopyFrom(*lidos->front());
    }
    altera(s);
    auto salvo = configuracoes_->Save(tx, novo, {&s});
    return salvo.ok() ? absl::OkStatus() : salvo.status();
  });
}

// chave must have the form DefaultKey gives. The id is not checked against the templates;
// MarkDefaults passes over one it cannot find.
absl::Status Service::SetDefaultTemplate(const Context& ctx, const std::string& chave,
                                         const std::string& id) const {
  return AlteraConfiguracao(ctx, [&](Settings& s) {
    if (id.empty()) {
      s.mutable_default_template()->erase(chave);
    } else {
      (*s.mutable_default_template())[chave] = id;
    }
  });
}

// Works like SetDefaultTemplate on the map of accounts, whose value MarkDefaults copies to every
// template of the key.
absl::Status Service::SetDefaultIntegration(const Context& ctx, const std::string& chave,
                                            const std::string& id) const {
  return AlteraConfiguracao(ctx, [&](Settings& s) {
    if (id.empty()) {
      s.mutable_default_integration()->erase(chave);
    } else {
      (*s.mutable_default_integration())[chave] = id;
    }
  });
}

// Checks the service, send type, channel and organisation in that order before it reads anything,
// so each failure has its own message. The system_only rule comes next, then the requested id,
// then the default.
absl::StatusOr<tplpb::MessageTemplate> Resolve(const Service* s, const Context& ctx,
                                               std::string_view event_type, Channel canal,
                                               std::string_view template_id) {
  if (s == nullptr) return grpcutil::ErrorInternal(kNaoInicializados);
  const std::string chave = Chave(event_type);
  auto tipo = s->catalogo().LookupEventType(chave);
  if (tipo == nullptr) return grpcutil::ErrorInternal("tipo de envio desconhecido: " + chave);
  const std::string canal_nome = NomeDoCanal(canal);
  if (!tipo->SupportsChannel(canal)) {
    return grpcutil::ErrorInternal(
        absl::StrCat("tipo de envio ", chave, " não tem modelo para o canal ", canal_nome));
  }
  if (models::GetOrgFromContext(ctx).id().empty()) {
    return grpcutil::ErrorInternal("modelo de mensagem: contexto sem organização");
  }
  // The listing is narrowed to this send type and channel, so an id belonging to another one ends
  // as not found below.
  tplpb::ListMessageTemplateRequest req;
  req.set_event_type(chave);
  req.set_channel(canal);
  auto lista = s->List(ctx, std::move(req));
  if (!lista.ok()) return lista.status();
  const auto& modelos = lista->messagetemplatelist();
  // The function may be unset, and calling an empty std::function throws, hence the first test.
  // This branch ignores template_id.
  if (s->system_only && s->system_only(ctx)) {
    for (const auto& t : modelos) {
      if (t.system_default()) return t;
    }
    return grpcutil::ErrorInternal(
        absl::StrCat("nenhum modelo do sistema para ", chave, " no canal ", canal_nome));
  }
  // A blank id counts as none and leads to the default. An unknown id is an error and does not
  // fall back to the default.
  if (const std::string id = str::TrimSpace(template_id); !id.empty()) {
    for (const auto& t : modelos) {
      if (t.id() == id) return t;
    }
    return grpcutil::ErrorNotFound("modelo de mensagem não encontrado");
  }
  for (const auto& t : modelos) {
    if (t.is_default()) return t;
  }
  return grpcutil::ErrorInternal(
      absl::StrCat("nenhum modelo disponível para ", chave, " no canal ", canal_nome));
}

absl::StatusOr<Montado> RenderRecord(const tplpb::MessageTemplate* t, const tpl::Value& dados) {
  if (t == nullptr) return grpcutil::ErrorInternal("modelo de mensagem não informado");
  Montado m;
  // A blank subject is not rendered and stays empty. It is trimmed again after rendering because
  // the data may bring blanks at the edges.
  if (const std::string assunto = str::TrimSpace(t->subject()); !assunto.empty()) {
    auto r = jet::RenderTextQuiet(assunto, dados);
    if (!r.ok()) return ErroDoModelo(*t, "assunto", r.status());
    m.assunto = str::TrimSpace(*r);
  }
  if (t->channel() == msg::CHANNEL_EMAIL) {
    // E-mail goes through the renderer that escapes values for HTML, so "<b>" in the data arrives
    // as "&lt;b&gt;"; the template's own markup is kept.
    auto r = jet::RenderStringQuiet(t->content(), dados);
    if (!r.ok()) return ErroDoModelo(*t, "conteúdo", r.status());
    m.conteudo = WrapEmailDocument(*r);
  } else {
    // The result is not trimmed, so blanks written around the text are sent.
    auto r = jet::RenderTextQuiet(t->content(), dados);
    if (!r.ok()) return ErroDoModelo(*t, "conteúdo", r.status());
    m.conteudo = *std::move(r);
  }
  return m;
}

absl::StatusOr<Montado> Render(const Service* s, const Context& ctx, std::string_view event_type,
                               Channel canal, std::string_view template_id,
                               const tpl::Value& dados) {
  auto t = Resolve(s, ctx, event_type, canal, template_id);
  if (!t.ok()) return t.status();
  auto m = RenderRecord(&*t, dados);
  if (!m.ok()) return m.status();
  // RenderRecord leaves the account empty; it comes from the integration_id that MarkDefaults set
  // during Resolve.
  m->integracao = t->integration_id();
  return m;
}

std::string WrapEmailDocument(std::string_view texto) {
  // A blank or ">" must follow the name, so "<htmlx>" is not taken for a document.
  static const re2::RE2 kHtml(R"((?i)<html[\s>])");
  // The s flag lets a block span lines, and the shortest match stops at the first closing tag, so
  // text between two blocks stays in the body.
  static const re2::RE2 kEstilo(R"((?is)<style[^>]*>.*?</style>)");
  if (str::TrimSpace(texto).empty() ||
      re2::RE2::PartialMatch(re2::StringPiece(texto.data(), texto.size()), kHtml)) {
    return std::string(texto);
  }
  std::vector<std::string> estilos;
  std::string corpo;
  const re2::StringPiece todo(texto.data(), texto.size());
  size_t pos = 0;
  re2::StringPiece achado;
  // Each pass copies the text before a block to the body and the block to estilos, then resumes
  // after it. In "a<style>b{}</style>c" the block spans 1 to 19, so pos becomes 19 and the body
  // ends as "ac". A match is never empty, so pos always advances.
  while (kEstilo.Match(todo, pos, todo.size(), re2::RE2::UNANCHORED, &achado, 1)) {
    corpo.append(todo.data() + pos, achado.data() - (todo.data() + pos));
    estilos.emplace_back(achado.data(), achado.size());
    pos = achado.data() + achado.size() - todo.data();
  }
  // Adds what follows the last block, or the whole text when there was none.
  corpo.append(todo.data() + pos, todo.size() - pos);
  return absl::StrCat(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
      absl::StrJoin(estilos, "\n"), "\n</head>\n<body>\n", str::TrimSpace(corpo),
      "\n</body>\n</html>");
}

tpl::Value RegistroDeJson(nlohmann::json objeto) {
  // The root is shared by all records and values taken from it, so they may outlive this call.
  auto raiz = std::make_shared<const nlohmann::json>(std::move(objeto));
  return RegistroJson::De(raiz, raiz.get());
}

}  // namespace dv::msgtemplate
