#include "apps/vendas/acompanhamento/etapas.h"

#include <map>

#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "api/method_table.h"
#include "str/strings.h"

namespace dv::acompanhamento {
namespace {

using ::acompanhamento::Acompanhamento;

struct Padrao {
  const char* type;
  int order;
  const char* code;
  const char* name;
  const char* color;
};

constexpr Padrao kPadroes[] = {
    {"ORDER", 1, "EM_SEPARACAO", "Em separação", "#6f42c1"},
    {"ORDER", 4, "PRONTO_EXPEDICAO", "Pronto p/ expedição", "#007bff"},
    {"ORDER", 5, "EXPEDIDO_PARCIAL", "Expedido parcial", "#17a2b8"},
    {"ORDER", 6, "EXPEDIDO", "Expedido", "#198754"},
    {"ORDER", 7, "ENTREGUE", "Entregue", "#28a745"},
    {"QUOTE", 1, "AGUARDANDO_ENVIO", "Aguardando envio", "#ffc107"},
    {"QUOTE", 2, "ENVIADO", "Enviado ao cliente", "#007bff"},
    {"QUOTE", 3, "EM_NEGOCIACAO", "Em negociação", "#fd7e14"},
    {"QUOTE", 4, "APROVADO", "Aprovado", "#198754"},
    {"QUOTE", 5, "RECUSADO", "Recusado", "#dc3545"},
    {"SERVICE_ORDER", 1, "AGUARDANDO_APROVACAO", "Aguardando aprovação", "#ffc107"},
    {"SERVICE_ORDER", 2, "EM_ANDAMENTO", "Em andamento", "#17a2b8"},
    {"SERVICE_ORDER", 3, "EM_PRODUCAO", "Em produção", "#fd7e14"},
    {"SERVICE_ORDER", 4, "FINALIZADO", "Finalizado", "#198754"},
    {"SERVICE_ORDER", 5, "ENTREGUE", "Entregue", "#28a745"},
};

}  // namespace

bool SamePipeline(std::string_view a, std::string_view b) {
  return str::ToLower(str::TrimSpace(a)) == str::ToLower(str::TrimSpace(b));
}

std::vector<Acompanhamento> GetDefaults(std::string_view type) {
  std::vector<Acompanhamento> out;
  for (const auto& p : kPadroes) {
    if (type != p.type) continue;
    Acompanhamento a;
    a.set_type(p.type);
    a.set_order(p.order);
    a.set_code(p.code);
    a.set_name(p.name);
    a.set_color(p.color);
    a.set_default_(true);
    a.set_active(true);
    out.push_back(std::move(a));
  }
  return out;
}

absl::StatusOr<std::vector<Acompanhamento>> ResetDefaults(const Context& ctx,
                                                          const AcompanhamentoServer& server) {
  std::vector<Acompanhamento> escritos;
  for (const char* type : {"ORDER", "SERVICE_ORDER", "QUOTE"}) {
    ::Filter f;
    f.set_limit(500);
    auto* c = f.add_conditions();
    c->set_field_name("type");
    c->set_operator_(::EQUALS);
    c->set_value(type);
    auto lidos = server.generic().dao().List(ctx, f);
    if (!lidos.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao listar acompanhamentos: ", lidos.status().message()));
    }
    std::map<std::string, Acompanhamento> porCodigo;
    for (const auto& r : *lidos) {
      const auto& a = static_cast<const Acompanhamento&>(*r);
      if (a.code().empty() || !a.default_()) continue;
      porCodigo[str::ToUpper(a.code())] = a;
    }
    for (auto& padrao : GetDefaults(type)) {
      auto achado = porCodigo.find(str::ToUpper(padrao.code()));
      if (achado == porCodigo.end()) {
        ::acompanhamento::CreateRequest req;
        *req.mutable_acompanhamento() = padrao;
        auto criado = server.Create(ctx, req);
        if (!criado.ok()) return criado.status();
        escritos.push_back(criado->acompanhamento());
        continue;
      }
      Acompanhamento& a = achado->second;
      if (a.name() == padrao.name() && a.color() == padrao.color() && a.order() == padrao.order()) {
        continue;
      }
      a.set_name(padrao.name());
      a.set_color(padrao.color());
      a.set_order(padrao.order());
      auto salvos = server.Save(ctx, {a});
      if (!salvos.ok()) return salvos.status();
      escritos.push_back(salvos->empty() ? a : salvos->front());
    }
  }
  return escritos;
}

absl::StatusOr<std::shared_ptr<Service>> Service::New(std::shared_ptr<dao::Crud> store) {
  auto server = NewAcompanhamentoServer(std::move(store));
  if (!server.ok()) return server.status();
  // A stage is written whole; its identity and audit block stay the stored ones.
  server->SetOnBeforeUpdate(
      [](const Context&, Acompanhamento& s, ::acompanhamento::UpdateRequest& req)
          -> absl::StatusOr<std::unique_ptr<::acompanhamento::UpdateResponse>> {
        if (!req.has_acompanhamento()) return std::unique_ptr<::acompanhamento::UpdateResponse>();
        Acompanhamento novo = req.acompanhamento();
        novo.set_id(s.id());
        if (s.has_fields()) {
          *novo.mutable_fields() = s.fields();
        } else {
          novo.clear_fields();
        }
        s = std::move(novo);
        return std::unique_ptr<::acompanhamento::UpdateResponse>();
      });
  return std::shared_ptr<Service>(new Service(std::move(*server)));
}

absl::StatusOr<::acompanhamento::ResetDefaultsResponse> Service::ResetDefaults(
    const Context& ctx, const ::acompanhamento::ResetDefaultsRequest&) const {
  auto escritos = acompanhamento::ResetDefaults(ctx, server_);
  if (!escritos.ok()) return escritos.status();
  ::acompanhamento::ResetDefaultsResponse r;
  for (auto& a : *escritos) *r.add_acompanhamento_list() = std::move(a);
  return r;
}

app::App Service::GetApp(std::shared_ptr<Service> self) const {
  app::App a;
  a.Name = "Vendas/Acompanhamentos";
  std::weak_ptr<Service> fraco = self;
  a.Grpc.Server = [fraco](api::MethodTable& table, api::Mux& mux) -> absl::Status {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço de acompanhamentos encerrado");
    if (auto st = s->server_.generic().Register(table); !st.ok()) return st;
    auto st = table.Handle<::acompanhamento::ResetDefaultsRequest,
                           ::acompanhamento::ResetDefaultsResponse>(
        absl::StrCat("/", kAcompanhamentoService, "/ResetDefaults"),
        [fraco](Context& ctx, const ::acompanhamento::ResetDefaultsRequest& req)
            -> absl::StatusOr<::acompanhamento::ResetDefaultsResponse> {
          auto s = fraco.lock();
          if (!s) return absl::UnavailableError("serviço de acompanhamentos encerrado");
          return s->ResetDefaults(ctx, req);
        });
    if (!st.ok()) return st;
    if (auto st2 = api::RegisterUnimplemented(table, kAcompanhamentoService); !st2.ok()) return st2;
    return mux.RegisterService(table, kAcompanhamentoService);
  };
  return a;
}

}  // namespace dv::acompanhamento
