#include "apps/vendas/pedido/service_local.h"

#include <algorithm>
#include <optional>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/escrita.h"
#include "apps/vendas/pedido/linhas.h"
#include "apps/vendas/pedido/mescla.h"
#include "apps/vendas/pedido/servico.h"
#include "apps/vendas/pedido/validation.h"
#include "base/log.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

// Open again after its last closing: a payment of the closed sale was
// cancelled. The cloud holds it closed and paid, so until it closes again
// each of its writes goes there too and the cloud never shows money the shop
// gave back. A cancelled sale reactivated since its closing is not: the
// cloud's cancelled copy holds no money.
bool ReabertaDepoisDeFechada(const ::pedido::Pedido& doc) {
  if (doc.situacao() != "PENDENTE" || !doc.has_datahorafechamento() ||
      !types::TimestampValido(doc.datahorafechamento())) {
    return false;
  }
  return !doc.has_cancelamentodatahora() || !types::TimestampValido(doc.cancelamentodatahora()) ||
         types::Instante(doc.cancelamentodatahora()) < types::Instante(doc.datahorafechamento());
}

bool NaFila(const ::pedido::Pedido& doc) {
  return doc.situacao() == "FECHADO" || doc.situacao() == "CANCELADO" ||
         ReabertaDepoisDeFechada(doc);
}

