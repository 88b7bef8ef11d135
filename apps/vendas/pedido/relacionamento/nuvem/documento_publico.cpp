/*
 * Lets a customer open a sales document through a signed link, receive its data and PDF, and
 * answer a quote without signing in. Both operations first decode the token, then load the company
 * named by the link, and only then read the document in that company's context. Opening reads
 * without a lock and records the view at the end, under a lock of its own; answering holds one
 * lock from read to write. Events stored on the document carry both the view history and the
 * answers. The tail of the file registers the two operations and supplies the report generator and
 * print adapters.
 */
#include "apps/vendas/pedido/relacionamento/nuvem/documento_publico.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "dao/crud.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "requests/client.h"
#include "str/ids.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::pedido {
namespace {

// Shared by the missing company and the missing document, so the caller gets the same text in both
// cases.
constexpr char kDocumentoNaoEncontrado[] = "Documento não encontrado.";
// An identical answer repeated inside this window returns the stored one. Sent at 10:00:00 and
// again at 10:01:59 it is a repeat; at 10:02:00 it is recorded as a new answer.
constexpr absl::Duration kJanelaDaMesmaResposta = absl::Seconds(120);
// Limits count characters through Caracteres, not bytes, so accented text is not cut short.
constexpr size_t kMaxNome = 80, kMaxMensagem = 1000, kMaxOpcao = 120;

// Code points of a UTF-8 text (continuation bytes are not counted).
size_t Caracteres(std::string_view s) {
  size_t n = 0;
  // In UTF-8 a continuation byte has the top bits 10, so masking with 0xC0 gives 0x80. "João" has
  // 5 bytes, one of them a continuation byte, and counts 4.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Removes ASCII whitespace from both ends only. A field holding just spaces becomes empty, which
// is what lets the empty checks in ValidaRespostaCliente catch it.
std::string Aparado(std::string_view s) {
  return std::string(absl::StripAsciiWhitespace(absl::string_view(s.data(), s.size())));
}

// The day is taken in the business time zone, so an instant shortly after midnight UTC may print
// as the previous day.
std::string DiaBr(const google::protobuf::Timestamp& ts) {
  return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(ts.seconds()),
                          timezone::BusinessZone());
}

// The signed-in user; none for a request without one or of the system user.
std::optional<::user::User> UsuarioLogado(const Context& ctx) {
  ::user::User u = models::GetUserFromContext(ctx);
  // The system user counts as nobody, so a call made under it is handled like one from a customer.
  if (u.id().empty() || u.id() == "SYSTEM") return std::nullopt;
  return u;
}

// What an opened link yields. The context is already bound to the link's company, and doc is a
// copy: when a lock is held, edits must go to the lock's own Doc() instead.
struct DocumentoDoLink {
  Context ctx;
  ::org::Org empresa;
  ::pedido::Pedido doc;
};

// The context of the link's company, marked internal, whoever calls.
Context ContextoDaEmpresa(const Service& s, const Context& ctx, const ::org::Org& empresa) {
  // The caller may be anonymous or belong to another company, so the route's organisation is
  // replaced by the link's before anything is read.
  return models::SetOrgInContext(
      models::SetInternalRequest(models::ContextoDaOrganizacaoDaRota(ctx, empresa.id()),
                                 s.tokenInterno),
      &empresa);
}

// Loads the company the link names. A not-found status and a record with an empty id both become
// the plain not-found answer, while other failures become an internal error that keeps the cause.
absl::StatusOr<::org::Org> EmpresaDoLink(const Service& s, const DependenciasDoDocumentoPublico& d,
                                         const LinkDocumento& link) {
  // No organisation service: nothing can be opened (never a null client).
  if (!d.empresa) return absl::FailedPreconditionError(kSemOrganizacoes);
  // A fresh internal call within the company the signed link names (the
  // store keeps each company's record under its own id).
  const Context interno = models::SetInternalRequest(Background(), s.tokenInterno)
                              .WithValue<std::string>("org", link.empresaId)
                              .WithValue<std::string>("tenant", link.empresaId);
  auto empresa = d.empresa(interno, link.empresaId);
  if (!empresa.ok()) {
    if (absl::IsNotFound(empresa.status())) return absl::NotFoundError(kDocumentoNaoEncontrado);
    return absl::InternalError(absl::StrCat("falha ao buscar a empresa do documento: ",
                                            grpcutil::ErrorMessage(empresa.status())));
  }
  if (empresa->id().empty()) return absl::NotFoundError(kDocumentoNaoEncontrado);
  return empresa;
}

// A printed link stays open while the link options are on.
absl::Status OpcoesDoLinkImpresso(const Service& s, const Context& ctx,
                                  const ::pedido::Pedido& doc) {
  // Without a way to read the settings the link is refused with an error, rather than being
  // treated as enabled.
  if (!s.configuracao) {
    return absl::InternalError("falha ao ler a configuração da empresa: configuração indisponível");
  }
  // The company settings are read even when the document carries its own choice, so a failed read
  // closes the link in both cases.
  auto cfg = s.configuracao(ctx);
  if (!cfg.ok()) {
    return absl::InternalError(absl::StrCat("falha ao ler a configuração da empresa: ",
                                            grpcutil::ErrorMessage(cfg.status())));
  }
  // The document's own setting wins whenever it is present, even when it is false. A document set
  // to false under a company set to true is refused; a document with no setting follows the
  // company.
  const bool ativo = doc.has_qr_code_documento() ? doc.qr_code_documento().ativo()
                                                 : cfg->vendas().qr_code_documento();
  if (!ativo) {
    return absl::FailedPreconditionError("A empresa desativou o acesso a este documento por link.");
  }
  return absl::OkStatus();
}

// The link's company and document, read under the document's lock when
// `trava` holds it (the lock lives as long as *trava).
absl::StatusOr<DocumentoDoLink> AbreDocumentoDoLink(Service& s,
                                                    const DependenciasDoDocumentoPublico& d,
                                                    const Context& ctx, const LinkDocumento& link,
                                                    std::unique_ptr<DocumentoTravado>* trava) {
  // The company comes first because the document lookup needs a context bound to it.
  auto empresa = EmpresaDoLink(s, d, link);
  if (!empresa.ok()) return empresa.status();
  // Starts with the company context and an empty document; the branches below fill the document
  // in, and the locked one also replaces the context.
  DocumentoDoLink out{ContextoDaEmpresa(s, ctx, *empresa), *empresa, {}};
  // A null trava asks for a plain read; otherwise the lock passes to the caller, who must keep it
  // alive until the write is done.
  if (trava != nullptr) {
    auto t = DocumentoTravado::Le(s.PedidoServer->dao(), out.ctx, link.documentoId);
    if (!t.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao buscar o documento: ", grpcutil::ErrorMessage(t.status())));
    }
    if (!(*t)->Achado()) return absl::NotFoundError(kDocumentoNaoEncontrado);
    // Takes the context from the lock, so that the caller's later reads and writes run under the
    // context the locked read was made with.
    out.ctx = (*t)->Ctx();
    out.doc = (*t)->Doc();
    *trava = *std::move(t);
  } else {
    auto lido = s.PedidoServer->dao().Get(out.ctx, link.documentoId);
    // A missing record is kept apart from a failed read: the first falls through to the not-found
    // answer below, the second is an internal error.
    if (!lido.ok() && !dv::Is(lido.status(), dao::ErrRecordNotFound)) {
      return absl::InternalError(
          absl::StrCat("falha ao buscar o documento: ", grpcutil::ErrorMessage(lido.status())));
    }
    if (!lido.ok() || *lido == nullptr) return absl::NotFoundError(kDocumentoNaoEncontrado);
    out.doc.CopyFrom(**lido);
    if (out.doc.id().empty()) return absl::NotFoundError(kDocumentoNaoEncontrado);
  }
  // Only a link with a non-empty extra is subject to the company's link option. The check comes
  // after the read because the document may override that option.
  if (!link.extra.empty()) {
    if (auto st = OpcoesDoLinkImpresso(s, out.ctx, out.doc); !st.ok()) return st;
  }
  return out;
}

// Builds the PDF in two steps: Imprime produces the report data, then the generator renders it
// under the report name. The result is raw PDF bytes, which GetPublicDocumento encodes.
absl::StatusOr<std::string> PdfDoLink(Service& s, const DependenciasDoDocumentoPublico& d,
                                      const Context& ctx, const ::pedido::Pedido& doc,
                                      const LinkDocumento& link) {
  ::pedido::PrintPedidoRequest req;
  req.add_ids(doc.id());
  // Report name used when the link names no layout; otherwise the link's extra serves as both the
  // print model and the report name.
  std::string relatorio = "Pedido";
  if (!link.extra.empty()) {
    req.set_modelo(link.extra);
    relatorio = link.extra;
  } else {
    req.set_mostra_composicao(true);
    req.set_mostra_medidas(true);
  }
  // No public link is requested in this print, unlike the prints made by ImpressaoDaNuvem, which
  // ask for one.
  auto impresso = Imprime(s, d.impressao, ctx, req, /*comLinkPublico=*/false);
  if (!impresso.ok()) return impresso.status();
  auto pdf = report::GenerateReportPdf(ctx, d.gerador, relatorio, impresso->response().data());
  if (!pdf.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao gerar o PDF do documento: ", grpcutil::ErrorMessage(pdf.status())));
  }
  return std::move(pdf->pdf);
}

// Returns nothing, so a caller whose change is already saved carries on whether or not a
// notification service is set up. When none is, the notice is dropped with a warning in the log.
void Avisa(const DependenciasDoDocumentoPublico& d, const Context& ctx, AvisoAoVendedor aviso) {
  if (!d.avisa) {
    log::Warn("aviso ao vendedor descartado: serviço de notificações indisponível",
              {{"tipo", aviso.tipoDeEvento}, {"pedidoId", aviso.origemId}});
    return;
  }
  d.avisa(ctx, aviso);
}

// Fills in the parts common to the view and answer notices, including the address that opens this
// quote; callers supply only the type, title and body.
AvisoAoVendedor AvisoDoOrcamento(const ::pedido::Pedido& doc, std::string tipo, std::string titulo,
                                 std::string corpo) {
  return {.tipoDeEvento = std::move(tipo),
          .modulo = "vendas.orcamento",
          .origemId = doc.id(),
          .acaoUrl = "/orcamento?id=" + doc.id(),
          .acaoRotulo = "Abrir orçamento",
          .titulo = std::move(titulo),
          .corpo = std::move(corpo)};
}

std::string NomeDaResposta(::pedido::RespostaCliente r) {
  return ::pedido::RespostaCliente_Name(r);
}

// Builds the JSON kept in the answer event's details. The ordered type keeps keys in insertion
// order, and empty texts are left out, so an adjustment without a name gives only "resposta" and
// "mensagem".
std::string DetalheRespostaJson(const ::pedido::RespostaClienteInfo& r,
                                const std::optional<::user::User>& usuario) {
  nlohmann::ordered_json j = {{"resposta", NomeDaResposta(r.resposta())}};
  const auto poe = [&j](const char* chave, const std::string& v) {
    if (!v.empty()) j[chave] = v;
  };
  poe("nome", r.nome());
  poe("mensagem", r.mensagem());
  poe("opcao", r.opcao());
  // When someone signed in answers through the link, the event also records who it was.
  if (usuario) {
    poe("userId", usuario->id());
    poe("userName", usuario->name());
  }
  return j.dump();
}

}  // namespace

