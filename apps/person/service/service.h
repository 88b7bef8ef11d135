// The person service of the cloud edition: the business layer over the
// person CRUD server — how an incoming person is cleaned, which rules it
// must meet, the duplicate checks against the stored people, the customer's
// available credit, the batch change of the seller, and the default filter
// catalogue of the person list (all the terminal serves of it).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/customfields/customfields.h"
#include "apps/person/partnershipservice/partnershipservice.pb.h"
#include "apps/person/person.pb.h"
#include "apps/person/service/filtros.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "pb/apps/person/person_server.h"
#include "validation/validation.h"

namespace dv::person {

inline constexpr int kLimiteDuplicados = 5;

// Sends a contact's verification code (the messaging service fills it).
class EnviadorDeMensagens {
 public:
  virtual ~EnviadorDeMensagens() = default;
  virtual absl::Status SendMail(const Context& ctx, const std::string& to,
                                const std::string& to_name, const std::string& subject,
                                const std::string& content) = 0;
  virtual absl::Status SendWhatsApp(const Context& ctx, const std::string& to,
                                    const std::string& content) = 0;
};

// The services that partnerships offer, for the services report.
class ServicosDeConvenio {
 public:
  virtual ~ServicosDeConvenio() = default;
  virtual absl::StatusOr<std::vector<::partnershipservice::PartnershipService>> List(
      const Context& ctx, const ::partnershipservice::ListRequest& req) = 0;
};

// What import, export, contact verification and reports need beyond the
// person store.
struct DependenciasDaNuvem {
  // The request user's permission for a key; absent: every key but the empty
  // one is refused.
  std::function<absl::Status(const Context&, std::string_view chave)> checaPermissao;
  // The message sender of the request; absent or failing, no code is sent.
  std::function<absl::StatusOr<std::shared_ptr<EnviadorDeMensagens>>(const Context&)> mensagens;
  std::shared_ptr<ServicosDeConvenio> convenios;
  std::function<absl::Time()> agora;  // absent: the clock
};

// A pending contact code: voided after this many wrong tries or this long.
inline constexpr int kTentativasDoCodigo = 5;
inline constexpr absl::Duration kValidadeDoCodigo = absl::Minutes(30);

// The people list's own fields as conditions of its filter: CPF/CNPJ,
// names, types, state, city, linked users and code.
absl::Status FiltrosDaLista(::person::ListRequest& req);
// Sets FiltrosDaLista as the list hook of a people server: every reader of
// the registry lists people by those fields as the service does.
void InstalaFiltrosDaLista(PersonServer& server);

class Service {
 public:
  // Installs its hooks on server: input parsing, validation with the
  // duplicate checks, the list's person filters, and an update that copies
  // the request's person over the stored one. Custom-field values are checked
  // against campos; none: a person that brings values is refused.
  Service(PersonServer server, std::shared_ptr<const customfields::Definicoes> campos = nullptr,
          DependenciasDaNuvem nuvem = {});

  void InputParser(const Context& ctx, ::person::Person& p) const;
  absl::Status Validate(const Context& ctx, validation::Validation& v, const ::person::Person& p,
                        bool duplicados) const;
  absl::StatusOr<::person::BatchUpdateResponse> BatchUpdate(
      const Context& ctx, const ::person::BatchUpdateRequest& req) const;

  // Persons in bulk, from a list or a CSV or JSON file, merged into the
  // stored ones; persons out as a CSV or JSON file.
  absl::StatusOr<::person::ImportResponse> Import(const Context& ctx,
                                                  const ::person::ImportRequest& req) const;
  absl::StatusOr<::person::ExportPersonsResponse> Export(
      const Context& ctx, const ::person::ExportPersonsRequest& req) const;

  // A contact's e-mail or phone proved by a short code, or vouched for.
  absl::StatusOr<::person::SendContactVerificationResponse> SendContactVerification(
      const Context& ctx, const ::person::SendContactVerificationRequest& req) const;
  absl::StatusOr<::person::ConfirmContactVerificationResponse> ConfirmContactVerification(
      const Context& ctx, const ::person::ConfirmContactVerificationRequest& req) const;
  absl::StatusOr<::person::VouchContactResponse> VouchContact(
      const Context& ctx, const ::person::VouchContactRequest& req) const;

  // The data of the people reports: the person list, plain or by state and
  // city, and the services of the partnerships.
  absl::StatusOr<::person::ReportResponse> Report(const Context& ctx,
                                                  const ::person::ReportRequest& req) const;

  const PersonServer& server() const { return server_; }

 private:
  absl::Status ChecaPermissao(const Context& ctx, std::string_view chave) const;
  absl::Time Agora() const;
  absl::StatusOr<::person::ImportResponse> MesclaLista(
      const Context& ctx, const std::vector<::person::Person>& pessoas) const;
  absl::StatusOr<::person::ImportResponse> ImportacaoPorArquivo(
      const Context& ctx, const ::person::ImportRequest& req) const;
  absl::StatusOr<::person::ImportResponse> ImportaPessoas(
      const Context& ctx, std::vector<::person::Person> pessoas) const;
  // The failures of one person's validation (input parsing first); none: valid.
  std::vector<std::string> Falhas(const Context& ctx, ::person::Person& p) const;
  absl::StatusOr<std::vector<::person::Person>> Lista(const Context& ctx,
                                                      const ::person::ListRequest& req) const;
  absl::Status Grava(const Context& ctx, const std::vector<::person::Person>& criar,
                     const std::vector<::person::Person>& alterar) const;
  absl::StatusOr<std::pair<::person::Person, int>> AchaContato(const Context& ctx,
                                                               const std::string& pessoa,
                                                               const std::string& contato) const;
  absl::Status Altera(const Context& ctx, const ::person::Person& p) const;
  absl::StatusOr<::person::ReportResponse> ReportServicosConvenio(
      const Context& ctx, const ::person::ReportRequest& req) const;

  absl::Status Duplicados(const Context& ctx, validation::Validation& v,
                          const ::person::Person& p) const;
  absl::StatusOr<std::vector<::person::Person>> Procura(const Context& ctx,
                                                        const ::person::Person& p,
                                                        ::condition cond) const;

  PersonServer server_;
  std::shared_ptr<const customfields::Definicoes> campos_;
  DependenciasDaNuvem nuvem_;
};

// Sets the available credit of a person tagged "customer"; null is left alone.
void CalculaCreditoDisponivel(::person::Person* p);

// The person-type codes a list's `tipo` names: "cliente" and "fornecedor"
// stand for "customer" and "vendor".
std::vector<std::string> CodigosDoTipo(std::string_view tipo);

}  // namespace dv::person
