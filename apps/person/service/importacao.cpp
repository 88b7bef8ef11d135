// Persons in bulk: a list merged into the registry, or a CSV or JSON file.
#include <algorithm>
#include <functional>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/person/service/service.h"
#include "base/log.h"
#include "date/date.h"
#include "file/files.h"
#include "file/planilha.h"
#include "google/protobuf/util/json_util.h"
#include "nlohmann/json.hpp"
#include "str/ids.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::person {
namespace {

using ::person::Person;

// Lookups of stored persons take at most this many matches.
constexpr int kLimiteDaBusca = 10000;

// Go's printing of a list of texts: "[a b]".
std::string ComoLista(const std::vector<std::string>& textos) {
  return absl::StrCat("[", absl::StrJoin(textos, " "), "]");
}

bool TemTag(const Person& p, std::string_view valor) {
  return std::any_of(p.tags().begin(), p.tags().end(),
                     [&](const auto& t) { return t.value() == valor; });
}

// The member pointers let one test serve both dates. Presence is checked first because an unset
// message field reads as a default one with zero seconds.
bool TimestampValido(const Person& p, const google::protobuf::Timestamp& (Person::*campo)() const,
                     bool (Person::*tem)() const) {
  return (p.*tem)() && date::IsValidTimestamp(&(p.*campo)());
}

// Decides in Completa whether a stored address counts. Fields outside this list do not: an address
// with nothing but a state_ident is treated as blank.
bool EnderecoPreenchido(const ::person::Address& a) {
  return !a.address().empty() || !a.city().empty() || !a.city_code().empty() ||
         !a.zip_code().empty() || !a.neighborhood().empty() || !a.number().empty() ||
         !a.state().empty();
}

// The stored person completed with what the incoming one brings.
void Completa(Person& guardada, const Person& nova, bool inscricaoMunicipal) {
  // Tags are united: a stored customer that comes in as a vendor ends up with both. Checking
  // against the growing list also keeps a tag repeated in the incoming person from being added
  // twice.
  for (const auto& t : nova.tags())
    if (!TemTag(guardada, t.value())) guardada.add_tags()->set_value(t.value());
  // Stored text wins; the incoming one only fills blanks, so an import does not rename a stored
  // person.
  if (guardada.name().empty()) guardada.set_name(nova.name());
  if (guardada.name2().empty()) guardada.set_name2(nova.name2());
  if (guardada.ident().empty()) guardada.set_ident(nova.ident());
  // MesclaLista passes true and ImportaPessoas false, so a file import leaves this field as
  // stored.
  if (inscricaoMunicipal && guardada.inscricao_municipal().empty())
    guardada.set_inscricao_municipal(nova.inscricao_municipal());
  // The earlier creation date is kept, but only if both are valid: stored 200 and incoming 100
  // give 100, while a missing stored date stays missing.
  if (TimestampValido(guardada, &Person::created_at, &Person::has_created_at) &&
      TimestampValido(nova, &Person::created_at, &Person::has_created_at) &&
      guardada.created_at().seconds() > nova.created_at().seconds())
    *guardada.mutable_created_at() = nova.created_at();
  if (TimestampValido(guardada, &Person::updated_at, &Person::has_updated_at) &&
      TimestampValido(nova, &Person::updated_at, &Person::has_updated_at) &&
      guardada.updated_at().seconds() > nova.updated_at().seconds())
    *guardada.mutable_updated_at() = nova.updated_at();
  // A commission of zero counts as not filled in.
  if (guardada.vendedor().comissao() == 0 && nova.vendedor().comissao() > 0)
    guardada.mutable_vendedor()->set_comissao(nova.vendedor().comissao());
  // Addresses are taken over as a whole list or not at all; one filled stored address keeps the
  // stored list. none_of is true for an empty list, so a person without addresses gets the
  // incoming ones too.
  if (std::none_of(guardada.address().begin(), guardada.address().end(), EnderecoPreenchido))
    *guardada.mutable_address() = nova.address();
  if (std::none_of(guardada.contacts().begin(), guardada.contacts().end(), [](const auto& c) {
        return !c.phone().empty() || !c.email().empty() || !c.name().empty();
      }))
    *guardada.mutable_contacts() = nova.contacts();
}

::person::ListRequest Busca(const std::string& campo, const std::vector<std::string>& valores) {
  ::person::ListRequest req;
  // campo has to be "cpfCnpj", "name" or "ident". Another name would add no restriction, and the
  // request would carry nothing but the limit.
  for (const auto& v : valores) {
    if (campo == "cpfCnpj")
      req.add_cpf_cnpjs(v);
    else if (campo == "name")
      req.add_names(v);
  }
  // The document and the name have list fields of their own in the request; the identification
  // goes in as an IN condition over the quoted values.
  if (campo == "ident") {
    ::condition* c = req.mutable_filter()->add_conditions();
    c->set_field_name("ident");
    c->set_operator_(::IN);
    c->set_value(str::QuoteList(",", str::Parts(valores.begin(), valores.end())));
  }
  req.mutable_filter()->set_limit(kLimiteDaBusca);
  return req;
}

// Values in first-seen order, each once.
struct Valores {
  std::vector<std::string> lista;
  std::set<std::string> vistos;
  // The set detects repeats and the vector keeps the order, so both must be changed together,
  // here: B, A, B leaves B, A.
  void Acrescenta(const std::string& v) {
    if (vistos.insert(v).second) lista.push_back(v);
  }
  bool empty() const { return lista.empty(); }
};

// The stored persons whose field holds one of the values: one lookup per
// field that has values, the results one after the other.
using Lister = std::function<absl::StatusOr<std::vector<Person>>(const ::person::ListRequest&)>;
// A stored person that matches on two fields comes back twice, and callers have to allow for that.
// The order of buscas is the order of the results, and the first lookup that fails ends the whole
// search.
absl::StatusOr<std::vector<Person>> Guardadas(
    const Lister& lista, std::initializer_list<std::pair<const char*, const Valores*>> buscas) {
  std::vector<Person> achados;
  for (const auto& [campo, valores] : buscas) {
    if (valores->empty()) continue;
    auto achadas = lista(Busca(campo, valores->lista));
    if (!achadas.ok()) return achadas.status();
    achados.insert(achados.end(), std::make_move_iterator(achadas->begin()),
                   std::make_move_iterator(achadas->end()));
  }
  return achados;
}

bool KsuidValido(std::string_view id) { return str::ksuid::Decode(id).has_value(); }

// ---- files ----

const char kCsvIncompativel[] = "arquivo incompatível com o arquivo csv para Pessoa";

// Decodes Base64, then ISO-8859-1, removes accents and splits the text at semicolons into records
// addressed by column name. The accents go before the split, so they are gone from the header as
// well. Any unusable row fails the whole file.
absl::StatusOr<std::vector<Person>> PessoasDoCsv(std::string_view arquivo, bool cliente,
                                                 bool fornecedor) {
  const std::string texto = str::RemoveAccent(file::DecodeISO88591(file::Base64ToBytes(arquivo)));
  auto registros = file::CsvRegistros(texto, ';', true);
  if (!registros.ok()) {
    constexpr char kErro[] = "erro ao fazer parse do csv para estrutura do modelo de Pessoa";
    // The parser's own message goes to the log only; the caller gets the fixed text.
    log::Error(absl::StrFormat("%s. error retornado: %s", kErro, registros.status().message()));
    return absl::InvalidArgumentError(kErro);
  }
  if (registros->empty())
    return absl::InvalidArgumentError(
        "arquivo incompatível com o arquivo csv do modelo de pessoas");
  std::vector<Person> pessoas;
  for (const auto& linha : *registros) {
    // A column the file does not have reads as "", just like a blank cell, so optional columns
    // need no check of their own.
    auto campo = [&](const char* nome) {
      auto it = linha.find(nome);
      return it == linha.end() ? std::string() : it->second;
    };
    // The name is the one column each row must fill; a single row without it discards the rows
    // already read.
    if (campo("nome").empty()) return absl::InvalidArgumentError(kCsvIncompativel);
    Person p;
    p.set_name(str::UpperNoSpaceNoAccent(campo("nome")));
    p.set_name2(str::UpperNoSpaceNoAccent(campo("nome2")));
    p.set_cpf_cnpj(str::OnlyCpfCnpj(campo("cpfcnpj")));
    p.set_ident(str::OnlyNumbers(campo("ie")));
    if (const std::string data = campo("datacadastro"); !data.empty()) {
      const auto t = date::FromString(data);
      // A date that cannot be read leaves created_at unset instead of rejecting the row.
      if (!t.IsZero()) p.mutable_created_at()->set_seconds(absl::ToUnixSeconds(t.instant()));
    }
    if (cliente) p.add_tags()->set_value("customer");
    if (fornecedor) p.add_tags()->set_value("vendor");
    const std::string endereco = campo("endereco"), cidade = campo("cidade"),
                      cidadeCodigo = campo("cidadeCodigo"), cep = campo("cep"),
                      bairro = campo("bairro"), numero = campo("numero"), uf = campo("uf");
    // Tests the same seven fields as EnderecoPreenchido, so a row does not create an address that
    // Completa would regard as blank. A field added to one belongs in the other.
    if (!endereco.empty() || !cidade.empty() || !cidadeCodigo.empty() || !cep.empty() ||
        !bairro.empty() || !numero.empty() || !uf.empty()) {
      auto* a = p.add_address();
      a->set_address(endereco);
      a->set_city(cidade);
      a->set_city_code(cidadeCodigo);
      a->set_zip_code(cep);
      a->set_neighborhood(bairro);
      a->set_number(numero);
      a->set_state(uf);
    }
    const std::string email = str::LowerNoSpaceNoAccent(campo("email"));
    const std::string telefone1 = campo("telefone1"), telefone2 = campo("telefone2");
    // An email that fails the format check still creates the contact, but is left out of it.
    if (!str::OnlyNumbers(telefone1).empty() || !campo("email").empty()) {
      auto* c = p.add_contacts();
      c->set_name(campo("contato"));
      c->set_phone(telefone1);
      if (validation::IsEmailFormat(email)) c->set_email(email);
    }
    // A phone without digits, such as "-", creates no second contact.
    if (!str::OnlyNumbers(telefone2).empty()) {
      auto* c = p.add_contacts();
      c->set_name(campo("contato"));
      c->set_phone(telefone2);
      c->set_email(email);
    }
    pessoas.push_back(std::move(p));
  }
  return pessoas;
}

absl::StatusOr<std::vector<Person>> PessoasDoJson(std::string_view arquivo) {
  const std::string aparado = str::TrimSpace(arquivo);
  std::string texto = file::Base64ToBytes(aparado);
  // When decoding yields nothing, the trimmed input itself is taken as the JSON, so the content
  // may come as plain text or as Base64.
  if (texto.empty()) texto = aparado;
  std::string_view t = texto;
  // Drops the three bytes of a UTF-8 byte order mark, so that the text starts with the JSON
  // itself.
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line has to check before the list is used.
  const auto lista = nlohmann::json::parse(t, nullptr, false);
  if (lista.is_discarded() || !lista.is_array())
    return absl::InvalidArgumentError(
        absl::StrCat("erro ao fazer parse do JSON (esperado array de pessoas): ",
                     lista.is_discarded() ? "JSON inválido" : "o conteúdo não é um array"));
  google::protobuf::util::JsonParseOptions opcoes;
  // Members that the Person message does not know are skipped, so a file with extra data can still
  // be read.
  opcoes.ignore_unknown_fields = true;
  std::vector<Person> pessoas;
  // Each item is turned back into text because the protobuf parser reads text. Going one by one
  // lets the error name the position, counted from 1: a fault at index 1 is reported as "item 2".
  // The first such item rejects the file.
  for (size_t i = 0; i < lista.size(); ++i) {
    Person p;
    const auto st = google::protobuf::util::JsonStringToMessage(lista[i].dump(), &p, opcoes);
    if (!st.ok())
      return absl::InvalidArgumentError(
          absl::StrFormat("item %d: erro ao decodificar pessoa: %s / protojson: %s", i + 1,
                          st.message().ToString(), st.message().ToString()));
    pessoas.push_back(std::move(p));
  }
  return pessoas;
}

}  // namespace

