// The send guard: what one company or one user may send before anything goes
// out. In order: links that hide their destination, the per-user limits
// (distinct recipients of one content per day, sends per minute and per
// hour) and the daily cap of sends through the platform's native accounts.
// Counters live in the shared rate-limit store, which fails open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/integrations/integrations.pb.h"
#include "apps/message/message.pb.h"
#include "apps/ratelimit/store.h"
#include "base/context.h"

namespace dv::message {

// A value of zero or less turns its rule off.
struct SendLimits {
  int64_t DailyLimit = 0;
  int64_t UserPerMinute = 0;
  int64_t UserPerHour = 0;
  int64_t RecipientsPerContent = 0;
};

// What the hosting program decides: the limits of a company, where abuse
// reports go, and the company's name and CPF or CNPJ.
class SendGuardPolicy {
 public:
  virtual ~SendGuardPolicy() = default;
  virtual void AbuseReport(const Context& ctx, const std::string& org_id,
                           const std::string& texto) = 0;
  virtual SendLimits Limits(const Context& ctx, const std::string& org_id) = 0;
  // Name, document.
  virtual std::pair<std::string, std::string> SenderIdentity(const Context& ctx,
                                                             const std::string& org_id) = 0;
};

// The refusal texts with a number are formatted where they are raised.
inline constexpr char kMuitosSeguidos[] =
    "Muitos envios seguidos: aguarde um minuto e envie de novo.";

class Guarda {
 public:
  // store or policy may be null: without a store every counted rule passes,
  // without a policy only the link rule applies. agora: the clock (empty:
  // absl::Now).
  Guarda(std::shared_ptr<ratelimit::Store> store, std::shared_ptr<SendGuardPolicy> policy,
         std::function<absl::Time()> agora = {});

  // OK when the message may go; else a failed-precondition refusal.
  absl::Status GuardSend(const Context& ctx, const ::apps::message::Message& m,
                         ::apps::message::Channel canal,
                         const ::integrations::Integration* conta) const;
  // The content with the line naming the sending company (the native e-mail
  // account's messages).
  std::string ComRemetente(const Context& ctx, std::string_view content) const;

  // Today in America/Sao_Paulo as eight digits.
  std::string Hoje() const;
  // 24 hex digits of SHA-256 of title "\n" content.
  static std::string ImpressaoDoConteudo(const ::apps::message::Message& m);
  // participant_ids, then a ticket's cc and bcc; one empty recipient when none.
  static std::vector<std::string> Destinatarios(const ::apps::message::Message& m);

 private:
  absl::Status LimitaQuemEnvia(const Context& ctx, const std::string& org,
                               const ::apps::message::Message& m, const SendLimits& l) const;
  absl::Status RecusaForte(const Context& ctx, const std::string& org, std::string_view motivo,
                           absl::Status recusa) const;
  void ReportAbuse(const Context& ctx, const std::string& org, const std::string& texto) const;

  std::shared_ptr<ratelimit::Store> store_;
  std::shared_ptr<SendGuardPolicy> policy_;
  std::function<absl::Time()> agora_;
};

}  // namespace dv::message
