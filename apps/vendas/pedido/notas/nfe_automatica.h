// The notes a closed document asks for by itself (`nfe_auto_emite`,
// `nfse_auto_emite`), issued in the background after the request that closed
// it, at most one emission per document at a time, each kind through the
// note emission a user would ask for. Failures stay in the task: logged,
// never thrown past it (an escaping exception would end the process).
//
// Only the kinds this edition issues are pending: on the terminal, whose
// integration has neither an NF-e nor an NFS-e service, none is, and no task
// starts.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/notas/nfe_integracao.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"

namespace dv::pedido {

// "nfse" then "nfe", those the document still wants.
std::vector<TipoNotaFiscal> NotasAutomaticasPendentes(const ::pedido::Pedido& doc);
// The method ids of the payments neither cancelled nor failed, in order
// (repeats and empty ids kept).
std::vector<std::string> FormasDosPagamentos(const ::pedido::Pedido& doc);

// What one automatic emission calls.
struct PassosDaEmissaoAutomatica {
  // Whether this edition issues the kind at all.
  std::function<bool(const TipoNotaFiscal&)> emiteOTipo;
  // The payment methods with these ids (read once), for the NFS-e waiver.
  std::function<absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>>(
      const Context&, const std::vector<std::string>&)>
      formas;
  // One note of the kind for the document, as a user's request would issue it.
  std::function<absl::Status(const Context&, const std::string& pedidoId, const TipoNotaFiscal&)>
      emite;
  // Runs a task in the background; unset: a detached thread.
  std::function<void(std::function<void()>)> emSegundoPlano;
};

// The documents whose automatic emission is running, shared by every sales
// service built over the same notes.
class NotasEmEmissao {
 public:
  // False when the document is already there (checked and added in one step).
  bool Entra(const std::string& pedidoId);
  void Sai(const std::string& pedidoId);
  bool Contem(const std::string& pedidoId) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> ids_;
};

// Made with std::make_shared: each task holds it until it ends.
class EmissaoAutomatica : public std::enable_shared_from_this<EmissaoAutomatica> {
 public:
  EmissaoAutomatica(PassosDaEmissaoAutomatica passos, std::shared_ptr<NotasEmEmissao> emAndamento);

  // The document's pending kinds this edition issues.
  std::vector<TipoNotaFiscal> Pendentes(const ::pedido::Pedido& doc) const;

  // Starts the background emission of the document's pending kinds, unless
  // none is pending or one is already running for it; true when it started.
  // The task runs in ctx (the caller detaches it and marks it internal).
  bool Inicia(const Context& ctx, const ::pedido::Pedido& doc);

  // The kinds one after the other; each failure (a thrown one included) is
  // logged and the next kind still tried.
  void EmiteNotas(const Context& ctx, const std::string& pedidoId,
                  const std::vector<TipoNotaFiscal>& tipos, const std::vector<std::string>& formas);
  absl::Status EmiteNotaAutomatica(const Context& ctx, const std::string& pedidoId,
                                   const TipoNotaFiscal& tipo,
                                   const std::vector<std::string>& formas);
  // Whether the payment methods waive the NFS-e: all of them say so.
  absl::StatusOr<bool> FormasDispensamNfse(const Context& ctx,
                                           const std::vector<std::string>& formas);

  bool EmAndamento(const std::string& pedidoId) const { return emAndamento_->Contem(pedidoId); }

 private:
  PassosDaEmissaoAutomatica passos_;
  std::shared_ptr<NotasEmEmissao> emAndamento_;
};

}  // namespace dv::pedido