// ---- texts and checks ----

std::vector<::pedido::ItemDocumentoPublico> ItensDocumentoPublico(const ::pedido::Pedido& doc) {
  // Products come first, then services, each group in document order. The servico flag is set only
  // on the second group, so a reader can tell them apart after the merge.
  std::vector<::pedido::ItemDocumentoPublico> out;
  for (const auto& p : doc.produtos()) {
    auto& i = out.emplace_back();
    i.set_descricao(p.nome());
    i.set_quantidade(p.quantidade());
    i.set_unidade(p.un());
    i.set_valor_unitario(p.valorunitario());
    i.set_valor_total(p.valortotal());
  }
  for (const auto& sv : doc.servicos()) {
    auto& i = out.emplace_back();
    i.set_descricao(sv.serviconome());
    i.set_quantidade(sv.quantidade());
    i.set_unidade(sv.un());
    i.set_valor_unitario(sv.valorunitario());
    i.set_valor_total(sv.total());
    i.set_servico(true);
  }
  return out;
}

std::string WhatsappDaEmpresa(const ::org::Org& empresa) {
  size_t digitos = 0;
  // Counts digits alone, so punctuation and spaces in the stored phone do not matter.
  for (char c : empresa.telefone()) digitos += absl::ascii_isdigit(static_cast<unsigned char>(c));
  // Fewer than 10 digits gives an empty text instead of a number: 8 digits typed without an area
  // code, for example, yield nothing.
  if (digitos < 10) return "";
  return str::WhatsAppPhoneBR(empresa.telefone());
}

