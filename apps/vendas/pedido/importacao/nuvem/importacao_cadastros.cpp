/*
 * Gathers the products, services, people and payment methods that imported sales documents name,
 * sends them to their registries and writes the registries' ids back into the documents.
 * Collection fills the maps of Cadastros, keyed by code, CPF/CNPJ or name; creation dates aside,
 * the first filled value of a field stays and later documents only fill gaps. RegistraCadastros
 * sends the maps in parallel and only logs failures. VinculaDocumentos looks the records up and
 * fills ids still empty, so a record the registry lacks has to be registered before it. The
 * remaining functions read units, vehicle data and service-order names, and check that the
 * registries are available.
 */
#include "apps/vendas/pedido/importacao/nuvem/importacao_cadastros.h"

#include <algorithm>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/service.h"
#include "base/log.h"
#include "date/date.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "str/strings.h"

namespace dv::pedido::importacao {
namespace {

// Registry lookups of one run ask for at most this many records.
constexpr int kLimiteDaBusca = 100000;

using Timestamp = google::protobuf::Timestamp;

// Strict order: two equal instants give false both ways, so a date equal to the stored one never
// replaces it.
bool Antes(const Timestamp& a, const Timestamp& b) {
  return a.seconds() != b.seconds() ? a.seconds() < b.seconds() : a.nanos() < b.nanos();
}

// Presence is passed in separately because an unset message field reads as a default Timestamp
// with 0 seconds, which by itself looks the same as 1 January 1970.
bool Valido(bool tem, const Timestamp& ts) { return tem && date::IsValidTimestamp(&ts); }

// The record's creation date moves to the document's when it has none, or
// when `substitui` says the document's is the one to keep.
template <typename Registro>
void AjustaCriacao(Registro& r, bool tem, const Timestamp& criado, const Timestamp& doDocumento,
                   bool substitui) {
  // An absent or invalid date is replaced whatever `substitui` says, so callers may compute that
  // flag from a date that isn't set.
  if (Valido(tem, criado) && !substitui) return;
  *r.mutable_created_at() = doDocumento;
  *r.mutable_updated_at() = doDocumento;
}

// The latest document date wins: documents of 3, 1 and 5 March leave the product at 5 March.
// Written out by hand because the product's fields are createdat and updatedat, names the
// AjustaCriacao template can't reach.
void CriacaoMaisRecente(::produto::Produto& p, const Timestamp& doc) {
  const bool valido = Valido(p.has_createdat(), p.createdat());
  if (valido && !Antes(p.createdat(), doc)) return;
  *p.mutable_createdat() = doc;
  *p.mutable_updatedat() = doc;
}

// Same rule as for products: the stored date is replaced when it comes before the document's.
void CriacaoMaisRecente(::servico::Servico& s, const Timestamp& doc) {
  AjustaCriacao(s, s.has_created_at(), s.created_at(), doc, Antes(s.created_at(), doc));
}

// People go the other way and keep the earliest date: after documents of 5, 3 and 9 March the
// person was created on 3 March.
void CriacaoMaisAntiga(::person::Person& p, const Timestamp& doc) {
  AjustaCriacao(p, p.has_created_at(), p.created_at(), doc, Antes(doc, p.created_at()));
}

// Adds the tag once however many documents repeat the person. Tags accumulate, so one person can
// be customer, salesman and employee together.
void Marca(::person::Person& p, std::string_view tag) {
  for (const auto& t : p.tags())
    if (t.value() == tag) return;
  p.add_tags()->set_value(std::string(tag));
}

// The record under key, or a new one; `novo` tells which.
template <typename Registro>
Registro& Pega(std::map<std::string, Registro>& m, const std::string& chave, bool* novo) {
  // try_emplace leaves an existing record untouched and otherwise creates an empty one. The
  // reference stays valid while other keys are added, since std::map doesn't move its nodes.
  auto [it, inserido] = m.try_emplace(chave);
  *novo = inserido;
  return it->second;
}

// std::unique drops only neighbouring repeats, hence the sort first: B, A, B becomes A, B.
std::vector<std::string> Distintos(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

}  // namespace

// ---- collection ----

bool SincronizaProduto(Cadastros& c, const ::pedido::Produto& linha, const ::pedido::Pedido& doc) {
  // The code identifies the product, and the name stands in when there is none. A line with code
  // 10 and another with just the same product's name therefore make two records.
  const std::string chave = linha.codigo().empty() ? linha.nome() : linha.codigo();
  bool novo = false;
  ::produto::Produto& p = Pega(c.produtos, chave, &novo);
  CriacaoMaisRecente(p, doc.createdat());
  // From here on each value is taken only while the record's own is empty or 0, so a second line
  // with the same code can add a missing NCM but can't change the name.
  if (p.nome().empty()) p.set_nome(linha.nome());
  if (p.codigoproduto().empty()) p.set_codigoproduto(linha.codigo());
  if (p.ncm().empty()) p.set_ncm(linha.ncm());
  if (p.un().empty()) p.set_un(linha.un());
  if (p.valorunitario() == 0) p.set_valorunitario(linha.valorunitario());
  // The first positive value among the line's cost, the line's price and the product's price
  // becomes the cost. Cost 0 and price 25 give 25; with none positive it is 0.01. The result is
  // never 0, so later lines of this product leave it alone.
  if (p.precocusto() == 0) {
    double custo = 0.01;
    for (double v : {linha.custounitario(), linha.valorunitario(), p.valorunitario()}) {
      if (v > 0) {
        custo = v;
        break;
      }
    }
    p.set_precocusto(custo);
  }
  if (p.situacao().empty()) p.set_situacao("ATIVO");
  // Without a rental in the document the null reservation makes this call do nothing.
  PreencheVeiculoDoAluguel(&p, &linha, doc.has_rentcar() ? &doc.rentcar() : nullptr);
  // The map iterates by key, so the order of first appearance is kept apart. Pushing only for new
  // records keeps each key in the list once and present in the map, which the at() calls in
  // RegistraCadastros rely on.
  if (novo) c.ordemDosProdutos.push_back(chave);
  return novo;
}

// The default unit is written into the document even when `coleta` is false, and before the
// product is collected so that the record gets it too. UnidadesDoCadastro looks for lines without
// a unit, so it has to run before this: afterwards no product line has an empty one.
void ColetaProdutos(Cadastros& c, ::pedido::Pedido& doc, bool coleta) {
  for (auto& l : *doc.mutable_produtos()) {
    if (l.un().empty()) l.set_un("UN");
    if (coleta) SincronizaProduto(c, l, doc);
  }
}

// Works like SincronizaProduto, with the service's name as the fallback key and no cost to derive.
// Returns whether this line created the record.
bool SincronizaServico(Cadastros& c, const ::pedido::Servico& linha, const ::pedido::Pedido& doc) {
  const std::string chave = linha.codigo().empty() ? linha.serviconome() : linha.codigo();
  bool novo = false;
  ::servico::Servico& s = Pega(c.servicos, chave, &novo);
  CriacaoMaisRecente(s, doc.createdat());
  if (s.nome().empty()) s.set_nome(linha.serviconome());
  if (s.codigo().empty()) s.set_codigo(linha.codigo());
  if (s.un().empty()) s.set_un(linha.un());
  if (s.valor_unitario() == 0) s.set_valor_unitario(linha.valorunitario());
  if (novo) c.ordemDosServicos.push_back(chave);
  return novo;
}

// As with products, the document's lines get their unit whether or not the services are collected.
void ColetaServicos(Cadastros& c, ::pedido::Pedido& doc, bool coleta) {
  for (auto& l : *doc.mutable_servicos()) {
    if (l.un().empty()) l.set_un("UN");
    if (coleta) SincronizaServico(c, l, doc);
  }
}

// Either option is enough to collect the customer. Returns true only when no collected person
// matched; false also covers the case where nothing was done, with both options off or no person
// in the document.
bool SincronizaCliente(Cadastros& c, bool cliente, bool vendedor, const ::pedido::Pedido& doc) {
  if ((!cliente && !vendedor) || !doc.has_pessoa()) return false;
  const ::pedido::Pessoa& q = doc.pessoa();
  ::person::Person* achada = nullptr;
  // CPF/CNPJ is tried before the name. The name still finds someone an earlier document brought
  // without a number, or a seller or technician, who are stored by name.
  if (!q.cpfcnpj().empty()) {
    if (auto it = c.pessoas.find(q.cpfcnpj()); it != c.pessoas.end()) achada = &it->second;
  }
  if (achada == nullptr && !q.nome().empty()) {
    if (auto it = c.pessoas.find(q.nome()); it != c.pessoas.end()) achada = &it->second;
  }
  const bool novo = achada == nullptr;
  ::person::Person p = novo ? ::person::Person() : *achada;
  Marca(p, "customer");
  CriacaoMaisAntiga(p, doc.createdat());
  if (p.name().empty()) p.set_name(q.nome());
  if (p.name2().empty()) p.set_name2(q.nome2());
  if (p.cpf_cnpj().empty()) p.set_cpf_cnpj(q.cpfcnpj());
  if (p.ident().empty()) p.set_ident(q.ie());
  // An address is taken whole and only when the person has none, so parts of two addresses are
  // never mixed. The street decides: a document with just city and state adds nothing.
  if (!q.endendereco().empty() && p.address().empty()) {
    auto* a = p.add_address();
    a->set_address(q.endendereco());
    a->set_zip_code(q.endcep());
    a->set_number(q.endnumero());
    a->set_city(q.endcidade());
    a->set_city_code(q.endcidadecodigo());
    a->set_neighborhood(q.endbairro());
    a->set_state(q.enduf());
  }
  // One of phone or e-mail is enough for a contact, and a person who already has a contact gets no
  // second one.
  if ((!q.telefone().empty() || !q.email().empty()) && p.contacts().empty()) {
    auto* ct = p.add_contacts();
    ct->set_name(q.nome());
    ct->set_email(q.email());
    ct->set_phone(q.telefone());
  }
  c.pessoas[q.cpfcnpj().empty() ? q.nome() : q.cpfcnpj()] = std::move(p);
  return novo;
}

// Sellers are keyed by name alone. If a customer without CPF/CNPJ is already stored under that
// name, the same record becomes the seller as well and carries both tags.
bool SincronizaVendedor(Cadastros& c, bool vendedor, const ::pedido::Pedido& doc) {
  if (!vendedor || !doc.has_vendedor() || doc.vendedor().nome().empty()) return false;
  const ::pedido::Pessoa& v = doc.vendedor();
  bool novo = false;
  ::person::Person& p = Pega(c.pessoas, v.nome(), &novo);
  // Creates the seller part even when the commission is 0, so its presence doesn't depend on the
  // commission set below.
  p.mutable_vendedor();
  Marca(p, "salesman");
  CriacaoMaisAntiga(p, doc.createdat());
  if (p.name().empty()) p.set_name(v.nome());
  if (p.name2().empty()) p.set_name2(v.nome2());
  if (p.vendedor().comissao() == 0) p.mutable_vendedor()->set_comissao(v.comissao());
  return novo;
}

// Goes through the service lines, as each may name its own technician, and returns true if at
// least one of them was new.
bool SincronizaTecnicos(Cadastros& c, bool tecnicos, const ::pedido::Pedido& doc) {
  if (!tecnicos) return false;
  bool algumNovo = false;
  for (const auto& l : doc.servicos()) {
    if (l.tecniconome().empty()) continue;
    bool novo = false;
    ::person::Person& p = Pega(c.pessoas, l.tecniconome(), &novo);
    // Accumulates over the lines: a known technician on the last line must not erase that an
    // earlier one was new.
    algumNovo = algumNovo || novo;
    Marca(p, "employee");
    // The date comes from the service line, not from the document as it does for customers and
    // sellers.
    CriacaoMaisAntiga(p, l.createdat());
    if (p.name().empty()) p.set_name(l.tecniconome());
    // Reading vendedor() on a person without that part gives 0 and creates nothing;
    // mutable_vendedor() creates it. A commission already set by an earlier line or as seller
    // stays.
    if (p.vendedor().comissao() == 0)
      p.mutable_vendedor()->set_comissao(static_cast<float>(l.comissaopercentual()));
  }
  return algumNovo;
}

// The first payment with a given name defines the method: if it comes with a 2.5 percent fee and a
// later one with 3, the record keeps 2.5.
void ColetaFormasDePagamento(Cadastros& c, const ::pedido::Pedido& doc) {
  for (const auto& pg : doc.pagamentos()) {
    if (pg.formapagamentonome().empty()) continue;
    ::PaymentMethod::PaymentMethod& f = c.formas[pg.formapagamentonome()];
    // The index operator has just created the record if it was missing, so an empty name marks a
    // new one and a filled name one already complete.
    if (!f.nome().empty()) continue;
    f.set_nome(pg.formapagamentonome());
    f.set_lancar_contas_receber(true);
    f.set_taxa_adm(pg.adquirentetaxapercentual());
    f.set_taxa_valor_fixo(pg.adquirentetaxafixavalor());
  }
}

// ---- registration ----

namespace {

// A failed registration becomes a warning in the log and goes no further, so one registry's
// failure stops neither the others nor the caller.
void AvisaSeFalhou(const char* oque, const absl::Status& st) {
  if (!st.ok())
    log::Warn(absl::StrCat("falha ao importar ", oque, " da importação de pedidos"),
              {log::Err(st)});
}

::person::ImportRequest PedidoDePessoas(const Cadastros& c) {
  ::person::ImportRequest req;
  // People have no list of first appearance; they are sent in the order of their keys.
  for (const auto& [chave, p] : c.pessoas) *req.add_persons() = p;
  return req;
}

}  // namespace

// Builds one task per registry that is both requested and has something collected, then runs them
// together and waits for all. The caller gets no result, as failures are only logged.
void RegistraCadastros(Service& s, const Context& ctx, const Cadastros& c,
                       const OpcoesDosCadastros& o) {
  // The tasks hold the service, context and collections by reference, which is sound only because
  // every thread is joined before this function returns.
  std::vector<std::function<void()>> registros;
  if (o.servicos && !c.servicos.empty()) {
    registros.push_back([&] {
      log::Info("Importando servicos...");
      ::servico::ImportServicoRequest req;
      for (const auto& k : c.ordemDosServicos) *req.add_servicos() = c.servicos.at(k);
      AvisaSeFalhou("os serviços", s.servicoClient->Import(ctx, req).status());
    });
  }
  if (o.produtos && !c.produtos.empty()) {
    registros.push_back([&] {
      log::Info("Importando produtos...");
      ::produto::ImportProdutoRequest req;
      for (const auto& k : c.ordemDosProdutos) *req.add_produtos() = c.produtos.at(k);
      AvisaSeFalhou("os produtos", s.productClient->Import(ctx, req).status());
    });
  }
  // Sellers are registered with the customers' option or their own: collected
  // without being registered, they would never be linked.
  if ((o.clientes || o.vendedores) && !c.pessoas.empty()) {
    registros.push_back([&] {
      log::Info("Importando pessoas...");
      AvisaSeFalhou("as pessoas", s.personClient->Import(ctx, PedidoDePessoas(c)).status());
    });
  }
  if (o.formas && !c.formas.empty()) {
    registros.push_back([&] {
      log::Info("Importando formas de pagamento...");
      ::PaymentMethod::ImportPaymentMethodRequest req;
      for (const auto& [nome, f] : c.formas) *req.add_payment_methods() = f;
      AvisaSeFalhou("as formas de pagamento", s.paymentMethodClient->Import(ctx, req).status());
    });
  }
  // Each registry's import in a flow of its own; the collections are only
  // read meanwhile.
  std::vector<std::thread> fluxos;
  // Threads start only once the task list is complete, and each takes its own copy of the task.
  // The join is required: destroying a std::thread that is still joinable ends the process.
  for (auto& r : registros) fluxos.emplace_back(r);
  for (auto& f : fluxos) f.join();
}

// Sends the people on the calling thread, with no options consulted and no check for an empty
// collection.
void SalvaPessoas(Service& s, const Context& ctx, const Cadastros& c) {
  log::Info("Importando pessoas...");
  AvisaSeFalhou("as pessoas", s.personClient->Import(ctx, PedidoDePessoas(c)).status());
}

// ---- links ----

namespace {

absl::StatusOr<std::vector<::person::Person>> ListaPessoas(Service& s, const Context& ctx,
                                                           ::person::ListRequest req) {
  req.mutable_filter()->set_limit(kLimiteDaBusca);
  req.set_ignore_default_status(true);
  auto r = s.personClient->List(ctx, req);
  if (!r.ok()) return r.status();
  return std::vector<::person::Person>(r->person_list().begin(), r->person_list().end());
}

}  // namespace

// Collects the people of all documents regardless of the import options, because ids are wanted
// even for people this run doesn't register. `c` therefore grows here. Only empty ids are filled.
void VinculaPessoas(Service& s, const Context& ctx, Cadastros& c,
                    std::vector<::pedido::Pedido>& docs) {
  if (docs.empty()) return;
  for (const auto& d : docs) {
    SincronizaCliente(c, true, true, d);
    SincronizaVendedor(c, true, d);
    SincronizaTecnicos(c, true, d);
  }
  ::person::ListRequest porDocumento, porNome;
  // Each person is searched in one way: by CPF/CNPJ when there is one, by name otherwise. Someone
  // with neither is not searched.
  for (const auto& [chave, p] : c.pessoas) {
    if (!p.cpf_cnpj().empty())
      porDocumento.add_cpf_cnpjs(p.cpf_cnpj());
    else if (!p.name().empty())
      porNome.add_names(p.name());
  }
  std::vector<::person::Person> pessoas;
  // Without this check a run with no numbers would send a search that carries no criterion.
  if (!porDocumento.cpf_cnpjs().empty()) {
    auto r = ListaPessoas(s, ctx, std::move(porDocumento));
    if (r.ok())
      pessoas = *std::move(r);
    else
      log::Error(absl::StrCat("Erro ao buscar pessoas: ", grpcutil::ErrorMessage(r.status())));
  }
  if (!porNome.names().empty()) {
    if (auto r = ListaPessoas(s, ctx, std::move(porNome)); r.ok())
      pessoas.insert(pessoas.end(), r->begin(), r->end());
  }
  for (auto& d : docs) {
    // A document that came with both ids is left as it came, technicians
    // included. Otherwise every listed person is looked at: stopping once
    // customer and seller were found would leave technicians unlinked by
    // the order of the listing.
    if (!d.pessoa().id().empty() && !d.vendedor().id().empty()) continue;
    for (const auto& p : pessoas) {
      if (d.has_pessoa() && d.pessoa().id().empty()) {
        ::pedido::Pessoa* q = d.mutable_pessoa();
        // The number is compared first, and the name only while the id is still empty. Once an id
        // is set, the check above keeps later people in the listing from replacing it.
        if (!p.cpf_cnpj().empty() && p.cpf_cnpj() == q->cpfcnpj()) q->set_id(p.id());
        if (q->id().empty() && !p.name().empty() && p.name() == q->nome()) q->set_id(p.id());
      }
      if (d.has_vendedor() && d.vendedor().id().empty() && !p.name().empty() &&
          p.name() == d.vendedor().nome()) {
        d.mutable_vendedor()->set_id(p.id());
      }
      // Technicians are matched by exact name alone, and each line is checked separately because
      // lines of one document can have different technicians.
      for (auto& l : *d.mutable_servicos()) {
        if (l.tecnicoid().empty() && !p.name().empty() && p.name() == l.tecniconome())
          l.set_tecnicoid(p.id());
      }
    }
  }
}

// A line with a code is searched by that code and only lines without one by name. Ids that came
// with the document are kept.
void VinculaServicos(Service& s, const Context& ctx, std::vector<::pedido::Pedido>& docs) {
  std::vector<std::string> codigos, nomes;
  for (const auto& d : docs) {
    for (const auto& l : d.servicos()) {
      if (!l.codigo().empty())
        codigos.push_back(l.codigo());
      else if (!l.serviconome().empty())
        nomes.push_back(l.serviconome());
    }
  }
  std::map<std::string, std::string> porCodigo, porNome;
  auto busca = [&](const char* campo, const std::vector<std::string>& valores) {
    if (valores.empty()) return;
    ::servico::ListServicoRequest req;
    // A list without a limit would stop at the server's default page.
    req.mutable_filter()->set_limit(kLimiteDaBusca);
    filter::Builder(req.mutable_filter()).InStrings(campo, valores);
    auto r = s.servicoClient->List(ctx, req);
    // A failed search adds nothing to the indexes; the lines that depended on it stay without an
    // id and linking goes on.
    if (!r.ok()) return;
    for (const auto& sv : r->servico_list()) {
      // Each answer feeds both indexes, so a service found by code can also link another line that
      // gives only its name. If two services share a code or name, the one read last counts.
      porCodigo[sv.codigo()] = sv.id();
      porNome[sv.nome()] = sv.id();
    }
  };
  busca("codigo", codigos);
  busca("nome", nomes);
  for (auto& d : docs) {
    for (auto& l : *d.mutable_servicos()) {
      if (!l.servicoid().empty()) continue;
      // The code has priority, and the name is tried when the line has no code or its code was not
      // found.
      if (auto it = porCodigo.find(l.codigo()); !l.codigo().empty() && it != porCodigo.end())
        l.set_servicoid(it->second);
      else if (auto n = porNome.find(l.serviconome()); n != porNome.end())
        l.set_servicoid(n->second);
    }
  }
}

// Unlike services, a line contributes both its code and its name to the searches. With code 77
// absent from the registry but the name found, the line is still linked by name.
void VinculaProdutos(Service& s, const Context& ctx, std::vector<::pedido::Pedido>& docs) {
  if (docs.empty()) return;
  std::vector<std::string> codigos, nomes;
  for (const auto& d : docs) {
    for (const auto& l : d.produtos()) {
      if (!l.codigo().empty()) codigos.push_back(l.codigo());
      if (!l.nome().empty()) nomes.push_back(l.nome());
    }
  }
  codigos = Distintos(std::move(codigos));
  nomes = Distintos(std::move(nomes));
  // Each lookup feeds its own index: a deleted product found by its code
  // never links a line by its name.
  std::map<std::string, std::string> porCodigo, porNome;
  auto indexa = [](const absl::StatusOr<::produto::ListProdutoResponse>& r,
                   std::map<std::string, std::string>& indice, bool peloCodigo) {
    if (!r.ok()) return;
    // When several products share the code or name, the last one listed gives the id.
    for (const auto& p : r->produtolist())
      indice[peloCodigo ? p.codigoproduto() : p.nome()] = p.id();
  };
  if (!codigos.empty()) {
    ::produto::ListProdutoRequest req;
    for (const auto& c : codigos) req.add_codigoproduto(c);
    req.mutable_filter()->set_limit(kLimiteDaBusca);
    req.set_ignoresituacaopadrao(true);
    req.set_include_deleted(true);
    indexa(s.productClient->List(ctx, req), porCodigo, true);
  }
  if (!nomes.empty()) {
    ::produto::ListProdutoRequest req;
    req.mutable_filter()->set_limit(kLimiteDaBusca);
    filter::Builder(req.mutable_filter()).InStrings("nome", nomes);
    req.set_ignoresituacaopadrao(true);
    indexa(s.productClient->List(ctx, req), porNome, false);
  }
  for (auto& d : docs) {
    for (auto& l : *d.mutable_produtos()) {
      // An id that came with the document is never overwritten.
      if (!l.produtoid().empty()) continue;
      if (auto it = porCodigo.find(l.codigo()); !l.codigo().empty() && it != porCodigo.end())
        l.set_produtoid(it->second);
      else if (auto n = porNome.find(l.nome()); n != porNome.end())
        l.set_produtoid(n->second);
    }
  }
}

// The one link step that reports a failed search to its caller. A name the registry doesn't have
// is no failure: that payment just stays without an id.
absl::Status VinculaFormasDePagamento(Service& s, const Context& ctx,
                                      std::vector<::pedido::Pedido>& docs) {
  if (docs.empty()) return absl::OkStatus();
  std::vector<std::string> nomes;
  for (const auto& d : docs)
    for (const auto& pg : d.pagamentos())
      if (!pg.formapagamentonome().empty()) nomes.push_back(pg.formapagamentonome());
  nomes = Distintos(std::move(nomes));
  if (nomes.empty()) return absl::OkStatus();
  ::PaymentMethod::ListPaymentMethodRequest req;
  req.mutable_filter()->set_limit(kLimiteDaBusca);
  filter::Builder(req.mutable_filter()).InStrings("nome", nomes);
  auto r = s.paymentMethodClient->List(ctx, req);
  if (!r.ok()) return r.status();
  std::map<std::string, std::string> porNome;
  for (const auto& f : r->payment_method_list()) porNome[f.nome()] = f.id();
  for (auto& d : docs) {
    for (auto& pg : *d.mutable_pagamentos()) {
      if (!pg.formapagamentoid().empty()) continue;
      if (auto it = porNome.find(pg.formapagamentonome()); it != porNome.end())
        pg.set_formapagamentoid(it->second);
    }
  }
  return absl::OkStatus();
}

// Runs the four link steps one after another on the same documents. Only a failure with the
// payment methods ends in an error; ids set by the earlier steps remain in the documents even
// then.
absl::Status VinculaDocumentos(Service& s, const Context& ctx, Cadastros& c,
                               std::vector<::pedido::Pedido>& docs) {
  log::Info(absl::StrCat("Importando ", docs.size(), " pedidos..."));
  // Runs the step at once on this thread and logs how long it took. Steps return nothing, which is
  // why the payment methods' status is carried out through the captured `formas`.
  auto passo = [](const char* oque, const std::function<void()>& faz) {
    const absl::Time inicio = absl::Now();
    faz();
    log::Info(absl::StrCat("Importação: vínculo de ", oque, " em ",
                           absl::FormatDuration(absl::Now() - inicio)));
  };
  passo("pessoas", [&] { VinculaPessoas(s, ctx, c, docs); });
  passo("serviços", [&] { VinculaServicos(s, ctx, docs); });
  passo("produtos", [&] { VinculaProdutos(s, ctx, docs); });
  absl::Status formas;
  passo("formas de pagamento", [&] { formas = VinculaFormasDePagamento(s, ctx, docs); });
  if (!formas.ok()) {
    // The full cause goes to the log, while the caller gets only the fixed message as an internal
    // error.
    log::Error(absl::StrCat(kFalhaNasFormasDePagamento, ": ", grpcutil::ErrorMessage(formas)),
               {log::Err(formas)});
    return absl::InternalError(kFalhaNasFormasDePagamento);
  }
  return absl::OkStatus();
}

// ---- units, vehicles, service-order names ----

absl::StatusOr<std::map<std::string, std::string>> UnidadesDoCadastro(
    Service& s, const Context& ctx, const std::vector<::pedido::Pedido>& docs) {
  // Maps product codes to units for lines that have a code but no unit. If no line is in that
  // state the map comes back empty without a call to the registry.
  std::map<std::string, std::string> unidades;
  ::produto::ListProdutoRequest req;
  // insert().second is true only the first time a code appears, so a code repeated on ten lines is
  // requested once.
  std::set<std::string> codigos;
  for (const auto& d : docs)
    for (const auto& l : d.produtos())
      if (l.un().empty() && !l.codigo().empty() && codigos.insert(l.codigo()).second)
        req.add_codigoproduto(l.codigo());
  if (codigos.empty()) return unidades;
  req.mutable_filter()->set_limit(kLimiteDaBusca);
  req.set_ignoresituacaopadrao(true);
  req.set_include_deleted(true);
  auto r = s.productClient->List(ctx, req);
  if (!r.ok()) {
    return absl::InternalError(absl::StrCat(kFalhaNaUnidade, grpcutil::ErrorMessage(r.status())));
  }
  // Products without a unit are left out, so a code missing from the map means no unit is known.
  // For a repeated code the first unit listed stays.
  for (const auto& p : r->produtolist())
    if (!p.un().empty()) unidades.try_emplace(p.codigoproduto(), p.un());
  return unidades;
}

::produto::VehicleType TipoDeVeiculo(std::string_view texto) {
  // Built on first use and never destroyed, so it stays usable while the process shuts down.
  // Portuguese words with accents are listed in both spellings because the lookup doesn't strip
  // accents.
  static const auto* tipos = new std::map<std::string, ::produto::VehicleType, std::less<>>{
      {"COMPACT", ::produto::TYPE_COMPACT},
      {"COMPACTO", ::produto::TYPE_COMPACT},
      {"SEDAN", ::produto::TYPE_SEDAN},
      {"SUV", ::produto::TYPE_SUV},
      {"LUXURY", ::produto::TYPE_LUXURY},
      {"LUXO", ::produto::TYPE_LUXURY},
      {"VAN", ::produto::TYPE_VAN},
      {"TRUCK", ::produto::TYPE_TRUCK},
      {"CAMINHAO", ::produto::TYPE_TRUCK},
      {"CAMINHÃO", ::produto::TYPE_TRUCK},
      {"CONVERTIBLE", ::produto::TYPE_CONVERTIBLE},
      {"CONVERSIVEL", ::produto::TYPE_CONVERTIBLE},
      {"CONVERSÍVEL", ::produto::TYPE_CONVERTIBLE},
      {"SPORTS", ::produto::TYPE_SPORTS},
      {"ESPORTIVO", ::produto::TYPE_SPORTS},
      {"ELECTRIC", ::produto::TYPE_ELECTRIC},
      {"ELETRICO", ::produto::TYPE_ELECTRIC},
      {"ELÉTRICO", ::produto::TYPE_ELECTRIC},
      {"HYBRID", ::produto::TYPE_HYBRID},
      {"HIBRIDO", ::produto::TYPE_HYBRID},
      {"HÍBRIDO", ::produto::TYPE_HYBRID},
  };
  // Surrounding spaces and letter case don't matter: " suv " gives TYPE_SUV. Unknown or empty text
  // gives TYPE_UNSPECIFIED, not an error.
  auto it = tipos->find(str::ToUpper(str::TrimSpace(texto)));
  return it == tipos->end() ? ::produto::TYPE_UNSPECIFIED : it->second;
}

// Completes a product with the rented vehicle's data from the reservation. Does nothing if a
// pointer is null or the reservation has no licence plate.
void PreencheVeiculoDoAluguel(::produto::Produto* produto, const ::pedido::Produto* linha,
                              const ::rentcarmodel::Reservation* reserva) {
  if (produto == nullptr || linha == nullptr || reserva == nullptr ||
      reserva->vehicle_license_plate().empty()) {
    return;
  }
  // A rental can also have lines that are not the car, so one of three signs is required: type
  // VEHICLE, a name starting with "veiculo", or a code equal to the plate. The test comes before
  // mutable_vehicle(), which would give any product a vehicle part.
  const bool veiculo = absl::EqualsIgnoreCase(str::TrimSpace(linha->tipo()), "VEHICLE") ||
                       absl::StartsWith(str::TrimSpace(str::ToLower(linha->nome())), "veiculo") ||
                       linha->codigo() == reserva->vehicle_license_plate();
  if (!veiculo) return;
  ::produto::VehicleData* v = produto->mutable_vehicle();
  // Only gaps are filled, with 0 counting as a gap for year and odometer, so data from an earlier
  // reservation of the same vehicle stays.
  if (v->make().empty()) v->set_make(reserva->vehicle_make());
  if (v->model().empty()) v->set_model(reserva->vehicle_model());
  if (v->year() == 0) v->set_year(reserva->vehicle_year());
  if (v->license_plate().empty()) v->set_license_plate(reserva->vehicle_license_plate());
  if (v->vin().empty()) v->set_vin(reserva->vehicle_vin());
  if (v->odometer() == 0) v->set_odometer(reserva->vehicle_odometer());
  if (v->fuel_level().empty()) v->set_fuel_level(reserva->vehicle_fuel_level());
  // A type text that TipoDeVeiculo doesn't know leaves the type unspecified, and a later
  // reservation can still fill it.
  if (v->type() == ::produto::TYPE_UNSPECIFIED && !reserva->vehicle_type().empty())
    v->set_type(TipoDeVeiculo(reserva->vehicle_type()));
}

// Returns both name tables or an error; if either registry fails, its status is passed on and no
// partial result is returned. Names that differ only in case share one entry, which holds the last
// id read.
absl::StatusOr<NomesDaOs> CarregaNomesDaOs(Service& s, const Context& ctx) {
  NomesDaOs nomes;
  auto tipos = s.cadastrosDaOsClient->TiposDeObjeto(ctx);
  if (!tipos.ok()) return tipos.status();
  // Documents carry these names upper-cased by their input parser, the
  // registries as typed: both sides compared in upper case.
  for (const auto& t : *tipos) nomes.tipos[str::ToUpper(t.nome)] = t.id;
  auto marcas = s.cadastrosDaOsClient->Marcas(ctx);
  if (!marcas.ok()) return marcas.status();
  for (const auto& m : *marcas) nomes.marcas[str::ToUpper(m.nome)] = m.id;
  return nomes;
}

// Fills the object type and brand ids from their names where the id is empty. A name not in the
// tables leaves the id empty and raises no error.
void VinculaNomesDaOs(const NomesDaOs& nomes, ::pedido::Pedido& doc) {
  // Needed before mutable_os(), which would add a service order to a document that has none.
  if (!doc.has_os()) return;
  ::pedido::OrdemServico* os = doc.mutable_os();
  auto id = [](const auto& mapa, const std::string& nome) {
    auto it = mapa.find(str::ToUpper(nome));
    return it == mapa.end() ? std::string() : it->second;
  };
  if (os->tipoobjetoid().empty() && !os->tipoobjetonome().empty())
    os->set_tipoobjetoid(id(nomes.tipos, os->tipoobjetonome()));
  if (os->marcaid().empty() && !os->marcanome().empty())
    os->set_marcaid(id(nomes.marcas, os->marcanome()));
}

// Reports the first registry that is needed but unavailable. Saving documents needs people,
// services and payment methods whatever the options, since linking queries all three.
absl::Status ChecaCadastrosDaImportacao(const Service& s, const OpcoesDosCadastros& o,
                                        bool gravaPedidos) {
  // The product registry gives the units of lines without one; the
  // service-order registries are read by every run.
  if (!s.productClient->Disponivel()) return absl::FailedPreconditionError(kSemCatalogoDeProdutos);
  if (!s.cadastrosDaOsClient->Disponivel()) return absl::FailedPreconditionError(kSemCadastrosDaOs);
  // Without saving, the options decide: a run with only `clientes` set needs the people registry
  // here but passes without services or payment methods.
  if ((gravaPedidos || o.clientes || o.vendedores) && !s.personClient->Disponivel())
    return absl::FailedPreconditionError(kSemCadastroDePessoas);
  if ((gravaPedidos || o.servicos) && !s.servicoClient->Disponivel())
    return absl::FailedPreconditionError(kSemCatalogoDeServicos);
  if ((gravaPedidos || o.formas) && !s.paymentMethodClient->Disponivel())
    return absl::FailedPreconditionError(kSemFormasDePagamento);
  return absl::OkStatus();
}

}  // namespace dv::pedido::importacao