// Query unescaping: "+" is a blank, "%XX" a byte; nullopt when malformed.
std::optional<std::string> Desescapa(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int a = hex(s[i + 1]), b = hex(s[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A terminal without its numbering prefix must be told to register: the
// refusal is a business rule, so its text reaches the operator instead of the
// internal-error text.
absl::Status ComoRecusa(const absl::Status& st) {
  if (st.message() == kSemPrefixoDeNumeracao)
    return absl::FailedPreconditionError(kSemPrefixoDeNumeracao);
  return st;
}

// The validated creation's steps with its product lines prepared from the
// catalogue and its negative-stock step filled by the whole-document stock
// rule; every other step stays the one it wraps.
class EstoqueDoDocumento : public EtapasDaCriacao {
 public:
  EstoqueDoDocumento(std::shared_ptr<EtapasDaCriacao> base, std::weak_ptr<Service> s)
      : base_(std::move(base)), s_(std::move(s)) {}
  absl::Status AdicionaProduto(const Context& ctx, ::pedido::Pedido& doc,
                               ::pedido::Produto linha) override {
    auto s = s_.lock();
    if (!s) return base_->AdicionaProduto(ctx, doc, std::move(linha));
    return AdicionaProdutoNaCriacao(*s, ctx, doc, std::move(linha));
  }
  absl::Status AdicionaServico(const Context& ctx, ::pedido::Pedido& doc,
                               ::pedido::Servico linha) override {
    auto s = s_.lock();
    if (!s) return base_->AdicionaServico(ctx, doc, std::move(linha));
    return AddServicoToPedido(*s, ctx, doc, std::move(linha));
  }
  absl::StatusOr<std::vector<::pedido::Pagamento>> PreparaPagamentos(
      const Context& ctx, const ::pedido::Pedido& doc,
      std::vector<::pedido::Pagamento> pagamentos) override {
    return base_->PreparaPagamentos(ctx, doc, std::move(pagamentos));
  }
  absl::Status LancaPagamentos(const Context& ctx, const std::string& pedido_id) override {
    return base_->LancaPagamentos(ctx, pedido_id);
  }
  absl::Status PreencheCliente(const Context& ctx, ::pedido::Pedido& doc) override {
    return base_->PreencheCliente(ctx, doc);
  }
  absl::Status ValidaEstoqueNegativo(const Context& ctx, validation::Validation& v,
                                     const ::pedido::Pedido& doc) override {
    auto s = s_.lock();
    if (!s) return absl::OkStatus();
    // A catalogue that cannot be read holds nothing back: the rule only
    // reports what it could check.
    for (const auto& falha : ValidadeVendaProdutosNegativos(*s, ctx, v, doc)) {
      log::Warn("estoque dos produtos da venda não conferido", {log::Err(falha)});
    }
    return absl::OkStatus();
  }

 private:
  std::shared_ptr<EtapasDaCriacao> base_;
  std::weak_ptr<Service> s_;
};

}  // namespace

// ---- daoComFila -------------------------------------------------------------

absl::Status daoComFila::Enfileira(const Context& ctx, std::string_view operation,
                                   const std::vector<const ::pedido::Pedido*>& docs,
                                   const std::vector<std::string>* codificados) {
  for (size_t i = 0; i < docs.size(); ++i) {
    const auto* d = docs[i];
    if (d == nullptr || !NaFila(*d)) continue;
    absl::Status st = codificados != nullptr && i < codificados->size()
                          ? sync_->EnqueuePedidoCodificado(ctx, *d, operation, (*codificados)[i])
                          : sync_->EnqueuePedido(ctx, *d, operation);
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

absl::Status daoComFila::Create(const Context& ctx, const dao::Message& record) {
  // The document is encoded before the transaction: the write transaction,
  // which every operator's write waits for, holds only the statements.
  auto* escritor = dynamic_cast<dao::EncodedWriter*>(store_.get());
  std::optional<std::string> doc;
  if (escritor != nullptr) {
    auto codificado = escritor->EncodeRecord(record);
    if (!codificado.ok()) return codificado.status();
    doc = *std::move(codificado);
  }
  return store_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    if (!doc) {
      if (auto st = store_->Create(tx, record); !st.ok()) return st;
      return Enfileira(tx, "create", {static_cast<const ::pedido::Pedido*>(&record)});
    }
    if (auto st = escritor->SaveEncoded(tx, true, record, *doc); !st.ok()) return st;
    const std::vector<std::string> codificado{*std::move(doc)};
    return Enfileira(tx, "create", {static_cast<const ::pedido::Pedido*>(&record)}, &codificado);
  });
}

absl::Status daoComFila::Update(const Context& ctx, const dao::Message& record,
                                const dao::UpdateField& fields) {
  // A whole update is encoded before the transaction, as in Create.
  auto* escritor = fields.empty() ? dynamic_cast<dao::EncodedWriter*>(store_.get()) : nullptr;
  std::optional<std::string> doc;
  if (escritor != nullptr) {
    auto codificado = escritor->EncodeRecord(record);
    if (!codificado.ok()) return codificado.status();
    doc = *std::move(codificado);
  }
  return store_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    if (doc) {
      if (auto st = escritor->SaveEncoded(tx, false, record, *doc); !st.ok()) return st;
      const std::vector<std::string> codificado{*std::move(doc)};
      return Enfileira(tx, "update", {static_cast<const ::pedido::Pedido*>(&record)}, &codificado);
    }
    if (auto st = store_->Update(tx, record, fields); !st.ok()) return st;
    if (fields.empty())
      return Enfileira(tx, "update", {static_cast<const ::pedido::Pedido*>(&record)});
    // A masked update wrote only some fields: what goes to the cloud is
    // the document as stored, not the one in memory.
    auto gravado = store_->Get(tx, static_cast<const ::pedido::Pedido&>(record).id());
    if (!gravado.ok()) return gravado.status();
    if (!*gravado) return absl::OkStatus();
    return Enfileira(tx, "update", {static_cast<const ::pedido::Pedido*>(gravado->get())});
  });
}

absl::StatusOr<std::vector<const dao::Message*>> daoComFila::Save(
    const Context& ctx, bool insert, const std::vector<const dao::Message*>& records) {
  // Encoded before the transaction, as in Create, and queued with the same
  // bytes.
  auto* escritor = dynamic_cast<dao::EncodedWriter*>(store_.get());
  if (escritor != nullptr && std::find(records.begin(), records.end(), nullptr) == records.end()) {
    std::vector<std::string> codificados;
    codificados.reserve(records.size());
    for (const dao::Message* r : records) {
      auto codificado = escritor->EncodeRecord(*r);
      if (!codificado.ok()) return codificado.status();
      codificados.push_back(*std::move(codificado));
    }
    absl::Status st = store_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
      for (size_t i = 0; i < records.size(); ++i) {
        if (auto s = escritor->SaveEncoded(tx, insert, *records[i], codificados[i]); !s.ok())
          return s;
      }
      std::vector<const ::pedido::Pedido*> docs;
      for (const auto* m : records) docs.push_back(static_cast<const ::pedido::Pedido*>(m));
      return Enfileira(tx, "update", docs, &codificados);
    });
    if (!st.ok()) return st;
    return records;
  }
  std::vector<const dao::Message*> salvos;
  absl::Status st = store_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    auto r = store_->Save(tx, insert, records);
    if (!r.ok()) return r.status();
    salvos = *r;
    std::vector<const ::pedido::Pedido*> docs;
    for (const auto* m : salvos) docs.push_back(static_cast<const ::pedido::Pedido*>(m));
    return Enfileira(tx, "update", docs);
  });
  if (!st.ok()) return st;
  return salvos;
}

