/*
 * Each of the three operations refuses a request without a pedidoId, opens the document through
 * DocumentoTravado, edits its product lines in place and writes the line list back when a line was
 * touched. The shared state is the producao message on a line: sending fills it, confirming a
 * print updates it where it exists, and delivery creates it when missing. EnviarProducao joins the
 * lines with products, categories and printers and lets ResolveImpressora pick the printer that
 * keys each job. ParteDeProducao wraps the operations as callbacks registered on a method table.
 */
#include "apps/vendas/pedido/producao.h"

#include <map>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/escrita.h"
#include "apps/vendas/pedido/linhas.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/travas.h"
#include "grpc/status_errors.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

constexpr char kPedidoIdObrigatorio[] = "pedidoId é obrigatório";

// The document under its lock; not found as the server's Get answers it.
absl::StatusOr<std::unique_ptr<DocumentoTravado>> LeParaProducao(Service& s, const Context& ctx,
                                                                 const std::string& id) {
  return DocumentoTravado::LeExistente(s.PedidoServer->dao(), ctx, id, "Registro não encontrado");
}

absl::Status GravaProducao(Service& s, DocumentoTravado& t) {
  // Passes only the produtos field name, as the operations here change nothing else in the
  // document. Whatever code the store answers, the caller sees an internal error with the store's
  // message at its end.
  if (auto st = s.PedidoServer->dao().Update(t.Ctx(), t.Doc(), {"produtos"}); !st.ok())
    return absl::InternalError("falha ao salvar pedido: " + grpcutil::ErrorMessage(st));
  return absl::OkStatus();
}

::pedido::ImpressoraProducao CopiaDaImpressora(const ::impressora::Impressora& i) {
  ::pedido::ImpressoraProducao p;
  p.set_id(i.id());
  p.set_nome(i.nome());
  p.set_tipoconexao(i.tipoconexao());
  p.set_host(i.host());
  p.set_porta(i.porta());
  p.set_modelo(i.modelo());
  p.set_grupo(i.grupo());
  return p;
}

// The result points into the vector, so it is valid only while the caller keeps that vector alive
// and unchanged. The empty id is refused first because an unset reference must not match a printer
// without an id.
const ::impressora::Impressora* AtivaPorId(const std::vector<::impressora::Impressora>& ativas,
                                           const std::string& id) {
  if (id.empty()) return nullptr;
  for (const auto& i : ativas) {
    if (i.id() == id) return &i;
  }
  return nullptr;
}

}  // namespace

const ::impressora::Impressora* FindImpressoraByGrupoSetor(
    const std::vector<::impressora::Impressora>& impressoras, std::string_view grupo,
    std::string_view setor) {
  // First printer of the group without a sector, kept as a fallback while the loop goes on,
  // because an exact sector match may come later. With a sectorless printer listed before one
  // bound to S1, a search for S1 still returns the second. A printer bound to another sector is
  // passed over.
  const ::impressora::Impressora* semSetor = nullptr;
  for (const auto& i : impressoras) {
    // The comparison ignores case for ASCII letters only, so accented letters must be written
    // alike on both sides.
    if (!absl::EqualsIgnoreCase(i.grupo(), std::string(grupo))) continue;
    if (!setor.empty() && i.setorid() == setor) return &i;
    if (semSetor == nullptr && i.setorid().empty()) semSetor = &i;
  }
  return semSetor;
}

