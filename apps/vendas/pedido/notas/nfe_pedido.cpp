/*
 * Issues, re-reads, links and prints the fiscal notes of sales documents, and packs these
 * operations with their automatic and scheduled runs into one part of the sales service. Issuing,
 * synchronising and manual linking follow the same path: lock the documents, read them again from
 * the store, let the integration act on the copy in memory, then save it. The integration never
 * stores a document, so a path that skips its save loses the link. Issuing also reconciles old
 * links and runs the checks first, and it commits the note together with its documents.
 */
#include "apps/vendas/pedido/notas/nfe_pedido.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/config/service.h"
#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/configuracao.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/notas/emissao_programada.h"
#include "apps/vendas/pedido/notas/nfe_automatica.h"
#include "apps/vendas/pedido/notas/nfe_checagem.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/pagamentos/cliente_dados.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "dao/crud.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

// The documents one note bills, read at most.
constexpr int kDocumentosDaNota = 1000;

// Codes whose message goes to the user as it is. EnviaNFe returns them untouched, while other
// failures of the integration are logged and wrapped as internal errors.
bool Regra(const absl::Status& st) {
  return st.code() == absl::StatusCode::kInvalidArgument ||
         st.code() == absl::StatusCode::kFailedPrecondition;
}

::pedido::Pedido Saida(Service& s, const Context& ctx, const ::pedido::Pedido& doc) {
  ::pedido::Pedido copia = doc;
  // OutputParse gets a copy, so whatever it changes for the reply stays out of the document the
  // caller still holds.
  s.PedidoServer->OutputParse(ctx, copia);
  return copia;
}

// A configuration hook in the notes' dependencies wins over the service's own reading. A
// configuration that reads well but is absent is an error too, because billing an open sale
// depends on its settings and no default is assumed.
absl::StatusOr<::config::Config> Configuracao(const Service& s, const NotasDoPedido& n,
                                              const Context& ctx) {
  if (n.configuracao) return n.configuracao(ctx);
  auto c = LeConfiguracao(s, ctx);
  if (!c.ok()) return c.status();
  if (!c->has_value()) return absl::UnavailableError("configuração da empresa não carregada");
  return **std::move(c);
}

// EnviaNFe passes the kind of the service, not of a document, so one permission covers the whole
// request.
std::string PermissaoDaNota(int tipo) {
  if (tipo == kTipoPedido) return "vendas.pedido.gera_nfe";
  if (tipo == kTipoOs) return "vendas.os.gera_nfe";
  return "";
}

// A link exists as soon as the note's id is filled, whatever the situation: a cancelled or
// rejected note still counts. Callers that care about live notes must test the situation as well.
// For the NFS-e only the nested record is consulted, not the flat copies of its fields.
bool TemNfe(const ::pedido::Pedido& d) { return !d.nfeid().empty(); }
bool TemNfce(const ::pedido::Pedido& d) { return !d.nfceid().empty(); }
bool TemNfse(const ::pedido::Pedido& d) { return !d.dfe().nfse().id().empty(); }

// Drops the NF-e and the NFC-e links together, in memory only; the caller stores the result. The
// NFS-e link is left alone, since preparaPedidoParaNota judges it by a separate rule.
void LimpaVinculo(::pedido::Pedido& d) {
  d.clear_nfeid();
  d.clear_nfechave();
  d.clear_nfenumero();
  d.clear_nfeserie();
  d.clear_nfesituacao();
  d.clear_nfeurldanfe();
  d.clear_nfedatahoraemissao();
  d.clear_nfceid();
  d.clear_nfcechave();
  d.clear_nfcenumero();
  d.clear_nfceserie();
  d.clear_nfcesituacao();
  d.clear_nfceurldanfe();
  d.clear_nfcedatahoraemissao();
}

// The stored document, read under its lock (the caller holds it).
absl::StatusOr<::pedido::Pedido> LePedido(Service& s, const Context& ctx, const std::string& id) {
  auto rec = s.PedidoServer->dao().Get(ctx, id);
  if (!rec.ok())
    return absl::NotFoundError(absl::StrCat("Pedido não encontrado: ", rec.status().message()));
  if (*rec == nullptr) return absl::InvalidArgumentError("Pedido não encontrado");
  ::pedido::Pedido doc;
  // Callers edit this copy and hand it to Update; the record the dao returned is not changed.
  doc.CopyFrom(**rec);
  if (doc.id().empty()) return absl::InvalidArgumentError("Pedido não encontrado");
  return doc;
}

// Customers with an incomplete address take the registry's data.
absl::Status fillPessoaFromCadastro(Service& s, const Context& ctx,
                                    std::vector<::pedido::Pedido>& docs) {
  // Without a registry the notes go on with the address the documents already carry.
  if (!s.cadastroDePessoas || !s.cadastroDePessoas->Disponivel()) return absl::OkStatus();
  for (auto& d : docs) {
    // Only a customer that has an id and an incomplete address is looked up, so a complete address
    // typed on the document is kept. A customer the registry does not know also keeps the
    // document's data, while any other lookup failure stops the emission. The new data stays in
    // memory until EnviaNFe saves the documents.
    if (!d.has_pessoa() || d.pessoa().id().empty() || !EnderecoIncompleto(&d.pessoa())) continue;
    auto p = s.cadastroDePessoas->Get(ctx, d.pessoa().id());
    if (absl::IsNotFound(p.status())) continue;
    if (!p.ok())
      return absl::InternalError(
          absl::StrCat("falha ao buscar cadastro de pessoas: ", p.status().message()));
    SetPessoaFromPerson(d.mutable_pessoa(), &*p);
  }
  return absl::OkStatus();
}