absl::StatusOr<::person::ImportResponse> Service::Import(const Context& ctx,
                                                         const ::person::ImportRequest& req) const {
  if (auto st = ChecaPermissao(ctx, "pessoa.importacao"); !st.ok()) return st;
  // The file route needs both content and name; if either is blank, the persons in the request are
  // used. The permission check above covers both routes.
  if (!req.file_string().empty() && !req.file_name().empty()) return ImportacaoPorArquivo(ctx, req);
  if (req.persons().empty()) return absl::InvalidArgumentError("empty list to import");
  return MesclaLista(ctx, std::vector<Person>(req.persons().begin(), req.persons().end()));
}

// Sets aside persons with unknown ids, indexes the others, completes the stored persons they
// match, validates the outcome and writes it with one Grava call. A person that fails validation
// is reported, while the valid ones are still saved.
absl::StatusOr<::person::ImportResponse> Service::MesclaLista(
    const Context& ctx, const std::vector<Person>& pessoas) const {
  // Persons whose id no stored person has are created with it.
  Valores valoresDeId;
  for (const auto& p : pessoas)
    if (!p.id().empty()) valoresDeId.Acrescenta(p.id());
  const std::vector<std::string>& ids = valoresDeId.lista;
  std::set<std::string> guardados;
  if (!ids.empty()) {
    ::Filter f;
    // Valores has dropped repeated ids, so the limit is the number of distinct ids asked for.
    f.set_limit(static_cast<int32_t>(ids.size()));
    for (const auto& id : ids) f.add_ids(id);
    auto achados = server_.generic().dao().List(ctx, f);
    if (!achados.ok())
      return absl::InternalError(
          absl::StrCat("falha ao buscar pessoas: ", achados.status().message()));
    // The cast is unchecked and holds only while this DAO yields Person messages.
    for (const auto& m : *achados) guardados.insert(static_cast<const Person&>(*m).id());
  }
  std::vector<Person> idsNovos, entrada;
  // A person with an id that is not stored skips the matching below, and with it the normalising
  // of document, name and identification.
  for (const auto& p : pessoas)
    (!p.id().empty() && !guardados.count(p.id()) ? idsNovos : entrada).push_back(p);

  // Each incoming person by CPF/CNPJ, identification and name (the later wins).
  std::map<std::string, size_t> porDoc, porIdent, porNome;
  Valores docs, idents, nomes;
  for (size_t i = 0; i < entrada.size(); ++i) {
    // Normalised in place, so that the index keys, the lookup values and the person to be saved
    // all carry the same text.
    Person& p = entrada[i];
    p.set_cpf_cnpj(str::OnlyCpfCnpj(p.cpf_cnpj()));
    p.set_name(str::UpperNoSpaceNoAccent(p.name()));
    if (!p.ident().empty()) p.set_ident(str::OnlyNumbers(p.ident()));
    // The index keeps the last position while the lookup value is added once: if persons 0 and 2
    // share a document, porDoc leads to 2. Person 0 can still be reached through a name or
    // identification of its own.
    if (!p.cpf_cnpj().empty()) porDoc[p.cpf_cnpj()] = i, docs.Acrescenta(p.cpf_cnpj());
    if (!p.ident().empty()) porIdent[p.ident()] = i, idents.Acrescenta(p.ident());
    if (!p.name().empty()) porNome[p.name()] = i, nomes.Acrescenta(p.name());
  }
  const auto lista = [&](const ::person::ListRequest& r) { return Lista(ctx, r); };
  auto achados = Guardadas(lista, {{"cpfCnpj", &docs}, {"ident", &idents}, {"name", &nomes}});
  if (!achados.ok()) return achados.status();

  std::set<std::string> visitados;
  std::vector<Person> completadas;
  // An incoming person leaves the three indexes once it has completed a stored one.
  auto tira = [&](size_t i) {
    const Person& p = entrada[i];
    for (auto [m, chave] : {std::pair{&porDoc, &p.cpf_cnpj()}, std::pair{&porIdent, &p.ident()},
                            std::pair{&porNome, &p.name()}})
      if (auto it = m->find(*chave); it != m->end() && it->second == i) m->erase(it);
  };
  for (auto& guardada : *achados) {
    // Skips a person already returned by an earlier lookup. The set is used again further down to
    // tell updates from creations.
    if (!visitados.insert(guardada.id()).second) continue;
    std::optional<size_t> i;
    // The first index with a hit decides: the document before the identification, and that before
    // the name.
    if (auto it = porDoc.find(guardada.cpf_cnpj()); it != porDoc.end())
      i = it->second;
    else if (auto it = porIdent.find(guardada.ident()); it != porIdent.end())
      i = it->second;
    else if (auto it = porNome.find(guardada.name()); it != porNome.end())
      i = it->second;
    // No incoming person is left for this stored one, so it is not written.
    if (!i) continue;
    tira(*i);
    Completa(guardada, entrada[*i], true);
    completadas.push_back(std::move(guardada));
  }
  // One person may remain in up to three indexes; the set reduces that to one entry and restores
  // the order of the input. A person without any of the three keys is in no index and does not get
  // this far.
  std::set<size_t> restantes;
  for (auto* m : {&porDoc, &porIdent, &porNome})
    for (const auto& [_, i] : *m) restantes.insert(i);

  std::vector<Person> fila = std::move(idsNovos);
  for (auto& p : completadas) fila.push_back(std::move(p));
  for (size_t i : restantes) fila.push_back(std::move(entrada[i]));

  ::person::ImportResponse resp;
  std::vector<Person> validas;
  for (auto& p : fila) {
    // Validation runs after the merge, so a stored person is judged with its gaps already filled.
    auto falhas = Falhas(ctx, p);
    if (falhas.empty()) {
      validas.push_back(std::move(p));
    } else {
      resp.add_validation_errors(ComoLista(falhas));
    }
  }
  const int falhas = resp.validation_errors_size();
  resp.set_failed_count(falhas);
  if (validas.empty()) {
    // The text is the one the screen knows; the counts tell what happened.
    resp.set_result("Nenhuma pessoa foi gravada pois todos já estavam cadastrados");
    return resp;
  }
  std::vector<Person> criar, alterar;
  for (auto& p : validas) {
    // A blank id gets a new one, an id returned by the lookups means an update, and any other id
    // is created as given.
    if (p.id().empty()) {
      p.set_id(str::Uuid());
      criar.push_back(std::move(p));
    } else if (visitados.count(p.id())) {
      alterar.push_back(std::move(p));
    } else {
      criar.push_back(std::move(p));
    }
  }
  // Creations and updates go into one call, and the success count is set only after it has
  // succeeded.
  if (auto st = Grava(ctx, criar, alterar); !st.ok()) return st;
  const int validos = static_cast<int>(criar.size() + alterar.size());
  resp.set_success_count(validos);
  if (falhas == 0) {
    resp.set_result(
        absl::StrFormat("Importação concluída com sucesso! %d pessoas processadas.", validos));
  } else {
    const int total = static_cast<int>(pessoas.size());
    resp.set_result(absl::StrFormat(
        "Foram importados %d pessoas de %d, %d falharam nas validações.\n\t\t\tDetalhes dos erros: "
        "%s",
        total - falhas, total, falhas,
        ComoLista({resp.validation_errors().begin(), resp.validation_errors().end()})));
  }
  return resp;
}

