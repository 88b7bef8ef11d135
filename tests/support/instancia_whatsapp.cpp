/*
 * Runs an in-process gRPC server whose answers are scripted by the test. A macro list generates
 * one override per RPC, and they all funnel into Servico::Atende, which records the call and then
 * looks up a script under the method's name. The owner holds the recorded calls and the scripts;
 * one mutex guards both, since gRPC threads write calls while the test thread reads them or
 * changes scripts.
 */
#include "tests/support/instancia_whatsapp.h"

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>

#include "apps/whatsapp/whatsapp.grpc.pb.h"

namespace dv::testing {

namespace pb = ::apps::whatsapp;

// Every unary RPC of the service, in the schema's order.
#define DV_INSTANCIA_RPCS(X)                                    \
  X(Create, CreateRequest, CreateResponse)                      \
  X(Update, UpdateRequest, UpdateResponse)                      \
  X(Delete, DeleteRequest, DeleteResponse)                      \
  X(List, ListRequest, ListResponse)                            \
  X(Get, GetRequest, GetResponse)                               \
  X(Connect, ConnectRequest, ConnectResponse)                   \
  X(Status, StatusRequest, StatusResponse)                      \
  X(Disconnect, DisconnectRequest, DisconnectResponse)          \
  X(SendText, SendTextRequest, SendResponse)                    \
  X(SendMedia, SendMediaRequest, SendResponse)                  \
  X(ChatPresence, ChatPresenceRequest, ChatPresenceResponse)    \
  X(MarkRead, MarkReadRequest, MarkReadResponse)                \
  X(React, ReactRequest, ReactResponse)                         \
  X(EditMessage, EditMessageRequest, EditMessageResponse)       \
  X(RevokeMessage, RevokeMessageRequest, RevokeMessageResponse) \
  X(CheckNumbers, CheckNumbersRequest, CheckNumbersResponse)    \
  X(ListAll, ListAllRequest, ListAllResponse)                   \
  X(DownloadMedia, DownloadMediaRequest, DownloadMediaResponse) \
  X(ClearQueue, ClearQueueRequest, ClearQueueResponse)          \
  X(BlockContact, BlockContactRequest, BlockContactResponse)    \
  X(ProfilePicture, ProfilePictureRequest, ProfilePictureResponse)

// Holds no state of its own: it works on the owner's members through a plain pointer, so the owner
// must outlive it.
class InstanciasDeWhatsApp::Servico final : public pb::InstanceService::Service {
 public:
  explicit Servico(InstanciasDeWhatsApp* dono) : dono_(dono) {}

#define DV_ATENDE(Nome, Req, Resp)                                                      \
  grpc::Status Nome(grpc::ServerContext* c, const pb::Req* r, pb::Resp* out) override { \
    return Atende(#Nome, *c, *r, out);                                                  \
  }
  // For Get this yields an override that calls Atende("Get", ...). That string is the key Responde
  // and Falha must use, spelled exactly as in the list; a new unary RPC needs just one more entry
  // there.
  DV_INSTANCIA_RPCS(DV_ATENDE)
#undef DV_ATENDE

 private:
  grpc::Status Atende(const char* metodo, const grpc::ServerContext& c,
                      const google::protobuf::Message& r, google::protobuf::Message* out) {
    Chamada ch;
    ch.metodo = metodo;
    // Keys and values are views with a length and no promised terminator, hence the copies by
    // size. The multimap keeps repeated keys.
    for (const auto& [k, v] : c.client_metadata()) {
      ch.metadados.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    (void)google::protobuf::util::MessageToJsonString(r, &ch.pedido);
    // Conversion to JSON happens before the lock; recording and script lookup share it, so a
    // script cannot be replaced while it is being read.
    std::lock_guard<std::mutex> l(dono_->mu_);
    // Recorded before any script is consulted, so calls that are made to fail appear in the list
    // too.
    dono_->chamadas_.push_back(std::move(ch));
    auto it = dono_->roteiros_.find(metodo);
    if (it == dono_->roteiros_.end()) return grpc::Status::OK;
    // A nonzero code selects failure and the JSON is ignored; with code 5, for instance, the
    // client receives NOT_FOUND and the scripted text.
    if (it->second.codigo != 0) {
      return grpc::Status(static_cast<grpc::StatusCode>(it->second.codigo), it->second.texto);
    }
    // The script is parsed at call time, into the response type of the method called. JSON that
    // doesn't fit that type therefore surfaces as INTERNAL at the client, not as an error in
    // Responde.
    if (!google::protobuf::util::JsonStringToMessage(it->second.json, out).ok()) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "resposta roteirizada inválida");
    }
    return grpc::Status::OK;
  }

  InstanciasDeWhatsApp* dono_;
};

InstanciasDeWhatsApp::InstanciasDeWhatsApp(const std::string& cert_pem, const std::string& key_pem)
    : servico_(std::make_unique<Servico>(this)) {
  std::shared_ptr<grpc::ServerCredentials> credenciais = grpc::InsecureServerCredentials();
  if (!cert_pem.empty()) {
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({key_pem, cert_pem});
    credenciais = grpc::SslServerCredentials(tls);
  }
  grpc::ServerBuilder b;
  // Port 0 asks the system for a free port; porta_ receives it during BuildAndStart, so it is
  // meaningful only after that call.
  b.AddListeningPort("127.0.0.1:0", credenciais, &porta_);
  b.RegisterService(servico_.get());
  servidor_ = b.BuildAndStart();
}

InstanciasDeWhatsApp::~InstanciasDeWhatsApp() {
  // BuildAndStart returns null when the server can't start, hence the test. Shutdown ends the
  // calls before members go; servidor_ is declared after servico_ and so is destroyed first, while
  // the service it points to still exists.
  if (servidor_) servidor_->Shutdown();
}

std::string InstanciasDeWhatsApp::Endereco() const { return "127.0.0.1:" + std::to_string(porta_); }

std::vector<InstanciasDeWhatsApp::Chamada> InstanciasDeWhatsApp::chamadas() const {
  std::lock_guard<std::mutex> l(mu_);
  // Returns a copy, so the caller can walk it without the lock while new calls arrive.
  return chamadas_;
}

std::vector<std::string> InstanciasDeWhatsApp::Metodos() const {
  std::vector<std::string> out;
  // Locking happens inside chamadas(); taking mu_ here as well would deadlock, as std::mutex is
  // not recursive.
  for (const auto& c : chamadas()) out.push_back(c.metodo);
  return out;
}

void InstanciasDeWhatsApp::Responde(const std::string& metodo, const std::string& json) {
  std::lock_guard<std::mutex> l(mu_);
  // Replaces whatever was scripted for this method, including a failure; code 0 is what makes
  // Atende use the JSON.
  roteiros_[metodo] = {json, 0, ""};
}

void InstanciasDeWhatsApp::Falha(const std::string& metodo, int codigo, const std::string& texto) {
  std::lock_guard<std::mutex> l(mu_);
  roteiros_[metodo] = {"", codigo, texto};
}

}  // namespace dv::testing