// Makes one document ready for the checks: may it be billed in its situation, and do its existing
// links still point to a note? The repairs are stored here, before EnviaNFe opens its transaction,
// so they are not part of the note's own commit.
absl::Status preparaPedidoParaNota(Service& s, const NotasDoPedido& n, const Context& ctx,
                                   const ::config::Config& cfg, ::pedido::Pedido& doc) {
  if (doc.situacao() != "FECHADO") {
    // A contract that asks for its notes before payment is billed open.
    if (!cfg.vendas().permite_faturar_venda_aberta() && !EmiteAntesDoPagamento(doc)) {
      return absl::InvalidArgumentError(
          absl::StrFormat("Pedido %d não está fechado", doc.numero()));
    }
    // Needed although the document is known not to be closed: when open sales may be billed, a
    // CANCELADO document gets past the test above and is stopped only here. Without that
    // permission it has already been refused as not closed.
    if (doc.situacao() == "CANCELADO") {
      return absl::InvalidArgumentError(
          absl::StrFormat("Pedido %d cancelado não pode ser faturado", doc.numero()));
    }
    if (auto st = AutorizaDescontoDoPedido(s, ctx, &cfg, doc); !st.ok()) return st;
  }
  auto& dao = s.PedidoServer->dao();
  // The issuing form decides whether ValidateEmissaoProduto sees a contingency note, so an NFC-e
  // stored without it is read back to fill it. A failed reading is passed over here because the
  // next block reads the note again and deals with the failure.
  if (TemNfce(doc) && doc.nfce_forma_emissao().empty()) {
    auto r = n.integracao->SincronizaDfe(ctx, doc);
    if (r.ok()) {
      doc.set_nfce_forma_emissao(r->FormaEmissao);
      if (auto st = dao.Update(ctx, doc, {}); !st.ok()) {
        return absl::InternalError(absl::StrCat("Erro ao atualizar pedido: ", st.message()));
      }
    }
  }
  if (TemNfe(doc) || TemNfce(doc)) {
    auto r = n.integracao->SincronizaDfe(ctx, doc);
    // A note this edition cannot read is not a note that is gone.
    if (!r.ok() && r.status().code() == absl::StatusCode::kFailedPrecondition) return r.status();
    if (!r.ok() || r->Id.empty()) {
      // Logged before the link is cleared, since the message carries the two ids that LimpaVinculo
      // erases.
      log::Warn(
          "NF vinculada ao pedido não encontrada, removendo vínculo para permitir nova emissão",
          {log::Field("pedidoId", doc.id()), log::Field("nfeId", doc.nfeid()),
           log::Field("nfceId", doc.nfceid())});
      LimpaVinculo(doc);
      if (auto st = dao.Update(ctx, doc, {}); !st.ok()) {
        return absl::InternalError(
            absl::StrCat("Erro ao limpar vínculo de NF inexistente: ", st.message()));
      }
    }
  }
  // An NFS-e is looked up only while it has no key yet. Its link is dropped on a not-found answer
  // alone; after any other failure it stays. The nested record and the flat fields are cleared
  // together because VinculaNotaAoPedido writes both.
  if (TemNfse(doc) && doc.dfe().nfse().chave().empty()) {
    auto r = n.integracao->SincronizaDfe(ctx, doc);
    if (absl::IsNotFound(r.status())) {
      auto* nf = doc.mutable_dfe()->mutable_nfse();
      nf->clear_id();
      nf->clear_situacao();
      nf->clear_numero();
      nf->clear_codigo_verificacao();
      nf->clear_url_danfse();
      doc.clear_nfseurldanfe();
      doc.clear_nfsechave();
      doc.clear_nfsenumero();
      doc.clear_nfsesituacao();
      if (auto st = dao.Update(ctx, doc, {}); !st.ok()) {
        return absl::InternalError(
            absl::StrCat("Erro ao limpar vínculo de NFS-e inexistente: ", st.message()));
      }
    }
  }
  return absl::OkStatus();
}

// The save keeps the billing counters the store holds now.
void mantemContagemDaCobranca(Service& s, const Context& ctx, std::vector<::pedido::Pedido>& docs) {
  // The documents were read before the note was issued and are about to be saved, so their billing
  // data could overwrite a newer count. Each takes the stored billing again, and loses its own
  // when the store has none.
  for (auto& d : docs) {
    auto rec = s.PedidoServer->dao().Get(ctx, d.id());
    // A failed reading does not undo the note: it is logged once with the ids of the whole group,
    // and the documents not yet visited keep the billing they were read with.
    if (!rec.ok()) {
      std::vector<std::string> ids;
      for (const auto& x : docs) ids.push_back(x.id());
      log::Error("nota emitida: falha ao reler a contagem de cobranças dos documentos",
                 {log::Err(rec.status()), log::Field("pedidoIds", absl::StrJoin(ids, ","))});
      return;
    }
    if (*rec == nullptr) continue;
    const auto& guardado = static_cast<const ::pedido::Pedido&>(**rec);
    if (guardado.has_billing()) {
      *d.mutable_billing() = guardado.billing();
    } else {
      d.clear_billing();
    }
  }
}

