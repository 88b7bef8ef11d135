/*
 * Assembles the filter definition of the person list from literal tables: the main search fields
 * first, then one condition for each row, with its type, operator, lookup and selectable values.
 * The work is done once, in the initialiser of a static, and each call returns a copy, so a caller
 * may change its result without affecting others. The order of the rows becomes the order of the
 * conditions, and a step after the loop depends on it. The status values and the states come from
 * the generated enum and from filter::UfValues, the other choices from literals.
 */
#include "apps/person/service/filtros.h"

#include <string>
#include <utility>
#include <vector>

#include "apps/person/person.pb.h"
#include "filter/search.h"

namespace dv::person {

::Filter DefaultFilters() {
  // The language guarantees that this initialiser runs once even if several threads make the first
  // call together; later calls only pay for the copy.
  static const ::Filter catalogo = [] {
    ::Filter f;
    f.set_main_label("Consulta por Nome, CPF/CNPJ, Código, IE, E-mail");
    // The type is spelled out because a nested braced list cannot be deduced in a range-based for.
    for (auto [field, label] : std::initializer_list<std::pair<const char*, const char*>>{
             {"name", "Nome"},
             {"cpfCnpj", "CPF/CNPJ"},
             {"codigo", "Código"},
             {"ies", "Inscrição Estadual"},
             {"contacts.email", "E-mail"},
             {"specialty", "Especialidade"}}) {
      auto* c = f.add_main_fields();
      c->set_field_name(field);
      c->set_label(label);
      // The main fields share one type and one operator; a field that needs others would need its
      // own entry in the pair list.
      c->set_field_type(::STRING);
      c->set_operator_(::EQUALS);
    }
    using V = std::vector<std::pair<std::string, std::string>>;
    // Holds one condition before it is copied into the message. lookup is "" except in LOOKUP
    // rows, and values stays empty where there is no fixed choice.
    struct Row {
      const char* field;
      const char* label;
      ::FieldType type;
      ::Operator op;
      const char* lookup;
      V values;
    };
    // The first text of each pair is the tag as stored: the import writes "customer" and "vendor"
    // in just this spelling. The second is only the label.
    const V tipos = {
        {"customer", "Cliente"},  {"vendor", "Fornecedor"},         {"employee", "Funcionário"},
        {"salesman", "Vendedor"}, {"transporter", "Transportador"}, {"partnership", "Convênio"},
        {"lead", "Lead"}};
    // Taking the names from the generated enum ties them to its definition: a renamed constant
    // stops this from compiling.
    const V status = {{::person::PersonStatus_Name(::person::PERSON_STATUS_ACTIVE), "Ativo"},
                      {::person::PersonStatus_Name(::person::PERSON_STATUS_INACTIVE), "Inativo"}};
    // Brought into the same pair form as the other choices, so the loop below needs no special
    // case for states.
    V ufs;
    for (const auto& u : filter::UfValues()) ufs.emplace_back(u.value(), u.label());
    // Plain text, unlike the status values, so the compiler does not check these spellings against
    // any definition.
    const V estagios = {{"LEAD_STAGE_NEW", "Novo"},
                        {"LEAD_STAGE_CONTACTED", "Contatado"},
                        {"LEAD_STAGE_QUALIFIED", "Qualificado"},
                        {"LEAD_STAGE_PROPOSAL", "Proposta"},
                        {"LEAD_STAGE_NEGOTIATION", "Negociação"},
                        {"LEAD_STAGE_WON", "Ganho"},
                        {"LEAD_STAGE_LOST", "Perdido"}};
    const V qualificacoes = {{"LEAD_QUALIFICATION_COLD", "Frio"},
                             {"LEAD_QUALIFICATION_WARM", "Morno"},
                             {"LEAD_QUALIFICATION_HOT", "Quente"}};
    const V origens = {{"prospecting", "Prospecção"},
                       {"website", "Website"},
                       {"referral", "Indicação"},
                       {"import", "Importação"},
                       {"manual", "Manual"}};
    // The operators follow a pattern that a new row should keep: IN comes with a list of values,
    // BETWEEN with DATE or FLOAT, CONTAINS with free text, and EQUALS with LOOKUP or BOOLEAN.
    const std::vector<Row> rows = {
        {"tags[*].value", "Tipo", ::MULTI_SELECT, ::IN, "", tipos},
        {"status", "Status", ::STRING, ::IN, "", status},
        {"specialty", "Especialidade", ::STRING, ::CONTAINS, "", {}},
        {"registrationNumber", "Registro Profissional", ::STRING, ::CONTAINS, "", {}},
        {"createdAt", "Data de Criação", ::DATE, ::BETWEEN, "", {}},
        {"updatedAt", "Data de Alteração", ::DATE, ::BETWEEN, "", {}},
        {"userId", "Cadastrado por", ::LOOKUP, ::EQUALS, "auth/User", {}},
        {"usuarioId", "Usuário do sistema vinculado", ::LOOKUP, ::EQUALS, "auth/User", {}},
        {"resale", "Revenda", ::BOOLEAN, ::EQUALS, "", {}},
        {"identFree", "Isento de IE", ::BOOLEAN, ::EQUALS, "", {}},
        {"showInPortal", "Aparece no Portal", ::BOOLEAN, ::EQUALS, "", {}},
        {"obs", "Observação", ::STRING, ::CONTAINS, "", {}},
        {"partnershipHasInactiveService",
         "Convênio com serviços inativos",
         ::BOOLEAN,
         ::EQUALS,
         "",
         {}},
        {"cliente.limiteCredito", "Limite de Crédito", ::FLOAT, ::BETWEEN, "", {}},
        {"cliente.saldoDevedor", "Saldo Devedor", ::FLOAT, ::BETWEEN, "", {}},
        {"cliente.creditoDisponivel", "Crédito Disponível", ::FLOAT, ::BETWEEN, "", {}},
        {"cliente.vendedorId", "Vendedor vinculado", ::LOOKUP, ::EQUALS, "person/Person", {}},
        {"vendedor.comissao", "Comissão (%)", ::FLOAT, ::BETWEEN, "", {}},
        {"address[*].state", "Estado", ::STRING, ::IN, "", ufs},
        {"address[*].city", "Cidade", ::STRING, ::CONTAINS, "", {}},
        {"address[*].neighborhood", "Bairro", ::STRING, ::CONTAINS, "", {}},
        {"address[*].zipCode", "CEP", ::STRING, ::CONTAINS, "", {}},
        {"ies", "Inscrição Estadual", ::STRING, ::CONTAINS, "", {}},
        {"contacts[*].name", "Nome do Contato", ::STRING, ::CONTAINS, "", {}},
        {"contacts[*].phone", "Telefone do Contato", ::STRING, ::CONTAINS, "", {}},
        {"contacts[*].email", "E-mail do Contato", ::STRING, ::CONTAINS, "", {}},
        {"grupoId", "Grupo", ::LOOKUP, ::EQUALS, "grupopessoas/GrupoPessoa", {}},
        {"nascimento", "Data de Nascimento", ::DATE, ::BETWEEN, "", {}},
        {"driver.licenseExpiration", "Validade da CNH", ::DATE, ::BETWEEN, "", {}},
        {"lead.stage", "Estágio do Lead", ::STRING, ::IN, "", estagios},
        {"lead.qualification", "Qualificação do Lead", ::STRING, ::IN, "", qualificacoes},
        {"lead.source", "Origem do Lead", ::STRING, ::IN, "", origens},
        {"lead.score", "Score do Lead", ::FLOAT, ::BETWEEN, "", {}},
        {"lead.sourceProvider", "Provedor de Origem do Lead", ::STRING, ::CONTAINS, "", {}},
        {"lead.assignedToName", "Responsável do Lead", ::STRING, ::CONTAINS, "", {}},
        {"lead.sector", "Setor do Lead", ::STRING, ::CONTAINS, "", {}},
        {"lead.companySize", "Porte do Lead", ::STRING, ::CONTAINS, "", {}},
    };
    for (const Row& r : rows) {
      auto* c = f.add_conditions();
      c->set_field_name(r.field);
      c->set_label(r.label);
      c->set_field_type(r.type);
      c->set_operator_(r.op);
      c->set_lookup_url(r.lookup);
      // Runs zero times for a row without choices, which leaves the condition's value list empty.
      for (const auto& [value, label] : r.values) {
        auto* v = c->add_values();
        v->set_value(value);
        v->set_label(label);
      }
    }
    // Index 0 is the "Tipo" row; a row placed before it would take over the pin.
    f.mutable_conditions(0)->set_pin(true);
    return f;
  }();
  return catalogo;
}

}  // namespace dv::person