bool AceitaResposta(const ::pedido::Pedido& doc) {
  // A refused quote still takes an answer, so a customer can change their mind.
  // RespondPublicDocumento tests the same conditions separately to give distinct messages, so a
  // change here must be made there too.
  return doc.tipo() == "orc" && (doc.situacao() == "PENDENTE" || doc.situacao() == "RECUSADO");
}

std::string ResumoDoOrcamento(const ::pedido::Pedido& doc) {
  std::string out = number::FormatMoney(doc.valortotal(), "BRL", 2);
  // A validity that is present but zero counts as none; otherwise the text would show a date
  // around the 1970 epoch.
  if (doc.has_validade() && doc.validade().seconds() > 0) {
    absl::StrAppend(&out, " · vale até ", DiaBr(doc.validade()));
  }
  return out;
}

// Returns the problems found, or an empty list when the answer is acceptable. It expects texts
// already trimmed by Aparado. The switch checks what each kind of answer requires, and the length
// limits then apply to all kinds, so several messages can come back together.
std::vector<std::string> ValidaRespostaCliente(const ::pedido::RespostaClienteInfo& r) {
  std::vector<std::string> out;
  switch (r.resposta()) {
    case ::pedido::RESPOSTA_CLIENTE_APROVADO:
      // The name stands as the approval's signature line, so it needs at least 3 characters: "Ana"
      // passes, "Jo" does not.
      if (Caracteres(r.nome()) < 3) out.emplace_back("Informe seu nome para aprovar o orçamento.");
      break;
    case ::pedido::RESPOSTA_CLIENTE_AJUSTE:
      if (r.mensagem().empty()) {
        out.emplace_back("Conte o que você gostaria de mudar no orçamento.");
      }
      break;
    case ::pedido::RESPOSTA_CLIENTE_CONVERSA:
    case ::pedido::RESPOSTA_CLIENTE_RECUSADO:
    case ::pedido::RESPOSTA_CLIENTE_MAIS_PRAZO:
      if (r.opcao().empty()) out.emplace_back("Escolha uma das opções.");
      break;
    // An unspecified or unknown value lands here and is refused, which is why the later functions
    // can assume one of the five known answers.
    default:
      out.emplace_back("Escolha uma resposta para o orçamento.");
  }
  if (Caracteres(r.nome()) > kMaxNome) {
    out.push_back(absl::StrFormat("O nome pode ter até %d caracteres.", kMaxNome));
  }
  if (Caracteres(r.mensagem()) > kMaxMensagem) {
    out.push_back(absl::StrFormat("A mensagem pode ter até %d caracteres.", kMaxMensagem));
  }
  if (Caracteres(r.opcao()) > kMaxOpcao) {
    out.push_back(absl::StrFormat("A opção escolhida pode ter até %d caracteres.", kMaxOpcao));
  }
  return out;
}

