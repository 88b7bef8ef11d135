// The list rules of what a sale reads besides people and products: payment
// methods (by ids or the first 500 by id, then the availability flags),
// follow-up stages (by ids, or the screen's query for one document type, in
// pipeline order), tags (the same, newest first) and printers (by ids or the
// screen's query).
#include "apps/pdv/consultas_locais.h"
#include "apps/tag/tag.pb.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/impressora/impressora.pb.h"

namespace dv::pdv {
namespace {

constexpr int kLimiteFormasDePagamento = 500;
constexpr char kDisponivelVenda[] = "COALESCE(json_extract(doc, '$.disponivelVenda'), 0) = 1";
constexpr char kDisponivelCheckout[] = "COALESCE(json_extract(doc, '$.disponivelCheckout'), 0) = 1";

class FonteDeTagsLocal final : public person::FonteDeTags {
 public:
  explicit FonteDeTagsLocal(std::shared_ptr<crud::CrudServer> tags) : tags_(std::move(tags)) {}
  absl::StatusOr<std::vector<person::TagDePessoa>> TagsDePessoa(const Context& ctx,
                                                                const ::Filter& f) override {
    ::tag::ListRequest req;
    req.set_type("PESSOA");
    *req.mutable_filter() = f;
    auto r = tags_->List(ctx, req);
    if (!r.ok()) return r.status();
    std::vector<person::TagDePessoa> out;
    for (const auto& t : static_cast<const ::tag::ListResponse&>(**r).tag_list())
      out.push_back({t.name(), t.default_()});
    return out;
  }

 private:
  std::shared_ptr<crud::CrudServer> tags_;
};

void CondicaoDeTipo(::Filter& f, const std::string& tipo) {
  if (tipo.empty()) return;
  auto* c = f.add_conditions();
  c->set_field_name("type");
  c->set_operator_(::EQUALS);
  c->set_value(tipo);
}

}  // namespace

std::unique_ptr<person::FonteDeTags> NovaFonteDeTags(std::shared_ptr<crud::CrudServer> tags) {
  return std::make_unique<FonteDeTagsLocal>(std::move(tags));
}

void RegrasDeFormasDePagamento(crud::CrudServer& s) {
  s.OnBeforeList = [](Context&, crud::Message& m) -> absl::Status {
    auto& req = static_cast<::PaymentMethod::ListPaymentMethodRequest&>(m);
    // Only the ids of the caller's filter count; its other parts are not used.
    ::Filter f;
    if (!req.ids().empty()) {
      *f.mutable_ids() = req.ids();
    } else {
      *f.mutable_ids() = req.filter().ids();
    }
    if (f.ids_size() > 0) {
      f.set_limit(f.ids_size());  // every method asked for, in the store's order
    } else {
      f.set_limit(kLimiteFormasDePagamento);
      auto* o = f.add_orderby();
      o->set_field_name("id");
      o->set_direction(::ASC);
    }
    // Also when asked by id: a method not for sale is never offered at the counter.
    if (req.disponivel_venda()) f.add_where(kDisponivelVenda);
    if (req.checkout_available()) f.add_where(kDisponivelCheckout);
    *req.mutable_filter() = std::move(f);
    return absl::OkStatus();
  };
  // The Pix certificate and its link are the organisation's secret: no
  // operator of the terminal gets them.
  s.OnOutputParse = [](const Context&, crud::Message& m) {
    auto& fp = static_cast<::PaymentMethod::PaymentMethod&>(m);
    if (!fp.has_integration() || !fp.integration().has_gateway_pix() ||
        !fp.integration().gateway_pix().has_certificado_pix())
      return;
    auto* cert = fp.mutable_integration()->mutable_gateway_pix()->mutable_certificado_pix();
    cert->clear_conteudo_upload();
    cert->clear_download_link();
  };
}

void RegrasDeAcompanhamentos(crud::CrudServer& s) {
  s.OnBeforeList = [](Context& ctx, crud::Message& m) -> absl::Status {
    auto& req = static_cast<::acompanhamento::ListRequest&>(m);
    if (!req.ids().empty()) {
      ctx = ComLeituraPorCampo(ctx, "id", {req.ids().begin(), req.ids().end()});
      return absl::OkStatus();
    }
    ::Filter f = FiltroDaTela(req.has_filter() ? &req.filter() : nullptr);
    CondicaoDeTipo(f, req.type());
    if (f.orderby_size() == 0) {
      auto* o = f.add_orderby();
      o->set_field_name("order");
      o->set_direction(::ASC);
    }
    *req.mutable_filter() = std::move(f);
    return absl::OkStatus();
  };
}

void RegrasDeTags(crud::CrudServer& s) {
  s.OnBeforeList = [](Context& ctx, crud::Message& m) -> absl::Status {
    auto& req = static_cast<::tag::ListRequest&>(m);
    if (!req.ids().empty()) {
      ctx = ComLeituraPorCampo(ctx, "id", {req.ids().begin(), req.ids().end()});
      return absl::OkStatus();
    }
    ::Filter f = FiltroDaTela(req.has_filter() ? &req.filter() : nullptr);
    CondicaoDeTipo(f, req.type());
    *req.mutable_filter() = std::move(f);
    return absl::OkStatus();
  };
}

void RegrasDeImpressoras(crud::CrudServer& s) {
  s.OnBeforeList = [](Context& ctx, crud::Message& m) -> absl::Status {
    auto& req = static_cast<::impressora::ListImpressoraRequest&>(m);
    if (!req.ids().empty()) {
      ctx = ComLeituraPorCampo(ctx, "id", {req.ids().begin(), req.ids().end()});
      return absl::OkStatus();
    }
    *req.mutable_filter() = FiltroDaTela(req.has_filter() ? &req.filter() : nullptr);
    return absl::OkStatus();
  };
}

}  // namespace dv::pdv
