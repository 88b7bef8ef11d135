#include "apps/pdv/consultas_locais.h"

#include "absl/strings/str_cat.h"
#include "apps/estoque/batch/batch.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/estoque/serial/serial.pb.h"
#include "base/strings.h"

namespace dv::pdv {
namespace {

// Naming the generated records keeps their schemas linked into the pool.
const google::protobuf::ServiceDescriptor* Servico(std::string_view nome) {
  static const bool linked = ::produto::Produto::descriptor() && ::batch::Batch::descriptor() &&
                             ::serial::Serial::descriptor();
  (void)linked;
  return google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(nome));
}

absl::Status RegistraSemAdaptador(api::MethodTable& t, api::Mux& mux, std::string_view nome) {
  const auto* svc = Servico(nome);
  if (!svc) return absl::InternalError(absl::StrCat("esquema não carregado: ", ToAbsl(nome)));
  for (int i = 0; i < svc->method_count(); ++i) {
    const std::string metodo = api::FullMethodName(svc->method(i));
    auto st = t.Register(
        metodo,
        [metodo](Context&, const api::Message&) -> absl::StatusOr<api::MessagePtr> {
          return absl::UnimplementedError(
              absl::StrCat("operação ", metodo, " ainda não disponível neste dispositivo"));
        },
        api::Transports::kGatewayOnly);
    if (!st.ok()) return st;
  }
  return mux.RegisterService(t, nome);
}

}  // namespace

app::App ConsultasLocais::GetApp() {
  app::App a;
  a.Name = "Consultas locais (Dorvesta)";
  a.Grpc.Server = [](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    for (auto nome : kServicosConsultasLocais)
      if (auto st = RegistraSemAdaptador(t, mux, nome); !st.ok()) return st;
    return absl::OkStatus();
  };
  return a;
}

std::unique_ptr<app::Services> NovasConsultasLocais() { return std::make_unique<ConsultasLocais>(); }

}  // namespace dv::pdv