// Compares what the customer sent and leaves the time out, since a resend differs in time. Both
// sides should be trimmed, or a stray space would make them differ.
bool MesmaResposta(const ::pedido::RespostaClienteInfo& a, const ::pedido::RespostaClienteInfo& b) {
  return a.resposta() == b.resposta() && a.nome() == b.nome() && a.mensagem() == b.mensagem() &&
         a.opcao() == b.opcao();
}

std::string DescricaoResposta(const ::pedido::Pedido& doc, const ::pedido::RespostaClienteInfo& r) {
  // The name is optional except for approvals, so the document's customer name stands in when it
  // is empty.
  const std::string nome = r.nome().empty() ? NomeDoCliente(doc) : r.nome();
  std::string out;
  switch (r.resposta()) {
    case ::pedido::RESPOSTA_CLIENTE_APROVADO:
      out = nome + " aprovou o orçamento pelo link";
      break;
    case ::pedido::RESPOSTA_CLIENTE_AJUSTE:
      // Returns at once because the message is already part of this sentence; leaving through
      // break would add it a second time as a comment.
      return nome + " pediu ajuste: " + r.mensagem();
    case ::pedido::RESPOSTA_CLIENTE_CONVERSA:
      out = nome + " pediu uma conversa: " + r.opcao();
      break;
    case ::pedido::RESPOSTA_CLIENTE_RECUSADO:
      out = nome + " não vai seguir com o orçamento. Motivo: " + r.opcao();
      break;
    case ::pedido::RESPOSTA_CLIENTE_MAIS_PRAZO:
      out = nome + " pediu mais prazo: " + r.opcao();
      break;
    default:
      break;
  }
  // An optional message follows the chosen option. With name "Ana", option "Por telefone" and
  // message "Depois das 14h", a conversation request reads "Ana pediu uma conversa: Por telefone.
  // Comentário: Depois das 14h".
  if (!r.mensagem().empty()) absl::StrAppend(&out, ". Comentário: ", r.mensagem());
  return out;
}