// The numbers of the other documents the document's live note also bills
// (its NF-e, else its NFC-e, neither cancelled nor voided); none without one.
absl::StatusOr<std::vector<std::string>> outrosDocumentosDaNota(Service& s, const Context& ctx,
                                                                const ::pedido::Pedido& doc) {
  // A rejected note counts as alive here, unlike in the emission checks below: only a cancelled or
  // voided one no longer ties documents together.
  auto viva = [](const std::string& situacao) {
    return situacao != "CANCELADA" && situacao != "INUTILIZADA";
  };
  std::string campo, id;
  // The NF-e is taken first, and a dead one falls through to the NFC-e. A document with a
  // cancelled NF-e and an authorised NFC-e is therefore searched by nfceId.
  if (TemNfe(doc) && viva(doc.nfesituacao())) {
    campo = "nfeId";
    id = doc.nfeid();
  } else if (TemNfce(doc) && viva(doc.nfcesituacao())) {
    campo = "nfceId";
    id = doc.nfceid();
  } else {
    return std::vector<std::string>();
  }
  // A service without a store of documents has no others to name.
  if (!s.PedidoServer) return std::vector<std::string>();
  ::Filter f;
  filter::Builder(&f).Eq(campo, id);
  // The limit bounds the reading and so the numbers shown to the user. One other document is
  // enough for the caller to refuse, so a cut list would not change the decision.
  f.set_limit(kDocumentosDaNota);
  auto lidos = s.PedidoServer->dao().List(ctx, f);
  if (!lidos.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar os documentos da nota fiscal: ", lidos.status().message()));
  }
  std::vector<std::string> out;
  for (const auto& r : *lidos) {
    const auto& outro = static_cast<const ::pedido::Pedido&>(*r);
    // The document itself matches the filter too and is left out by id. If documents 10, 11 and 12
    // share a note and 11 is asked about, the result holds 10 and 12.
    if (outro.id() != doc.id()) out.push_back(std::to_string(outro.numero()));
  }
  return out;
}

}  // namespace

// Any linked note refuses, even a cancelled one, because only the ids are looked at. The NFC-e is
// tested first, so a document with both kinds gets the NFC-e message.
absl::Status RecusaCancelamentoComNota(const ::pedido::Pedido& doc) {
  if (TemNfce(doc)) return absl::FailedPreconditionError(kCancelaSoNaNuvem);
  if (TemNfe(doc) || TemNfse(doc)) return absl::FailedPreconditionError(kNotaSoNaNuvem);
  return absl::OkStatus();
}

// The rule for one document taken alone; ValidaNotaProdutoAtiva covers what several documents
// share. The two divide the cases so that one note is not reported twice, and a change to the
// conditions of one must be matched in the other.
void ValidateEmissaoProduto(validation::Validation& v, const ::pedido::Pedido& doc,
                            std::string_view tipo) {
  if (tipo != "nfe" && tipo != "nfce") return;
  // An authorised product note of either kind blocks both kinds: a document with an authorised
  // NFC-e cannot get an NF-e either.
  if ((TemNfe(doc) && doc.nfesituacao() == "AUTORIZADA") ||
      (TemNfce(doc) && doc.nfcesituacao() == "AUTORIZADA")) {
    v.AddMessage("Pedido %d já possui nota fiscal de produto AUTORIZADA vinculada", {doc.numero()});
    return;
  }
  auto viva = [](const std::string& situacao) {
    return situacao != "REJEITADA" && situacao != "CANCELADA" && situacao != "INUTILIZADA";
  };
  // An NF-e still alive is reported by the grouped check, not here.
  if (TemNfe(doc) && viva(doc.nfesituacao())) return;
  // Only a request for another NFC-e is answered here. When an NF-e is asked for, the same pending
  // contingency note is reported by ValidaNotaProdutoAtiva instead.
  if (tipo == "nfce" && TemNfce(doc) && doc.nfce_forma_emissao() == "cont" &&
      doc.nfcesituacao() == "PENDENTE") {
    v.AddMessage(
        "Pedido %d já tem uma NFC-e em contingência pendente de autorização. Aguarde a "
        "sincronização.",
        {doc.numero()});
  }
}

