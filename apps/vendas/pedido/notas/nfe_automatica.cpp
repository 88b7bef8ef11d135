/*
 * Decides which notes a document still lacks and issues them, either on a background task started
 * by Inicia or directly through EmiteNotas. Both ways go kind by kind through EmiteNotaAutomatica,
 * which first asks whether the payment methods waive the NFS-e. The outside work is done by the
 * injected steps in passos_, and a shared set of document ids keeps Inicia from starting a second
 * task for a document whose first is still running. Failures end in the log and are not returned
 * to the caller.
 */
#include "apps/vendas/pedido/notas/nfe_automatica.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/log.h"
#include "grpc/status_errors.h"

namespace dv::pedido {
namespace {

bool CodigoDeServico(const ::pedido::Produto& linha) {
  return linha.has_servico_nfse() && !linha.servico_nfse().codigo_servico_codigo().empty();
}

// Refusals by a business rule, an invalid argument or a failed precondition are logged as
// warnings; the rest are errors.
void Registra(const absl::Status& st, const std::string& pedidoId, const TipoNotaFiscal& tipo) {
  const log::Fields campos = {log::Err(st), {"pedidoId", pedidoId}, {"tipo", tipo}};
  if (grpcutil::ErrorIsBusinessRule(st) || absl::IsInvalidArgument(st) ||
      absl::IsFailedPrecondition(st)) {
    log::Warn("nota automática não emitida", campos);
  } else {
    log::Error("erro ao emitir a nota automática", campos);
  }
}

// One kind, whatever it throws: a failure is a logged status.
absl::Status Protegido(const std::function<absl::Status()>& passo) {
  try {
    return passo();
  } catch (const std::exception& e) {
    return absl::InternalError(absl::StrCat("falha inesperada: ", e.what()));
  } catch (...) {
    return absl::InternalError("falha inesperada");
  }
}

}  // namespace

// A product line with a service code counts towards the NFS-e, any other towards the NF-e, so a
// document with one of each yields both kinds, "nfse" first. A kind drops out once its id is
// filled in.
std::vector<TipoNotaFiscal> NotasAutomaticasPendentes(const ::pedido::Pedido& doc) {
  std::vector<TipoNotaFiscal> out;
  bool produtoDeServico = false;
  bool produtoDeMercadoria = false;
  for (const auto& l : doc.produtos()) {
    (CodigoDeServico(l) ? produtoDeServico : produtoDeMercadoria) = true;
  }
  const auto& dfe = doc.dfe();
  if (dfe.has_nfse() && dfe.nfse().nfse_auto_emite() && dfe.nfse().id().empty() &&
      (!doc.servicos().empty() || produtoDeServico)) {
    out.push_back("nfse");
  }
  if (dfe.has_nfe() && dfe.nfe().nfe_auto_emite() && doc.nfeid().empty() && produtoDeMercadoria)
    out.push_back("nfe");
  return out;
}

// Cancelled and failed payments have no say in the waiver. Repeated and empty ids are kept here
// and sorted out in FormasDispensamNfse.
std::vector<std::string> FormasDosPagamentos(const ::pedido::Pedido& doc) {
  std::vector<std::string> out;
  for (const auto& p : doc.pagamentos()) {
    if (p.situacao() == "CANCELADO" || p.situacao() == "FALHA") continue;
    out.push_back(p.formapagamentoid());
  }
  return out;
}

bool NotasEmEmissao::Entra(const std::string& pedidoId) {
  std::lock_guard<std::mutex> l(mu_);
  // insert reports whether the id was new, so of several concurrent callers just one gets true
  // until Sai removes it.
  return ids_.insert(pedidoId).second;
}

void NotasEmEmissao::Sai(const std::string& pedidoId) {
  std::lock_guard<std::mutex> l(mu_);
  ids_.erase(pedidoId);
}

bool NotasEmEmissao::Contem(const std::string& pedidoId) const {
  std::lock_guard<std::mutex> l(mu_);
  return ids_.count(pedidoId) > 0;
}

// Instances given the same set exclude each other's documents; without one, the instance guards
// only its own.
EmissaoAutomatica::EmissaoAutomatica(PassosDaEmissaoAutomatica passos,
                                     std::shared_ptr<NotasEmEmissao> emAndamento)
    : passos_(std::move(passos)),
      emAndamento_(emAndamento ? std::move(emAndamento) : std::make_shared<NotasEmEmissao>()) {
  if (!passos_.emSegundoPlano) {
    passos_.emSegundoPlano = [](std::function<void()> tarefa) {
      std::thread(std::move(tarefa)).detach();
    };
  }
}

std::vector<TipoNotaFiscal> EmissaoAutomatica::Pendentes(const ::pedido::Pedido& doc) const {
  std::vector<TipoNotaFiscal> tipos;
  for (auto& t : NotasAutomaticasPendentes(doc)) {
    // Without an emiteOTipo step no kind is pending.
    if (passos_.emiteOTipo && passos_.emiteOTipo(t)) tipos.push_back(std::move(t));
  }
  return tipos;
}

bool EmissaoAutomatica::Inicia(const Context& ctx, const ::pedido::Pedido& doc) {
  std::vector<TipoNotaFiscal> tipos = Pendentes(doc);
  if (tipos.empty()) return false;
  std::vector<std::string> formas = FormasDosPagamentos(doc);
  const std::string id = doc.id();
  // Claimed after the early return above, so that path has nothing to release. From here on the id
  // must be released on each way out.
  if (!emAndamento_->Entra(id)) return false;
  // The task keeps this object alive until it ends.
  auto tarefa = [self = shared_from_this(), ctx, id, tipos = std::move(tipos),
                 formas = std::move(formas)]() {
    // Releases the id when the task ends, also by exception. Its references point into the closure
    // and the object held by self, which both outlive it.
    struct Libera {
      NotasEmEmissao& emAndamento;
      const std::string& id;
      ~Libera() { emAndamento.Sai(id); }
    } libera{*self->emAndamento_, id};
    // An exception leaving a detached thread would terminate the process.
    try {
      self->EmiteNotas(ctx, id, tipos, formas);
    } catch (...) {
      log::Error("erro ao emitir a nota automática", {{"pedidoId", id}});
    }
  };
  try {
    passos_.emSegundoPlano(std::move(tarefa));
  } catch (const std::exception& e) {
    // The task never started, so its own release will not run; without this the document would
    // stay blocked for later calls.
    emAndamento_->Sai(id);
    log::Error("emissão automática de notas não iniciada", {log::Err(e.what()), {"pedidoId", id}});
    return false;
  }
  return true;
}

void EmissaoAutomatica::EmiteNotas(const Context& ctx, const std::string& pedidoId,
                                   const std::vector<TipoNotaFiscal>& tipos,
                                   const std::vector<std::string>& formas) {
  for (const auto& tipo : tipos) {
    const absl::Status st =
        Protegido([&] { return EmiteNotaAutomatica(ctx, pedidoId, tipo, formas); });
    if (!st.ok()) Registra(st, pedidoId, tipo);
  }
}

absl::Status EmissaoAutomatica::EmiteNotaAutomatica(const Context& ctx, const std::string& pedidoId,
                                                    const TipoNotaFiscal& tipo,
                                                    const std::vector<std::string>& formas) {
  // Only the NFS-e can be waived. A waiver counts as success, so nothing is logged and no note is
  // linked.
  if (tipo == "nfse") {
    auto dispensa = FormasDispensamNfse(ctx, formas);
    if (!dispensa.ok()) return dispensa.status();
    if (*dispensa) return absl::OkStatus();
  }
  if (!passos_.emite) return absl::FailedPreconditionError(kNotaSoNaNuvem);
  return passos_.emite(ctx, pedidoId, tipo);
}

// The NFS-e is waived only if each distinct payment method is found and carries the flag. With no
// methods at all, as in a document without payments, it is issued.
absl::StatusOr<bool> EmissaoAutomatica::FormasDispensamNfse(
    const Context& ctx, const std::vector<std::string>& formas) {
  std::vector<std::string> ids;
  for (const auto& id : formas) {
    if (id.empty()) continue;
    // Duplicates would spoil the size check below: the same id twice finds one method, and 1 < 2
    // would read as one missing.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (ids.empty()) return false;
  absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>> lidas =
      passos_.formas ? passos_.formas(ctx, ids)
                     : absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>>(
                           absl::FailedPreconditionError("formas de pagamento indisponíveis"));
  if (!lidas.ok()) {
    // An unanswered lookup is an error, not a "no": the caller returns it and the note is not
    // issued in this attempt.
    return absl::InternalError(
        absl::StrCat("falha ao consultar as formas de pagamento da NFS-e automática: ",
                     lidas.status().message()));
  }
  // A method that was not found cannot confirm the waiver, so the note is issued.
  if (lidas->size() < ids.size()) return false;
  for (const auto& f : *lidas) {
    if (!f.nao_emite_nfse_automatica()) return false;
  }
  return true;
}

}  // namespace dv::pedido
