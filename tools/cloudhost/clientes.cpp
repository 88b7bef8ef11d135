#include "tools/cloudhost/clientes.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::cloudhost {
namespace {

template <typename R>
absl::StatusOr<R> Como(absl::StatusOr<crud::MessagePtr> r) {
  if (!r.ok()) return r.status();
  R out;
  if (*r) out.CopyFrom(**r);
  return out;
}

absl::Status NaoMantido(absl::string_view servico, absl::string_view op) {
  return absl::UnimplementedError(
      absl::StrCat("método ", op, " de ", servico, " não disponível no hospedeiro de teste"));
}

class Orgs final : public configuracao::OrgClient {
 public:
  explicit Orgs(orgservice::OrgServer s) : s_(std::move(s)) {}
  absl::StatusOr<std::vector<::org::Org>> List(const Context& ctx,
                                               const std::vector<std::string>& ids) override {
    ::org::ListOrgRequest req;
    for (const auto& id : ids) req.add_ids(id);
    auto r = orgservice::ListOrgs(s_, ctx, &req);
    if (!r.ok()) return r.status();
    return std::vector<::org::Org>(r->orglist().begin(), r->orglist().end());
  }
  absl::Status Update(const Context& ctx, const std::string& id, const ::org::Org& org) override {
    ::org::UpdateOrgRequest req;
    req.set_id(id);
    *req.mutable_org() = org;
    return s_.Update(ctx, req).status();
  }

 private:
  orgservice::OrgServer s_;
};

// The five operations through the server; the rest are not kept here.
template <typename Resp>
absl::StatusOr<Resp> PeloServidor(crud::CrudServer& s, absl::string_view servico,
                                  absl::string_view op, const Context& ctx,
                                  const crud::Message& req) {
  if (op == "Create") return Como<Resp>(s.Create(ctx, req));
  if (op == "Update") return Como<Resp>(s.Update(ctx, req));
  if (op == "Delete") return Como<Resp>(s.Delete(ctx, req));
  if (op == "Get") return Como<Resp>(s.Get(ctx, req));
  if (op == "List") return Como<Resp>(s.List(ctx, req));
  return NaoMantido(servico, op);
}

#define DV_PELO_SERVIDOR(pkg, servico, Op, Req, Resp)                                        \
  absl::StatusOr<::pkg::Resp> Op(const Context& ctx, const ::pkg::Req& req) const override { \
    return PeloServidor<::pkg::Resp>(*s_, servico, #Op, ctx, req);                           \
  }

class Auditoria final : public audit::AuditServiceClient {
 public:
  explicit Auditoria(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
#define DV_OP(Op, Req, Resp) DV_PELO_SERVIDOR(audit, "audit.AuditService", Op, Req, Resp)
  DV_AUDIT_OPERACOES(DV_OP)
#undef DV_OP

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

class ArquivosBase : public filemanager::FileServiceClient {
 public:
  explicit ArquivosBase(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
#define DV_OP(Op, Req, Resp) DV_PELO_SERVIDOR(filemanager, "filemanager.FileService", Op, Req, Resp)
  DV_FILEMANAGER_OPERACOES(DV_OP)
#undef DV_OP

 protected:
  std::shared_ptr<crud::CrudServer> s_;
};

// DownloadFile from the stored record, whose content the answers leave out.
class Arquivos final : public ArquivosBase {
 public:
  using ArquivosBase::ArquivosBase;
  absl::StatusOr<::filemanager::DownloadFileResponse> DownloadFile(
      const Context& ctx, const ::filemanager::DownloadFileRequest& req) const override {
    if (req.id().empty()) return grpcutil::ErrorInvalidArgument("informe o id do arquivo");
    auto lido = s_->dao().Get(ctx, req.id());
    if (!lido.ok()) return lido.status();
    if (*lido == nullptr) return grpcutil::ErrorNotFound("arquivo não encontrado");
    const auto& f = static_cast<const ::filemanager::File&>(**lido);
    ::filemanager::DownloadFileResponse out;
    std::string dados;
    if (!absl::Base64Unescape(f.base64_content(), &dados)) {
      return absl::DataLossError("conteúdo do arquivo ilegível");
    }
    out.set_data(std::move(dados));
    out.set_file_name(f.file_extension().empty()
                          ? f.file_name()
                          : absl::StrCat(f.file_name(), ".", f.file_extension()));
    out.set_content_type(f.content_type());
    return out;
  }
};

}  // namespace

LeitorDeOrganizacao OrganizacaoPorId(std::shared_ptr<orgservice::OrgServer> orgs) {
  if (orgs == nullptr) return nullptr;
  return [orgs = std::move(orgs)](const Context& ctx,
                                  const std::string& id) -> absl::StatusOr<::org::Org> {
    ::org::GetOrgRequest req;
    req.set_id(id);
    ::org::Org daEmpresa;
    daEmpresa.set_id(id);
    auto o = orgs->Get(models::SetOrgInContext(ctx, &daEmpresa), req);
    if (!o.ok()) return o.status();
    if (o->org().id().empty()) return absl::NotFoundError("organização não encontrada");
    return o->org();
  };
}

std::shared_ptr<configuracao::OrgClient> ClienteDeOrgs(orgservice::OrgServer orgs) {
  return std::make_shared<Orgs>(std::move(orgs));
}

std::shared_ptr<audit::AuditServiceClient> ClienteDeAuditoria(
    std::shared_ptr<crud::CrudServer> auditoria) {
  return std::make_shared<Auditoria>(std::move(auditoria));
}

std::shared_ptr<filemanager::FileServiceClient> ClienteDeArquivos(
    std::shared_ptr<crud::CrudServer> arquivos) {
  return std::make_shared<Arquivos>(std::move(arquivos));
}

namespace {

template <typename Registro>
void ComoChega(Registro& gravado, const Registro& chegou) {
  const std::string id = gravado.id();
  const auto criado = gravado.created_at();
  gravado = chegou;
  gravado.set_id(id);
  *gravado.mutable_created_at() = criado;
}

}  // namespace

void PreparaArquivos(crud::CrudServer& arquivos) {
  arquivos.OnOutputParse = [](const Context&, crud::Message& m) {
    static_cast<::filemanager::File&>(m).clear_base64_content();
  };
  arquivos.OnBeforeUpdate = [](const Context&, crud::Message& gravado,
                               crud::Message& pedido) -> absl::StatusOr<crud::MessagePtr> {
    ComoChega(static_cast<::filemanager::File&>(gravado),
              static_cast<const ::filemanager::UpdateRequest&>(pedido).file());
    return nullptr;
  };
}

void PreparaOrgs(const orgservice::OrgServer& orgs) {
  orgs.SetOnBeforeUpdate([](const Context&, ::org::Org& gravado, ::org::UpdateOrgRequest& pedido)
                             -> absl::StatusOr<std::unique_ptr<::org::UpdateOrgResponse>> {
    ComoChega(gravado, pedido.org());
    return nullptr;
  });
}

}  // namespace dv::cloudhost