std::string TituloAvisoResposta(const ::pedido::Pedido& doc,
                                const ::pedido::RespostaClienteInfo& r) {
  switch (r.resposta()) {
    case ::pedido::RESPOSTA_CLIENTE_APROVADO:
      return absl::StrFormat("Orçamento nº %d aprovado pelo cliente", doc.numero());
    case ::pedido::RESPOSTA_CLIENTE_AJUSTE:
      return absl::StrFormat("Cliente pediu ajuste no orçamento nº %d", doc.numero());
    case ::pedido::RESPOSTA_CLIENTE_CONVERSA:
      return absl::StrFormat("Cliente quer conversar sobre o orçamento nº %d", doc.numero());
    case ::pedido::RESPOSTA_CLIENTE_RECUSADO:
      return absl::StrFormat("Cliente não vai seguir com o orçamento nº %d", doc.numero());
    // Stands for the request for more time, the one validated answer not listed above. A new kind
    // of answer needs its own case, or it would get this title.
    default:
      return absl::StrFormat("Cliente pediu mais prazo no orçamento nº %d", doc.numero());
  }
}

std::string CorpoAvisoResposta(const ::pedido::Pedido& doc,
                               const ::pedido::RespostaClienteInfo& r) {
  std::string out =
      absl::StrCat(NomeDoCliente(doc), " · ", number::FormatMoney(doc.valortotal(), "BRL", 2));
  // Adds the option and then the message, skipping empty ones so no dangling separator is left.
  for (const std::string* t : {&r.opcao(), &r.mensagem()}) {
    if (!t->empty()) absl::StrAppend(&out, " · ", *t);
  }
  return out;
}

std::string EtapaDaResposta(::pedido::RespostaCliente r) {
  switch (r) {
    case ::pedido::RESPOSTA_CLIENTE_APROVADO:
      return "APROVADO";
    case ::pedido::RESPOSTA_CLIENTE_AJUSTE:
    case ::pedido::RESPOSTA_CLIENTE_CONVERSA:
      return "EM_NEGOCIACAO";
    case ::pedido::RESPOSTA_CLIENTE_RECUSADO:
      return "RECUSADO";
    // An empty code means the answer asks for no stage. A request for more time ends here, and
    // RespondPublicDocumento then skips the stage lookup.
    default:
      return "";
  }
}

// ---- the view ----

void RegistraVisualizacao(Service& s, const DependenciasDoDocumentoPublico& d, const Context& ctx,
                          const std::string& pedidoId, absl::Time agora) {
  // Failures are logged and go no further, so the customer still gets the document when the view
  // cannot be recorded.
  const auto falha = [&](const absl::Status& st) {
    log::Error("orçamento aberto pelo link: falha ao registrar no histórico",
               {log::Err(st), {"pedidoId", pedidoId}});
  };
  // Under the lock and read again: two opens at once record one view.
  auto t = DocumentoTravado::Le(s.PedidoServer->dao(), ctx.WithoutCancel(), pedidoId);
  if (!t.ok()) return falha(t.status());
  if (!(*t)->Achado()) return;
  ::pedido::Pedido& doc = (*t)->Doc();
  // Orders and quotes no longer open to an answer get no view event and no notice.
  if (!AceitaResposta(doc)) return;
  const absl::TimeZone& zona = timezone::BusinessZone();
  int vistas = 0;
  const ::pedido::PedidoEvent* ultima = nullptr;
  for (const auto& e : doc.events()) {
    if (e.type() != ::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_VIEWED) continue;
    ++vistas;
    ultima = &e;
  }
  // At most one view is added when the latest one falls on the same business day. Opens at 09:00
  // and 17:00 leave one event; opens at 23:50 and 00:10 leave two.
  if (ultima != nullptr && absl::ToCivilDay(absl::FromUnixSeconds(ultima->created_at().seconds()),
                                            zona) == absl::ToCivilDay(agora, zona)) {
    return;
  }
  // Since same-day opens are skipped, this number counts recorded views rather than page loads.
  // Two earlier events make n 3 and the text "(3ª vez)".
  const int n = vistas + 1;
  auto* ev = doc.add_events();
  ev->set_id(str::Uuid());
  types::SetTimestamp(agora, ev->mutable_created_at());
  ev->set_type(::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_VIEWED);
  ev->set_description(n == 1 ? "Cliente abriu o orçamento pelo link"
                             : absl::StrFormat("Cliente abriu o orçamento pelo link (%dª vez)", n));
  // Only the events field is named for saving. The notice below is sent after this succeeds, so a
  // failed save notifies nobody.
  if (auto st = s.PedidoServer->dao().Update((*t)->Ctx(), doc, {"events"}); !st.ok()) {
    return falha(st);
  }
  Avisa(d, (*t)->Ctx(),
        AvisoDoOrcamento(
            doc, "vendas.orcamento.visualizado",
            absl::StrFormat("%s abriu o orçamento nº %d", NomeDoCliente(doc), doc.numero()),
            ResumoDoOrcamento(doc)));
}