// Tries each source in turn and falls through when it yields no printer. It expects a list already
// reduced to active printers, since it does not look at the active flag itself.
const ::impressora::Impressora* ResolveImpressora(
    const ::produto::Produto& produto, const ::Categoria* categoria, std::string_view setor,
    const std::vector<::impressora::Impressora>& ativas) {
  if (const auto* propria = AtivaPorId(ativas, produto.impressoraid())) return propria;
  std::string grupo = produto.grupoproducao();
  // The category's group counts only when the product names none. A product group without a
  // matching printer goes straight to the category's printer, not to the category's group.
  if (grupo.empty() && categoria != nullptr) grupo = categoria->grupoproducao();
  // An empty group must not reach the search, where it would equal the group of any printer that
  // has none.
  if (!grupo.empty()) {
    if (const auto* doGrupo = FindImpressoraByGrupoSetor(ativas, grupo, setor)) return doGrupo;
  }
  if (categoria != nullptr) return AtivaPorId(ativas, categoria->impressoraid());
  return nullptr;
}

std::string ConsumptionDisplay(const ::pedido::Pedido& doc) {
  // Without this check a document with no consumption control would show the default number, "0",
  // instead of nothing.
  if (!doc.has_consumption_control()) return "";
  if (!doc.consumption_control().display_name().empty())
    return doc.consumption_control().display_name();
  return absl::StrCat(doc.consumption_control().number());
}

// Collects the lines to send, loads what routing needs, builds one job per printer while marking
// the lines, then saves and returns the jobs. A failure in any step returns before a job is handed
// out.
absl::StatusOr<::pedido::EnviarProducaoResponse> EnviarProducao(
    Service& s, const ClientesDaProducao& c, const Context& in,
    const ::pedido::EnviarProducaoRequest& req) {
  if (req.pedidoid().empty()) return absl::InvalidArgumentError(kPedidoIdObrigatorio);
  auto t = LeParaProducao(s, in, req.pedidoid());
  if (!t.ok()) return t.status();
  // Both references point into the locked document, so they hold as long as t does, which is until
  // the function returns.
  const Context& ctx = (*t)->Ctx();
  auto& doc = (*t)->Doc();
  // An empty set stands for all lines of the document, not for none.
  const std::set<std::string> pedidos(req.itemids().begin(), req.itemids().end());
  std::vector<::pedido::Produto*> linhas;
  for (auto& l : *doc.mutable_produtos()) {
    if (!pedidos.empty() && !pedidos.count(l.id())) continue;
    // The enviado flag is tested as well as the message because MarcarItemEntregue can create
    // producao on a line that was never sent. A line already sent is taken again only with
    // reimprimir.
    if (!l.has_producao() || !l.producao().enviado() || req.reimprimir()) linhas.push_back(&l);
  }
  ::pedido::EnviarProducaoResponse out;
  if (linhas.empty()) return out;

  std::set<std::string> ids;
  for (const auto* l : linhas) {
    if (!l->produtoid().empty()) ids.insert(l->produtoid());
  }
  // Starts as a successful empty map, so when no line has a product id the read is skipped and the
  // code below still works.
  absl::StatusOr<std::map<std::string, ::produto::Produto>> produtos =
      std::map<std::string, ::produto::Produto>();
  if (!ids.empty()) produtos = GetProdutoAgrupadoPorIds(s, ctx, {ids.begin(), ids.end()});
  if (!produtos.ok()) {
    return absl::InternalError("falha ao carregar produtos: " +
                               grpcutil::ErrorMessage(produtos.status()));
  }
  std::set<std::string> idsCategorias;
  for (const auto& [id, p] : *produtos) {
    if (!p.categoriaid().empty()) idsCategorias.insert(p.categoriaid());
  }
  std::map<std::string, ::Categoria> categorias;
  if (!idsCategorias.empty()) {
    auto lidas = c.categorias->List(ctx, {idsCategorias.begin(), idsCategorias.end()});
    if (!lidas.ok()) {
      return absl::InternalError("falha ao carregar categorias: " +
                                 grpcutil::ErrorMessage(lidas.status()));
    }
    // The move is only a cast until the assignment runs, so cat.id() is still intact when the key
    // is looked up.
    for (auto& cat : *lidas) categorias[cat.id()] = std::move(cat);
  }
  auto impressoras = c.impressoras->List(ctx);
  if (!impressoras.ok()) {
    return absl::InternalError("falha ao carregar impressoras: " +
                               grpcutil::ErrorMessage(impressoras.status()));
  }
  // ResolveImpressora returns pointers into this vector, so it must not change once the routing
  // loop starts.
  std::vector<::impressora::Impressora> ativas;
  for (auto& i : *impressoras) {
    if (i.ativo()) ativas.push_back(std::move(i));
  }

  const std::string setor = doc.consumption_control().sector();
  // Read once, so the tickets and the lines marked in this call carry the same moment.
  const absl::Time agora = absl::Now();
  const std::string dataHora = absl::FormatTime("%d/%m/%Y %H:%M", agora, absl::LocalTimeZone());
  // Keyed by printer id, which also puts the jobs of the response in id order.
  std::map<std::string, ::pedido::ProducaoJob> jobs;
  for (auto* l : linhas) {
    auto p = produtos->find(l->produtoid());
    // Skipped lines stay unmarked, so a later send considers them again, for example after the
    // product is added to the catalogue.
    if (l->produtoid().empty() || p == produtos->end() || p->second.naoimprimirproducao()) continue;
    auto cat = categorias.find(p->second.categoriaid());
    const auto* impressora = ResolveImpressora(
        p->second, cat == categorias.end() ? nullptr : &cat->second, setor, ativas);
    if (impressora == nullptr) continue;
    // Only the first line of a printer creates the job and fills its heading; later lines just add
    // their item.
    auto [job, novo] = jobs.try_emplace(impressora->id());
    if (novo) {
      *job->second.mutable_impressora() = CopiaDaImpressora(*impressora);
      job->second.set_mesacartao(ConsumptionDisplay(doc));
      job->second.set_setor(setor);
      job->second.set_datahora(dataHora);
    }
    auto* item = job->second.add_itens();
    item->set_itemid(l->id());
    item->set_nome(l->nome());
    item->set_quantidade(l->quantidade());
    item->set_un(l->un());
    item->set_obs(l->obs());
    auto* prod = l->mutable_producao();
    prod->set_enviado(true);
    types::SetTimestamp(agora, prod->mutable_datahoraenvio());
    prod->set_impressoraid(impressora->id());
    prod->set_impressoranome(impressora->nome());
    // Clears the result of an earlier print, so a reprinted line waits for a new confirmation. The
    // delivery fields are left as they are.
    prod->set_impresso(false);
    prod->clear_datahoraimpressao();
    prod->clear_erroimpressao();
  }
  if (jobs.empty()) return out;
  // The marks are stored before the jobs are returned: if the save fails the caller gets no
  // tickets, and no event announces a change that was not kept.
  if (auto st = GravaProducao(s, **t); !st.ok()) return st;
  Publica(s, ctx, "EVENT_PEDIDO_ADDPRODUCT", doc);
  for (auto& [id, job] : jobs) *out.add_jobs() = std::move(job);
  return out;
}

