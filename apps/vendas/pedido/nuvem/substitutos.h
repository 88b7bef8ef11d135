// Substitutes of the sales service's clients that call the other services
// inside the process: each operation goes to the process-wide instance of
// its target service, to that instance's generated CRUD server or to the
// service's own operation of the same name, with the request as it came.
// The terminal never installs them: its service keeps the clients start-up
// gave it, and its numbers come from the terminal's own sequences.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/vendas/pedido/pagamentos/descontos_automaticos.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "google/protobuf/message.h"

namespace dv::pedido {

using MensagemPtr = std::unique_ptr<google::protobuf::Message>;

// A target service's instance as a substitute reaches it.
class InstanciaAlvo {
 public:
  virtual ~InstanciaAlvo() = default;
  // An operation of the instance's generated CRUD server.
  virtual absl::StatusOr<MensagemPtr> Crud(const Context& ctx, std::string_view op,
                                           const google::protobuf::Message& req) = 0;
  // The service's own operation of that name.
  virtual absl::StatusOr<MensagemPtr> Servico(const Context& ctx, std::string_view op,
                                              const google::protobuf::Message& req) = 0;
};

enum class Alvo {
  kPessoa,
  kProduto,
  kServico,
  kFormaPagamento,
  kImportacao,
  kMarca,
  kTipoObjeto,
  kContasReceber,
  kContasPagar,
  kCartaCredito,
  kMovimentoCaixa,
  kSequencial,
  kDesconto,
  kTabelaPreco,
  kAcompanhamento,
  kCobranca,
  kMensagem,
};

// The targets' instances, one setter per package, read at every call: an
// instance set after the substitutes were made is used from then on.
class InstanciasAlvo {
 public:
  // The process's own registry (the one services set when they are built).
  static InstanciasAlvo& DoProcesso();
  void Set(Alvo alvo, std::shared_ptr<InstanciaAlvo> instancia);
  std::shared_ptr<InstanciaAlvo> Get(Alvo alvo) const;

 private:
  mutable std::mutex mu_;
  std::map<Alvo, std::shared_ptr<InstanciaAlvo>> instancias_;
};

// Where a substitute sends an operation.
enum class Destino { kNenhum, kCrud, kServico, kProprio };

// One substitute client.
class Substituto {
 public:
  Substituto(Alvo alvo, InstanciasAlvo& alvos);
  virtual ~Substituto() = default;
  Alvo alvo() const { return alvo_; }
  // "person.ServiceInstance is nil", …: the failure without an instance.
  const std::string& SemInstancia() const;
  Destino DestinoDe(std::string_view op) const;
  // The call options of a client call have no effect and are not taken.
  // An operation the substitute does not define answers Unimplemented.
  virtual absl::StatusOr<MensagemPtr> Chama(const Context& ctx, std::string_view op,
                                            const google::protobuf::Message& req);

 protected:
  absl::StatusOr<std::shared_ptr<InstanciaAlvo>> Instancia() const;

 private:
  Alvo alvo_;
  InstanciasAlvo& alvos_;
};

// Numbers of its own: 1, 2, … from each new substitute, once the sequence
// instance exists.
class SubstitutoSequencial : public Substituto {
 public:
  explicit SubstitutoSequencial(InstanciasAlvo& alvos) : Substituto(Alvo::kSequencial, alvos) {}
  absl::StatusOr<MensagemPtr> Chama(const Context& ctx, std::string_view op,
                                    const google::protobuf::Message& req) override;

 private:
  std::mutex mu_;
  int64_t sequencial_ = 0;
};

// The seventeen substitutes of one `UseMockClients`.
struct Substitutos {
  std::map<Alvo, std::shared_ptr<Substituto>> porAlvo;
  Substituto& operator[](Alvo a) const { return *porAlvo.at(a); }
};

// New substitutes over alvos (a new sequence and a new message substitute
// each time), and the service's clients that have one put on d.
Substitutos UseMockClients(Dependencias& d, InstanciasAlvo& alvos = InstanciasAlvo::DoProcesso());

// The discount service's client over the discount substitute of s: the
// automatic promotions and the coupons of the write steps.
std::shared_ptr<const DescontoClient> DescontosPelosSubstitutos(const Substitutos& s);

}  // namespace dv::pedido