absl::StatusOr<::pedido::GetPublicDocumentoResponse> GetPublicDocumento(
    Service& s, const DependenciasDoDocumentoPublico& d, const Context& ctx,
    const ::pedido::GetPublicDocumentoRequest& req) {
  const absl::Time agora = types::Time::Now().instant();
  const auto usuario = UsuarioLogado(ctx);
  // The token is checked before any lookup, because the company and document ids come from it.
  auto link = LeLinkDocumento(d.chaves.segredo, req.token(), agora);
  if (!link.ok()) return link.status();
  // No lock is taken here, so the slow PDF step does not hold up an answer arriving for the same
  // document.
  auto aberto = AbreDocumentoDoLink(s, d, ctx, *link, nullptr);
  if (!aberto.ok()) return aberto.status();
  const ::pedido::Pedido& doc = aberto->doc;
  // The PDF is required: if it cannot be produced the whole call fails, and no view is recorded.
  auto pdf = PdfDoLink(s, d, aberto->ctx, doc, *link);
  if (!pdf.ok()) return pdf.status();

  ::pedido::GetPublicDocumentoResponse out;
  auto* view = out.mutable_documento();
  *view = AcompanhamentoPublico(doc);
  view->set_org_name(aberto->empresa.name());
  auto etapas = EtapasDoPipeline(s, aberto->ctx, doc);
  if (!etapas.ok()) return etapas.status();
  for (auto& e : *etapas) *view->add_etapas() = std::move(e);
  out.set_valor_total(doc.valortotal());
  // The PDF is binary, so it travels as base64 text, about a third larger than the file.
  out.set_pdf_base64(absl::Base64Escape(*pdf));
  if (link->expiraEm) types::SetTimestamp(*link->expiraEm, out.mutable_expira_em());
  if (doc.has_validade()) *out.mutable_validade() = doc.validade();
  for (auto& i : ItensDocumentoPublico(doc)) *out.add_itens() = std::move(i);
  out.set_observacao(doc.obs());
  out.set_vendedor_nome(doc.vendedor().nome());
  out.set_whatsapp(WhatsappDaEmpresa(aberto->empresa));
  // The last answer is shown only while the document still carries one in this field; answer
  // events alone are not enough.
  if (doc.resposta_cliente() != ::pedido::RESPOSTA_CLIENTE_UNSPECIFIED) {
    if (auto r = UltimaResposta(doc)) *out.mutable_resposta() = *r;
  }
  out.set_aceita_resposta(AceitaResposta(doc));
  // The company's own users leave no trace.
  if (!usuario) RegistraVisualizacao(s, d, aberto->ctx, doc.id(), agora);
  return out;
}

// ---- the answer ----

