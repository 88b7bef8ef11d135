/*
 * Turns sales documents into calls on the electronic note services and brings the answers back,
 * either as an integracaoNFeRetorno or written into the document's own fields. NF-e and NFC-e
 * share one client interface and one code path, chosen by Cliente, while the NFS-e has its own
 * client, request builder and field mapping. Clients may be null, and an operation that needs a
 * null one is refused with a status. Emission builds the request first, then stores or issues it,
 * and finally compares the duplicatas with the request to correct the instalments. Cancelling,
 * linking and stock correction start from notes that already exist.
 */
#include "apps/vendas/pedido/notas/nfe_integracao.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/notas/nfe_emissao.h"
#include "apps/vendas/pedido/notas/nfe_pedido.h"
#include "apps/vendas/pedido/notas/nfse_emissao.h"
#include "base/log.h"
#include "models/context_helpers.h"
#include "obj/obj.h"
#include "pb/apps/dfe/nfse/nfse_client.h"

namespace dv::pedido {
namespace {

// The shared refusal for a missing client. It is an expected answer, not a fault:
// NovaIntegracaoDoCaixa sets no NF-e or NFS-e client, so a terminal reaches it in normal use.
absl::Status SoNaNuvem() { return absl::FailedPreconditionError(kNotaSoNaNuvem); }

// Leaves UrlXml alone, because the note record gives no such address; SincronizaDfe builds it from
// the key afterwards.
void DaNota(integracaoNFeRetorno& r, const ::nfe::Nfe& n) {
  r.Id = n.id();
  r.Chave = n.chave();
  r.Numero = n.numero();
  r.Serie = n.serie();
  r.Situacao = n.situacao();
  r.FormaEmissao = n.forma_emissao();
  r.UrlDanfe = n.url_danfe();
  // Tested for presence so that a note without an issue time does not hand over the protobuf
  // default, which would read as 1970.
  if (n.has_data_hora_emissao()) r.DataHoraEmissao = n.data_hora_emissao();
}

// What an issued or read-back NFS-e gives the documents; the rest stays
// empty for an NFS-e.
void DaNfse(integracaoNFeRetorno& r, const ::nfse::Nfse& n) {
  r.Situacao = SituacaoDaNfse(n.situacao());
  // Goes through a conversion here, whereas VinculaNf stores the number exactly as the service
  // wrote it.
  r.Numero = NumeroDaNfse(n.numero());
  r.Chave = n.chave_acesso();
  r.CodigoVerificacao = n.codigo_verificacao();
  r.UrlDanfe = n.url_pdf();
  r.Id = n.id();
}

// The request as a note record, field by field by JSON name; what the record
// lacks is dropped.
absl::StatusOr<::nfe::Nfe> ComoNota(const ::nfe::NfeEmissao& e) {
  ::nfe::Nfe n;
  // Needed only when a note is generated without being issued: Create takes a note record, while
  // EmitirNfe takes the request itself.
  if (auto st = obj::CopyByName(e, &n, obj::UnknownNames::kDrop); !st.ok()) {
    return absl::InternalError(absl::StrCat("falha ao montar a nota do pedido: ", st.message()));
  }
  return n;
}

}  // namespace

// ---- a client without the cloud's operations

absl::StatusOr<::nfe::ListNfeResponse> ClienteDeNotas::List(const Context&,
                                                            const ::nfe::ListNfeRequest&) {
  // NfeOrvantel asks ListaECancela before using this and the two operations below. A client that
  // answers true there must override all three, or the call still ends in a refusal.
  return absl::FailedPreconditionError(kCancelaSoNaNuvem);
}
absl::StatusOr<::nfe::CancelaOuGeraDevolucaoResponse> ClienteDeNotas::CancelaOuGeraDevolucao(
    const Context&, const ::nfe::CancelaOuGeraDevolucaoRequest&) {
  return absl::FailedPreconditionError(kCancelaSoNaNuvem);
}
absl::Status ClienteDeNotas::CorrecaoMovimentacao(const Context&,
                                                  const ::nfe::CorrecaoMovimentacaoRequest&) {
  return SoNaNuvem();
}

// ---- adapter

absl::StatusOr<ClienteDeNotas*> NfeOrvantel::Cliente(bool nfce) const {
  // The pointer is borrowed: the adapter keeps ownership, so it must not outlive the adapter. A
  // successful result is never null, which is why callers dereference it after checking only the
  // status.
  ClienteDeNotas* c = nfce ? nfceClient.get() : nfeClient.get();
  if (c == nullptr) return SoNaNuvem();
  return c;
}

absl::Status NfeOrvantel::PodeEmitir(const TipoNotaFiscal& tipo) const {
  // Lets a caller learn beforehand whether a client exists for the type, without contacting a
  // service. Any type other than "nfse" and "nfce" is taken as an NF-e, as in EnviaNota.
  if (tipo == "nfse") return nfseClient != nullptr ? absl::OkStatus() : SoNaNuvem();
  return Cliente(tipo == "nfce").status();
}

absl::StatusOr<integracaoNFeRetorno> NfeOrvantel::EnviaNota(const Context& ctx,
                                                            std::vector<::pedido::Pedido>& docs,
                                                            const ::config::Config& cfg,
                                                            const TipoNotaFiscal& tipo,
                                                            bool apenasGerar) {
  // The configuration is not passed on, so the setting that limits emission to generation acts on
  // NF-e and NFC-e only; for an NFS-e the caller's flag alone decides.
  if (tipo == "nfse") return EnviaNfse(ctx, docs, apenasGerar);
  return EnviaNfeNfce(ctx, docs, cfg, tipo, apenasGerar);
}

absl::StatusOr<integracaoNFeRetorno> NfeOrvantel::EnviaNfse(const Context& ctx,
                                                            std::vector<::pedido::Pedido>& docs,
                                                            bool apenasGerar) {
  if (nfseClient == nullptr) return SoNaNuvem();
  ::nfse::Nfse nota = MontaNfse(docs);
  integracaoNFeRetorno r;
  if (apenasGerar) {
    ::nfse::CreateNfseRequest req;
    *req.mutable_nfse() = std::move(nota);
    auto criada = nfseClient->Create(ctx, req);
    if (!criada.ok()) return criada.status();
    // A note that is only generated returns status, number and id; access key, verification code
    // and PDF address stay empty.
    r.Situacao = SituacaoDaNfse(criada->nfse().situacao());
    r.Numero = NumeroDaNfse(criada->nfse().numero());
    r.Id = criada->nfse().id();
    return r;
  }
  ::nfse::EmitirNfseRequest req;
  // A note generated for these documents and not yet authorised is issued
  // as stored.
  if (const auto gerada = NfseGeradaDosPedidos(docs); gerada.has_value()) {
    // Only the id travels. The content built above is discarded, so changes made to the documents
    // since the note was generated are not sent from here.
    req.mutable_nfse()->set_id(*gerada);
  } else {
    *req.mutable_nfse() = std::move(nota);
  }
  auto emitida = nfseClient->EmitirNfse(ctx, req);
  if (!emitida.ok()) return emitida.status();
  const ::nfse::Nfse& n = emitida->nfse();
  DaNfse(r, n);
  return r;
}

absl::StatusOr<integracaoNFeRetorno> NfeOrvantel::EnviaNfeNfce(const Context& ctx,
                                                               std::vector<::pedido::Pedido>& docs,
                                                               const ::config::Config& cfg,
                                                               const TipoNotaFiscal& tipo,
                                                               bool apenasGerar) {
  // Resolved before the request is built, so a missing client is reported ahead of any problem in
  // the documents.
  auto c = Cliente(tipo == "nfce");
  if (!c.ok()) return c.status();
  std::function<absl::Status(::nfe::NfeEmissao&)> transporte;
  // The carrier comes from the first document, so an empty list must not get the callback, which
  // reads docs[0]. For an NFC-e the function stays empty and no carrier group is filled.
  if (tipo == "nfe" && !docs.empty()) {
    // Captures by reference, which holds because the callback is used only by the MontaEmissao
    // call below, while the locals and arguments are alive.
    transporte = [&](::nfe::NfeEmissao& nota) -> absl::Status {
      const std::string& id = docs[0].delivery().carrier_person_id();
      // Without a carrier id the registry is not asked, so a document with no named carrier can be
      // issued even when there is no person client.
      if (id.empty()) return TransporteDaNota(nota, docs[0], nullptr);
      if (!personClient) return SoNaNuvem();
      absl::StatusOr<::person::Person> p = personClient->Get(ctx, id);
      // The lookup result is handed over whole, error included, so that TransporteDaNota decides
      // what a failed or empty lookup means.
      return TransporteDaNota(nota, docs[0], &p);
    };
  }
  auto m = MontaEmissao(docs, cfg, tipo, terminalNumbering, absl::Now(), transporte);
  if (!m.ok()) return m.status();

  integracaoNFeRetorno r;
  // Either the caller or the configuration can hold the note back; it is issued only when neither
  // asks for generation alone.
  const bool soGera =
      apenasGerar || cfg.vendas().integracoes().nfe().tipo_geracao() == ::config::APENAS_GERACAO;
  if (soGera) {
    auto nota = ComoNota(m->nota);
    if (!nota.ok()) return nota.status();
    // Set after the copy, so the type asked for replaces whatever the copy by name brought.
    nota->set_tipo(tipo);
    ::nfe::CreateNfeRequest req;
    *req.mutable_nfe() = *std::move(nota);
    auto resp = (*c)->Create(ctx, req);
    if (!resp.ok()) return resp.status();
    const auto& n = resp->nfe();
    // Create answers with the whole note, so the corrections come straight from its response; the
    // issuing path below has to read the note back for them.
    r.ValorDasContas = CorrecoesDasParcelas(*m, n.duplicatas());
    r.Id = n.id();
    r.Situacao = n.situacao();
    r.Numero = n.numero();
    r.Serie = n.serie();
    if (n.has_data_hora_emissao()) r.DataHoraEmissao = n.data_hora_emissao();
    return r;
  }
  ::nfe::EmitirNfeRequest req;
  *req.mutable_nota() = m->nota;
  auto resp = (*c)->EmitirNfe(ctx, req);
  if (!resp.ok()) return resp.status();
  // An answer without an id yields an empty return with an OK status, so a caller has to look at
  // Id, not only at the status, before recording a note.
  if (resp->id().empty()) return r;
  r.Id = resp->id();
  r.Chave = resp->chave();
  r.Numero = resp->numero();
  r.Serie = resp->serie();
  r.Situacao = resp->situacao();
  r.FormaEmissao = resp->forma_emissao();
  r.UrlDanfe = resp->url_danfe();
  r.UrlXml = resp->url_xml();
  if (resp->has_data_hora_emissao()) r.DataHoraEmissao = resp->data_hora_emissao();
  // No duplicata tied to an instalment means nothing to correct, and the extra request is saved.
  // An NFC-e, which carries no duplicatas, always ends up here.
  if (!m->parcelaDaDuplicata.empty()) {
    ::nfe::GetNfeRequest g;
    g.set_id(r.Id);
    auto lida = (*c)->Get(ctx, g);
    // By now the note is issued. Returning the error would make the caller lose the id and key of
    // a real note, so the failure is only logged and ValorDasContas stays empty, leaving the
    // instalments without corrections.
    if (!lida.ok()) {
      log::Error(
          "nota emitida: falha ao ler as duplicatas para acertar o contas a receber do pedido",
          {log::Err(lida.status()), log::Field("nfeId", r.Id)});
      return r;
    }
    r.ValorDasContas = CorrecoesDasParcelas(*m, lida->nfe().duplicatas());
  }
  return r;
}

absl::StatusOr<::report::Response> NfeOrvantel::GetDanfe(const Context& ctx,
                                                         const ::pedido::Pedido& doc,
                                                         ::pedido::TipoDfe tipo,
                                                         ::pedido::DanfeFormat formato) {
  // Any type other than NFE, an unset one included, is read as an NFC-e; this picks both the
  // client and the id below.
  const bool nfce = tipo != ::pedido::NFE;
  auto c = Cliente(nfce);
  if (!c.ok()) return c.status();
  ::nfe::DanfeRequest req;
  req.add_ids(nfce ? doc.nfceid() : doc.nfeid());
  switch (formato) {
    case ::pedido::DANFE_FORMAT_PDF:
      req.set_danfe_tipo(::nfe::DANFE_TIPO_PDF);
      break;
    case ::pedido::DANFE_FORMAT_HTML:
      req.set_danfe_tipo(::nfe::DANFE_TIPO_HTML);
      break;
    default:
      // An unset or unknown format falls back to the report form, a template plus its data.
      req.set_danfe_tipo(::nfe::DANFE_TIPO_REPORT);
      break;
  }
  auto resp = (*c)->Danfe(ctx, req);
  if (!resp.ok()) return resp.status();
  // With a status, so the operator reads the text instead of an internal error.
  if (resp->danferesponselist_size() == 0) return absl::NotFoundError("nenhuma nota encontrada");
  ::report::Response out;
  // One id was asked for, so only the first entry of the list is used.
  out.set_template_(resp->danferesponselist(0).danfe_template());
  out.set_data(resp->danferesponselist(0).danfe_data());
  return out;
}

absl::StatusOr<std::string> NfeOrvantel::GetDanfeUrl(const Context&, std::string_view) {
  return std::string();
}

absl::StatusOr<integracaoNFeRetorno> NfeOrvantel::SincronizaDfe(const Context& ctx,
                                                                const ::pedido::Pedido& doc) {
  const std::string& nfse = doc.dfe().nfse().id();
  // All three links have to be empty for the refusal; a single one is enough to go on.
  if (doc.nfeid().empty() && doc.nfceid().empty() && nfse.empty()) {
    return absl::InvalidArgumentError(
        "Pedido nao esta vinculado a nenhum tipo de nota fiscal eletronica");
  }
  if (!nfse.empty()) {
    // The NFS-e wins over any NF-e or NFC-e link of the document.
    if (nfseClient == nullptr) return SoNaNuvem();
    ::nfse::GetNfseRequest req;
    req.set_id(nfse);
    auto resp = nfseClient->Get(ctx, req);
    if (!resp.ok()) return resp.status();
    integracaoNFeRetorno r;
    // An answer without a note gives an empty return with an OK status, as in the NF-e path below.
    if (resp->has_nfse()) DaNfse(r, resp->nfse());
    return r;
  }
  // When a document is linked to both, the NFC-e is the one read.
  const bool nfce = !doc.nfceid().empty();
  auto c = Cliente(nfce);
  if (!c.ok()) return c.status();
  ::nfe::GetNfeRequest req;
  req.set_id(nfce ? doc.nfceid() : doc.nfeid());
  auto resp = (*c)->Get(ctx, req);
  if (!resp.ok()) return resp.status();
  integracaoNFeRetorno r;
  // The id is compared with the one requested so that data of a different note never reaches the
  // document; a mismatch counts as nothing found.
  if (!resp->has_nfe() || resp->nfe().id() != req.id()) return r;
  DaNota(r, resp->nfe());
  if (!r.Chave.empty()) {
    // The address is composed from host, organisation and key, hence the check that there is a
    // key. Without enderecos the host is empty and the result starts at "/".
    r.UrlXml = absl::StrFormat("%s/%s/nfe/xml?chave=%s",
                               enderecos ? enderecos->Texto("apiHost") : std::string(),
                               models::GetOrgFromContext(ctx).identification(), r.Chave);
  }
  return r;
}

absl::Status NfeOrvantel::VinculaNf(const Context& ctx, ::pedido::Pedido& doc,
                                    const std::string& nfeId, const std::string& tipo) {
  // The types are upper case here, unlike the "nfse" and "nfce" that EnviaNota compares. In every
  // branch the document is written only after the read succeeds, so an error leaves it as it was.
  if (tipo == "NFSE") {
    if (nfseClient == nullptr) return SoNaNuvem();
    ::nfse::GetNfseRequest req;
    req.set_id(nfeId);
    auto resp = nfseClient->Get(ctx, req);
    if (!resp.ok()) return resp.status();
    const ::nfse::Nfse& n = resp->nfse();
    auto* nf = doc.mutable_dfe()->mutable_nfse();
    nf->set_id(n.id());
    // The number as the service wrote it, leading zeros and all.
    nf->set_numero(n.numero());
    // The other fields of an absent note read as empty strings by themselves. The status is a
    // value to be translated, so it needs the check to come out empty as well.
    nf->set_situacao(resp->has_nfse() ? SituacaoDaNfse(n.situacao()) : std::string());
    nf->set_chave(n.chave_acesso());
    nf->set_codigo_verificacao(n.codigo_verificacao());
    nf->set_url_danfse(n.url_pdf());
    return absl::OkStatus();
  }
  if (tipo != "NFE" && tipo != "NFCE")
    return absl::InvalidArgumentError("Tipo de nota fiscal inválido");
  const bool nfce = tipo == "NFCE";
  auto c = Cliente(nfce);
  if (!c.ok()) return c.status();
  ::nfe::GetNfeRequest req;
  req.set_id(nfeId);
  auto resp = (*c)->Get(ctx, req);
  if (!resp.ok()) return resp.status();
  const ::nfe::Nfe& n = resp->nfe();
  // Only the fields of the linked type are replaced; a link of the other type stays on the
  // document.
  if (nfce) {
    doc.set_nfceid(n.id());
    doc.set_nfcechave(n.chave());
    doc.set_nfcenumero(n.numero());
    doc.set_nfceserie(n.serie());
    doc.set_nfcesituacao(n.situacao());
    doc.set_nfceurldanfe(n.url_danfe());
    if (n.has_data_hora_emissao()) {
      *doc.mutable_nfcedatahoraemissao() = n.data_hora_emissao();
    } else {
      // Cleared explicitly, otherwise the issue time of a previously linked note would remain
      // beside the new number and key.
      doc.clear_nfcedatahoraemissao();
    }
  } else {
    doc.set_nfeid(n.id());
    doc.set_nfechave(n.chave());
    doc.set_nfenumero(n.numero());
    doc.set_nfeserie(n.serie());
    doc.set_nfesituacao(n.situacao());
    doc.set_nfeurldanfe(n.url_danfe());
    if (n.has_data_hora_emissao()) {
      *doc.mutable_nfedatahoraemissao() = n.data_hora_emissao();
    } else {
      // Same rule as for the NFC-e: no time on the new note means none on the document.
      doc.clear_nfedatahoraemissao();
    }
  }
  return absl::OkStatus();
}

absl::Status NfeOrvantel::CancelaOuGeraDevolucao(const Context& ctx, ::pedido::Pedido& doc,
                                                 std::string_view motivo) {
  struct Parte {
    bool nfce;
    const char* rotulo;
    const char* modulo;
  };
  // The NF-e goes first, and the first error ends the loop. If the NFC-e then fails, the document
  // already carries the NF-e's new status although the call returns an error. An NFS-e link is not
  // looked at here.
  for (const Parte& p : {Parte{false, "NF-e", "NF-e"}, Parte{true, "NFC-e", "NFC-e"}}) {
    const std::string chave = p.nfce ? doc.nfcechave() : doc.nfechave();
    const std::string& id = p.nfce ? doc.nfceid() : doc.nfeid();
    if (chave.empty() && id.empty()) continue;
    ClienteDeNotas* c = p.nfce ? nfceClient.get() : nfeClient.get();
    // The counter issues NFC-e but neither lists nor cancels notes: any
    // linked note, keyed or not, keeps the document from being cancelled here.
    if (c == nullptr || !c->ListaECancela()) return RecusaCancelamentoComNota(doc);
    // Notes are looked up by key. A link with an id alone, which is what EnviaNfeNfce returns for
    // a note only generated, is passed over and its fields stay as they are.
    if (chave.empty()) continue;
    ::nfe::ListNfeRequest lr;
    lr.add_chaves(chave);
    auto lista = c->List(ctx, lr);
    if (!lista.ok()) return lista.status();
    if (lista->nfelist_size() == 0) {
      return absl::InvalidArgumentError(
          absl::StrFormat("%s %s vinculada a este pedido não foi localizada", p.rotulo, chave));
    }
    ::nfe::Nfe nota = lista->nfelist(0);
    // A note already cancelled at the service is not cancelled again; only the document's status
    // catches up. This lets a call that failed halfway be repeated.
    if (nota.situacao() != "CANCELADA") {
      ::nfe::CancelaOuGeraDevolucaoRequest cr;
      cr.set_id(nota.id());
      cr.set_motivo(std::string(motivo));
      auto resp = c->CancelaOuGeraDevolucao(ctx, cr);
      if (!resp.ok()) return resp.status();
      // A successful call that brings no note back does not count as a cancellation, so the
      // document is not marked and the operator is told what to do.
      if (!resp->has_nfe() || resp->nfe().id().empty()) {
        return absl::InvalidArgumentError(
            absl::StrFormat("A SEFAZ não confirmou o cancelamento da %s vinculada a este pedido e "
                            "o prazo de cancelamento pode ter "
                            "expirado. Cancele ou gere uma devolução da %s diretamente no módulo "
                            "de %s antes de cancelar o pedido.",
                            p.rotulo, p.rotulo, p.modulo));
      }
      // From here on the status tested is the one after the operation, not the one that was
      // listed.
      nota = resp->nfe();
    }
    if (nota.situacao() == "CANCELADA") {
      // Only the status changes; id, key and number stay, so the document still points to its
      // cancelled note.
      p.nfce ? doc.set_nfcesituacao("CANCELADA") : doc.set_nfesituacao("CANCELADA");
    } else if (nota.situacao() == "AUTORIZADA") {
      // A note that comes back authorised takes over the link entirely, since its id, key and
      // number may differ from the ones stored. Any other status leaves the document unchanged and
      // the loop goes on.
      if (p.nfce) {
        doc.set_nfcesituacao(nota.situacao());
        doc.set_nfceid(nota.id());
        doc.set_nfcechave(nota.chave());
        doc.set_nfcenumero(nota.numero());
        doc.set_nfceserie(nota.serie());
        doc.set_nfceurldanfe(nota.url_danfe());
        *doc.mutable_nfcedatahoraemissao() = nota.data_hora_emissao();
      } else {
        doc.set_nfesituacao(nota.situacao());
        doc.set_nfeid(nota.id());
        doc.set_nfechave(nota.chave());
        doc.set_nfenumero(nota.numero());
        doc.set_nfeserie(nota.serie());
        doc.set_nfeurldanfe(nota.url_danfe());
        *doc.mutable_nfedatahoraemissao() = nota.data_hora_emissao();
      }
    }
  }
  return absl::OkStatus();
}

absl::Status NfeOrvantel::PodeCorrigir(const NotasDaCorrecao& notas) const {
  for (const auto& [ids, cliente] :
       {std::pair{&notas.nfe, nfeClient.get()}, std::pair{&notas.nfce, nfceClient.get()}}) {
    // The client matters only for a list that has notes: NFC-e ids alone pass without an NF-e
    // client. The null test must come first, as the second condition calls the client.
    if (!ids->empty() && (cliente == nullptr || !cliente->ListaECancela())) return SoNaNuvem();
  }
  return absl::OkStatus();
}

absl::Status NfeOrvantel::CorrecaoMovimentacao(const Context& ctx, const NotasDaCorrecao& notas,
                                               const ::pedido::CorrecaoMovimentacaoRequest& req) {
  if (notas.Vazia()) return absl::OkStatus();
  // Both services are checked before anything is sent, so a missing client for the NFC-e cannot
  // surface after the NF-e notes were rewritten.
  if (auto st = PodeCorrigir(notas); !st.ok()) return st;
  // Each note service rewrites the notes of its own store: an NFC-e id sent
  // to the NF-e service would be corrected nowhere.
  for (const auto& [ids, cliente] :
       {std::pair{&notas.nfe, nfeClient.get()}, std::pair{&notas.nfce, nfceClient.get()}}) {
    // Also protects the call below: the check above lets a null client through when its list is
    // empty.
    if (ids->empty()) continue;
    ::nfe::CorrecaoMovimentacaoRequest r;
    for (const auto& id : *ids) r.add_ids(id);
    r.set_produto_origem_id(req.produto_origem_id());
    r.set_produto_origem_nome(req.produto_origem_nome());
    r.set_produto_destino_id(req.produto_destino_id());
    r.set_produto_destino_nome(req.produto_destino_nome());
    // A failure here stops the loop but does not undo a correction the NF-e service has already
    // accepted.
    if (auto st = cliente->CorrecaoMovimentacao(ctx, r); !st.ok()) return st;
  }
  return absl::OkStatus();
}

std::shared_ptr<NfeOrvantel> NovaIntegracaoDoCaixa(
    std::shared_ptr<ClienteDeNotas> nfce, std::shared_ptr<const app::EnderecosPublicos> enderecos) {
  auto a = std::make_shared<NfeOrvantel>();
  // Only the NFC-e client is set, so NF-e and NFS-e emission are refused on a terminal. A null
  // client is accepted here and refused at the first operation that needs it.
  a->nfceClient = std::move(nfce);
  a->enderecos = std::move(enderecos);
  // Makes the notes refer to documents by the terminal's local number instead of `numero`.
  a->terminalNumbering = true;
  return a;
}

}  // namespace dv::pedido
