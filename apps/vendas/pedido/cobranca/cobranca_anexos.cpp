/*
 * Gathers the PDF attachments of a billing in two separate paths. For slips, the method ids from
 * FormasDeBoleto select the documents in BoletosDaCobranca, UrlDoBoleto gets each address from the
 * issuer, and the injected downloader turns it into bytes. For print layouts, AnexosDaCobranca
 * prints all the documents together and then makes one PDF per layout. Both paths end in Pdf and
 * give up the whole list at the first failure, so a caller gets no partial set. Nothing is kept
 * between calls.
 */
#include "apps/vendas/pedido/cobranca/cobranca_anexos.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "requests/client.h"
#include "str/strings.h"

namespace dv::pedido::cobranca {
namespace {

constexpr int kLimiteDeFormas = 1000;
constexpr char kPdf[] = "application/pdf";

// The document's one online payment method, or empty when it has none or
// several.
std::string FormaOnlineUnica(const ::pedido::Pedido& doc) {
  // BoletosDaCobranca reads the empty answer as "no slip for this document", so a document
  // offering a slip and a second method is skipped, not failed.
  if (!doc.has_transactions_online() || doc.transactions_online().payment_methods_size() != 1) {
    return "";
  }
  return doc.transactions_online().payment_methods(0).payment_method_id();
}

AnexoDoEnvio Pdf(std::string nome, std::string dados) {
  AnexoDoEnvio a;
  a.nome = std::move(nome);
  a.formato = kPdf;
  // The size is taken before dados is moved away; after the move its length would be unspecified.
  a.tamanho = static_cast<int64_t>(dados.size());
  a.dados = std::move(dados);
  return a;
}

}  // namespace

BaixaPdfBoleto BaixadorDoBoleto(std::shared_ptr<const requests::Client> client) {
  // The closure owns a share of the client, so the client lives as long as a copy of the
  // downloader does.
  return [client = std::move(client)](const Context& ctx,
                                      const std::string& url) -> absl::StatusOr<std::string> {
    // This also catches the empty address UrlDoBoleto may return as a success. "http" matches
    // "https" too.
    if (!absl::StartsWith(url, "http")) return absl::FailedPreconditionError(kBancoSemPdf);
    if (client == nullptr) return absl::FailedPreconditionError(kSemBaixaDoBoleto);
    // Read piece by piece and refused past the limit: a slip cut short would
    // reach the customer as a corrupt file.
    std::string corpo;
    // The flag records why the sink stopped, so the size message does not depend on how Do reports
    // an error raised by the sink.
    bool grande = false;
    requests::ClientRequest req;
    req.url = url;
    req.body_sink = [&](std::string_view pedaco) -> absl::Status {
      // Tested before the append, so corpo never grows past the limit: exactly 10 * 1024 * 1024
      // bytes pass, one more is refused.
      if (corpo.size() + pedaco.size() > kLimiteDoPdfDoBoleto) {
        grande = true;
        return absl::FailedPreconditionError(kPdfDoBoletoGrande);
      }
      corpo.append(pedaco);
      return absl::OkStatus();
    };
    auto r = client->Do(ctx, req);
    // Must come before the look at r, or an oversized body could surface as a plain request error.
    if (grande) return absl::FailedPreconditionError(kPdfDoBoletoGrande);
    if (!r.ok()) return r.status();
    // Checked ahead of the signature, so a 404 page is reported by its status and not as a bad
    // PDF.
    if (r->status != 200) {
      return absl::UnavailableError(
          absl::StrFormat("o banco respondeu %d ao baixar o PDF", r->status));
    }
    if (corpo.size() < 4 || !absl::StartsWith(corpo, "%PDF")) {
      return absl::FailedPreconditionError(kBoletoNaoEPdf);
    }
    return corpo;
  };
}

absl::StatusOr<std::set<std::string>> FormasDeBoleto(const Context& ctx,
                                                     PaymentMethodClient& formas) {
  ::PaymentMethod::ListPaymentMethodRequest req;
  // The type is filtered by the listing alone; the loop below checks just the issuer.
  filter::Builder(req.mutable_filter()).Eq("tipoPagamento", std::string("BOLETO"));
  req.mutable_filter()->set_limit(kLimiteDeFormas);
  auto r = formas.List(ctx, req);
  if (!r.ok()) {
    return dv::Wrap(r.status(), "erro ao listar as formas de pagamento de boleto");
  }
  std::set<std::string> ids;
  for (const auto& f : r->payment_method_list()) {
    // An integration can be present with an empty id, which does not count as connected.
    if (f.has_integration() && !f.integration().id().empty()) ids.insert(f.id());
  }
  return ids;
}

absl::StatusOr<std::string> UrlDoBoleto(const Context& ctx, const FontesDosBoletos& fontes,
                                        const ::pedido::Pedido& doc, const std::string& forma_id) {
  if (doc.tipo() == "contareceber") {
    if (fontes.receber == nullptr) return absl::InternalError(kSemContasAReceber);
    ::contas::GeraBoletoRequest req;
    req.set_id(doc.id());
    req.set_forma_pagamento_id(forma_id);
    auto r = fontes.receber->GeraBoleto(ctx, req);
    if (!r.ok()) return r.status();
    // An answer without contas is still a success here; the downloader refuses the empty address.
    return r->has_contas() ? r->contas().boleto_url() : std::string();
  }
  if (!fontes.checkout) return absl::FailedPreconditionError(kSemCheckoutDeBoleto);
  ::checkout::CheckoutBoletoRequest req;
  req.set_org_id(models::GetOrgFromContext(ctx).id());
  req.set_payment_method_id(forma_id);
  req.set_origin_id(doc.id());
  auto r = fontes.checkout(ctx, req);
  if (!r.ok()) return r.status();
  return r->url();
}

absl::StatusOr<std::vector<AnexoDoEnvio>> BoletosDaCobranca(
    const Context& ctx, const FontesDosBoletos& fontes, const std::vector<::pedido::Pedido>& docs,
    const std::set<std::string>& metodos) {
  std::vector<AnexoDoEnvio> out;
  for (const auto& doc : docs) {
    const std::string forma = FormaOnlineUnica(doc);
    if (forma.empty() || metodos.count(forma) == 0) continue;
    // Only the request for the address runs as an internal call; the download below uses the
    // caller's ctx.
    auto url =
        UrlDoBoleto(models::SetInternalRequest(ctx, fontes.tokenInterno), fontes, doc, forma);
    if (!url.ok()) {
      return dv::Wrap(url.status(),
                      absl::StrFormat("falha ao gerar o boleto do documento %d", doc.numero()));
    }
    absl::StatusOr<std::string> pdf =
        fontes.baixa ? fontes.baixa(ctx, *url) : absl::FailedPreconditionError(kSemBaixaDoBoleto);
    if (!pdf.ok()) {
      return dv::Wrap(pdf.status(), absl::StrFormat("boleto do documento %d sem o PDF para anexar",
                                                    doc.numero()));
    }
    out.push_back(Pdf(absl::StrFormat("boleto-%d.pdf", doc.numero()), *std::move(pdf)));
  }
  return out;
}

absl::StatusOr<std::vector<AnexoDoEnvio>> AnexosDaCobranca(
    const Context& ctx, const std::vector<::pedido::Pedido>& docs,
    const std::vector<std::string>& chaves, const ImprimeNoLayout& imprime,
    const GeraPdfDoLayout& gera_pdf) {
  std::vector<AnexoDoEnvio> out;
  // Returning here also keeps both front() calls further down valid.
  if (chaves.empty() || docs.empty()) return out;
  // No producer is registered for any kind: every key names a print layout,
  // and a receivable's report keys are no longer offered.
  if (docs.front().tipo() == "contareceber") {
    return absl::FailedPreconditionError(absl::StrFormat(
        "o relatório %s não está mais disponível para anexar à cobrança", chaves.front()));
  }
  std::vector<std::string> ids;
  ids.reserve(docs.size());
  for (const auto& d : docs) ids.push_back(d.id());
  // Each layout yields one PDF covering every document: two documents and three layouts give three
  // attachments.
  for (const auto& modelo : chaves) {
    absl::StatusOr<std::string> dados =
        imprime ? imprime(ctx, ids, modelo) : absl::FailedPreconditionError(kSemImpressao);
    if (!dados.ok()) {
      return dv::Wrap(dados.status(),
                      absl::StrFormat("falha ao imprimir os documentos no layout %s", modelo));
    }
    absl::StatusOr<std::string> pdf =
        gera_pdf ? gera_pdf(ctx, modelo, *dados) : absl::FailedPreconditionError(kSemImpressao);
    if (!pdf.ok()) {
      return dv::Wrap(pdf.status(), absl::StrFormat("falha ao gerar o PDF no layout %s", modelo));
    }
    // One document puts its number in the name, as in "recibo-42.pdf"; several share "recibo.pdf".
    const std::string slug = str::MakeSlug(modelo, {});
    out.push_back(Pdf(docs.size() == 1 ? absl::StrFormat("%s-%d.pdf", slug, docs.front().numero())
                                       : absl::StrCat(slug, ".pdf"),
                      *std::move(pdf)));
  }
  return out;
}

}  // namespace dv::pedido::cobranca
