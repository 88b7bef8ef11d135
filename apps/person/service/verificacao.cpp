// A contact's e-mail or phone proved by a short code, or vouched for.
//
// The pending code is kept only in a salted one-way form together with its
// expiry and the wrong tries so far: "v1$<salt>$<expiry unix>$<tries>$<hash>".
// A code of four digits has 10,000 values, so it is voided after a few wrong
// tries and after a while.
#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "apps/person/service/service.h"
#include "base/strings.h"
#include "crypt/jwt.h"
#include "crypt/keyring.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::person {
namespace {

using ::person::Contact;
using ::person::ContactChannel;
using ::person::Person;

constexpr char kNenhumPendente[] =
    "Nenhum código pendente para este contato. Envie um código antes de confirmar.";
constexpr char kIncorreto[] = "Código incorreto. Confira com a pessoa o código que ela recebeu.";
constexpr std::string_view kAlfabetoDoSal =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct CodigoPendente {
  std::string sal;
  int64_t expira = 0;  // unix seconds
  int erros = 0;
  std::string hash;
};

std::string Hash(std::string_view sal, std::string_view codigo) {
  const std::string h = crypt::HmacSha256(sal, codigo);
  return crypt::HexLower(reinterpret_cast<const uint8_t*>(h.data()), h.size());
}

std::string Guarda(const CodigoPendente& c) {
  return absl::StrCat("v1$", c.sal, "$", c.expira, "$", c.erros, "$", c.hash);
}

std::optional<CodigoPendente> Le(std::string_view guardado) {
  std::vector<std::string> partes = absl::StrSplit(ToAbsl(guardado), '$');
  CodigoPendente c;
  if (partes.size() != 5 || partes[0] != "v1" || partes[1].empty() || partes[4].empty() ||
      !absl::SimpleAtoi(partes[2], &c.expira) || !absl::SimpleAtoi(partes[3], &c.erros))
    return std::nullopt;
  c.sal = partes[1];
  c.hash = partes[4];
  return c;
}

absl::StatusOr<std::string> ValorDoCanal(const Contact& c, ContactChannel canal) {
  if (canal == ::person::CONTACT_CHANNEL_EMAIL) {
    if (c.email().empty())
      return absl::FailedPreconditionError("Este contato não tem e-mail cadastrado.");
    return c.email();
  }
  if (canal == ::person::CONTACT_CHANNEL_PHONE) {
    if (c.phone().empty())
      return absl::FailedPreconditionError("Este contato não tem telefone cadastrado.");
    return c.phone();
  }
  return absl::InvalidArgumentError("Escolha e-mail ou telefone para verificar.");
}

void Marca(google::protobuf::Timestamp* ts, absl::Time t) {
  ts->set_seconds(absl::ToUnixSeconds(t));
  ts->set_nanos(0);
}

std::string WhatsAppNumber(std::string_view telefone) {
  std::string d = str::OnlyNumbers(telefone);
  if (d.size() == 10 || d.size() == 11) return "55" + d;
  return d;
}

std::string MaskDestino(std::string_view destino, ContactChannel canal) {
  if (canal == ::person::CONTACT_CHANNEL_EMAIL) {
    const size_t arroba = destino.find('@');
    if (arroba == std::string_view::npos || arroba < 2) return std::string(destino);
    return absl::StrCat(ToAbsl(destino.substr(0, 2)), std::string(arroba - 2, '*'),
                        ToAbsl(destino.substr(arroba)));
  }
  const std::string d = str::OnlyNumbers(destino);
  if (d.size() < 4) return std::string(destino);
  return std::string(d.size() - 4, '*') + d.substr(d.size() - 4);
}

}  // namespace

absl::StatusOr<std::pair<Person, int>> Service::AchaContato(const Context& ctx,
                                                            const std::string& pessoa,
                                                            const std::string& contato) const {
  if (pessoa.empty() || contato.empty())
    return absl::InvalidArgumentError("pessoa e contato precisam ser informados");
  auto lida = server_.generic().dao().Get(ctx, pessoa);
  if (!lida.ok() && !absl::IsNotFound(lida.status()))
    return absl::InternalError(
        absl::StrCat("falha ao buscar o cadastro: ", lida.status().message()));
  if (!lida.ok() || !*lida || static_cast<const Person&>(**lida).id().empty())
    return absl::NotFoundError("Cadastro não encontrado.");
  Person p = static_cast<const Person&>(**lida);
  for (int i = 0; i < p.contacts_size(); ++i)
    if (p.contacts(i).id() == contato) return std::make_pair(std::move(p), i);
  return absl::NotFoundError("Contato não encontrado neste cadastro.");
}

absl::Status Service::Altera(const Context& ctx, const Person& p) const {
  ::person::UpdateRequest req;
  req.set_id(p.id());
  *req.mutable_person() = p;
  return server_.Update(ctx, req).status();
}