absl::StatusOr<::person::ImportResponse> Service::ImportacaoPorArquivo(
    const Context& ctx, const ::person::ImportRequest& req) const {
  // The two flags decide which tags the imported persons get, so at least one is required before
  // the file is read.
  if (!req.cliente() && !req.fornecedor())
    return absl::InvalidArgumentError(
        "É preciso escolher pelo menos uma opção, cliente ou/e fornecedor");
  std::string_view nome = req.file_name();
  // Cuts the folders off at either kind of slash, so a dot in a folder name is not taken for the
  // extension: "v1.csv/pessoas" has none.
  if (const size_t barra = nome.find_last_of("/\\"); barra != std::string_view::npos)
    nome.remove_prefix(barra + 1);
  const size_t ponto = nome.rfind('.');
  // The last dot counts, so "a.b.csv" gives ".csv". The extension alone selects the parser, not
  // the content.
  const std::string extensao(ponto == std::string_view::npos ? "" : nome.substr(ponto));
  absl::StatusOr<std::vector<Person>> pessoas;
  if (extensao == ".csv") {
    pessoas = PessoasDoCsv(req.file_string(), req.cliente(), req.fornecedor());
  } else if (extensao == ".json") {
    pessoas = PessoasDoJson(req.file_string());
  } else {
    return absl::InvalidArgumentError(absl::StrCat("formato de arquivo não suportado: ", extensao));
  }
  if (!pessoas.ok()) return absl::InvalidArgumentError(pessoas.status().message());
  for (auto& p : *pessoas) {
    // The CSV parser has already set these tags, while persons from JSON bring their own; TemTag
    // prevents duplicates in both cases.
    if (req.cliente() && !TemTag(p, "customer")) p.add_tags()->set_value("customer");
    if (req.fornecedor() && !TemTag(p, "vendor")) p.add_tags()->set_value("vendor");
    // An id is kept only if it decodes as a KSUID. Without one, the person takes the id of the
    // stored person it matches or, failing that, a new one.
    if (!KsuidValido(p.id())) p.clear_id();
  }
  return ImportaPessoas(ctx, std::move(*pessoas));
}

