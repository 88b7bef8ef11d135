// The note operations of the sales service: issue one note for closed
// documents (`EnviaNFe`), read a linked note's state back (`SincronizaNFe`),
// link a note made elsewhere (`VinculaNFManual`), print a linked note's DANFE
// (`DfeDanfe`), and set the carrier of documents (`SetCarrier`). All talking
// to the note services goes through the fiscal integration.
//
// An emission holds the record lock of each document (in id order) from the
// first read to the save, and issues the note (number, note, its queue row),
// links it and saves the documents with their queue rows in one transaction:
// a double click issues one note, and a failure leaves no note without link.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/notas/nfe_integracao.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::pedido {

inline constexpr char kCancelaSoNaNuvem[] =
    "Venda com NFC-e emitida no caixa: cancele pela nuvem depois que a nota for transmitida";

// The cancel road's fiscal step on the terminal: a document linked to an
// NFC-e is cancelled in the cloud once the note is transmitted; one linked
// to an NF-e or NFS-e has its note in the cloud alone. Code 9, nothing changed.
absl::Status RecusaCancelamentoComNota(const ::pedido::Pedido& doc);

// One document against the kind of note asked for: the product-note rules
// ("nfe", "nfce") of the emission checks.
void ValidateEmissaoProduto(validation::Validation& v, const ::pedido::Pedido& doc,
                            std::string_view tipo);

// Documents already in a live product note (an NF-e or NFC-e neither
// rejected, cancelled nor voided), one message per note; those the
// one-document rule reported are left out.
void ValidaNotaProdutoAtiva(validation::Validation& v, const std::vector<::pedido::Pedido>& docs,
                            std::string_view tipo);

// What the note operations are given besides the service.
struct NotasDoPedido {
  std::shared_ptr<IntegracaoNFe> integracao;
  // The company configuration; unset: the sales service's.
  std::function<absl::StatusOr<::config::Config>(const Context&)> configuracao;
  // The emission checks over every document; unset: `ChecagemDaEmissao`
  // (each document, the documents already in a live note, then the rules of
  // one note for several documents).
  std::function<void(validation::Validation&, const std::vector<::pedido::Pedido>&,
                     std::string_view)>
      checagem;
  // The receivables brought to the note's duplicatas (instalment id → value);
  // unset: nothing to adjust (an NFC-e has no duplicatas).
  std::function<absl::Status(const Context&, const std::map<std::string, double>&,
                             const std::vector<::pedido::Pedido>&)>
      acertaContasDaNota;
  // Runs the automatic emission of a closed document; unset: a detached
  // thread.
  std::function<void(std::function<void()>)> emSegundoPlano;
};

absl::StatusOr<::pedido::EnviaNFeResponse> EnviaNFe(Service& s, const NotasDoPedido& n,
                                                    const Context& ctx,
                                                    const ::pedido::EnviaNFeRequest& req);
absl::StatusOr<::pedido::SincronizaNFeResponse> SincronizaNFe(
    Service& s, const NotasDoPedido& n, const Context& ctx,
    const ::pedido::SincronizaNFeRequest& req);
absl::StatusOr<::pedido::VinculoNfManualResponse> VinculaNFManual(
    Service& s, const NotasDoPedido& n, const Context& ctx,
    const ::pedido::VinculoNfManualRequest& req);
absl::StatusOr<::pedido::DfeDanfeResponse> DfeDanfe(Service& s, const NotasDoPedido& n,
                                                    const Context& ctx,
                                                    const ::pedido::DfeDanfeRequest& req);
absl::StatusOr<::pedido::SetCarrierResponse> SetCarrier(Service& s, const Context& ctx,
                                                        const ::pedido::SetCarrierRequest& req);

// Copies an issued or read-back note onto a document by note kind.
void VinculaNotaAoPedido(::pedido::Pedido& doc, std::string_view tipo,
                         const integracaoNFeRetorno& r);

// The notes as a part of the service (`Dependencias::partes`): the operations
// above on its method table, and the cancel road's fiscal step.
MontaParte ParteDeNotas(NotasDoPedido n);

}  // namespace dv::pedido
