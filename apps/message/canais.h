// The channel senders of SMS, Telegram, Facebook and Instagram, and the
// three that only refuse (phone, Web, X): each sends the message's text
// (Telegram also its attachments) to every recipient in turn, stops at the
// first failure and answers the provider's ids. Outside production an SMS
// goes to the test phone. The providers are reached through the guarded
// outgoing client at the apps.message.* base addresses; no log line nor
// error text shows a provider's token.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/config/config.h"
#include "apps/filemanager/filemanager.pb.h"
#include "apps/message/paginas.h"
#include "apps/message/servico.h"
#include "apps/message/telegram.h"
#include "apps/message/zenvia.h"
#include "requests/client.h"

namespace dv::message {

inline constexpr char kSemTelefoneDeTesteSms[] =
    "telefone de SMS de teste não configurado (apps.message.sms.test_phone)";

// The providers' base addresses: the apps.message.sms.base_url,
// .telegram.base_url, .facebook.graph_url and .instagram.graph_url
// settings over the providers' public addresses.
struct EnderecosDosCanais {
  std::string sms = "https://api.zenvia.com";
  std::string telegram = "https://api.telegram.org";
  std::string facebook = "https://graph.facebook.com";
  std::string instagram = "https://graph.instagram.com";
  static EnderecosDosCanais De(const config::ConfigModel* cfg);
};

using FabricaDeSms = std::function<std::shared_ptr<const zenvia::Client>(const std::string& token)>;
using FabricaDeTelegram =
    std::function<std::shared_ptr<const telegram::Client>(const std::string& token)>;
// A stored file by its id (the file service's DownloadFile).
using BaixaAnexo = std::function<absl::StatusOr<::filemanager::DownloadFileResponse>(
    const Context&, const std::string& id)>;

struct OpcoesDeCanais {
  const config::ConfigModel* cfg = nullptr;  // outlives the senders; none: nothing redirected
  // What every provider call's client starts from: the guard (outside
  // addresses only unless the caller's test allows loopback). Each
  // provider's time limit, a 1 MiB answer cap and no redirects go on top.
  requests::ClientOptions http = [] {
    requests::ClientOptions o;
    o.guard = true;
    return o;
  }();
  // The clients' factories; empty: the providers' at the configured addresses.
  FabricaDeSms sms;
  FabricaDeTelegram telegram;
  // Empty: an attachment without data fails as "gerenciador de arquivos
  // indisponível".
  BaixaAnexo baixa;
};

// The SMS, Telegram, Facebook, Instagram, phone, Web and X entries of the
// channel-sender table.
void AdicionaCanais(ChannelSenders& senders, OpcoesDeCanais o);

// The SMS text: accents dropped, typographic signs made plain, nothing but
// line feeds and printable ASCII, trimmed.
std::string TextoDoSms(std::string_view texto);
// The number an SMS goes to: its digits, "55" in front of 10 or 11 of them;
// empty when fewer than 10.
std::string NumeroDoSms(std::string_view destinatario);

// Shared by the providers' clients: the address without trailing "/", and
// whether a key may be sent there: https, or http that the call holds to
// loopback (requests::Model::ClearTextLoopbackOnly, decided on the resolved
// address); SoHttpsForaDoLoopback gives such a call's refusal the text the
// other addresses get ("o endereço da API do %s precisa ser https").
std::string EnderecoSemBarraFinal(std::string s);
absl::Status EnderecoDeApiAceito(std::string_view api, const std::string& url);
absl::Status SoHttpsForaDoLoopback(std::string_view api, const absl::Status& st);
// The credentials an account holds, for masking what the send road logs.
std::vector<std::string> SegredosDaConta(const Integration* conta);

}  // namespace dv::message