absl::StatusOr<::pedido::ConfirmarImpressaoProducaoResponse> ConfirmarImpressaoProducao(
    Service& s, const Context& in, const ::pedido::ConfirmarImpressaoProducaoRequest& req) {
  if (req.pedidoid().empty()) return absl::InvalidArgumentError(kPedidoIdObrigatorio);
  auto t = LeParaProducao(s, in, req.pedidoid());
  if (!t.ok()) return t.status();
  std::map<std::string, const ::pedido::ConfirmacaoImpressaoItem*> itens;
  // A repeated item id overwrites the earlier entry, so the last one counts. The pointers refer to
  // the request, which outlives the map.
  for (const auto& i : req.itens()) itens[i.itemid()] = &i;
  bool mudou = false;
  for (auto& l : *(*t)->Doc().mutable_produtos()) {
    auto it = itens.find(l.id());
    if (it == itens.end() || !l.has_producao()) continue;
    auto* prod = l.mutable_producao();
    prod->set_impresso(it->second->impresso());
    // Also runs on success, where an empty text removes the error of an earlier attempt.
    prod->set_erroimpressao(it->second->erro());
    if (it->second->impresso()) types::Agora(prod->mutable_datahoraimpressao());
    mudou = true;
  }
  if (mudou) {
    if (auto st = GravaProducao(s, **t); !st.ok()) return st;
  }
  return ::pedido::ConfirmarImpressaoProducaoResponse();
}