absl::StatusOr<dao::Unlock> daoComFila::Lock(const Context& ctx, std::string_view key) {
  auto* locker = dynamic_cast<dao::Locker*>(store_.get());
  if (locker == nullptr) return absl::FailedPreconditionError(kSemTravaDeRegistro);
  if (dao::Travado(ctx, *this, key)) return dao::Unlock([] {});
  return locker->Lock(ctx, key);
}

// ---- origin and numbering -------------------------------------------------------

std::pair<std::string, std::string> CaixaDeOrigem(const Context& ctx) {
  std::string id = ctx.incoming().First(kOrigemId);
  std::string nome = ctx.incoming().First(kOrigemNome);
  auto lido = Desescapa(nome);
  return {std::move(id), lido ? *lido : std::string()};
}

absl::Status NumeraCriacaoLocal(LocalSync& sync, const Context& ctx,
                                const models::TokenInterno& token,
                                ::pedido::CreatePedidoRequest& req) {
  if (!req.has_pedido()) return absl::OkStatus();
  auto* doc = req.mutable_pedido();
  // The terminal numbers every outside create: a client cannot reuse a number.
  if (!models::IsInternalRequest(ctx, token) && !models::IsSyncRequest(ctx, token)) {
    doc->clear_local_id();
    doc->clear_sync_status();
    doc->set_numero(0);
  }
  if (doc->local_id().empty()) {
    auto numero = sync.NextLocalId(ctx);
    if (!numero.ok()) return ComoRecusa(numero.status());
    doc->set_local_id(*numero);
    doc->set_sync_status(::pedido::SYNC_STATUS_PENDING);
  }
  auto [id, nome] = CaixaDeOrigem(ctx);
  if (!id.empty()) {
    auto* o = doc->mutable_origin();
    o->Clear();
    o->set_name(nome);
    o->set_id(id);
    o->set_reference_number(doc->local_id());
    o->set_origin_type(::pedido::ORIGIN_DORVESTA);
  }
  return absl::OkStatus();
}

// ---- construction -------------------------------------------------------------------

