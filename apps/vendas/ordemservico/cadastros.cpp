#include "apps/vendas/ordemservico/cadastros.h"

#include <set>
#include <vector>

#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "api/method_table.h"
#include "base/strings.h"
#include "grpc/status_errors.h"
#include "validation/validation.h"

namespace dv::ordemservico {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The identity and the audit block belong to the stored record: no update
// brings them.
bool DoGravado(const FieldDescriptor* f) { return f->name() == "id" || f->name() == "fields"; }

// The fields the update brings: the masked ones (by field or JSON name; a
// path into the identity or the audit block brings nothing), every other
// field without a mask. A path the record does not have fails, naming it.
absl::StatusOr<std::set<const FieldDescriptor*>> CamposDaAlteracao(
    const google::protobuf::Descriptor* d,
    const google::protobuf::RepeatedPtrField<std::string>& caminhos) {
  std::set<const FieldDescriptor*> campos;
  if (caminhos.empty()) {
    for (int i = 0; i < d->field_count(); ++i) {
      if (!DoGravado(d->field(i))) campos.insert(d->field(i));
    }
    return campos;
  }
  for (const std::string& caminho : caminhos) {
    const std::string topo = caminho.substr(0, caminho.find('.'));
    const FieldDescriptor* achado = nullptr;
    for (int i = 0; i < d->field_count() && achado == nullptr; ++i) {
      if (d->field(i)->name() == topo || d->field(i)->json_name() == topo) achado = d->field(i);
    }
    if (achado != nullptr && DoGravado(achado)) continue;
    if (achado == nullptr || topo.size() != caminho.size()) {
      return grpcutil::ErrorInvalidArgument(
          absl::StrCat(ToAbsl(dao::ErrInvalidUpdateField.message()), ": ", caminho));
    }
    campos.insert(achado);
  }
  return campos;
}

// The stored record with the given fields as the request's record has them
// (a field the request leaves empty becomes empty).
void Mescla(const Message& dado, const std::set<const FieldDescriptor*>& campos, Message& gravado) {
  std::unique_ptr<Message> parte(dado.New());
  parte->CopyFrom(dado);
  const auto* d = gravado.GetDescriptor();
  const auto* r = gravado.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    r->ClearField(campos.count(f) != 0 ? &gravado : parte.get(), f);
  }
  gravado.MergeFrom(*parte);
}

// The registry's rules on its server; registro reads the update request's
// record.
template <typename Tipos>
void InstalaRegras(const crud::TypedServer<Tipos>& server,
                   const typename Tipos::Entity& (Tipos::UpdateRequest::*registro)() const) {
  using UpdateResponse = typename Tipos::UpdateResponse;
  server.SetOnBeforeUpdate(
      [registro](
          const Context&, typename Tipos::Entity& gravado,
          typename Tipos::UpdateRequest& req) -> absl::StatusOr<std::unique_ptr<UpdateResponse>> {
        auto campos = CamposDaAlteracao(gravado.GetDescriptor(), req.update_mask().paths());
        if (!campos.ok()) return campos.status();
        Mescla((req.*registro)(), *campos, gravado);
        return std::unique_ptr<UpdateResponse>();
      });
  server.SetOnValidate(
      [](const Context&, validation::Validation& v, const typename Tipos::Entity& e) {
        v.IsFilledChars("Nome", e.nome(), kNomeMinimo, kNomeMaximo);
        return absl::OkStatus();
      });
}

}  // namespace

template <typename Tipos>
app::App Cadastro<Tipos>::GetApp() {
  app::App a;
  a.Name = nome_;
  a.Grpc.Server = [server = server_](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    if (auto st = server.generic().Register(t); !st.ok()) return st;
    return mux.RegisterService(t, server.generic().service());
  };
  return a;
}

template class Cadastro<marca::MarcaTipos>;
template class Cadastro<tipoobjeto::TipoObjetoTipos>;

absl::StatusOr<std::unique_ptr<CadastroDeMarca>> NewCadastroDeMarca(
    std::shared_ptr<dao::Crud> store, crud::Options options) {
  auto server = marca::NewMarcaServer(std::move(store), std::move(options));
  if (!server.ok()) return server.status();
  InstalaRegras<marca::MarcaTipos>(*server, &::marca::UpdateMarcaRequest::marca);
  return std::make_unique<CadastroDeMarca>(*std::move(server), "Ordens de serviço/Marcas");
}

absl::StatusOr<std::unique_ptr<CadastroDeTipoObjeto>> NewCadastroDeTipoObjeto(
    std::shared_ptr<dao::Crud> store, crud::Options options) {
  auto server = tipoobjeto::NewTipoObjetoServer(std::move(store), std::move(options));
  if (!server.ok()) return server.status();
  InstalaRegras<tipoobjeto::TipoObjetoTipos>(*server,
                                             &::tipoObjeto::UpdateTipoObjetoRequest::tipoobjeto);
  return std::make_unique<CadastroDeTipoObjeto>(*std::move(server),
                                                "Ordens de serviço/Tipos de objeto");
}

}  // namespace dv::ordemservico