// Collects the live notes that already bill these documents and reports each note once with all
// its documents. If 10 and 11 share NF-e 7, still PENDENTE, there is one message, "Os pedidos 10,
// 11 já estão na NF-e nº 7, com situação PENDENTE.", not two.
void ValidaNotaProdutoAtiva(validation::Validation& v, const std::vector<::pedido::Pedido>& docs,
                            std::string_view tipo) {
  if (tipo != "nfe" && tipo != "nfce") return;
  auto viva = [](const std::string& situacao) {
    return situacao != "REJEITADA" && situacao != "CANCELADA" && situacao != "INUTILIZADA";
  };
  struct Nota {
    std::string rotulo, id, situacao;
    int32_t numero = 0;
    std::vector<int32_t> pedidos;
  };
  std::vector<Nota> notas;
  for (const auto& d : docs) {
    // Authorised notes are left to ValidateEmissaoProduto, which reports them for each document.
    if ((TemNfe(d) && d.nfesituacao() == "AUTORIZADA") ||
        (TemNfce(d) && d.nfcesituacao() == "AUTORIZADA"))
      continue;
    Nota n;
    if (TemNfe(d) && viva(d.nfesituacao())) {
      n = {"NF-e", d.nfeid(), d.nfesituacao(), d.nfenumero(), {}};
    } else if (TemNfce(d) && viva(d.nfcesituacao())) {
      // Reported by the one-document rule already.
      if (tipo == "nfce" && d.nfce_forma_emissao() == "cont" && d.nfcesituacao() == "PENDENTE")
        continue;
      n = {"NFC-e", d.nfceid(), d.nfcesituacao(), d.nfcenumero(), {}};
    } else {
      continue;
    }
    // Groups by note id in the order the notes first appear. The number and situation shown come
    // from the first document of the group; later ones only add their own number.
    auto it = std::find_if(notas.begin(), notas.end(), [&](const Nota& x) { return x.id == n.id; });
    if (it == notas.end()) {
      notas.push_back(std::move(n));
      it = std::prev(notas.end());
    }
    it->pedidos.push_back(d.numero());
  }
  for (const auto& n : notas) {
    const std::string sujeito =
        n.pedidos.size() == 1
            ? absl::StrCat("O pedido ", n.pedidos[0], " já está")
            : absl::StrCat("Os pedidos ", absl::StrJoin(n.pedidos, ", "), " já estão");
    // A note that was generated but not sent gets its own text because the user can act on it:
    // send it, or delete it and generate another.
    if (n.situacao == "DIGITADA") {
      v.AddMessage(
          "%s em uma %s gerada e ainda não enviada. Abra essa nota em DF-e > %s para enviar, ou "
          "exclua-a "
          "para gerar outra.",
          {sujeito, n.rotulo, n.rotulo});
    } else {
      // A number of zero means the note has none yet, so the label stands alone: "NF-e" instead of
      // "NF-e nº 0".
      const std::string nome = n.numero > 0 ? absl::StrCat(n.rotulo, " nº ", n.numero) : n.rotulo;
      v.AddMessage("%s na %s, com situação %s.", {sujeito, nome, n.situacao});
    }
  }
}

// Copies the result over the link of one kind, in memory. The kind is compared in lower case, and
// any other text leaves the document unchanged. Empty results are copied too, and a missing issue
// date clears the old one, so nothing of a former note mixes with the new one.
void VinculaNotaAoPedido(::pedido::Pedido& doc, std::string_view tipo,
                         const integracaoNFeRetorno& r) {
  if (tipo == "nfe") {
    doc.set_nfeid(r.Id);
    doc.set_nfechave(r.Chave);
    doc.set_nfenumero(r.Numero);
    doc.set_nfeserie(r.Serie);
    doc.set_nfesituacao(r.Situacao);
    doc.set_nfe_forma_emissao(r.FormaEmissao);
    doc.set_nfeurldanfe(r.UrlDanfe);
    if (r.DataHoraEmissao) {
      *doc.mutable_nfedatahoraemissao() = *r.DataHoraEmissao;
    } else {
      doc.clear_nfedatahoraemissao();
    }
  } else if (tipo == "nfce") {
    doc.set_nfceid(r.Id);
    doc.set_nfcechave(r.Chave);
    doc.set_nfcenumero(r.Numero);
    doc.set_nfceserie(r.Serie);
    doc.set_nfcesituacao(r.Situacao);
    doc.set_nfce_forma_emissao(r.FormaEmissao);
    doc.set_nfceurldanfe(r.UrlDanfe);
    if (r.DataHoraEmissao) {
      *doc.mutable_nfcedatahoraemissao() = *r.DataHoraEmissao;
    } else {
      doc.clear_nfcedatahoraemissao();
    }
  } else if (tipo == "nfse") {
    // The NFS-e is kept twice, in the nested record and in flat fields, and both must change
    // together. TemNfse reads the nested id, which is why the id is written there. The number is
    // stored as text.
    auto* nf = doc.mutable_dfe()->mutable_nfse();
    nf->set_id(r.Id);
    nf->set_chave(r.Chave);
    nf->set_codigo_verificacao(r.CodigoVerificacao);
    nf->set_numero(std::to_string(r.Numero));
    nf->set_situacao(r.Situacao);
    nf->set_url_danfse(r.UrlDanfe);
    doc.set_nfsechave(r.Chave);
    doc.set_nfsenumero(std::to_string(r.Numero));
    doc.set_nfsesituacao(r.Situacao);
    doc.set_nfseurldanfe(r.UrlDanfe);
  }
}

