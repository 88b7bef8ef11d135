// The company configuration service: one Config record per organisation,
// read by the other services through `Service::Le` and saved with its
// normalisation, checks, kept secrets and the mirror of the registration
// data into the organisation's own record.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/config/parse.h"
#include "apps/config/publico.h"
#include "apps/org/org.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "models/token_interno.h"

namespace dv::configuracao {

// What a terminal answers before its first master-data load.
inline constexpr std::string_view kNaoSincronizada =
    "Configuração da empresa ainda não sincronizada neste dispositivo";

// The organisation service as the configuration uses it.
class OrgClient {
 public:
  virtual ~OrgClient() = default;
  virtual absl::StatusOr<std::vector<::org::Org>> List(const Context& ctx,
                                                       const std::vector<std::string>& ids) = 0;
  virtual absl::Status Update(const Context& ctx, const std::string& id, const ::org::Org& org) = 0;
};

struct Opcoes {
  // The organisation service; none on the terminal (no inheritance, no mirror).
  std::shared_ptr<OrgClient> org;
  // The public addresses (the program's, read at each use); none: empty.
  std::function<Enderecos()> enderecos = nullptr;
  // The scale barcode's mask check.
  ChecaMascaraBalanca mascara_balanca;
  // Whether a read that finds no record creates an empty one. A terminal reads
  // synced master data and must not invent limits: there such a read fails
  // with failed precondition kNaoSincronizada.
  bool cria_quando_ausente = true;
  // Marks the calls it makes to the organisation service as internal.
  models::TokenInterno token_interno;
};

class Service {
 public:
  // db: the store of record; cache: an optional store read first.
  Service(std::shared_ptr<dao::Crud> db, std::shared_ptr<dao::Crud> cache, Opcoes opcoes = {});

  absl::StatusOr<::config::GetResponse> Get(const Context& ctx,
                                            const ::config::GetRequest& req) const;
  absl::StatusOr<::config::SetResponse> Set(const Context& ctx,
                                            const ::config::SetRequest& req) const;

  // The organisation's record as read (secrets included), created empty when
  // the store has none and the options allow it.
  absl::StatusOr<::config::Config> Carrega(const Context& ctx) const;
  // The configuration of the organisation under "org" in ctx, secrets
  // included, as the other services read it: only the organisation and the
  // caller's open transaction (which the read joins) are carried over.
  absl::StatusOr<::config::Config> Le(const Context& ctx) const;

 private:
  absl::StatusOr<std::unique_ptr<::config::Config>> PrimeiroDaOrg(const Context& ctx,
                                                                  dao::Crud& store) const;
  void HerdaCadastroDaOrg(const Context& ctx, ::config::Config* c,
                          const ::config::Config* gravado) const;
  absl::Status AtualizaOrg(const Context& ctx, const ::config::Config& c, const Enderecos& e) const;

  std::shared_ptr<dao::Crud> db_;
  std::shared_ptr<dao::Crud> cache_;
  Opcoes opcoes_;
};

// A record with neither a name nor a CPF/CNPJ (or no record at all).
bool SemCadastro(const ::config::Config* c);

// The organisation of a request: "tenant" when set, else "org".
std::string OrgDoContexto(const Context& ctx);

}  // namespace dv::configuracao
