/*
 * Builds the audit list's filter and the tables the audit package needs at start-up. Monta fills
 * the filter from two literal lists, taking the operation choices from RotulosDasOperacoes;
 * FiltroDaAuditoria keeps the one result and hands out copies. IniciaAuditoria loads the embedded
 * translations into the shared catalogue before it fills and returns the tables.
 */
#include "apps/audit/tabelas.h"

#include <re2/re2.h>

#include <utility>
#include <vector>

#include "apps/audit/trilha.h"
#include "file/embedded.h"
#include "i18n/i18n.h"

// Declared outside dv::audit because the function lives in the global namespace; inside, the name
// would refer to a different function.
const dv::file::EmbeddedFS& TraducoesDaAuditoria();

namespace dv::audit {
namespace {

// One row of the condition list. The two trailing texts default to empty, so a row names them only
// when it has a lookup or a preset value.
struct Condicao {
  const char* campo;
  const char* rotulo;
  ::FieldType tipo;
  ::Operator op;
  const char* busca = "";
  const char* valor = "";
};

::Filter Monta() {
  ::Filter f;
  f.set_main_label("Consulta por Usuário, Descrição, Origem, Módulo, ID de Origem");
  for (const auto& [campo, rotulo] :
       std::vector<std::pair<const char*, const char*>>{{"userName", "Usuário"},
                                                        {"description", "Descrição"},
                                                        {"origin", "Origem"},
                                                        {"module", "Módulo"},
                                                        {"originId", "ID de Origem"}}) {
    auto* c = f.add_main_fields();
    c->set_field_name(campo);
    c->set_label(rotulo);
    c->set_field_type(::STRING);
    c->set_operator_(::EQUALS);
  }
  // Conditions are added in this order, and readers that go by index depend on it: "operation" is
  // number 2.
  const Condicao condicoes[] = {
      {"userName", "Usuário", ::STRING, ::CONTAINS},
      {"userEmail", "E-mail do usuário", ::STRING, ::CONTAINS},
      {"operation", "Operação", ::STRING, ::EQUALS},
      {"origin", "Origem", ::STRING, ::CONTAINS},
      {"originId", "ID de Origem", ::STRING, ::EQUALS},
      {"module", "Módulo", ::STRING, ::CONTAINS},
      {"createdAt", "Data", ::DATE, ::BETWEEN, "", "currentmonth"},
      {"ipAddress", "IP", ::STRING, ::EQUALS},
      {"userId", "Usuário (cadastro)", ::LOOKUP, ::EQUALS, "auth/User"},
      {"isSystemGenerated", "Gerado pelo sistema", ::BOOLEAN, ::EQUALS},
      {"description", "Descrição", ::STRING, ::CONTAINS},
      {"via", "Aplicativo", ::STRING, ::CONTAINS},
  };
  for (const auto& l : condicoes) {
    auto* c = f.add_conditions();
    c->set_field_name(l.campo);
    c->set_label(l.rotulo);
    c->set_field_type(l.tipo);
    c->set_operator_(l.op);
    c->set_lookup_url(l.busca);
    c->set_value(l.valor);
    // Compared as string_view, by content; two const char* would be compared by address. Every
    // other condition ends here without choices.
    if (std::string_view(l.campo) != "operation") continue;
    // Valued by the operation's name, as the records hold it.
    for (const auto& [operacao, rotulo] : RotulosDasOperacoes()) {
      auto* v = c->add_values();
      v->set_value(::audit::AuditOperation_Name(operacao));
      v->set_label(rotulo);
    }
  }
  return f;
}

}  // namespace

::Filter FiltroDaAuditoria() {
  // Built on the first call, which the language makes safe between threads, and never destroyed,
  // so it stays usable during program exit. Callers get a copy they may change.
  static const ::Filter* filtro = new ::Filter(Monta());
  return *filtro;
}

TabelasDaAuditoria IniciaAuditoria() {
  std::vector<i18n::File> arquivos;
  for (const auto& f : TraducoesDaAuditoria().files())
    arquivos.push_back({std::string(f.path), f.data});
  i18n::AddLanguagesByFiles(arquivos);
  TabelasDaAuditoria t;
  t.filtro = FiltroDaAuditoria();
  // Anchored at both ends, so exactly 27 letters or digits pass. RE2 cannot be copied; the shared
  // pointer lets copies of the table use one compiled pattern.
  t.padrao_do_id = std::make_shared<const re2::RE2>("^[0-9A-Za-z]{27}$");
  t.operacoes = {::audit::AUDIT_OPERATION_INSERT, ::audit::AUDIT_OPERATION_DELETE};
  t.por_metodo = {{"Create", ::audit::AUDIT_OPERATION_INSERT},
                  {"Delete", ::audit::AUDIT_OPERATION_DELETE}};
  t.cabecalhos = {{"content-type", "application/json"}};
  return t;
}

}  // namespace dv::audit
