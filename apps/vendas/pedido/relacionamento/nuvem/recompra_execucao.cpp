/*
 * Finds the closed sales and service orders whose repurchase date has come, across companies, and
 * handles them company by company. AvisaRecompras lists the due documents and groups them by
 * organisation. AvisaRecomprasDaOrg then settles the company's configuration and loads its
 * customers' later purchases once, and TrataRecompra reads each document again under its lock
 * before acting on it. Within one document the order is fixed: split the due lines into bought
 * again and still due, remind the customer, notify the company, record. A document that fails
 * before the record is written keeps its due date, so a later run meets it again.
 */
#include "apps/vendas/pedido/relacionamento/nuvem/recompra_execucao.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/sendwindow/sendwindow.h"
#include "apps/vendas/pedido/nuvem/empresas.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"

namespace dv::pedido::recompras {
namespace {

// Page size of both listings. A page with fewer rows ends the loop, so exactly 1000 matches cost a
// second, empty read.
constexpr int64_t kPagina = 1000;

// The zero time (0001-01-01) counts as unset.
bool Fechado(const ::pedido::Pedido& doc) {
  return doc.has_datahorafechamento() && types::TimestampValido(doc.datahorafechamento()) &&
         doc.datahorafechamento().seconds() > -62135596800;
}

// Keeps the status code and only puts texto before the message, so callers can still decide by
// code. Meant for failures: an OK status drops any message.
absl::Status Embrulha(const absl::Status& st, std::string_view texto) {
  return absl::Status(st.code(), absl::StrCat(std::string(texto), grpcutil::ErrorMessage(st)));
}

CompraPosterior CompraDe(const ::pedido::Pedido& doc) {
  CompraPosterior c;
  c.pedidoId = doc.id();
  c.numero = doc.numero();
  // A purchase without a valid closing time gets the infinite past, which ComprouDeNovo can never
  // take as later than the due document.
  c.fechamento = Fechado(doc) ? types::Instante(doc.datahorafechamento()) : absl::InfinitePast();
  for (const auto& p : doc.produtos()) {
    // Product and service ids go into one set, so a match does not tell which kind of line it came
    // from. Empty ids stay out, since they identify no catalogue item.
    if (!p.produtoid().empty()) c.itens.insert(p.produtoid());
  }
  for (const auto& sv : doc.servicos()) {
    if (!sv.servicoid().empty()) c.itens.insert(sv.servicoid());
  }
  return c;
}

}  // namespace

std::optional<CompraPosterior> ComprouDeNovo(const std::vector<CompraPosterior>& compras,
                                             const ::pedido::Pedido& devido,
                                             std::string_view cadastro) {
  // A due document without a closing time has no "after" to compare with, so nothing counts as
  // bought again.
  if (cadastro.empty() || !Fechado(devido)) return std::nullopt;
  const absl::Time fechamento = types::Instante(devido.datahorafechamento());
  const CompraPosterior* primeira = nullptr;
  for (const auto& c : compras) {
    // The list is shared by all due documents of the customer, so it can hold this very document
    // and purchases older than it; both are dropped here.
    if (c.pedidoId == devido.id() || c.fechamento <= fechamento) continue;
    if (!c.itens.count(std::string(cadastro))) continue;
    // The strict comparison keeps the first one listed when two purchases closed at the same
    // instant.
    if (primeira == nullptr || c.fechamento < primeira->fechamento) primeira = &c;
  }
  if (primeira == nullptr) return std::nullopt;
  return *primeira;
}

std::string CorpoAvisoRecompra(const ::pedido::Pedido& doc, const std::vector<std::string>& itens,
                               const DetalheRecompra& d) {
  std::string corpo = absl::StrFormat("%s · comprado em %s, venda nº %d", JuntaNomes(itens),
                                      mensagens::DataDaVenda(doc), doc.numero());
  // A refused reminder also carries its channel, so the channel alone does not prove that the
  // customer was reached; falha must be empty too.
  if (!d.canal.empty() && d.falha.empty()) {
    absl::StrAppend(&corpo, ". Cliente lembrado por ", RotuloDoCanal(d.canal));
  }
  return corpo;
}

notification::Input AvisoDaRecompra(const std::string& org, const ::pedido::Pedido& doc,
                                    const DetalheRecompra& d) {
  notification::Input in;
  in.EventType = kEventoDaRecompra;
  in.Title = absl::StrCat("Lembrete de recompra: ", mensagens::NomeDoCliente(doc));
  in.Body = CorpoAvisoRecompra(doc, d.itens, d);
  in.SourceModule = "vendas.pedido";
  in.SourceId = doc.id();
  // Only the type "os" opens the service order page, as in /ordemservico?id=o1; every other type
  // goes to /pedidos.
  in.ActionUrl = absl::StrCat(doc.tipo() == "os" ? "/ordemservico" : "/pedidos", "?id=", doc.id());
  in.ActionLabel = "Ver venda";
  in.OrgID = org;
  return in;
}

absl::Time LembreteDeRecompra::Agora() const { return d_.agora ? d_.agora() : absl::Now(); }

absl::Status LembreteDeRecompra::AvisaRecompras(const Context& ctx) {
  if (d_.servico == nullptr || d_.servico->PedidoServer == nullptr) {
    return absl::FailedPreconditionError(lembretes::kSemServicoDePedidos);
  }
  // The listing spans companies, so each record must come with its tenant id. Only a store that
  // implements MetadataCrud gives that, and any other store ends the run here.
  auto* meta = dynamic_cast<dao::MetadataCrud*>(&d_.servico->PedidoServer->dao());
  if (meta == nullptr) return absl::FailedPreconditionError(kSemMetadata);
  if (!d_.empresa) return absl::FailedPreconditionError(kSemOrganizacoes);
  // Taken once, so the listing and the check of each line in TrataRecompra use the same instant
  // however long the run takes.
  const absl::Time agora = Agora();

  // From a fresh context: the organisation of whoever started the job would
  // narrow the store's listing to that one company.
  const Context todas = models::TodasAsOrganizacoes(
      models::SetInternalRequest(Background(), d_.servico->tokenInterno));
  // Keeps the companies in order of first appearance, which is by oldest due date; the map alone
  // would put them in order of id.
  std::vector<std::string> orgs;
  std::map<std::string, std::vector<::pedido::Pedido>> porOrg;
  // All pages are read before any document is handled. Recording changes recompraEm, the field
  // filtered and sorted on, so handling between pages would shift the offsets and skip documents.
  // With 1500 due, the pages hold 1000 and 500 and the loop stops.
  for (int64_t pagina = 0;; ++pagina) {
    ::Filter f;
    // The bound is inclusive: a document due exactly now is listed. The second sort key, id, fixes
    // the order of equal dates, which paging by offset depends on.
    filter::Builder(&f)
        .Lte("recompraEm", types::ToTimestamp(agora))
        .Eq("situacao", std::string("FECHADO"))
        .OrderByAsc("recompraEm")
        .OrderByAsc("id");
    f.set_limit(kPagina);
    f.set_skip(pagina * kPagina);
    // A listing failure ends the whole run, but at this point no document has been touched.
    auto lidos = meta->ListWithMeta(todas, f);
    if (!lidos.ok()) return lidos.status();
    for (const auto& r : *lidos) {
      const auto* doc = dynamic_cast<const ::pedido::Pedido*>(r.record.get());
      if (doc == nullptr || r.tenant_id.empty()) continue;
      auto [it, novo] = porOrg.try_emplace(r.tenant_id);
      if (novo) orgs.push_back(r.tenant_id);
      it->second.push_back(*doc);
    }
    if (lidos->size() < static_cast<size_t>(kPagina)) break;
  }

  // Asked once, after the listing, and the answer holds for every company of this run.
  const bool permitido =
      d_.envioPermitidoAgora ? d_.envioPermitidoAgora() : sendwindow::AllowsNow();
  Contagem total;
  for (const auto& org : orgs) {
    auto n = AvisaRecomprasDaOrg(ctx, org, porOrg[org], permitido, agora);
    if (!n.ok()) {
      log::Error("lembrete de recompra: falha na varredura da org",
                 {log::Err(n.status()), {"org", org}});
      continue;
    }
    total.avisados += n->avisados;
    total.lembrados += n->lembrados;
  }
  log::Info("lembrete de recompra: varredura concluida",
            {{"orgs", absl::StrCat(orgs.size())},
             {"avisados", absl::StrCat(total.avisados)},
             {"lembrados", absl::StrCat(total.lembrados)}});
  // Failures of single companies appear only in the log; the run itself still ends OK.
  return absl::OkStatus();
}

absl::StatusOr<LembreteDeRecompra::Contagem> LembreteDeRecompra::AvisaRecomprasDaOrg(
    const Context& ctx, const std::string& org_id, const std::vector<::pedido::Pedido>& devidos,
    bool permitido, absl::Time agora) {
  // Needs d_.servico to be set, which AvisaRecompras checks before it calls here.
  const models::TokenInterno& token = d_.servico->tokenInterno;
  if (!d_.empresa) return absl::FailedPreconditionError(kSemOrganizacoes);
  // The company is looked up in its own fresh internal context; the caller's ctx is only used to
  // build daOrg from the record found.
  auto empresa = d_.empresa(
      models::SetInternalRequest(models::AddCtxValue(Background(), "org", org_id), token), org_id);
  if (!empresa.ok()) return Embrulha(empresa.status(), "falha ao buscar a empresa: ");
  const Context daOrg = ContextoDaOrg(ctx, *empresa, token);
  if (!d_.servico->configuracao) {
    return absl::FailedPreconditionError(
        "falha ao ler a configuração: configuração da empresa não disponível");
  }
  auto cfg = d_.servico->configuracao(daOrg);
  if (!cfg.ok()) return Embrulha(cfg.status(), "falha ao ler a configuração: ");
  const bool lembraCliente = cfg->vendas().recompra_lembrete_cliente();
  // The notice and the reminder go out together: outside the window the
  // documents stay due for a run inside it.
  if (lembraCliente && !permitido) return Contagem{};
  // Without messages every reminder would be recorded as failed: the
  // documents stay due until the service is there.
  if (lembraCliente && !MensagensIniciadas(*d_.servico)) {
    return absl::FailedPreconditionError(kMensagensNaoIniciadas);
  }
  // One read serves all the documents of the company. If it fails nothing is handled, since a
  // missing purchase would make a line look still due.
  auto compras = ComprasPosteriores(daOrg, devidos);
  if (!compras.ok()) return compras.status();

  Contagem n;
  for (const auto& doc : devidos) {
    // Only the id is passed on, because the listed copy may be stale by now.
    auto t = TrataRecompra(daOrg, org_id, doc.id(), agora, lembraCliente, *compras);
    if (!t.ok()) {
      log::Error("lembrete de recompra: falha ao tratar o pedido",
                 {log::Err(t.status()), {"pedidoId", doc.id()}});
      continue;
    }
    if (t->avisado) ++n.avisados;
    if (t->lembrado) ++n.lembrados;
  }
  return n;
}

absl::StatusOr<ComprasPorCliente> LembreteDeRecompra::ComprasPosteriores(
    const Context& daOrg, const std::vector<::pedido::Pedido>& devidos) {
  std::vector<std::string> clientes;
  std::optional<absl::Time> desde;
  for (const auto& doc : devidos) {
    const std::string& id = doc.pessoa().id();
    if (id.empty()) continue;
    if (std::find(clientes.begin(), clientes.end(), id) == clientes.end()) clientes.push_back(id);
    if (Fechado(doc)) {
      const absl::Time em = types::Instante(doc.datahorafechamento());
      // Earliest closing among the due documents that have a customer; it becomes the lower bound
      // of the query.
      if (!desde || em < *desde) desde = em;
    }
  }
  ComprasPorCliente out;
  // Without any identified customer there is nothing to look up, and the store is not asked.
  if (clientes.empty()) return out;
  for (int64_t pagina = 0;; ++pagina) {
    ::Filter f;
    filter::Builder b(&f);
    b.InStrings("pessoa.id", clientes)
        .InStrings("tipo", {"ped", "os"})
        .Eq("situacao", std::string("FECHADO"));
    // The bound is common to all customers, so the result can hold too much: with due sales closed
    // on 01/09 and 10/09, a purchase of 05/09 is read for both, and ComprouDeNovo discards it for
    // the second.
    if (desde) b.Gt("dataHoraFechamento", types::ToTimestamp(*desde));
    b.OrderByAsc("id");
    f.set_limit(kPagina);
    f.set_skip(pagina * kPagina);
    auto lidos = d_.servico->PedidoServer->dao().List(daOrg, f);
    if (!lidos.ok()) {
      return Embrulha(lidos.status(), "falha ao buscar as vendas seguintes dos clientes: ");
    }
    for (const auto& r : *lidos) {
      const auto* doc = dynamic_cast<const ::pedido::Pedido*>(r.get());
      if (doc == nullptr || doc->pessoa().id().empty()) continue;
      out[doc->pessoa().id()].push_back(CompraDe(*doc));
    }
    if (lidos->size() < static_cast<size_t>(kPagina)) break;
  }
  return out;
}

absl::StatusOr<LembreteDeRecompra::Tratamento> LembreteDeRecompra::TrataRecompra(
    const Context& daOrg, const std::string& org_id, const std::string& pedido_id, absl::Time agora,
    bool lembraCliente, const ComprasPorCliente& compras) {
  Service& s = *d_.servico;
  // A user's action on the same document waits: what it recorded meanwhile
  // is read again here, and nothing it did is written over.
  auto t = DocumentoTravado::Le(s.PedidoServer->dao(), daOrg.WithoutCancel(), pedido_id);
  if (!t.ok()) return t.status();
  Tratamento out;
  // A document that was removed or is no longer closed since the listing yields an empty result,
  // not an error.
  if (!(*t)->Achado()) return out;
  ::pedido::Pedido& doc = (*t)->Doc();
  if (doc.situacao() != "FECHADO") return out;

  // Static, so that the reference below can point to an empty list without copying the customer's
  // purchases.
  static const std::vector<CompraPosterior> kNenhuma;
  const auto it = compras.find(doc.pessoa().id());
  const std::vector<CompraPosterior>& doCliente =
      doc.pessoa().id().empty() || it == compras.end() ? kNenhuma : it->second;
  const LeituraDeRecompras leitura = LeRecompras(doc);
  DetalheRecompra d;
  for (const auto& item : ItensDeRecompra(doc)) {
    // Lines already handled stay as they are, and lines due later wait for a coming run.
    if (leitura.tratamentos.count(item.linha) || item.em > agora) continue;
    if (auto nova = ComprouDeNovo(doCliente, doc, item.cadastro)) {
      d.jaComprouIds.push_back(item.linha);
      d.jaComprou.push_back(item.nome);
      d.jaComprouNovas[item.linha] = {
          nova->pedidoId, nova->numero,
          absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", nova->fechamento, absl::UTCTimeZone())};
    } else {
      d.itemIds.push_back(item.linha);
      d.itens.push_back(item.nome);
    }
  }

  // When all due lines were bought again there is no reminder and no notice, only the record
  // further down.
  if (!d.itens.empty()) {
    d.semEnvio = kLembreteDesligado;
    if (lembraCliente) {
      d.semEnvio.clear();
      const auto [canal, destino] = DestinoDaRecompra(doc);
      if (canal.empty()) {
        d.semEnvio = kClienteSemContato;
      } else {
        auto enviado = MandaRecompra(s, (*t)->Ctx(), doc, d.itens, canal, destino,
                                     ::pedido::SendRepurchaseReminderRequest());
        if (enviado.ok()) {
          d.canal = canal;
          d.mensagem = enviado->mensagemId;
          out.lembrado = true;
        } else if (grpcutil::ErrorIsBusinessRule(enviado.status())) {
          log::Warn("lembrete de recompra: envio recusado",
                    {log::Err(enviado.status()), {"pedidoId", doc.id()}});
          // The channel is kept beside the refusal, so the record shows which way was tried.
          d.canal = canal;
          d.falha = std::string(enviado.status().message());
        } else {
          // Nothing noticed or recorded: the next run tries again.
          return enviado.status();
        }
      }
    }
    out.avisado = true;
    if (d_.notificador) {
      d_.notificador->NotifyOnce(daOrg, AvisoDaRecompra(org_id, doc, d));
    } else {
      log::Info("lembrete de recompra: aviso descartado (sem notificações)",
                {{"org", org_id}, {"pedidoId", doc.id()}});
    }
  }

  // The record comes last, after the reminder and the notice went out, and under the same lock as
  // the reading. A failure here therefore cannot undo them.
  if (auto st = RegistraRecompra(s, (*t)->Ctx(), doc, agora, d); !st.ok()) {
    return Embrulha(st,
                    "lembrete de recompra tratado, mas não registrado no pedido; pode sair de "
                    "novo na próxima rodada: ");
  }
  return out;
}

}  // namespace dv::pedido::recompras
