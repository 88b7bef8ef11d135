/*
 * Keeps an in-memory table of send types, keyed by trimmed key, and serves it as single entries,
 * template copies, sorted records and a search filter. Add trims the key, runs ValidateEventType,
 * completes the templates on its own copy and inserts the result as an immutable shared entry
 * under mu_. Readers take mu_ shared, so lookups and listings may run in parallel with each other.
 * Once AddFilters has run, each new entry causes the filter to be rebuilt from EventTypes and
 * handed to the publisher.
 */
#include "apps/message/catalogo_envios.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/message/modelo_oficial.h"
#include "base/log.h"
#include "base/strings.h"
#include "filter/values.h"
#include "jet/jet.h"
#include "str/ids.h"
#include "str/strings.h"
#include "validation/validation.h"

namespace dv::msgtemplate {
namespace {

namespace msg = ::apps::message;

// %q: the text in double quotes, with its quotes, backslashes and control
// characters escaped.
std::string Aspas(std::string_view s) {
  // The comparison below uses the unsigned value because plain char may be signed: the bytes of
  // "ç" would be negative, fall under 0x20 and be escaped. As written they pass unchanged, while a
  // carriage return becomes \x0d.
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      absl::StrAppend(&out, absl::StrFormat("\\x%02x", u));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

absl::Status Falha(const std::string& texto) { return absl::InvalidArgumentError(texto); }

// Groups with a non-zero priority first, ascending; 0 last.
bool PrioridadeAntes(int32_t a, int32_t b) {
  // Equal values must give false, two zeros included, for std::sort to have a valid ordering.
  // Priorities 0, 2, 1 come out as 1, 2, 0.
  if (a == b) return false;
  if (a == 0) return false;
  if (b == 0) return true;
  return a < b;
}

using filter::Condicao;

void Valor(::condition* c, const std::string& valor, const std::string& rotulo) {
  auto* v = c->add_values();
  v->set_value(valor);
  v->set_label(rotulo);
}

}  // namespace

bool EventType::SupportsChannel(Channel c) const {
  // Absent entries are skipped, so this also works on a type that has not been through validation
  // yet.
  for (const auto& t : Templates) {
    if (t && t->channel() == c) return true;
  }
  return false;
}

tplpb::TemplateVariable Variavel(std::string expressao, std::string descricao) {
  tplpb::TemplateVariable v;
  v.set_expression(std::move(expressao));
  v.set_description(std::move(descricao));
  return v;
}

const std::vector<tplpb::TemplateVariable>& EmpresaVariables() {
  // Built on the first call and kept for the rest of the run, so callers may hold the reference.
  static const std::vector<tplpb::TemplateVariable> kVariaveis = {
      Variavel("{{ .EmpresaCnpj }}", "CNPJ (ou CPF) da sua empresa"),
      Variavel("{{ .EmpresaTelefone }}", "Telefone da sua empresa"),
      Variavel("{{ .EmpresaEmail }}", "E-mail da sua empresa"),
      Variavel("{{ .EmpresaEndereco }}", "Endereço da sua empresa em uma linha"),
  };
  return kVariaveis;
}

std::string NomeDoCanal(Channel c) {
  // Numbers outside the enumeration are caught first, since the generated name function has no
  // text for them; 99 gives "99".
  if (!msg::Channel_IsValid(c)) return absl::StrCat(static_cast<int>(c));
  return msg::Channel_Name(c);
}

std::string CanalLabel(Channel c) {
  switch (c) {
    case msg::CHANNEL_EMAIL:
      return "E-mail";
    case msg::CHANNEL_WHATSAPP:
      return "WhatsApp";
    case msg::CHANNEL_WHATSAPP_OFFICIAL:
      return "WhatsApp oficial";
    case msg::CHANNEL_SMS:
      return "SMS";
    case msg::CHANNEL_TELEGRAM:
      return "Telegram";
    case msg::CHANNEL_FACEBOOK:
      return "Facebook";
    case msg::CHANNEL_INSTAGRAM:
      return "Instagram";
    case msg::CHANNEL_WEB:
      return "Web";
    case msg::CHANNEL_X:
      return "X";
    default:
      // Reached by CHANNEL_UNSPECIFIED, by listed channels without a label here and by unlisted
      // numbers.
      return NomeDoCanal(c);
  }
}

// The checks build on each other: a template is tested for null before it is read, and for a
// channel before the duplicate check and before its label enters a message. The parameter is not
// const because official data are normalised in the caller's object, which happens even when a
// later check then fails.
absl::Status ValidateEventType(EventType& t) {
  if (str::TrimSpace(t.Key).empty()) return Falha("tipo de envio sem chave");
  const std::string chave = Aspas(t.Key);
  if (!t.SampleData) {
    return Falha(absl::StrFormat(
        "tipo de envio %s sem dados de exemplo (Sample): a pré-visualização não teria o que "
        "mostrar",
        chave));
  }
  if (t.Templates.empty())
    return Falha(absl::StrFormat("tipo de envio %s sem modelo padrão", chave));
  std::set<int> vistos;
  for (auto& m : t.Templates) {
    if (!m) return Falha(absl::StrFormat("tipo de envio %s com modelo nulo", chave));
    if (m->channel() == msg::CHANNEL_UNSPECIFIED) {
      return Falha(absl::StrFormat("tipo de envio %s com modelo sem canal", chave));
    }
    const std::string canal = CanalLabel(m->channel());
    // insert reports false when the channel is already in the set, so the second template of a
    // channel is the one refused.
    if (!vistos.insert(m->channel()).second) {
      return Falha(
          absl::StrFormat("tipo de envio %s com dois modelos padrão para %s", chave, canal));
    }
    if (str::TrimSpace(m->content()).empty()) {
      return Falha(absl::StrFormat("tipo de envio %s sem conteúdo no modelo de %s", chave, canal));
    }
    // Only e-mail requires a subject; on other channels a blank one is accepted and a filled one
    // still has to compile.
    if (m->channel() == msg::CHANNEL_EMAIL && str::TrimSpace(m->subject()).empty()) {
      return Falha(absl::StrFormat("tipo de envio %s sem assunto no modelo de %s", chave, canal));
    }
    // The parse result is used just for its status: syntax errors surface at registration rather
    // than when a message is rendered.
    if (auto st = jet::ParseString(m->content()); !st.ok()) {
      return Falha(absl::StrFormat("tipo de envio %s: conteúdo do modelo de %s não compila: %s",
                                   chave, canal, st.message()));
    }
    if (const std::string assunto = str::TrimSpace(m->subject()); !assunto.empty()) {
      if (auto st = jet::ParseString(assunto); !st.ok()) {
        return Falha(absl::StrFormat("tipo de envio %s: assunto do modelo de %s não compila: %s",
                                     chave, canal, st.message()));
      }
    }
    if (m->channel() == msg::CHANNEL_WHATSAPP_OFFICIAL) {
      tplpb::MessageTemplate conferido;
      conferido.set_content(m->content());
      if (m->has_whatsapp_official()) {
        // Normalised in the template itself before being copied, so the catalogue stores the same
        // form that was validated.
        NormalizeOfficial(m->mutable_whatsapp_official());
        *conferido.mutable_whatsapp_official() = m->whatsapp_official();
        // The company's account stands in for the one a system text has none of.
        conferido.mutable_whatsapp_official()->set_integration_id("conta-da-organizacao");
      }
      auto v = validation::Validation::NewWithContext(Background());
      ValidateOfficial(v, conferido);
      if (!v.Validated()) {
        return Falha(absl::StrFormat("tipo de envio %s: modelo do WhatsApp oficial inválido: %s",
                                     chave, v.Error()));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status Catalogo::Add(EventType t) {
  // Trimmed before anything else, so error texts, template ids and the map key share one form, the
  // one LookupEventType searches for.
  t.Key = str::TrimSpace(t.Key);
  if (auto st = ValidateEventType(t); !st.ok()) {
    return absl::InvalidArgumentError(absl::StrCat("modelo de mensagem: ", st.message()));
  }
  const auto& empresa = EmpresaVariables();
  // Appended after validation, behind the module's own variables: a type that brings one ends with
  // five.
  t.Variables.insert(t.Variables.end(), empresa.begin(), empresa.end());
  for (auto& m : t.Templates) {
    // The entries are dereferenced unchecked here and in the readers because validation has
    // refused absent ones.
    m->set_event_type(t.Key);
    m->set_system_default(true);
    m->set_event_type_name(t.Name);
    m->set_category(t.Category);
    m->set_category_priority(t.CategoryPriority);
    // The name has to be settled before the id, which is derived from it.
    if (str::TrimSpace(m->name()).empty()) {
      m->set_name(m->channel() == msg::CHANNEL_WHATSAPP_OFFICIAL ? kNomeTextoSugerido
                                                                 : kNomePadraoDoSistema);
    }
    if (m->id().empty()) {
      // A given id is kept. Otherwise it comes from text such as
      // "vendas.cliente.sem_comprar/CHANNEL_WHATSAPP/Padrão do sistema", so changing a key, a
      // channel's value name or a default name changes the ids that stored settings refer to.
      m->set_id(str::UuidFrom(absl::StrCat(t.Key, "/", NomeDoCanal(m->channel()), "/", m->name())));
    }
  }
  {
    // The exclusive lock covers the duplicate check and the insertion together, so two threads
    // adding one key cannot both insert it.
    std::unique_lock l(mu_);
    if (tipos_.count(t.Key) > 0) {
      // Released before logging, so readers do not wait on the log.
      l.unlock();
      log::Error(absl::StrFormat(
          "modelo de mensagem: tipo de envio %s registrado duas vezes, registro ignorado",
          Aspas(t.Key)));
      return absl::OkStatus();
    }
    // Copied first because t is moved from in the same emplace call, where the order of evaluating
    // the arguments is not fixed.
    const std::string chave = t.Key;
    tipos_.emplace(chave, std::make_shared<const EventType>(std::move(t)));
  }
  // Must stay outside the locked block: AddFilters reaches EventTypes, which locks mu_ again, and
  // the mutex is not recursive. A duplicate has returned by now and publishes nothing.
  if (publicado_.load()) AddFilters();
  return absl::OkStatus();
}

void Catalogo::Register(EventType t) {
  if (auto st = Add(std::move(t)); !st.ok()) log::Fatal(ToStd(st.message()));
}

std::shared_ptr<const EventType> Catalogo::LookupEventType(std::string_view key) const {
  const std::string chave = str::TrimSpace(key);
  std::shared_lock l(mu_);
  auto it = tipos_.find(chave);
  // The shared pointer keeps the entry usable after the lock is released.
  return it == tipos_.end() ? nullptr : it->second;
}

std::vector<tplpb::MessageTemplate> Catalogo::SystemTemplates() const {
  std::vector<tplpb::MessageTemplate> out;
  std::shared_lock l(mu_);
  for (const auto& [chave, tipo] : tipos_) {
    for (const auto& m : tipo->Templates) out.push_back(*m);
  }
  return out;
}

std::vector<tplpb::EventType> Catalogo::EventTypes(Channel canal) const {
  std::vector<tplpb::EventType> out;
  {
    std::shared_lock l(mu_);
    for (const auto& [chave, tipo] : tipos_) {
      // CHANNEL_UNSPECIFIED means no restriction.
      if (canal != msg::CHANNEL_UNSPECIFIED && !tipo->SupportsChannel(canal)) continue;
      tplpb::EventType e;
      e.set_key(tipo->Key);
      e.set_name(tipo->Name);
      e.set_category(tipo->Category);
      e.set_category_priority(tipo->CategoryPriority);
      // Lists every channel of the type, not just the one asked for.
      for (const auto& m : tipo->Templates) e.add_channels(m->channel());
      for (const auto& v : tipo->Variables) *e.add_variables() = v;
      out.push_back(std::move(e));
    }
  }
  // Sorted on the local records, after the lock is released.
  std::sort(out.begin(), out.end(), [](const tplpb::EventType& a, const tplpb::EventType& b) {
    if (a.category_priority() != b.category_priority()) {
      return PrioridadeAntes(a.category_priority(), b.category_priority());
    }
    if (a.category() != b.category()) return a.category() < b.category();
    return a.name() < b.name();
  });
  return out;
}

::Filter Catalogo::Filtro() const {
  ::Filter f;
  f.set_main_label("Buscar por modelo");
  auto* principal = f.add_main_fields();
  principal->set_field_name("name");
  principal->set_label("Modelo");
  *f.add_conditions() = Condicao("name", "Modelo", ::STRING, ::CONTAINS);
  auto* tipos = f.add_conditions();
  *tipos = Condicao("eventType", "Tipo de envio", ::STRING, ::IN);
  // Values go in after the condition is assigned, since the assignment replaces the whole message,
  // values included. EventTypes takes mu_, so the caller must not hold it.
  for (const auto& e : EventTypes()) Valor(tipos, e.key(), e.name());
  auto* canais = f.add_conditions();
  *canais = Condicao("channel", "Canal", ::STRING, ::IN);
  for (Channel c : {msg::CHANNEL_WHATSAPP_OFFICIAL, msg::CHANNEL_WHATSAPP, msg::CHANNEL_EMAIL,
                    msg::CHANNEL_SMS}) {
    // The value searched for is the enumeration name, the label is what people read: "CHANNEL_SMS"
    // and "SMS".
    Valor(canais, NomeDoCanal(c), CanalLabel(c));
  }
  *f.add_conditions() = Condicao("subject", "Assunto", ::STRING, ::CONTAINS);
  auto* situacao = f.add_conditions();
  *situacao = Condicao("whatsappOfficial.status", "Situação na Meta", ::STRING, ::IN);
  for (auto& v : filter::ValoresERotulos({{"APPROVED", "Aprovado"},
                                          {"PENDING", "Em análise"},
                                          {"REJECTED", "Recusado"},
                                          {"PAUSED", "Pausado"},
                                          {"DISABLED", "Desativado"}})) {
    *situacao->add_values() = std::move(v);
  }
  *f.add_conditions() = Condicao("systemDefault", "Modelo do sistema", ::BOOLEAN, ::EQUALS);
  *f.add_conditions() = Condicao("isDefault", "Padrão do envio", ::BOOLEAN, ::EQUALS);
  return f;
}

void Catalogo::AddFilters() {
  // With no publisher the call is skipped, yet the catalogue still counts as published.
  if (publica_) publica_(Filtro());
  publicado_ = true;
}

}  // namespace dv::msgtemplate