absl::StatusOr<::pedido::MarcarItemEntregueResponse> MarcarItemEntregue(
    Service& s, const Context& in, const ::pedido::MarcarItemEntregueRequest& req) {
  if (req.pedidoid().empty()) return absl::InvalidArgumentError(kPedidoIdObrigatorio);
  if (req.itemids().empty()) return absl::InvalidArgumentError("itemIds é obrigatório");
  auto t = LeParaProducao(s, in, req.pedidoid());
  if (!t.ok()) return t.status();
  const std::set<std::string> ids(req.itemids().begin(), req.itemids().end());
  bool mudou = false;
  for (auto& l : *(*t)->Doc().mutable_produtos()) {
    if (!ids.count(l.id())) continue;
    // Creates the message when the line has none, so a line can be delivered without a ticket. Its
    // enviado stays false and EnviarProducao will still pick it up.
    auto* prod = l.mutable_producao();
    prod->set_entregue(req.entregue());
    if (req.entregue()) {
      types::Agora(prod->mutable_datahoraentrega());
    } else {
      prod->clear_datahoraentrega();
    }
    // Set for a matching line even if its value was already the same, so repeating a request
    // writes and publishes again. Ids that match no line are ignored, and with no match the answer
    // is still a success.
    mudou = true;
  }
  if (mudou) {
    if (auto st = GravaProducao(s, **t); !st.ok()) return st;
    Publica(s, (*t)->Ctx(), "EVENT_PEDIDO_ADDPRODUCT", (*t)->Doc());
  }
  return ::pedido::MarcarItemEntregueResponse();
}

MontaParte ParteDeProducao(ClientesDaProducao clientes) {
  // Fills missing clients before the lambdas copy the struct, so EnviarProducao can call both
  // without a null check.
  if (!clientes.impressoras) clientes.impressoras = std::make_shared<SemImpressorasClient>();
  if (!clientes.categorias) clientes.categorias = std::make_shared<SemCategoriasClient>();
  return [clientes](std::weak_ptr<Service> servico) {
    Parte p;
    // Holds the clients by shared pointer but the service only weakly, so the registered callbacks
    // do not keep the service alive. The first registration that fails ends the sequence with its
    // status.
    p.operacoes = [clientes, servico](api::MethodTable& table,
                                      const std::string& svc) -> absl::Status {
      if (auto st =
              RegistraOperacao<::pedido::EnviarProducaoRequest, ::pedido::EnviarProducaoResponse>(
                  table, svc + "EnviarProducao", servico,
                  [clientes](Service& s, const Context& ctx, const auto& r) {
                    return EnviarProducao(s, clientes, ctx, r);
                  });
          !st.ok()) {
        return st;
      }
      if (auto st = RegistraOperacao<::pedido::ConfirmarImpressaoProducaoRequest,
                                     ::pedido::ConfirmarImpressaoProducaoResponse>(
              table, svc + "ConfirmarImpressaoProducao", servico,
              [](Service& s, const Context& ctx, const auto& r) {
                return ConfirmarImpressaoProducao(s, ctx, r);
              });
          !st.ok()) {
        return st;
      }
      return RegistraOperacao<::pedido::MarcarItemEntregueRequest,
                              ::pedido::MarcarItemEntregueResponse>(
          table, svc + "MarcarItemEntregue", servico,
          [](Service& s, const Context& ctx, const auto& r) {
            return MarcarItemEntregue(s, ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido
