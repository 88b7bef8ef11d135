// The message of a note send in the send-type catalogue: the data its
// templates see (`NfeEnvioData`), the send type "dfe.nfe.envio" with its
// variables, default e-mail and WhatsApp templates (the ".jet" files of
// templates/, built into the program) and the editor's sample. Cloud only.
//
//   RemetenteDasNotas r{&cfg, orgs, token};
//   RegisterMessageTemplates(catalogo, r);  // once, after start
//   auto dados = BuildNfeEnvioData(marca, notas, sender, pessoa, nome, "101, 102", link);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/config/config.h"
#include "apps/branding/branding.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/message/catalogo_envios.h"
#include "base/context.h"
#include "models/token_interno.h"
#include "tpl/value.h"

namespace dv::branding {
// The sender as templates read it: Name, CpfCnpj, Telefone, Email,
// Endereco and Label().
void DescribeRecord(tpl::Record<Sender>& r, const Sender*);
}  // namespace dv::branding

namespace dv::nfe {

inline constexpr char kEnvioDeNotas[] = "dfe.nfe.envio";

// Where a send's sender and brand come from. cfg and orgs may be null (the
// request's organisation and the platform's brand are used then).
struct RemetenteDasNotas {
  const config::ConfigModel* cfg = nullptr;
  std::shared_ptr<const branding::Organizacoes> orgs;
  models::TokenInterno token;
};

// What the templates of "dfe.nfe.envio" read, by these field names.
struct NfeEnvioData {
  std::string EmpresaCnpj;
  std::string EmpresaTelefone;
  std::string EmpresaEmail;
  std::string EmpresaEndereco;
  branding::Sender Remetente;
  std::vector<::nfe::Nfe> Notas;
  std::optional<::nfe::Pessoa> Destinatario;
  std::string Numeros;
  int32_t Quantidade = 0;
  std::string NomeDestinatario;
  std::string DownloadLink;
  std::string Saudacao;
  std::string Assinatura;
  std::string AppName;
  std::string SiteUrl;
  std::string SiteLabel;
};

void DescribeRecord(tpl::Record<NfeEnvioData>& r, const NfeEnvioData*);

// The data of a send: the recipient's name is nome unless it is blank and a
// recipient record is given (then the record's name). Never fails.
NfeEnvioData BuildNfeEnvioData(const branding::Mail& marca, std::vector<::nfe::Nfe> notas,
                               const branding::Sender& remetente,
                               std::optional<::nfe::Pessoa> destinatario, std::string nome,
                               std::string numeros, std::string link);

// The sample the template editor previews with, from the request's company.
NfeEnvioData SampleNfeEnvioData(const Context& ctx, const RemetenteDasNotas& r);

// The send type of a note send: key, names, variables, the two default
// templates and the sample; INTERNAL when the program lacks a template file.
absl::StatusOr<msgtemplate::EventType> TipoDeEnvioDasNotas(const RemetenteDasNotas& r);

// Registers the send type (a second registration is logged and ignored).
absl::Status RegisterMessageTemplates(msgtemplate::Catalogo& catalogo, const RemetenteDasNotas& r);

}  // namespace dv::nfe