absl::StatusOr<::pedido::RespondPublicDocumentoResponse> RespondPublicDocumento(
    Service& s, const DependenciasDoDocumentoPublico& d, const Context& ctx,
    const ::pedido::RespondPublicDocumentoRequest& req) {
  const absl::Time agora = types::Time::Now().instant();
  const auto usuario = UsuarioLogado(ctx);
  auto link = LeLinkDocumento(d.chaves.segredo, req.token(), agora);
  if (!link.ok()) return link.status();

  ::pedido::RespostaClienteInfo resposta;
  // The answer is assembled and trimmed first, so that validation, the repeat check and the stored
  // event all see the same texts.
  resposta.set_resposta(req.resposta());
  types::SetTimestamp(agora, resposta.mutable_respondido_em());
  resposta.set_nome(Aparado(req.nome()));
  resposta.set_mensagem(Aparado(req.mensagem()));
  resposta.set_opcao(Aparado(req.opcao()));
  // Checked before the company and document are read, so a badly filled form costs no lookup and
  // takes no lock. All problems go back in one error.
  if (auto problemas = ValidaRespostaCliente(resposta); !problemas.empty()) {
    auto v = validation::Validation::NewWithContext(ctx);
    for (const auto& p : problemas) v.AddMessage(p);
    return v.InvalidArgument();
  }

  // The lock is held from the read to the write, so an answer arriving at
  // the same time waits and then sees this one.
  std::unique_ptr<DocumentoTravado> trava;
  // Detached from the caller's cancellation, so a dropped connection does not stop an answer
  // between the lock and the save.
  auto aberto = AbreDocumentoDoLink(s, d, ctx.WithoutCancel(), *link, &trava);
  if (!aberto.ok()) return aberto.status();
  const Context& c = aberto->ctx;
  ::pedido::Pedido& doc = trava->Doc();
  if (doc.tipo() != "orc") {
    return absl::FailedPreconditionError("Este documento não recebe resposta pelo link.");
  }
  if (doc.situacao() != "PENDENTE" && doc.situacao() != "RECUSADO") {
    return absl::FailedPreconditionError(
        "Este orçamento não está mais em aberto. Fale com a empresa.");
  }
  ::pedido::RespondPublicDocumentoResponse out;
  // Repeats, such as a double click, return the earlier answer with its original time, without a
  // new event or notice. A different answer within the window is recorded normally.
  if (doc.resposta_cliente() != ::pedido::RESPOSTA_CLIENTE_UNSPECIFIED) {
    auto anterior = UltimaResposta(doc);
    if (anterior && MesmaResposta(*anterior, resposta) &&
        agora - absl::FromUnixSeconds(anterior->respondido_em().seconds()) <
            kJanelaDaMesmaResposta) {
      *out.mutable_resposta() = *anterior;
      return out;
    }
  }
  // Looked up before the document is touched, so a failure here leaves nothing to undo. It stays
  // empty for answers that ask for no stage.
  std::optional<::pedido::OrderAcompanhamento> etapa;
  if (const std::string codigo = EtapaDaResposta(resposta.resposta()); !codigo.empty()) {
    auto e = EtapaDoOrcamento(s, c, codigo, doc.acompanhamento().id());
    if (!e.ok()) {
      return absl::InternalError(absl::StrCat("falha ao consultar as etapas do orçamento: ",
                                              grpcutil::ErrorMessage(e.status())));
    }
    etapa = *std::move(e);
  }
  auto* ev = doc.add_events();
  ev->set_id(str::Uuid());
  *ev->mutable_created_at() = resposta.respondido_em();
  ev->set_type(::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE);
  ev->set_description(DescricaoResposta(doc, resposta));
  ev->set_details(DetalheRespostaJson(resposta, usuario));
  // Once the customer has answered, the reminder flag is turned off in the same save.
  doc.set_lembrete_cliente(false);
  doc.set_resposta_cliente(resposta.resposta());
  // Names the fields to be saved. Any further field changed on the document must be added to this
  // list too.
  std::vector<std::string> campos = {"events", "lembreteCliente", "respostaCliente"};
  const bool mudou = MudaEtapa(c, doc, etapa);
  if (mudou) {
    campos.push_back("acompanhamento");
    // Runs after the stage has changed because it works from the document's current stage; the
    // field names it returns join the same update, so stage and status are saved together.
    for (auto& f : AplicaSituacaoDaEtapa(doc)) campos.push_back(std::move(f));
  }
  if (auto st = s.PedidoServer->dao().Update(c, doc, campos); !st.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao registrar a resposta do cliente: ", grpcutil::ErrorMessage(st)));
  }
  // Published only after the save succeeds, and only when the stage really changed, so listeners
  // do not hear of a change that was not stored.
  if (mudou) PublicaPedido(s, c, "EVENT_PEDIDO_SETACOMPANHAMENTO", doc);
  // The seller is told of each newly recorded answer, including one that moves no stage; a repeat
  // has already returned above.
  Avisa(d, c,
        AvisoDoOrcamento(doc, "vendas.orcamento.resposta", TituloAvisoResposta(doc, resposta),
                         CorpoAvisoResposta(doc, resposta)));
  *out.mutable_resposta() = std::move(resposta);
  return out;
}

