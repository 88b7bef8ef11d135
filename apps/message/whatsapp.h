// The WhatsApp channel sender: each recipient gets the account's approved
// template or the text and attachments, free text to an official account
// only inside the contact's 24-hour window; outside production recipients
// who did not write lately go to the test phone; provider failures become
// the user's messages; each sent message counts in the account's day.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/app/config/config.h"
#include "apps/filemanager/filemanager.pb.h"
#include "apps/message/servico.h"
#include "integrations/whatsapp/provider.h"
#include "models/token_interno.h"

namespace dv::message {

inline constexpr char kForaDaJanela[] =
    "o WhatsApp de %s está fora da janela de 24 horas: envie um template aprovado em vez de texto "
    "livre";
inline constexpr char kNomeDeExibicaoPendente[] =
    "o número desta conta ainda aguarda a Meta aprovar o nome de exibição; o envio volta a "
    "funcionar depois da aprovação";
inline constexpr char kSemTelefoneDeTeste[] =
    "número de WhatsApp de teste não configurado (apps.message.whatsapp.test_phone)";

// Today's count of each account in a shared cache; every call bounded, so
// that a slow cache never holds a send back.
class ContadorDiario {
 public:
  virtual ~ContadorDiario() = default;
  // Adds one to the key, which then lives 48 hours.
  virtual absl::Status Incrementa(const Context& ctx, const std::string& chave) = 0;
  // 0 when missing.
  virtual absl::StatusOr<int64_t> Le(const Context& ctx, const std::string& chave) = 0;
};

// Account id, phone -> the contact's last message to the account
// (waprov::kNuncaEscreveu when none).
using UltimaEntrada =
    std::function<absl::Time(const Context&, const std::string& conta, const std::string& fone)>;

using LinksDeArquivos = std::function<absl::StatusOr<::filemanager::GetSignedUrlResponse>(
    const Context&, const ::filemanager::GetSignedUrlRequest&)>;

struct OpcoesDeWhatsApp {
  const config::ConfigModel* cfg = nullptr;  // outlives the sender
  waprov::Fabricas fabricas;
  UltimaEntrada ultima_entrada;
  // Links of stored attachments (the file service's GetSignedUrl), asked
  // as an internal call; none: "gerenciador de arquivos indisponível".
  LinksDeArquivos links;
  models::TokenInterno token_interno;
  std::shared_ptr<ContadorDiario> contador;  // none: nothing is counted
  std::function<absl::Time()> agora = [] { return absl::Now(); };
};

// The entry of CHANNEL_WHATSAPP in the channel-sender table: the provider's
// id of the last recipient's message.
class WhatsAppChannelSender final : public ChannelSender {
 public:
  explicit WhatsAppChannelSender(OpcoesDeWhatsApp o) : o_(std::move(o)) {}
  absl::StatusOr<std::string> Send(const Context& ctx, ::apps::message::Message& m,
                                   const Integration* conta) override;

  // The file a provider accepts for an attachment: its inline data in
  // base64, its http(s) link, or the signed link of the stored file.
  absl::StatusOr<std::string> MediaFile(const Context& ctx,
                                        const ::apps::message::Attachment& a) const;
  // Today's count of the account; 0 when it cannot be read.
  int64_t DailyCount(const Context& ctx, const std::string& conta) const;

 private:
  bool NaJanela(const Context& ctx, const std::string& conta, const std::string& fone) const;
  absl::StatusOr<waprov::SendMessageResponse> Conteudo(
      const Context& ctx, waprov::Provider& p, const std::string& texto,
      const std::vector<const ::apps::message::Attachment*>& anexos,
      const waprov::SendOptions& opcoes) const;
  void Conta(const Context& ctx, const std::string& conta) const;

  OpcoesDeWhatsApp o_;
};

bool IsOfficialWhatsApp(const Integration& conta);
// Seconds between queued messages: minimum 15 and maximum 45 when not
// set, the maximum never below the minimum.
std::pair<int64_t, int64_t> WhatsAppSendInterval(const Integration& conta);
// Messages a day: 0 (no limit) for an official account, else its
// daily_send_limit or 300.
int64_t WhatsAppDailyLimit(const Integration& conta);
// "wa:daily:<account>:<yyyymmdd>" of the day in São Paulo.
std::string WhatsAppDailyCounterKey(const std::string& conta, absl::Time agora);
// The provider's failure as the user reads it.
absl::Status TranslateWhatsAppSendError(const absl::Status& erro, const std::string& destinatario);

}  // namespace dv::message
