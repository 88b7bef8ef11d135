/*
 * Two bulk passes over stored documents: each lists them, edits the copies in memory and writes
 * the whole list back through one save. The product pass gathers the names of unlinked lines, asks
 * the registry for them in one request and fills in the ids it finds. The customer pass first
 * drops ids the registry does not hold, then registers and links people again. Both must call
 * ListaDocumentos before Salva, because only the former checks that PedidoServer is set.
 */
#include "apps/vendas/pedido/importacao/nuvem/importacao_revinculo.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao_cadastros.h"
#include "apps/vendas/pedido/service.h"
#include "base/log.h"
#include "grpc/status_errors.h"
#include "str/ids.h"

namespace dv::pedido::importacao {
namespace {

constexpr int kLimiteDoRevinculo = 100000;

absl::StatusOr<std::vector<::pedido::Pedido>> ListaDocumentos(
    Service& s, const Context& ctx, const ::pedido::ListPedidoRequest& req) {
  if (!s.PedidoServer) return absl::FailedPreconditionError(kImportacaoNaoIniciada);
  auto r = s.PedidoServer->List(ctx, req);
  if (!r.ok()) return r.status();
  const auto& lista = static_cast<const ::pedido::ListPedidoResponse&>(**r);
  // The documents are copied out of the response so that the callers can edit and save them after
  // it is gone.
  return std::vector<::pedido::Pedido>(lista.pedidolist().begin(), lista.pedidolist().end());
}

absl::Status Salva(Service& s, const Context& ctx, const std::vector<::pedido::Pedido>& docs) {
  std::vector<const google::protobuf::Message*> registros;
  registros.reserve(docs.size());
  // registros only points into docs, so docs must stay alive and unchanged in size until Save
  // returns.
  for (const auto& d : docs) registros.push_back(&d);
  if (registros.empty()) return absl::OkStatus();
  return s.PedidoServer->dao().Save(ctx, false, registros).status();
}

}  // namespace

bool SincronizaIdsDeProdutos(Service& s, const Context& ctx) {
  log::Info("Iniciando sincronização de IDs de produtos com pedidos");
  ::pedido::ListPedidoRequest lista;
  lista.mutable_filter()->set_limit(kDocumentosDoRevinculo);
  auto docs = ListaDocumentos(s, ctx, lista);
  if (!docs.ok()) {
    log::Error("Erro ao listar pedidos para sincronização", {log::Err(docs.status())});
    return false;
  }
  // A set, so a name repeated over many lines is asked for once: three lines "Camisa" and one
  // "Boné" make two names.
  std::set<std::string> nomes;
  for (const auto& d : *docs)
    for (const auto& l : d.produtos())
      if (l.produtoid().empty() && !l.nome().empty()) nomes.insert(l.nome());
  if (nomes.empty()) {
    log::Info("Nenhum produto sem ID encontrado nos pedidos");
    return false;
  }
  log::Info(absl::StrCat("Encontrados ", nomes.size(), " produtos sem ID para sincronizar"));
  ::produto::ListProdutoRequest req;
  for (const auto& n : nomes) req.add_names(n);
  req.mutable_filter()->set_limit(kLimiteDoRevinculo);
  auto produtos = s.productClient->List(ctx, req);
  if (!produtos.ok()) {
    log::Error("Erro ao buscar produtos pelo nome", {log::Err(produtos.status())});
    return false;
  }
  std::map<std::string, std::string> porNome;
  // When two products share a name, the one listed last gives the id.
  for (const auto& p : produtos->produtolist()) porNome[p.nome()] = p.id();
  size_t atualizados = 0;
  for (auto& d : *docs) {
    bool mudou = false;
    for (auto& l : *d.mutable_produtos()) {
      if (!l.produtoid().empty() || l.nome().empty()) continue;
      if (l.id().empty()) l.set_id(str::Uuid());
      auto it = porNome.find(l.nome());
      l.set_produtoid(it == porNome.end() ? std::string() : it->second);
      mudou = true;
    }
    if (mudou) ++atualizados;
  }
  if (atualizados == 0) {
    log::Info("Nenhum pedido precisou ser atualizado");
    return false;
  }
  log::Info(absl::StrCat("Salvando ", atualizados, " pedidos atualizados"));
  if (auto st = Salva(s, ctx, *docs); !st.ok()) {
    log::Error("Erro ao salvar pedidos atualizados", {log::Err(st)});
    return false;
  }
  return true;
}

void RemoveIdsInvalidosDePessoa(std::vector<::pedido::Pedido>& docs,
                                const std::vector<::person::Person>& pessoas) {
  // With an empty pessoas every customer id is cleared, so a caller must pass only the result of a
  // successful lookup. Name and CPF/CNPJ stay, so that the customer can be linked again by them.
  std::set<std::string> ids;
  for (const auto& p : pessoas) ids.insert(p.id());
  for (auto& d : docs) {
    if (d.has_pessoa() && !d.pessoa().id().empty() && !ids.contains(d.pessoa().id()))
      d.mutable_pessoa()->clear_id();
  }
}

absl::Status VinculaIdsClientes(Service& s, const Context& ctx) {
  auto docs = ListaDocumentos(s, ctx, ::pedido::ListPedidoRequest());
  if (!docs.ok()) return docs.status();
  // Only the people the documents point at: a listing of the whole registry
  // would be cut at its limit and clear the ids of everyone past it.
  ::person::ListRequest emUso;
  std::set<std::string> ids;
  for (const auto& d : *docs)
    if (!d.pessoa().id().empty() && ids.insert(d.pessoa().id()).second)
      emUso.add_ids(d.pessoa().id());
  std::vector<::person::Person> pessoas;
  // With no id in use the lookup is skipped and pessoas stays empty, which clears nothing because
  // no document holds an id.
  if (!ids.empty()) {
    emUso.mutable_filter()->set_limit(kLimiteDoRevinculo);
    emUso.set_ignore_default_status(true);
    auto r = s.personClient->List(ctx, emUso);
    // A failed listing says nothing about who exists: clearing on it would
    // unlink every customer.
    if (!r.ok()) return r.status();
    pessoas.assign(r->person_list().begin(), r->person_list().end());
  }
  Cadastros c;
  // A person with a CPF/CNPJ is filed under it, one without under the name; on a repeated key the
  // later person replaces the earlier.
  for (const auto& p : pessoas) c.pessoas[p.cpf_cnpj().empty() ? p.name() : p.cpf_cnpj()] = p;
  // The clearing comes first so that the steps below see only ids that the registry holds.
  RemoveIdsInvalidosDePessoa(*docs, pessoas);
  for (const auto& d : *docs) SincronizaCliente(c, true, false, d);
  if (!c.pessoas.empty()) SalvaPessoas(s, ctx, c);
  VinculaPessoas(s, ctx, c, *docs);
  return Salva(s, ctx, *docs);
}

}  // namespace dv::pedido::importacao
