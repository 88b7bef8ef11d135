#include "tests/support/nfse_simulada.h"

#include <google/protobuf/util/time_util.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/nfse/nfse.grpc.pb.h"

namespace dv::testing {

namespace {

using google::protobuf::Timestamp;
using google::protobuf::util::TimeUtil;

bool Antes(const Timestamp& a, const Timestamp& b) {
  return a.seconds() < b.seconds() || (a.seconds() == b.seconds() && a.nanos() < b.nanos());
}

}  // namespace

class NfseSimulada::Servico final : public ::nfse::NfseService::Service {
 public:
  explicit Servico(NfseSimulada* dono) : dono_(dono) {}

  grpc::Status Create(grpc::ServerContext* c, const ::nfse::CreateNfseRequest* r,
                      ::nfse::CreateNfseResponse* out) override {
    std::lock_guard<std::mutex> l(dono_->mu_);
    const std::string org = Registra(*c, "Create");
    if (org.empty()) return SemOrganizacao();
    ::nfse::Nfse n = r->nfse();
    n.set_id(absl::StrCat("nfse-", ++sequencia_));
    n.set_situacao(::nfse::SITUACAO_DIGITADA);
    dono_->notas_[org].push_back(n);
    *out->mutable_nfse() = std::move(n);
    return grpc::Status::OK;
  }

  grpc::Status EmitirNfse(grpc::ServerContext* c, const ::nfse::EmitirNfseRequest* r,
                          ::nfse::EmitirNfseResponse* out) override {
    std::lock_guard<std::mutex> l(dono_->mu_);
    const std::string org = Registra(*c, "EmitirNfse");
    if (org.empty()) return SemOrganizacao();
    if (dono_->codigoDaRecusa_ != 0) {
      return grpc::Status(static_cast<grpc::StatusCode>(dono_->codigoDaRecusa_),
                          dono_->textoDaRecusa_);
    }
    std::vector<::nfse::Nfse>& daOrg = dono_->notas_[org];
    ::nfse::Nfse* nota = nullptr;
    if (!r->nfse().id().empty()) {
      // A stored note, named by its id alone.
      auto it = std::find_if(daOrg.begin(), daOrg.end(),
                             [&](const ::nfse::Nfse& n) { return n.id() == r->nfse().id(); });
      if (it == daOrg.end())
        return grpc::Status(grpc::StatusCode::NOT_FOUND, "NFS-e não encontrada");
      nota = &*it;
    } else {
      daOrg.push_back(r->nfse());
      nota = &daOrg.back();
      nota->set_id(absl::StrCat("nfse-", ++sequencia_));
    }
    if (nota->servicos().empty()) {
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                          "A NFS-e precisa de ao menos um serviço");
    }
    const int numero = ++numeros_[org];
    const std::string chave = absl::StrFormat("3550308%043d", ++dono_->emitidas_);
    nota->set_numero(absl::StrFormat("%06d", numero));
    nota->set_situacao(::nfse::SITUACAO_AUTORIZADA);
    nota->set_chave_acesso(chave);
    nota->set_codigo_verificacao(absl::StrCat("CV", numero));
    nota->set_url_pdf(absl::StrCat("https://nfse.exemplo.gov.br/danfse/", chave, ".pdf"));
    nota->set_xml_autorizacao(absl::StrCat(R"(<NFSe><infNFSe Id="NFS)", chave, R"("><nNFSe>)",
                                           numero, "</nNFSe></infNFSe></NFSe>"));
    const Timestamp agora = TimeUtil::GetCurrentTime();
    *nota->mutable_data_hora_emissao() = agora;
    *nota->mutable_data_hora_autorizacao() = agora;
    if (!nota->has_data_competencia()) *nota->mutable_data_competencia() = agora;
    *out->mutable_nfse() = *nota;
    return grpc::Status::OK;
  }

  grpc::Status Get(grpc::ServerContext* c, const ::nfse::GetNfseRequest* r,
                   ::nfse::GetNfseResponse* out) override {
    std::lock_guard<std::mutex> l(dono_->mu_);
    const std::string org = Registra(*c, "Get");
    if (org.empty()) return SemOrganizacao();
    for (const auto& n : dono_->notas_[org]) {
      if (n.id() != r->id()) continue;
      *out->mutable_nfse() = n;
      return grpc::Status::OK;
    }
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "registro não encontrado");
  }

  grpc::Status List(grpc::ServerContext* c, const ::nfse::ListNfseRequest* r,
                    ::nfse::ListNfseResponse* out) override {
    std::lock_guard<std::mutex> l(dono_->mu_);
    const std::string org = Registra(*c, "List");
    if (org.empty()) return SemOrganizacao();
    for (const auto& n : dono_->notas_[org]) {
      if (r->has_data_competencia_gte() &&
          (!n.has_data_competencia() || Antes(n.data_competencia(), r->data_competencia_gte())))
        continue;
      if (r->has_data_competencia_lte() &&
          (!n.has_data_competencia() || Antes(r->data_competencia_lte(), n.data_competencia())))
        continue;
      if (!r->situacao().empty() && std::find(r->situacao().begin(), r->situacao().end(),
                                              n.situacao()) == r->situacao().end())
        continue;
      if (r->filter().limit() > 0 && out->nfse_list_size() >= r->filter().limit()) break;
      *out->add_nfse_list() = n;
    }
    return grpc::Status::OK;
  }

 private:
  // Records the call; the organisation it names ("" when none).
  std::string Registra(const grpc::ServerContext& c, const char* metodo) {
    std::string org;
    auto it = c.client_metadata().find("org");
    if (it != c.client_metadata().end()) org.assign(it->second.data(), it->second.size());
    dono_->chamadas_.push_back({metodo, org});
    return org;
  }
  static grpc::Status SemOrganizacao() {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "organização não informada");
  }

  NfseSimulada* dono_;
  int sequencia_ = 0;
  std::map<std::string, int> numeros_;
};

NfseSimulada::NfseSimulada() : servico_(std::make_unique<Servico>(this)) {
  grpc::ServerBuilder b;
  b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &porta_);
  b.RegisterService(servico_.get());
  servidor_ = b.BuildAndStart();
}

NfseSimulada::~NfseSimulada() {
  if (servidor_) servidor_->Shutdown();
}

std::string NfseSimulada::Endereco() const { return "127.0.0.1:" + std::to_string(porta_); }

std::vector<NfseSimulada::Chamada> NfseSimulada::chamadas() const {
  std::lock_guard<std::mutex> l(mu_);
  return chamadas_;
}

std::vector<::nfse::Nfse> NfseSimulada::Notas(const std::string& org) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = notas_.find(org);
  return it == notas_.end() ? std::vector<::nfse::Nfse>() : it->second;
}

void NfseSimulada::RecusaEmissoes(int codigo, const std::string& texto) {
  std::lock_guard<std::mutex> l(mu_);
  codigoDaRecusa_ = codigo;
  textoDaRecusa_ = texto;
}

}  // namespace dv::testing
