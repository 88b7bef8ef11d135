// Registration data of a Brazilian company by its CNPJ, from a public
// lookup web service: GET "<base>/cnpj/<cnpj>", a JSON answer turned into
// one flat record. No cache and no rate limit: each call is one request,
// through the guarded client for outside addresses.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "base/errors.h"

namespace dv::requests {
class Client;
}  // namespace dv::requests

namespace dv::config {
class ConfigModel;
}  // namespace dv::config

namespace dv::cpfcnpj {

// The service knows no company by that CNPJ (404).
inline constexpr Sentinel ErrCnpjNaoEncontrado{"cpfcnpj.nao_encontrado", "CNPJ nao encontrado",
                                               absl::StatusCode::kNotFound};
// Neither a valid CNPJ nor a valid CPF: no request is made.
inline constexpr Sentinel ErrDocumentoInvalido{"cpfcnpj.invalido", "CPF/CNPJ invalidos",
                                               absl::StatusCode::kInvalidArgument};

// How long one lookup may take; its time-out's text holds "timeout".
inline constexpr absl::Duration kTempoLimite = absl::Seconds(10);
// The setting that names the service's base address.
inline constexpr std::string_view kChaveBase = "apps.cpfcnpj.url";

struct Ie {
  std::string Ie;
  std::string Uf;
  std::string UfNome;
};
struct CnaeSecundario {
  std::string Codigo;
  std::string Descricao;
};
struct Socio {
  std::string Nome;
  std::string Qualificacao;
  std::string DataEntrada;
  std::string FaixaEtaria;
};

struct DadosEmpresa {
  std::string RazaoSocial;
  std::string NomeFantasia;
  std::string Email;
  std::string Endereco;  // street type, a blank and street, trimmed
  std::string Uf;
  std::string Bairro;
  std::string Numero;
  std::string Cep;  // digits only
  std::string Cnpj;
  std::vector<Ie> Ies;
  double CapitalSocial = 0;
  std::string Cidade;
  std::string CidadeCodigo;  // IBGE code, "0" when absent
  std::string Telefone1;
  std::string Telefone2;
  std::string CnaePrincipal;     // digits only
  std::string RegimeTributario;  // not filled by this lookup
  std::vector<CnaeSecundario> CnaesSecundarios;
  bool SimplesNacional = false;
  std::string Situacao;
  std::string Porte;
  std::string NaturezaJuridica;
  bool CapitalSocialInformado = false;
  std::string InicioAtividade;
  std::string DataSituacao;
  std::string MotivoSituacao;
  std::string CnaePrincipalDescricao;
  std::string TipoEstabelecimento;
  bool Mei = false;
  std::string Complemento;
  std::vector<Socio> Socios;
};

// The result read from the service's JSON answer (missing keys leave their
// fields empty; a text that is not JSON gives an empty result).
DadosEmpresa LeResposta(std::string_view body);

class ApiCnpjWs {
 public:
  // base: the service's address ("https://host/v1"); client: the outgoing
  // client (NovoClienteDaConsulta, or a test's own). token: sent as
  // "Authorization" when not empty.
  ApiCnpjWs(std::string base, std::shared_ptr<const requests::Client> client,
            std::string token = "");

  // The company of a CNPJ. Errors: ErrDocumentoInvalido (no request),
  // ErrCnpjNaoEncontrado, "Status Code %d  message: %s" for another refusal,
  // the transport's error (a time-out's text starts with "timeout").
  absl::StatusOr<DadosEmpresa> Consulta(const Context& ctx, std::string_view cnpj) const;

 private:
  std::string base_;
  std::shared_ptr<const requests::Client> client_;
  std::string token_;
};

// The guarded outgoing client, limited to kTempoLimite.
std::shared_ptr<const requests::Client> NovoClienteDaConsulta();
// The base address of the settings (kChaveBase).
std::string BaseDaConsulta(const config::ConfigModel& cfg);

}  // namespace dv::cpfcnpj