// Follows the same course as MesclaLista but with a single index. An incoming person with a
// document is filed under that alone, so it does not match a stored person by name, and the
// identification plays no part.
absl::StatusOr<::person::ImportResponse> Service::ImportaPessoas(
    const Context& ctx, std::vector<Person> pessoas) const {
  if (pessoas.empty()) return absl::InvalidArgumentError("Lista vazio para importacao");
  // One key per person, CPF/CNPJ first; a later person replaces an earlier one.
  std::map<std::string, size_t> porChave;
  Valores docs, nomes;
  for (size_t i = 0; i < pessoas.size(); ++i) {
    Person& p = pessoas[i];
    if (!p.cpf_cnpj().empty()) {
      p.set_cpf_cnpj(str::OnlyCpfCnpj(p.cpf_cnpj()));
      porChave[p.cpf_cnpj()] = i;
      docs.Acrescenta(p.cpf_cnpj());
    } else if (!p.name().empty()) {
      p.set_name(str::UpperNoSpaceNoAccent(p.name()));
      porChave[p.name()] = i;
      nomes.Acrescenta(p.name());
    }
  }
  ::person::ImportResponse resp;
  // Nothing can be matched or created without a key, so the whole list counts as failed; the
  // caller gets this as a normal response, not as an error.
  if (porChave.empty()) {
    resp.set_result(
        "Nenhum registro processável: cada item precisa de CPF/CNPJ ou nome reconhecível no "
        "arquivo.");
    resp.set_failed_count(static_cast<int32_t>(pessoas.size()));
    return resp;
  }
  const auto lista = [&](const ::person::ListRequest& r) { return Lista(ctx, r); };
  auto achados = Guardadas(lista, {{"cpfCnpj", &docs}, {"name", &nomes}});
  if (!achados.ok()) return achados.status();
  std::set<std::string> guardados;
  std::vector<Person> fila;
  for (auto& guardada : *achados) {
    // Noted before matching, because the split into updates and creations further down needs the
    // ids.
    guardados.insert(guardada.id());
    std::optional<size_t> i;
    if (auto it = porChave.find(guardada.cpf_cnpj()); it != porChave.end()) {
      i = it->second;
      // The position is copied first, since erasing invalidates the iterator. Removing the key
      // lets it complete one stored person at most: of two stored under the same name, the first
      // is completed.
      porChave.erase(it);
    } else if (auto it = porChave.find(guardada.name()); it != porChave.end()) {
      i = it->second;
      porChave.erase(it);
    }
    if (!i) continue;
    Completa(guardada, pessoas[*i], false);
    fila.push_back(std::move(guardada));
  }
  // What is left in the index matched nothing and is new. Sorting by position writes these persons
  // in file order instead of key order.
  std::set<size_t> restantes;
  for (const auto& [_, i] : porChave) restantes.insert(i);
  for (size_t i : restantes) fila.push_back(std::move(pessoas[i]));

  std::vector<Person> criar, alterar;
  criar.reserve(fila.size());
  for (auto& p : fila) {
    auto falhas = Falhas(ctx, p);
    if (!falhas.empty()) {
      // The name in front tells the user which person failed; several failures read "NAME: a; b".
      resp.add_validation_errors(absl::StrCat(p.name(), ": ", absl::StrJoin(falhas, "; ")));
      continue;
    }
    // Only an id seen in the lookups leads to an update. A KSUID from the file that they did not
    // return is kept for the new person.
    if (!p.id().empty() && guardados.count(p.id())) {
      alterar.push_back(std::move(p));
    } else {
      if (p.id().empty()) p.set_id(str::Uuid());
      criar.push_back(std::move(p));
    }
  }
  const int falhas = resp.validation_errors_size();
  const int validos = static_cast<int>(criar.size() + alterar.size());
  resp.set_failed_count(falhas);
  // Returns before Grava, so it is not called with two empty lists.
  if (validos == 0) {
    resp.set_result(fila.empty()
                        ? "Nenhuma pessoa elegível para gravar após comparar com o cadastro."
                        : "Nenhuma pessoa gravada: falha na validação.");
    return resp;
  }
  if (auto st = Grava(ctx, criar, alterar); !st.ok()) return st;
  resp.set_success_count(validos);
  // The two counts need not add up to the list size, as a replaced duplicate is in neither: 10
  // items with 1 duplicate and 2 failures read 7 saved, 2 failed, of 10.
  resp.set_result(
      falhas == 0
          ? absl::StrFormat("Importação concluída com sucesso. %d pessoa(s) gravada(s).", validos)
          : absl::StrFormat("Gravadas %d pessoa(s); %d falharam na validação (de %d na lista).",
                            validos, falhas, pessoas.size()));
  return resp;
}

}  // namespace dv::person