absl::StatusOr<::person::SendContactVerificationResponse> Service::SendContactVerification(
    const Context& ctx, const ::person::SendContactVerificationRequest& req) const {
  auto achado = AchaContato(ctx, req.person_id(), req.contact_id());
  if (!achado.ok()) return achado.status();
  auto& [pessoa, i] = *achado;
  Contact* contato = pessoa.mutable_contacts(i);
  auto destino = ValorDoCanal(*contato, req.channel());
  if (!destino.ok()) return destino.status();

  const std::string codigo = str::RandString(4, "0123456789");
  CodigoPendente pendente;
  pendente.sal = str::RandString(16, kAlfabetoDoSal);
  pendente.expira = absl::ToUnixSeconds(Agora() + kValidadeDoCodigo);
  pendente.hash = Hash(pendente.sal, codigo);
  contato->set_verification_code(Guarda(pendente));
  const bool email = req.channel() == ::person::CONTACT_CHANNEL_EMAIL;
  contato->set_verification_channel(email ? "email" : "phone");

  if (!nuvem_.mensagens)
    return absl::InternalError(
        "falha ao obter cliente de mensagem: serviço de mensagens não configurado");
  auto enviador = nuvem_.mensagens(ctx);
  if (!enviador.ok())
    return absl::InternalError(
        absl::StrCat("falha ao obter cliente de mensagem: ", enviador.status().message()));
  const std::string texto =
      absl::StrCat("Seu código de confirmação de contato é ", codigo,
                   ". Informe este código para quem entrou em contato com você.");
  absl::Status enviado =
      email ? (*enviador)->SendMail(ctx, *destino, pessoa.name(), "Confirmação de contato", texto)
            : (*enviador)->SendWhatsApp(ctx, WhatsAppNumber(*destino), texto);
  if (!enviado.ok()) {
    if (grpcutil::ErrorIsBusinessRule(enviado)) return enviado;
    return absl::InternalError(
        absl::StrCat("falha ao enviar o código de verificação: ", enviado.message()));
  }
  if (auto st = Altera(ctx, pessoa); !st.ok())
    return absl::InternalError(
        absl::StrCat("falha ao guardar o código de verificação: ", st.message()));
  ::person::SendContactVerificationResponse resp;
  resp.set_msg("Código enviado. Peça para a pessoa informar o código recebido.");
  resp.set_sent_to(MaskDestino(*destino, req.channel()));
  return resp;
}

absl::StatusOr<::person::ConfirmContactVerificationResponse> Service::ConfirmContactVerification(
    const Context& ctx, const ::person::ConfirmContactVerificationRequest& req) const {
  auto achado = AchaContato(ctx, req.person_id(), req.contact_id());
  if (!achado.ok()) return achado.status();
  auto& [pessoa, i] = *achado;
  Contact* contato = pessoa.mutable_contacts(i);
  const std::string codigo = str::TrimSpace(req.code());
  auto anula = [&, &pessoa = pessoa]() -> absl::Status {
    contato->clear_verification_code();
    contato->clear_verification_channel();
    return Altera(ctx, pessoa);
  };
  if (contato->verification_code().empty()) return absl::FailedPreconditionError(kNenhumPendente);
  auto pendente = Le(contato->verification_code());
  const absl::Time agora = Agora();
  // A code that is unreadable, expired or out of tries is no longer pending.
  if (!pendente || agora >= absl::FromUnixSeconds(pendente->expira) ||
      pendente->erros >= kTentativasDoCodigo) {
    if (auto st = anula(); !st.ok())
      return absl::InternalError(
          absl::StrCat("falha ao gravar a confirmação do contato: ", st.message()));
    return absl::FailedPreconditionError(kNenhumPendente);
  }
  if (codigo.empty() || !crypt::ConstantTimeEquals(Hash(pendente->sal, codigo), pendente->hash)) {
    ++pendente->erros;
    absl::Status st;
    if (pendente->erros >= kTentativasDoCodigo) {
      st = anula();
    } else {
      contato->set_verification_code(Guarda(*pendente));
      st = Altera(ctx, pessoa);
    }
    if (!st.ok())
      return absl::InternalError(
          absl::StrCat("falha ao gravar a confirmação do contato: ", st.message()));
    return absl::InvalidArgumentError(kIncorreto);
  }
  const std::string canal = contato->verification_channel();
  if (canal == "email") {
    Marca(contato->mutable_email_verified_at(), agora);
  } else if (canal == "phone") {
    Marca(contato->mutable_phone_verified_at(), agora);
  } else {
    return absl::InternalError(absl::StrCat("canal do código pendente é desconhecido: ", canal));
  }
  contato->clear_verification_code();
  contato->clear_verification_channel();
  if (auto st = Altera(ctx, pessoa); !st.ok())
    return absl::InternalError(
        absl::StrCat("falha ao gravar a confirmação do contato: ", st.message()));
  ::person::ConfirmContactVerificationResponse resp;
  resp.set_msg("Contato confirmado.");
  *resp.mutable_contact() = *contato;
  return resp;
}

absl::StatusOr<::person::VouchContactResponse> Service::VouchContact(
    const Context& ctx, const ::person::VouchContactRequest& req) const {
  auto achado = AchaContato(ctx, req.person_id(), req.contact_id());
  if (!achado.ok()) return achado.status();
  auto& [pessoa, i] = *achado;
  Contact* contato = pessoa.mutable_contacts(i);
  if (auto destino = ValorDoCanal(*contato, req.channel()); !destino.ok()) return destino.status();
  ::user::User usuario = models::GetUserFromContext(ctx);
  ::person::ContactVouch garantia;
  Marca(garantia.mutable_at(), Agora());
  garantia.set_user_id(usuario.id());  // "SYSTEM" for a request without a user
  garantia.set_user_name(usuario.name());
  *(req.channel() == ::person::CONTACT_CHANNEL_EMAIL ? contato->mutable_email_vouch()
                                                     : contato->mutable_phone_vouch()) = garantia;
  if (auto st = Altera(ctx, pessoa); !st.ok())
    return absl::InternalError(
        absl::StrCat("falha ao gravar a garantia do contato: ", st.message()));
  ::person::VouchContactResponse resp;
  resp.set_msg("Contato garantido por você.");
  *resp.mutable_contact() = *contato;
  return resp;
}

}  // namespace dv::person
