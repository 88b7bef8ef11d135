// The send-type catalogue: every module that sends customer messages
// describes each kind of message once (a send type, "tipo de envio") with
// its key, display name and group, the placeholders a template writer may
// use, sample data for previews and one system template per channel.
//
// Modules call Register while they start; the template listing, resolution
// and rendering read the catalogue afterwards. Entries are never removed nor
// replaced: a key registered twice keeps its first definition. System
// templates live only here, with an id derived from key, channel and name,
// the same on every start and every server, so stored company settings may
// name them.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/message/template/message_template.pb.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "tpl/value.h"

namespace dv::msgtemplate {

namespace tplpb = ::apps::message::template_;
using Channel = ::apps::message::Channel;

// The example data of a send type, for previews: a value whose fields the
// send type's templates name.
using Sample = std::function<absl::StatusOr<tpl::Value>(const Context& ctx)>;

// One send type of the catalogue.
struct EventType {
  std::string Key;  // "vendas.cliente.sem_comprar"; stored without surrounding blanks
  std::string Name;
  std::string Category;
  int32_t CategoryPriority = 0;  // non-zero groups first, ascending; 0 last
  // Ends with the four company variables once registered.
  std::vector<tplpb::TemplateVariable> Variables;
  // The system templates, at most one per channel (an absent entry is
  // refused at registration).
  std::vector<std::optional<tplpb::MessageTemplate>> Templates;
  Sample SampleData;  // required

  // Whether one of its templates is of that channel.
  bool SupportsChannel(Channel c) const;
};

// One variable of a send type: what the template writes and what the editor
// says of it.
tplpb::TemplateVariable Variavel(std::string expressao, std::string descricao);

// The company variables appended to every send type's variables; the data a
// module renders its templates with must carry these four fields.
const std::vector<tplpb::TemplateVariable>& EmpresaVariables();

// The channel's display label ("E-mail", "WhatsApp oficial" …); channels
// without one give their value name.
std::string CanalLabel(Channel c);
// The channel's value name ("CHANNEL_EMAIL"); a number the enumeration
// does not list gives that number in decimal.
std::string NomeDoCanal(Channel c);

// Name of a system template registered with a blank one.
inline constexpr char kNomePadraoDoSistema[] = "Padrão do sistema";
inline constexpr char kNomeTextoSugerido[] = "Texto sugerido";
// The module name of the template screen's saved filter.
inline constexpr char kModuloDoFiltro[] = "messagetemplate";

// Checks a definition, in place (official data are normalised), stopping at
// the first fault; the error's text is the fault alone, without the
// "modelo de mensagem: " of the registration's log line.
absl::Status ValidateEventType(EventType& t);

class Catalogo {
 public:
  // Where the template screen's saved filter goes (the saved-filter
  // registry under kModuloDoFiltro); none: it goes nowhere.
  using Publicador = std::function<void(const ::Filter& filtro)>;
  explicit Catalogo(Publicador publica = nullptr) : publica_(std::move(publica)) {}

  // Adds a send type. An invalid definition stops the process with the
  // fatal log line "modelo de mensagem: <fault>"; a key already registered
  // is logged at error level and ignored.
  void Register(EventType t);
  // Register without the fatal stop: the invalid definition's error,
  // "modelo de mensagem: <fault>", is returned and nothing is added.
  absl::Status Add(EventType t);

  // The entry of the key (surrounding blanks removed, case kept), or null.
  std::shared_ptr<const EventType> LookupEventType(std::string_view key) const;
  // Independent copies of every system template, in no fixed order.
  std::vector<tplpb::MessageTemplate> SystemTemplates() const;
  // The send types as the schema's records, sorted by group priority (0
  // last), group and name; with a channel other than 0 only those with a
  // template of it.
  std::vector<tplpb::EventType> EventTypes(Channel canal = Channel::CHANNEL_UNSPECIFIED) const;

  // The template screen's saved filter, its send types as they are now.
  ::Filter Filtro() const;
  // Publishes Filtro() and marks it published: each later registration
  // publishes it again.
  void AddFilters();

 private:
  Publicador publica_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const EventType>, std::less<>> tipos_;
  std::atomic<bool> publicado_{false};
};

}  // namespace dv::msgtemplate