// Returns a builder that receives the service later. The handlers share ownership of the
// dependencies, which therefore live as long as the handlers, but hold the service weakly so that
// registration does not keep it alive.
MontaParte ParteDoDocumentoPublico(std::shared_ptr<const DependenciasDoDocumentoPublico> d) {
  return [d = std::move(d)](std::weak_ptr<Service> servico) {
    Parte p;
    p.operacoes = [d, servico](api::MethodTable& t, const std::string& svc) -> absl::Status {
      // If this registration fails its status is returned and the second operation is not
      // registered.
      if (auto st = RegistraOperacao<::pedido::GetPublicDocumentoRequest,
                                     ::pedido::GetPublicDocumentoResponse>(
              t, svc + "GetPublicDocumento", servico,
              [d](Service& s, const Context& ctx, const auto& r) {
                return GetPublicDocumento(s, *d, ctx, r);
              });
          !st.ok()) {
        return st;
      }
      return RegistraOperacao<::pedido::RespondPublicDocumentoRequest,
                              ::pedido::RespondPublicDocumentoResponse>(
          t, svc + "RespondPublicDocumento", servico,
          [d](Service& s, const Context& ctx, const auto& r) {
            return RespondPublicDocumento(s, *d, ctx, r);
          });
    };
    return p;
  };
}

// ---- generator and print ----

report::GeradorDeRelatorios GeradorPorHttp(std::shared_ptr<const requests::Client> cliente,
                                           std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return [cliente = std::move(cliente), base = std::move(base)](
             const Context& ctx, const ::report::GenerateReportRequest& req)
             -> absl::StatusOr<::report::GenerateReportResponse> {
    // Tested on each call, not at construction, so the program can start without a generator and
    // fail only when a report is requested.
    if (base.empty() || cliente == nullptr) {
      return absl::FailedPreconditionError("gerador de relatórios não configurado");
    }
    requests::ClientRequest http;
    http.method = "POST";
    http.url = base + "/api/reports/generate";
    http.headers = {{"Content-Type", "application/json"}};
    if (auto st = google::protobuf::util::MessageToJsonString(req, &http.body); !st.ok()) {
      return absl::InternalError(std::string(st.message()));
    }
    auto r = cliente->Do(ctx, http);
    if (!r.ok()) return r.status();
    // Only 200 counts as success; any other status, even 201, is reported as unavailable.
    // Transport failures were already returned unchanged above.
    if (r->status != 200) {
      return absl::UnavailableError(
          absl::StrFormat("o gerador de relatórios respondeu %d", r->status));
    }
    ::report::GenerateReportResponse out;
    google::protobuf::util::JsonParseOptions opcoes;
    // Lets the generator add fields to its response without breaking this parser.
    opcoes.ignore_unknown_fields = true;
    if (auto st = google::protobuf::util::JsonStringToMessage(r->body, &out, opcoes); !st.ok()) {
      return absl::InternalError("resposta ilegível do gerador de relatórios");
    }
    return out;
  };
}

// Returns report data, not a PDF; GeraPdf does the rendering as a separate step. The service is
// held weakly, so a call after it is gone gives an error, and locking it keeps it alive until the
// print ends.
absl::StatusOr<std::string> ImpressaoDaNuvem::Imprime(const Context& ctx,
                                                      const ::pedido::Pedido& doc) {
  auto s = servico_.lock();
  if (!s) return absl::FailedPreconditionError(kSemImpressao);
  ::pedido::PrintPedidoRequest req;
  req.add_ids(doc.id());
  req.set_mostra_composicao(true);
  req.set_mostra_medidas(true);
  // The qualified name is needed: inside this class a bare Imprime would find the member function
  // instead of the one in the namespace.
  auto r = pedido::Imprime(*s, opcoes_, ctx, req, /*comLinkPublico=*/true);
  if (!r.ok()) return r.status();
  return r->response().data();
}

// Prints several documents in one request with the given layout. Unlike Imprime it does not ask
// for composition and measures.
absl::StatusOr<std::string> ImpressaoDaNuvem::ImprimeNoLayout(const Context& ctx,
                                                              const std::vector<std::string>& ids,
                                                              const std::string& modelo) {
  auto s = servico_.lock();
  if (!s) return absl::FailedPreconditionError(kSemImpressao);
  ::pedido::PrintPedidoRequest req;
  for (const auto& id : ids) req.add_ids(id);
  req.set_modelo(modelo);
  auto r = pedido::Imprime(*s, opcoes_, ctx, req, /*comLinkPublico=*/true);
  if (!r.ok()) return r.status();
  return r->response().data();
}

// Renders data already prepared by the two prints above, so it needs no service and works from the
// generator alone.
absl::StatusOr<std::string> ImpressaoDaNuvem::GeraPdf(const Context& ctx,
                                                      const std::string& relatorio,
                                                      const std::string& dados) {
  auto pdf = report::GenerateReportPdf(ctx, gerador_, relatorio, dados);
  if (!pdf.ok()) return pdf.status();
  return std::move(pdf->pdf);
}

}  // namespace dv::pedido