// Issues one note for one or more documents. The order matters: lock, read, authorise, repair old
// links, check, complete the customers, then issue and save in a single transaction. The reply
// carries only the first document by number, though all of them receive the link.
absl::StatusOr<::pedido::EnviaNFeResponse> EnviaNFe(Service& s, const NotasDoPedido& n,
                                                    const Context& ctx,
                                                    const ::pedido::EnviaNFeRequest& req) {
  if (req.ids().empty() || req.tipo().empty()) {
    return absl::InvalidArgumentError("IDs de pedido e tipo não podem ser vazios");
  }
  std::vector<std::string> ids;
  for (const auto& id : req.ids()) {
    // Empty and repeated ids are dropped so that no document is billed twice in one note: "a", "",
    // "a", "b" becomes "a", "b".
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (ids.empty()) return absl::NotFoundError("Pedido não encontrado");

  auto& dao = s.PedidoServer->dao();
  // The calls below use this context, the one given to Trava, and not the caller's. The locks
  // object is declared at function level so that it lasts beyond the save.
  Context travado = ctx;
  DocumentosTravados travas;
  if (auto st = travas.Trava(dao, travado, ids); !st.ok()) return st;

  std::vector<::pedido::Pedido> docs;
  // Read after locking, so the checks judge what is stored now. One missing document refuses the
  // whole request, because the note would otherwise bill fewer documents than were asked for.
  for (const auto& id : ids) {
    auto rec = dao.Get(travado, id);
    if (!rec.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao buscar os pedidos da nota fiscal: ", rec.status().message()));
    }
    if (*rec == nullptr) return absl::NotFoundError("Pedido não encontrado");
    ::pedido::Pedido d;
    d.CopyFrom(**rec);
    if (d.id().empty()) return absl::NotFoundError("Pedido não encontrado");
    docs.push_back(std::move(d));
  }
  // The order of the ids in the request does not matter from here on: documents 12 and 10 are
  // billed and checked as 10, 12, and document 10 is the one returned.
  std::stable_sort(docs.begin(), docs.end(),
                   [](const auto& a, const auto& b) { return a.numero() < b.numero(); });

  if (auto st = grupousuario::CheckPermissao(s.permissoes.get(), travado, PermissaoDaNota(s.Type));
      !st.ok())
    return st;
  // A kind this edition cannot issue is refused before anything is stored.
  if (auto st = n.integracao->PodeEmitir(req.tipo()); !st.ok()) return st;
  auto cfg = Configuracao(s, n, travado);
  if (!cfg.ok())
    return absl::InternalError(
        absl::StrCat("Erro ao obter configurações: ", cfg.status().message()));

  for (auto& d : docs) {
    if (auto st = preparaPedidoParaNota(s, n, travado, *cfg, d); !st.ok()) return st;
  }
  // Runs after the preparation, which may have dropped dead links or filled in the issuing form
  // that these checks read. The messages of all documents are gathered before the request is
  // refused.
  auto v = validation::Validation::NewWithContext(travado);
  if (n.checagem) {
    n.checagem(v, docs, req.tipo());
  } else {
    ChecagemDaEmissao(v, docs, req.tipo());
  }
  if (auto st = v.InvalidArgument(); !st.ok()) return st;
  if (auto st = fillPessoaFromCadastro(s, travado, docs); !st.ok()) return st;

  // Note (number, record, queue row), link and the documents with their
  // queue rows: one commit, so a failure anywhere leaves neither a note
  // without its link nor a link without its note. From the note on, a
  // caller that goes away stops nothing half-way.
  travado = travado.WithoutCancel();
  // Declared outside the transaction because the instalment values it carries are still needed
  // after the commit.
  integracaoNFeRetorno r;
  absl::Status st = dao.RunInTransaction(travado, [&](const Context& tx) -> absl::Status {
    // The integration receives the transaction's context, which is what lets the note's own writes
    // join the commit of the documents. Passing the outer context here would separate them.
    auto emitida = n.integracao->EnviaNota(tx, docs, *cfg, req.tipo(), req.apenas_gerar());
    if (!emitida.ok()) {
      if (Regra(emitida.status())) return emitida.status();
      log::Error(
          "erro interno ao enviar nota fiscal do pedido",
          {log::Err(emitida.status()), log::Field("pedidoIds", absl::StrJoin(req.ids(), ",")),
           log::Field("tipo", req.tipo())});
      return absl::InternalError(
          absl::StrCat("Erro ao enviar nota fiscal: ", emitida.status().message()));
    }
    r = *std::move(emitida);
    for (auto& d : docs) VinculaNotaAoPedido(d, req.tipo(), r);
    mantemContagemDaCobranca(s, tx, docs);
    // These are pointers into docs, so the vector must not grow or be reordered until Save
    // returns.
    std::vector<const dao::Message*> registros;
    for (const auto& d : docs) registros.push_back(&d);
    auto salvos = dao.Save(tx, false, registros);
    if (!salvos.ok())
      return absl::InternalError(
          absl::StrCat("Erro ao atualizar pedido: ", salvos.status().message()));
    return absl::OkStatus();
  });
  // The body has already worded its own errors, and those pass through. What remains comes from
  // the transaction itself, such as a failed commit, and is wrapped as an internal error.
  if (!st.ok()) {
    if (st.code() == absl::StatusCode::kInternal || Regra(st) ||
        st.code() == absl::StatusCode::kNotFound)
      return st;
    return absl::InternalError(absl::StrCat("Erro ao atualizar pedido: ", st.message()));
  }
  // Runs only after the commit. The note exists by then, so a failure to adjust the receivables is
  // logged and the caller still gets a success.
  if (n.acertaContasDaNota) {
    if (auto a = n.acertaContasDaNota(travado, r.ValorDasContas, docs); !a.ok()) {
      log::Error("nota emitida: falha ao acertar o contas a receber com o valor das duplicatas",
                 {log::Err(a), log::Field("pedidoIds", absl::StrJoin(req.ids(), ","))});
    }
  }
  ::pedido::EnviaNFeResponse out;
  *out.mutable_pedido() = Saida(s, travado, docs.front());
  return out;
}

// Refreshes the link of an already issued note from the note service. Unlike the preparation for a
// new note, a failed reading never removes the link: the error is returned and the stored document
// stays as it was.
absl::StatusOr<::pedido::SincronizaNFeResponse> SincronizaNFe(
    Service& s, const NotasDoPedido& n, const Context& ctx,
    const ::pedido::SincronizaNFeRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("ID do pedido não pode ser vazio");
  auto& dao = s.PedidoServer->dao();
  Context travado = ctx;
  DocumentosTravados travas;
  if (auto st = travas.Trava(dao, travado, {req.id()}); !st.ok()) return st;
  auto doc = LePedido(s, travado, req.id());
  if (!doc.ok()) return doc.status();
  if (!TemNfe(*doc) && !TemNfce(*doc) && !TemNfse(*doc)) {
    return absl::InvalidArgumentError("Pedido não possui nota fiscal vinculada");
  }
  auto r = n.integracao->SincronizaDfe(travado, *doc);
  if (!r.ok()) {
    // What this edition cannot read is said as it is.
    if (r.status().code() == absl::StatusCode::kFailedPrecondition) return r.status();
    return absl::InternalError(
        absl::StrCat("Erro ao sincronizar nota fiscal: ", r.status().message()));
  }
  // One call refreshes one link: the NFS-e if there is one, else the NF-e, else the NFC-e. The
  // last branch needs no test, since a document without any link was refused above.
  if (TemNfse(*doc)) {
    VinculaNotaAoPedido(*doc, "nfse", *r);
  } else if (TemNfe(*doc)) {
    // Written field by field instead of through VinculaNotaAoPedido, which would also replace the
    // note's id and issuing form. Both stay as stored in a refresh, for the NF-e and the NFC-e
    // alike.
    doc->set_nfechave(r->Chave);
    doc->set_nfenumero(r->Numero);
    doc->set_nfeserie(r->Serie);
    doc->set_nfesituacao(r->Situacao);
    doc->set_nfeurldanfe(r->UrlDanfe);
    if (r->DataHoraEmissao) {
      *doc->mutable_nfedatahoraemissao() = *r->DataHoraEmissao;
    } else {
      doc->clear_nfedatahoraemissao();
    }
  } else {
    doc->set_nfcechave(r->Chave);
    doc->set_nfcenumero(r->Numero);
    doc->set_nfceserie(r->Serie);
    doc->set_nfcesituacao(r->Situacao);
    doc->set_nfceurldanfe(r->UrlDanfe);
    if (r->DataHoraEmissao) {
      *doc->mutable_nfcedatahoraemissao() = *r->DataHoraEmissao;
    } else {
      doc->clear_nfcedatahoraemissao();
    }
  }
  if (auto st = dao.Update(travado, *doc, {}); !st.ok()) {
    return absl::InternalError(absl::StrCat("Erro ao atualizar pedido: ", st.message()));
  }
  ::pedido::SincronizaNFeResponse out;
  *out.mutable_pedido() = Saida(s, travado, *doc);
  return out;
}

// Links an existing note to a document by the user's choice, with nothing issued. The integration
// fills the link in memory and the update below stores it, so a refusal by the integration leaves
// the stored document untouched.
absl::StatusOr<::pedido::VinculoNfManualResponse> VinculaNFManual(
    Service& s, const NotasDoPedido& n, const Context& ctx,
    const ::pedido::VinculoNfManualRequest& req) {
  if (req.id().empty() || req.nfeid().empty() || req.nfetipo().empty()) {
    return absl::InvalidArgumentError("Parâmetros não podem ser vazios");
  }
  auto& dao = s.PedidoServer->dao();
  Context travado = ctx;
  DocumentosTravados travas;
  if (auto st = travas.Trava(dao, travado, {req.id()}); !st.ok()) return st;
  auto doc = LePedido(s, travado, req.id());
  if (!doc.ok()) return doc.status();
  // Only an authorised note or one not yet sent blocks a new link. A rejected or cancelled one may
  // be replaced.
  auto viva = [](const std::string& sit) { return sit == "AUTORIZADA" || sit == "DIGITADA"; };
  if (TemNfe(*doc) && viva(doc->nfesituacao())) {
    return absl::InvalidArgumentError("Pedido já possui nota fiscal vinculada");
  }
  if (TemNfce(*doc) && viva(doc->nfcesituacao())) {
    return absl::InvalidArgumentError("Pedido já possui nota fiscal NFC-e vinculada");
  }
  // The NFS-e situations carry the prefix SITUACAO_, so the comparison used for the other two
  // kinds would never match them.
  const std::string& sitNfse = doc->dfe().nfse().situacao();
  if (TemNfse(*doc) && (sitNfse == "SITUACAO_AUTORIZADA" || sitNfse == "SITUACAO_DIGITADA")) {
    return absl::InvalidArgumentError("Pedido já possui nota fiscal NFS-e vinculada");
  }
  std::string tipo = req.nfetipo();
  // VinculaNf is given the kind in capitals, "nfe" becoming "NFE", whereas VinculaNotaAoPedido
  // compares lower case. The cast to unsigned char is required because toupper is undefined for
  // negative char values.
  for (auto& c : tipo) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (auto st = n.integracao->VinculaNf(travado, *doc, req.nfeid(), tipo); !st.ok()) return st;
  if (auto st = dao.Update(travado, *doc, {}); !st.ok()) {
    return absl::InternalError(absl::StrCat("Erro ao vincular NFe: ", st.message()));
  }
  ::pedido::VinculoNfManualResponse out;
  *out.mutable_pedido() = Saida(s, travado, *doc);
  return out;
}

absl::StatusOr<::pedido::DfeDanfeResponse> DfeDanfe(Service& s, const NotasDoPedido& n,
                                                    const Context& ctx,
                                                    const ::pedido::DfeDanfeRequest& req) {
  ::pedido::GetPedidoRequest g;
  g.set_id(req.id());
  // Goes through the service's Get and takes no lock, as printing stores nothing. The document
  // used below is a reference into this response, which must stay alive until the end.
  auto resp = s.PedidoServer->Get(ctx, g);
  if (!resp.ok()) return resp.status();
  const auto& lido = static_cast<const ::pedido::GetPedidoResponse&>(**resp);
  if (!lido.has_pedido()) return absl::InvalidArgumentError("Pedido não encontrado");
  const ::pedido::Pedido& doc = lido.pedido();
  if (!TemNfe(doc) && !TemNfce(doc))
    return absl::InvalidArgumentError("Pedido não possui uma nota fiscal vinculada");
  // Only the exact text "nfce" asks for the NFC-e; any other value, empty included, asks for the
  // NF-e.
  auto r = n.integracao->GetDanfe(ctx, doc, req.tipo() == "nfce" ? ::pedido::NFCE : ::pedido::NFE,
                                  ::pedido::DANFE_FORMAT_REPORT);
  if (!r.ok()) return r.status();
  ::pedido::DfeDanfeResponse out;
  *out.mutable_response() = *std::move(r);
  return out;
}

// Writes the same carrier and freight mode to each document. Ids that are empty or not found are
// skipped without an error, so a success does not mean that every id was changed.
absl::StatusOr<::pedido::SetCarrierResponse> SetCarrier(Service& s, const Context& ctx,
                                                        const ::pedido::SetCarrierRequest& req) {
  if (req.ids().empty()) return absl::InvalidArgumentError("Nenhum pedido foi informado.");
  std::string modo = req.freight_mode();
  // A carrier without a mode defaults to "emi". With neither, the mode stays empty, skips the
  // validation and is stored empty along with the carrier, which is how a carrier is removed.
  if (modo.empty() && !req.carrier_person_id().empty()) modo = "emi";
  if (!modo.empty()) {
    auto v = validation::Validation::NewWithContext(ctx);
    v.IsIn(absl::StrCat("Modalidade do frete inválida: ", modo), modo,
           {"emi", "des", "ter", "sem"});
    if (auto st = v.InvalidArgument(); !st.ok()) return st;
  }
  auto& dao = s.PedidoServer->dao();
  for (const auto& id : req.ids()) {
    if (id.empty()) continue;
    auto rec = dao.Get(ctx, id);
    if (!rec.ok())
      return absl::InternalError(
          absl::StrCat("falha ao buscar os pedidos: ", rec.status().message()));
    if (*rec == nullptr) continue;
    ::pedido::Pedido doc;
    doc.CopyFrom(**rec);
    if (doc.id().empty()) continue;
    auto* e = doc.mutable_delivery();
    e->set_carrier_person_id(req.carrier_person_id());
    e->set_carrier_name(req.carrier_name());
    e->set_freight_mode(modo);
    // Each document has its own update, naming just the field changed here. A failure ends the
    // loop, and the documents before it have already been through their update.
    if (auto st = dao.Update(ctx, doc, {"delivery"}); !st.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao gravar o transportador do pedido: ", st.message()));
    }
  }
  return ::pedido::SetCarrierResponse();
}

namespace {

// The automatic emission over one service: the kinds its integration issues,
// its payment methods, and EnviaNFe as a user's request runs it.
std::shared_ptr<EmissaoAutomatica> EmissaoDoServico(std::weak_ptr<Service> fraco,
                                                    std::shared_ptr<const NotasDoPedido> notas,
                                                    std::shared_ptr<NotasEmEmissao> emAndamento) {
  // The steps hold the service weakly, so an emission still waiting does not keep a closed service
  // alive. Each step takes a strong hold only while it runs and answers that the service has ended
  // when it is gone.
  PassosDaEmissaoAutomatica passos;
  passos.emiteOTipo = [integracao = notas->integracao](const TipoNotaFiscal& tipo) {
    return integracao != nullptr && integracao->PodeEmitir(tipo).ok();
  };
  passos.formas = [fraco](const Context& ctx, const std::vector<std::string>& ids)
      -> absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>> {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço de pedido encerrado");
    ::PaymentMethod::ListPaymentMethodRequest req;
    for (const auto& id : ids) req.add_ids(id);
    // The limit follows the number of ids, so that a default page size cannot cut the list: 3 ids
    // ask for up to 3 methods.
    req.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
    auto r = s->paymentMethodClient->List(ctx, req);
    if (!r.ok()) return r.status();
    return std::vector<::PaymentMethod::PaymentMethod>(r->payment_method_list().begin(),
                                                       r->payment_method_list().end());
  };
  passos.emite = [fraco, notas](const Context& ctx, const std::string& id,
                                const TipoNotaFiscal& tipo) -> absl::Status {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço de pedido encerrado");
    ::pedido::EnviaNFeRequest req;
    req.add_ids(id);
    req.set_tipo(tipo);
    // Takes the same road as a user's request, so locks, permission and checks apply to automatic
    // notes as well. The flag for only generating is not set, so the note is meant to be issued.
    return EnviaNFe(*s, *notas, ctx, req).status();
  };
  passos.emSegundoPlano = notas->emSegundoPlano;
  return std::make_shared<EmissaoAutomatica>(std::move(passos), std::move(emAndamento));
}

}  // namespace

MontaParte ParteDeNotas(NotasDoPedido n) {
  auto notas = std::make_shared<const NotasDoPedido>(std::move(n));
  // Created once, outside the returned function, so services built from the same part share one
  // record of the emissions under way.
  auto emAndamento = std::make_shared<NotasEmEmissao>();
  return [notas, emAndamento](std::weak_ptr<Service> fraco) {
    Parte p;
    // One emission object serves both the automatic and the scheduled notes of this service.
    auto emissao = EmissaoDoServico(fraco, notas, emAndamento);
    p.emiteNotasAutomaticas = [fraco, emissao](const Context& ctx, const ::pedido::Pedido& doc) {
      auto s = fraco.lock();
      // This hook returns nothing, so a service that has ended simply starts no emission.
      if (!s) return;
      // Not stopped by the end of the request that closed the document.
      emissao->Inicia(models::SetInternalRequest(ctx.WithoutCancel(), s->tokenInterno), doc);
    };
    // Cancels the notes of one document through the integration, which changes doc in memory only;
    // storing it is left to the caller.
    p.cancelaNotasDoPedido = [fraco, integracao = notas->integracao](
                                 const Context& ctx, ::pedido::Pedido& doc,
                                 std::string_view motivo) -> absl::Status {
      auto s = fraco.lock();
      if (!s) return absl::UnavailableError(kServicoEncerrado);
      // A note that bills other documents too is not this document's to
      // cancel.
      auto outros = outrosDocumentosDaNota(*s, ctx, doc);
      // If the other documents cannot be listed, the cancellation stops: going on could cancel a
      // note that also bills someone else's document.
      if (!outros.ok()) return outros.status();
      if (!outros->empty()) {
        return absl::FailedPreconditionError(
            absl::StrFormat("A nota fiscal deste documento também fatura os documentos %s. Cancele "
                            "a nota no módulo de notas fiscais antes de cancelar o documento.",
                            absl::StrJoin(*outros, ", ")));
      }
      return integracao->CancelaOuGeraDevolucao(ctx, doc, motivo);
    };
    // Lets the caller ask whether a correction is possible before changing any document;
    // corrigeNotas below does the work with the same two lists. The order is NF-e then NFC-e, and
    // swapping them would send ids to the wrong note service.
    p.podeCorrigirNotas = [integracao = notas->integracao](const std::vector<std::string>& nfe,
                                                           const std::vector<std::string>& nfce) {
      return integracao->PodeCorrigir(NotasDaCorrecao{nfe, nfce});
    };
    p.corrigeNotas = [integracao = notas->integracao](
                         const Context& ctx, const std::vector<std::string>& nfe,
                         const std::vector<std::string>& nfce,
                         const ::pedido::CorrecaoMovimentacaoRequest& req) {
      return integracao->CorrecaoMovimentacao(ctx, NotasDaCorrecao{nfe, nfce}, req);
    };
    p.emiteNotasProgramadas = [fraco, emissao](const Context& ctx, absl::Time agora) {
      auto s = fraco.lock();
      if (!s) return absl::UnavailableError(kServicoEncerrado);
      return EmiteNotasProgramadas(*s, *emissao, ctx, agora);
    };
    // Registers the operations under the given service prefix and stops at the first registration
    // that fails. The handlers share ownership of the notes' dependencies, so these live as long
    // as the table holds the handlers.
    p.operacoes = [fraco, notas](api::MethodTable& table, const std::string& svc) -> absl::Status {
      using namespace ::pedido;
      if (auto st = RegistraOperacao<EnviaNFeRequest, EnviaNFeResponse>(
              table, svc + "EnviaNFe", fraco,
              [notas](Service& sv, Context& ctx, const EnviaNFeRequest& r) {
                return EnviaNFe(sv, *notas, ctx, r);
              });
          !st.ok()) {
        return st;
      }
      if (auto st = RegistraOperacao<SincronizaNFeRequest, SincronizaNFeResponse>(
              table, svc + "SincronizaNFe", fraco,
              [notas](Service& sv, Context& ctx, const SincronizaNFeRequest& r) {
                return SincronizaNFe(sv, *notas, ctx, r);
              });
          !st.ok()) {
        return st;
      }
      if (auto st = RegistraOperacao<VinculoNfManualRequest, VinculoNfManualResponse>(
              table, svc + "VinculaNFManual", fraco,
              [notas](Service& sv, Context& ctx, const VinculoNfManualRequest& r) {
                return VinculaNFManual(sv, *notas, ctx, r);
              });
          !st.ok()) {
        return st;
      }
      if (auto st = RegistraOperacao<DfeDanfeRequest, DfeDanfeResponse>(
              table, svc + "DfeDanfe", fraco,
              [notas](Service& sv, Context& ctx, const DfeDanfeRequest& r) {
                return DfeDanfe(sv, *notas, ctx, r);
              });
          !st.ok()) {
        return st;
      }
      // Choosing a carrier involves no note, so this handler needs none of the notes'
      // dependencies.
      return RegistraOperacao<SetCarrierRequest, SetCarrierResponse>(
          table, svc + "SetCarrier", fraco,
          [](Service& sv, Context& ctx, const SetCarrierRequest& r) {
            return SetCarrier(sv, ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido
