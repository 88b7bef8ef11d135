/*
 * Keeps the customer data of a sales document and the person registry in step, in both directions.
 * One group of functions copies registry data onto the document; the other finds, completes or
 * creates the registry person from what the document holds and writes the resulting id back.
 * Registry access goes through the callables in AdaptadorDePessoas, and each is tested before use,
 * so an absent one becomes an Unimplemented status. At closing, registration has to run before
 * tagging, because tagging reads the id that registration stores in the document. For a bulk sync,
 * the collected ids are the keys under which the fetched persons are later looked up.
 */
#include "apps/vendas/pedido/pagamentos/cliente_dados.h"

#include <algorithm>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/person/ie.h"
#include "base/log.h"
#include "str/strings.h"

namespace dv::pedido {
namespace {

// Builds the status returned when the adapter lacks an operation the current path needs; nome
// completes the message.
absl::Status SemFuncao(std::string_view nome) {
  return absl::UnimplementedError(absl::StrCat("cadastro de pessoas sem ", std::string(nome)));
}

void LimpaEndereco(::pedido::Pessoa* p) {
  p->clear_endcep();
  p->clear_endendereco();
  p->clear_endnumero();
  p->clear_endbairro();
  p->clear_endcidade();
  p->clear_endcidadecodigo();
  p->clear_enduf();
}

void CopiaEndereco(const ::person::Address& a, ::pedido::Pessoa* p) {
  p->set_endendereco(a.address());
  p->set_endcep(a.zip_code());
  p->set_endnumero(a.number());
  p->set_endbairro(a.neighborhood());
  p->set_endcidade(a.city());
  p->set_endcidadecodigo(a.city_code());
  p->set_enduf(a.state());
}

::person::Address EnderecoDoPedido(const ::pedido::Pessoa& p) {
  ::person::Address a;
  a.set_address(p.endendereco());
  a.set_zip_code(p.endcep());
  a.set_number(p.endnumero());
  a.set_neighborhood(p.endbairro());
  a.set_city(p.endcidade());
  a.set_city_code(p.endcidadecodigo());
  a.set_state(p.enduf());
  return a;
}

// Fills `campo` from `valor` when it is empty and `valor` is not.
bool Completa(std::string* campo, const std::string& valor) {
  if (!campo->empty() || valor.empty()) return false;
  *campo = valor;
  return true;
}

bool TemTipo(const ::person::Address& a, std::string_view tipo) {
  return std::find(a.types().begin(), a.types().end(), tipo) != a.types().end();
}

// Completes a found registry person from the document's customer; true when
// anything changed.
bool CompletaCadastro(::person::Person* person, const ::pedido::Pessoa& p) {
  bool mudou = false;
  // The |= operator does not short-circuit, so every Completa call runs even after mudou is
  // already true. Rewriting this as a chain of || would stop at the first field filled.
  mudou |= Completa(person->mutable_name(), p.nome());
  mudou |= Completa(person->mutable_name2(), p.nome2());
  mudou |= Completa(person->mutable_cpf_cnpj(), p.cpfcnpj());

  // The street decides whether the document has an address at all; without it the remaining
  // address fields are ignored.
  if (!p.endendereco().empty()) {
    if (person->address().empty()) {
      ::person::Address* a = person->add_address();
      *a = EnderecoDoPedido(p);
      a->add_types(kEnderecoPrincipal);
      mudou = true;
    } else {
      ::person::Address* igual = nullptr;
      for (auto& a : *person->mutable_address()) {
        // An address id in the document is decisive and the text is then not compared. Only
        // without an id does the match rest on postal code, street and number.
        const bool casa = p.endid().empty() ? SameAddress(a, p) : a.id() == p.endid();
        if (casa) {
          igual = &a;
          break;
        }
      }
      // A matched address may still have gaps. For example, a registry entry with no number
      // matches a document with number "120" through SameAddress, and the number is then filled
      // with "120".
      if (igual != nullptr) {
        mudou |= Completa(igual->mutable_address(), p.endendereco());
        mudou |= Completa(igual->mutable_zip_code(), p.endcep());
        mudou |= Completa(igual->mutable_number(), p.endnumero());
        mudou |= Completa(igual->mutable_city(), p.endcidade());
        mudou |= Completa(igual->mutable_city_code(), p.endcidadecodigo());
        mudou |= Completa(igual->mutable_state(), p.enduf());
        mudou |= Completa(igual->mutable_neighborhood(), p.endbairro());
        // Looks at all addresses, not just the matched one, so the main-address type is added only
        // if no entry carries it yet.
        const bool temPrincipal =
            std::any_of(person->address().begin(), person->address().end(),
                        [](const ::person::Address& a) { return TemTipo(a, kEnderecoPrincipal); });
        if (!temPrincipal) {
          igual->add_types(kEnderecoPrincipal);
          mudou = true;
        }
      } else {
        *person->add_address() = EnderecoDoPedido(p);
        mudou = true;
      }
    }
  }

  // Only the first contact is completed; a new one is created just when the person has none and
  // the document has an e-mail or a phone.
  if (!p.email().empty() || !p.telefone().empty()) {
    if (!person->contacts().empty()) {
      ::person::Contact* c = person->mutable_contacts(0);
      mudou |= Completa(c->mutable_email(), p.email());
      mudou |= Completa(c->mutable_phone(), p.telefone());
    } else {
      ::person::Contact* c = person->add_contacts();
      c->set_email(p.email());
      c->set_phone(p.telefone());
      mudou = true;
    }
  }
  return mudou;
}

}  // namespace

// A null person counts as incomplete. The postal code is not part of the test.
bool EnderecoIncompleto(const ::pedido::Pessoa* p) {
  return p == nullptr || p->endendereco().empty() || p->endnumero().empty() ||
         p->endbairro().empty() || p->endcidade().empty() || p->endcidadecodigo().empty() ||
         p->enduf().empty();
}

bool SameStreet(std::string_view a, std::string_view b) {
  const std::string x = str::UpperNoSpaceNoAccent(a);
  const std::string y = str::UpperNoSpaceNoAccent(b);
  if (x == y) return true;
  return absl::EndsWith(x, absl::StrCat(" ", y)) || absl::EndsWith(y, absl::StrCat(" ", x));
}

// The postal code is compared as exact text, so "01000-000" and "01000000" differ. A number
// missing on either side is accepted as a match, while "120" against "122" is not.
bool SameAddress(const ::person::Address& e, const ::pedido::Pessoa& p) {
  if (e.zip_code() != p.endcep()) return false;
  if (!SameStreet(e.address(), p.endendereco())) return false;
  return e.number() == p.endnumero() || e.number().empty() || p.endnumero().empty();
}

// Overwrites names, tax id and municipal registration even with blank registry values. Phone,
// e-mail and address are left alone when the registry has no contact or no address.
void SetPessoaFromPerson(::pedido::Pessoa* pessoa, const ::person::Person* person) {
  if (pessoa == nullptr || person == nullptr) return;
  pessoa->set_nome(person->name());
  pessoa->set_nome2(person->name2());
  pessoa->set_cpfcnpj(person->cpf_cnpj());
  pessoa->set_inscricao_municipal(person->inscricao_municipal());
  if (!person->contacts().empty()) {
    pessoa->set_telefone(person->contacts(0).phone());
    pessoa->set_email(person->contacts(0).email());
  }
  if (!person->address().empty()) CopiaEndereco(person->address(0), pessoa);
  // Has to come after the address copy, because the state passed to ResolveIE is the one just
  // written; with no registry address it is the state the document already had.
  pessoa->set_ie(dv::person::ResolveIE(person, pessoa->enduf()));
}

// Refreshes the customer of a pending document from the registry. Any other situation, or a
// customer without an id, is left untouched and counts as success. A failed registry read is
// returned before the document is changed.
absl::Status SetDadosPessoa(::pedido::Pedido* doc, bool force, const AdaptadorDePessoas& cadastro,
                            const LePedidoGuardado& guardado) {
  if (doc == nullptr || doc->situacao() != "PENDENTE" || doc->pessoa().id().empty()) {
    return absl::OkStatus();
  }
  if (!cadastro.get) return SemFuncao("leitura");
  absl::StatusOr<::person::GetResponse> lido = cadastro.get(doc->pessoa().id());
  if (!lido.ok()) return lido.status();
  if (!lido->has_person()) return absl::OkStatus();
  const ::person::Person& person = lido->person();

  ::pedido::Pessoa* p = doc->mutable_pessoa();
  p->set_nome(person.name());
  p->set_nome2(person.name2());
  p->set_inscricao_municipal(person.inscricao_municipal());
  // A blank registry tax id does not erase the one in the document, unlike the names above.
  if (!person.cpf_cnpj().empty()) p->set_cpfcnpj(person.cpf_cnpj());
  if (!person.contacts().empty()) p->set_email(person.contacts(0).email());
  if (!person.address().empty()) {
    // An address already in the document, recognised by its city, survives unless force is set.
    if (p->endcidade().empty() || force) CopiaEndereco(person.address(0), p);
    return absl::OkStatus();
  }

  // Without a registry address the typed one stays only for the same customer.
  if (!guardado) return SemFuncao("leitura do documento");
  absl::StatusOr<::pedido::Pedido> anterior = guardado(doc->id());
  // NotFound is an expected answer, meaning there is no stored document to compare with; other
  // failures abort. By this point the names and other basic fields have already been updated in
  // doc.
  if (!anterior.ok() && !absl::IsNotFound(anterior.status())) return anterior.status();
  // With no stored document, or one for another customer, the address is cleared. The order of the
  // test matters, since anterior may only be dereferenced when it is ok.
  if (!anterior.ok() || anterior->pessoa().id() != p->id()) LimpaEndereco(p);
  return absl::OkStatus();
}

// Looks the person up by id, then by tax id, and creates one only if both find nothing. The
// document receives the id as the last step, so a failed update or creation leaves its previous id
// in place.
absl::Status GaranteCadastroPessoa(::pedido::Pedido* doc, const AdaptadorDePessoas& cadastro) {
  if (doc == nullptr || !doc->has_pessoa()) return absl::OkStatus();
  ::pedido::Pessoa* p = doc->mutable_pessoa();
  if (p->id().empty() && p->cpfcnpj().empty() && p->nome().empty()) return absl::OkStatus();

  std::optional<::person::Person> achada;
  if (!p->id().empty()) {
    if (!cadastro.get) return SemFuncao("leitura");
    absl::StatusOr<::person::GetResponse> lido = cadastro.get(p->id());
    if (lido.ok()) {
      if (lido->has_person()) achada = lido->person();
    } else if (!absl::IsNotFound(lido.status())) {
      return lido.status();
    }
  }
  if (!achada && !p->cpfcnpj().empty()) {
    if (!cadastro.porCpfCnpj) return SemFuncao("busca por CPF/CNPJ");
    absl::StatusOr<::person::ListResponse> lista = cadastro.porCpfCnpj(p->cpfcnpj());
    if (!lista.ok()) return lista.status();
    // When several persons share the tax id, the first in the list is taken.
    if (!lista->person_list().empty()) achada = lista->person_list(0);
  }

  if (achada) {
    // The registry is written only if something was filled in; a person already complete costs no
    // update.
    if (CompletaCadastro(&*achada, *p)) {
      if (!cadastro.update) return SemFuncao("atualização");
      if (absl::Status s = cadastro.update(*achada); !s.ok()) return s;
    }
    p->set_id(achada->id());
    return absl::OkStatus();
  }
  // A tax id alone is not enough to create a person. The call succeeds with the id unchanged, so
  // success does not guarantee an id.
  if (p->nome().empty()) return absl::OkStatus();

  ::person::Person nova;
  nova.set_name(p->nome());
  nova.set_name2(p->nome2());
  nova.set_cpf_cnpj(p->cpfcnpj());
  nova.add_tags()->set_value(kTagCliente);
  ::person::Address* a = nova.add_address();
  *a = EnderecoDoPedido(*p);
  a->add_types(kEnderecoPrincipal);
  ::person::Contact* c = nova.add_contacts();
  c->set_email(p->email());
  c->set_phone(p->telefone());
  if (!cadastro.create) return SemFuncao("criação");
  absl::StatusOr<::person::Person> criada = cadastro.create(nova);
  if (!criada.ok()) return criada.status();
  p->set_id(criada->id());
  return absl::OkStatus();
}

// Adds the customer tag once: a person already carrying it returns early without an update, so
// repeated calls do not stack tags. An empty id is a successful no-op.
absl::Status MarkAsCustomer(const std::string& personId, const AdaptadorDePessoas& cadastro) {
  if (personId.empty()) return absl::OkStatus();
  if (!cadastro.get) return SemFuncao("leitura");
  absl::StatusOr<::person::GetResponse> lido = cadastro.get(personId);
  if (!lido.ok()) return lido.status();
  ::person::Person person = lido->person();
  for (const auto& tag : person.tags()) {
    if (tag.value() == kTagCliente) return absl::OkStatus();
  }
  person.add_tags()->set_value(kTagCliente);
  if (!cadastro.update) return SemFuncao("atualização");
  return cadastro.update(person);
}

// Failures are logged and not returned, so a registry problem does not stop the caller. Tagging is
// attempted even if registration failed; the id is then still empty and MarkAsCustomer does
// nothing.
void CadastraClienteNoFechamento(::pedido::Pedido* doc, const AdaptadorDePessoas& cadastro) {
  if (doc == nullptr) return;
  if (doc->pessoa().id().empty() && !doc->pessoa().avulso()) {
    if (absl::Status s = GaranteCadastroPessoa(doc, cadastro); !s.ok()) {
      log::Error("falha ao cadastrar a pessoa no fechamento da venda",
                 {log::Err(s), {"pedidoId", doc->id()}});
    }
  }
  if (absl::Status s = MarkAsCustomer(doc->pessoa().id(), cadastro); !s.ok()) {
    log::Error("falha ao marcar a pessoa como cliente no fechamento da venda",
               {log::Err(s), {"pedidoId", doc->id()}});
  }
}

// Returns each non-empty id once, in order of first appearance. With customer "7", seller "9" and
// titular "7", the result is "7", "9".
std::vector<std::string> CollectPersonIdsForSync(const ::pedido::Pedido& doc) {
  std::vector<std::string> ids;
  std::set<std::string> vistos;
  auto add = [&](const std::string& id) {
    if (!id.empty() && vistos.insert(id).second) ids.push_back(id);
  };
  add(doc.pessoa().id());
  add(doc.vendedor().id());
  const auto& pa = doc.partnership();
  add(pa.partnership_id());
  add(pa.titular_id());
  add(pa.dependent_id());
  add(pa.professional_id());
  add(pa.requesting_professional_id());
  return ids;
}

// Expects pessoas keyed by person id. A role whose id is empty or absent from the map keeps its
// current data, so a partial fetch is acceptable.
void ApplyCadastroToPedido(::pedido::Pedido* doc,
                           const std::map<std::string, ::person::Person>& pessoas) {
  if (doc == nullptr) return;
  auto acha = [&](const std::string& id) -> const ::person::Person* {
    if (id.empty()) return nullptr;
    const auto it = pessoas.find(id);
    return it == pessoas.end() ? nullptr : &it->second;
  };
  if (const auto* c = acha(doc->pessoa().id())) SetPessoaFromPerson(doc->mutable_pessoa(), c);
  if (const auto* v = acha(doc->vendedor().id())) {
    doc->mutable_vendedor()->set_nome(v->name());
    doc->mutable_vendedor()->set_nome2(v->name2());
    // Without seller data in the registry, the commission already in the document is kept instead
    // of becoming zero.
    if (v->has_vendedor()) {
      doc->mutable_vendedor()->set_comissao(static_cast<double>(v->vendedor().comissao()));
    }
  }
  // Leaving here avoids mutable_partnership, which would create an empty partnership in a document
  // that has none.
  if (!doc->has_partnership()) return;
  auto* pa = doc->mutable_partnership();
  if (const auto* x = acha(pa->partnership_id())) pa->set_partnership_name(x->name());
  if (const auto* x = acha(pa->titular_id())) pa->set_titular_name(x->name());
  if (const auto* x = acha(pa->dependent_id())) pa->set_dependent_name(x->name());
  if (const auto* x = acha(pa->professional_id())) pa->set_professional_name(x->name());
  if (const auto* x = acha(pa->requesting_professional_id())) {
    pa->set_requesting_professional_name(x->name());
  }
}

// Meant to be checked once registration has had its chance to set the id, since only the id is
// examined, not the name or tax id.
absl::Status ValidaClienteSincronizado(const ::pedido::Pedido& doc) {
  if (doc.pessoa().id().empty()) {
    return absl::FailedPreconditionError(
        "Pedido sem dados de cliente para cadastrar ou sincronizar");
  }
  return absl::OkStatus();
}

}  // namespace dv::pedido