absl::StatusOr<std::shared_ptr<Service>> NewServiceLocal(std::shared_ptr<dao::Crud> store,
                                                         std::shared_ptr<LocalSync> sync,
                                                         Dependencias d) {
  std::shared_ptr<dao::Crud> dao = store;
  if (sync) dao = std::make_shared<daoComFila>(store, sync);
  if (sync) {
    d.numeraLocal = [sync](const Context& ctx, ::pedido::Pedido& doc) -> absl::Status {
      auto numero = sync->NextLocalId(ctx);
      if (!numero.ok()) return ComoRecusa(numero.status());
      doc.set_local_id(*numero);
      doc.set_sync_status(::pedido::SYNC_STATUS_PENDING);
      return absl::OkStatus();
    };
  }
  // The outside Create and Delete: this service's own, and those of the
  // services that serve this instance under their names.
  crud::Options opcoes;
  opcoes.bus = d.barramento;
  std::vector<std::string> servicos = d.servidoTambemPor;
  servicos.push_back(kPedidoService);
  for (const std::string& svc : servicos) {
    opcoes.outside_create.insert("/" + svc + "/Create");
    opcoes.outside_delete.insert("/" + svc + "/Delete");
  }
  auto server = NewPedidoServer(dao, std::move(opcoes));
  if (!server.ok()) return server.status();
  d.PedidoServer = server->shared();
  // The catalogue's share of the validated creation comes first; the parts
  // given wrap it.
  d.partes.insert(d.partes.begin(), [](std::weak_ptr<Service> fraco) {
    Parte p;
    p.envolveCriacao = [fraco](std::shared_ptr<EtapasDaCriacao> base) {
      return std::make_shared<EstoqueDoDocumento>(std::move(base), fraco);
    };
    return p;
  });
  d.partes.insert(d.partes.begin() + 1, ParteDeMesclagem());
  auto s = Service::New(std::move(d));
  std::weak_ptr<Service> fraco = s;
  server->SetOnValidate(
      [fraco](const Context& ctx, validation::Validation& v, const ::pedido::Pedido& doc) {
        auto sv = fraco.lock();
        return sv ? OnValidate(*sv, ctx, v, doc) : absl::OkStatus();
      });
  // The local numbering runs in front of the service's own create hook
  // (creation data and the document's number), the rest of the create's
  // steps after it.
  server->SetOnBeforeCreate(
      [sync, fraco, token = s->tokenInterno](const Context& ctx, ::pedido::CreatePedidoRequest& req)
          -> absl::StatusOr<std::unique_ptr<::pedido::CreatePedidoResponse>> {
        // A service gone takes no number and stores nothing.
        auto sv = fraco.lock();
        if (!sv) return absl::UnavailableError(kServicoEncerrado);
        if (sync) {
          if (auto st = NumeraCriacaoLocal(*sync, ctx, token, req); !st.ok()) return st;
        }
        if (auto st = sv->OnBeforeCreate(ctx, req); !st.ok()) return st;
        if (req.has_pedido()) {
          if (auto st = CompletaCriacao(*sv, ctx, *req.mutable_pedido()); !st.ok()) return st;
        }
        return std::unique_ptr<::pedido::CreatePedidoResponse>();
      });
  server->SetOnAfterCreate(
      [fraco](const Context& ctx, ::pedido::CreatePedidoRequest&, ::pedido::Pedido& doc) {
        auto sv = fraco.lock();
        return sv ? DepoisDeCriar(*sv, ctx, doc) : absl::OkStatus();
      });
  // The situation before an update travels with the request to the
  // after-hook, which announces a closing once.
  server->SetOnSetContext([](const Context& ctx, std::string_view operacao) {
    return operacao == "update" ? ComMarcadorDeSituacao(ctx) : ctx;
  });
  server->SetOnAfterUpdate(
      [fraco](const Context& ctx, ::pedido::UpdatePedidoRequest&, ::pedido::Pedido& doc) {
        auto sv = fraco.lock();
        return sv ? DepoisDeAtualizar(*sv, ctx, doc) : absl::OkStatus();
      });
  // A closing update's webhooks wait for nobody holding the document.
  server->SetOnUpdateReleased(
      [fraco](const Context& ctx, const ::pedido::Pedido& antes, const ::pedido::Pedido& gravado) {
        if (auto sv = fraco.lock()) DepoisDeSoltar(*sv, ctx, antes, gravado);
      });
  server->SetOnBeforeUpdate(
      [fraco](const Context& ctx, ::pedido::Pedido& stored, ::pedido::UpdatePedidoRequest& req)
          -> absl::StatusOr<std::unique_ptr<::pedido::UpdatePedidoResponse>> {
        auto sv = fraco.lock();
        if (!sv) return absl::UnavailableError(kServicoEncerrado);
        if (auto st = AntesDeAtualizar(*sv, ctx, stored, req); !st.ok()) return st;
        return std::unique_ptr<::pedido::UpdatePedidoResponse>();
      });
  server->SetOnBeforeDelete(
      [fraco](const Context& ctx, ::pedido::DeletePedidoRequest& req) -> absl::Status {
        auto sv = fraco.lock();
        if (!sv) return absl::UnavailableError(kServicoEncerrado);
        return AntesDeExcluir(*sv, ctx, req);
      });
  log::Info("Serviço de pedido inicializado em modo local (Dorvesta)");
  return s;
}

}  // namespace dv::pedido
