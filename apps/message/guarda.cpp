/*
 * Decides whether an outgoing message may leave, and adds a line naming the sender to a content.
 * GuardSend looks for deceptive links first, then takes the company's limits from the policy and
 * runs the sender's rules before the daily native cap, so a message refused early takes nothing
 * from that cap. The daily counters carry the date from Hoje() in their keys, so a new day starts
 * from zero without a reset. Refusals for repeated content and for the native cap go through
 * RecusaForte, which tallies them and can end in an abuse report.
 */
#include "apps/message/guarda.h"

#include <openssl/sha.h>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "api/gateway.h"
#include "apps/message/contas.h"
#include "apps/message/rastreamento.h"
#include "base/log.h"
#include "base/strings.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;

// Lifetime of the dated keys. The date in the key ends the day, so the key has to outlast it: with
// the extra hour, one created just after midnight is still there at 23:59.
constexpr absl::Duration kDia = absl::Hours(25);
// A ceiling of 1,073,741,824, high enough that RecusaForte can use Allow as a plain counter and
// ignore its answer.
constexpr int64_t kSoConta = int64_t{1} << 30;
constexpr char kEstiloDoRodape[] =
    "margin:24px auto 0;padding:12px 16px;border-top:1px solid #e5e7eb;font:12px "
    "Arial,Helvetica,sans-serif;color:#6b7280;text-align:center";

bool Externa(const Context& ctx) {
  const bool* v = ctx.Value<bool>(std::string(api::kExternalCallKey));
  return v != nullptr && *v;
}

std::string EscapaHtml(std::string_view s) {
  return absl::StrReplaceAll(absl::string_view(s.data(), s.size()), {{"&", "&amp;"},
                                                                     {"<", "&lt;"},
                                                                     {">", "&gt;"},
                                                                     {"\"", "&#34;"},
                                                                     {"'", "&#39;"}});
}

// The start of the last closing body tag: "</body" in any case, blanks
// allowed before its ">".
size_t UltimoFechaBody(std::string_view html) {
  // Lower-casing ASCII keeps the byte count, so an offset found here is valid in the original
  // html, where ComRemetente inserts.
  const std::string baixo = absl::AsciiStrToLower(absl::string_view(html.data(), html.size()));
  size_t ultimo = std::string::npos;
  for (size_t at = baixo.find("</body"); at != std::string::npos;
       at = baixo.find("</body", at + 1)) {
    size_t i = at + 6;
    while (i < baixo.size() && absl::ascii_isspace(static_cast<unsigned char>(baixo[i]))) ++i;
    if (i < baixo.size() && baixo[i] == '>') ultimo = at;
  }
  return ultimo;
}

}  // namespace

Guarda::Guarda(std::shared_ptr<ratelimit::Store> store, std::shared_ptr<SendGuardPolicy> policy,
               std::function<absl::Time()> agora)
    : store_(std::move(store)), policy_(std::move(policy)), agora_(std::move(agora)) {
  if (!agora_) agora_ = [] { return absl::Now(); };
}

std::string Guarda::Hoje() const {
  absl::TimeZone sp;
  // Without time zone data the day falls back to a fixed UTC-3, where 02:30 UTC still belongs to
  // the previous day, being 23:30 there.
  if (!absl::LoadTimeZone("America/Sao_Paulo", &sp)) sp = absl::FixedTimeZone(-3 * 3600);
  return absl::FormatTime("%Y%m%d", agora_(), sp);
}

std::string Guarda::ImpressaoDoConteudo(const msg::Message& m) {
  // The line break keeps title and content apart: "ab" with "c" and "a" with "bc" give different
  // prints. Recipients stay out, so one text sent to many people shares one print.
  const std::string texto = absl::StrCat(m.title(), "\n", m.content());
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), d);
  return absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(d), 12));
}

std::vector<std::string> Guarda::Destinatarios(const msg::Message& m) {
  // Duplicates stay in: an address both in participant_ids and in cc takes two sends of the daily
  // cap but one place in the per-content set.
  std::vector<std::string> out(m.participant_ids().begin(), m.participant_ids().end());
  if (m.has_ticket_data()) {
    out.insert(out.end(), m.ticket_data().cc().begin(), m.ticket_data().cc().end());
    out.insert(out.end(), m.ticket_data().bcc().begin(), m.ticket_data().bcc().end());
  }
  // The empty entry keeps the callers' loops running once, so a message without recipients is
  // still counted.
  if (out.empty()) out.emplace_back();
  return out;
}

absl::Status Guarda::GuardSend(const Context& ctx, const msg::Message& m, msg::Channel,
                               const ::integrations::Integration* conta) const {
  const std::string org = OrgIdInContext(ctx);
  if (org.empty()) return absl::OkStatus();
  const bool externa = Externa(ctx);
  // Chat that did not come by an external call skips even the link rule; external chat goes
  // through the checks.
  if (m.type() == msg::MESSAGE_TYPE_CHAT && !externa) return absl::OkStatus();
  if (const std::string link = validation::DeceptiveLink(m.content()); !link.empty()) {
    ReportAbuse(ctx, org, absl::StrCat("link que esconde o destino na mensagem: ", link));
    return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
        "A mensagem tem um link que esconde o endereço de destino (%s) e não foi enviada", link));
  }
  if (policy_ == nullptr) return absl::OkStatus();
  SendLimits l = policy_->Limits(ctx, org);
  // Zero limits switch the counted rules off for billing that is not external; the link rule above
  // has already run.
  if (m.type() == msg::MESSAGE_TYPE_BILLING && !externa) l = SendLimits{};
  if (auto st = LimitaQuemEnvia(ctx, org, m, l); !st.ok()) return st;
  if (IsNativeIntegration(conta) && l.DailyLimit > 0) {
    const std::string chave = absl::StrCat("message:native:", org, ":", Hoje());
    for (size_t i = 0, n = Destinatarios(m).size(); i < n; ++i) {
      if (store_ != nullptr &&
          !ratelimit::Allow(ctx, *store_, chave, l.DailyLimit + 1, kDia)) {
        return RecusaForte(
            ctx, org, "teto diário do envio da plataforma",
            grpcutil::ErrorFailedPrecondition(absl::StrFormat(
                "A empresa atingiu o limite de %d envios por dia pelo e-mail e WhatsApp da "
                "plataforma. Para enviar mais, conecte a sua própria conta em Integrações.",
                l.DailyLimit)));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status Guarda::LimitaQuemEnvia(const Context& ctx, const std::string& org,
                                     const msg::Message& m, const SendLimits& l) const {
  const std::string usuario = models::GetUserFromContext(ctx).id();
  // Sends without a user, by SYSTEM or of a campaign are outside the sender's rules, yet GuardSend
  // still applies the native cap to them.
  if (usuario.empty() || usuario == "SYSTEM" || m.type() == msg::MESSAGE_TYPE_CAMPAIGN) {
    return absl::OkStatus();
  }
  if (store_ == nullptr) return absl::OkStatus();
  if (l.RecipientsPerContent > 0) {
    // The key holds the company and not the user, so colleagues sending the same text fill one
    // set.
    const std::string chave =
        absl::StrCat("message:conteudo:", org, ":", ImpressaoDoConteudo(m), ":", Hoje());
    for (const std::string& d : Destinatarios(m)) {
      const std::string quem = absl::AsciiStrToLower(str::TrimSpace(d));
      auto n = store_->AddToSet(ctx, chave, quem, kDia);
      // With a limit of 50 and 50 people in the set, a repeated recipient leaves the count at 50
      // and passes, while a new one makes 51 and is refused. A store error lets the recipient
      // through.
      if (n.ok() && *n > l.RecipientsPerContent) {
        // The refused recipient leaves the set again, so the ones that were
        // let through keep passing.
        (void)store_->RemoveFromSet(ctx, chave, quem);
        return RecusaForte(
            ctx, org, "mesmo conteúdo para muitos destinatários",
            grpcutil::ErrorFailedPrecondition(absl::StrFormat(
                "Esta mensagem já foi enviada hoje para %d destinatários diferentes, o máximo "
                "permitido para o mesmo conteúdo. Para enviar a muitas pessoas, use uma campanha.",
                l.RecipientsPerContent)));
      }
    }
  }
  // The minute rule comes first and returns, so a send it refuses is not counted in the hour.
  // Neither of these two refusals enters the tally of RecusaForte.
  if (l.UserPerMinute > 0 &&
      !ratelimit::Allow(ctx, *store_, absl::StrCat("message:usuario:minuto:", usuario),
                        l.UserPerMinute + 1, absl::Seconds(60))) {
    return grpcutil::ErrorFailedPrecondition(kMuitosSeguidos);
  }
  if (l.UserPerHour > 0 &&
      !ratelimit::Allow(ctx, *store_, absl::StrCat("message:usuario:hora:", usuario),
                        l.UserPerHour + 1, absl::Hours(1))) {
    return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
        "O seu usuário atingiu o limite de %d envios por hora. Tente de novo mais tarde.",
        l.UserPerHour));
  }
  return absl::OkStatus();
}

absl::Status Guarda::RecusaForte(const Context& ctx, const std::string& org,
                                 std::string_view motivo, absl::Status recusa) const {
  if (store_ == nullptr) return recusa;
  const std::string chave = absl::StrCat("message:recusas:", org, ":", Hoje());
  (void)ratelimit::Allow(ctx, *store_, chave, kSoConta, kDia);
  auto n = store_->Get(ctx, chave);
  const int64_t recusas = n.ok() ? *n : 0;
  if (auto primeira = store_->SetIfAbsent(ctx, chave + ":aviso", kDia);
      primeira.ok() && *primeira) {
    log::Warn("organização teve envio recusado por limite",
              {log::Field("event", "security.native_send_limit"), log::Field("org_id", org),
               log::Field("motivo", motivo)});
  }
  // From the fifth refusal of the day on; ReportAbuse itself drops the repeats.
  if (recusas > 4) {
    ReportAbuse(ctx, org, absl::StrFormat("%d envios recusados no dia (%s)", recusas, motivo));
  }
  return recusa;
}

void Guarda::ReportAbuse(const Context& ctx, const std::string& org,
                         const std::string& texto) const {
  if (policy_ == nullptr || store_ == nullptr) return;
  // One mark serves both causes, links and refusals: after a report for either, the company gives
  // no other that day. A store error also means no report.
  auto primeira = store_->SetIfAbsent(ctx, absl::StrCat("message:abuse:", org, ":", Hoje()), kDia);
  if (primeira.ok() && *primeira) policy_->AbuseReport(ctx, org, texto);
}

std::string Guarda::ComRemetente(const Context& ctx, std::string_view content) const {
  const std::string org = OrgIdInContext(ctx);
  if (org.empty() || policy_ == nullptr) return std::string(content);
  auto [nome, doc] = policy_->SenderIdentity(ctx, org);
  nome = str::TrimSpace(nome);
  if (nome.empty()) return std::string(content);
  const std::string linha = absl::StrCat(
      str::JoinNonEmpty(", ", {"Mensagem enviada por " + nome, str::CpfCnpjLabel(doc)}), ".");
  if (!IsHTML(content)) return absl::StrCat(ToAbsl(content), "\n\n", linha);
  // The name is company data and is escaped: "A & B" is written as "A &amp; B".
  const std::string rodape =
      absl::StrCat("<div style=\"", kEstiloDoRodape, "\">", EscapaHtml(linha), "</div>");
  std::string out(content);
  const size_t at = UltimoFechaBody(content);
  if (at == std::string::npos) return out + rodape;
  out.insert(at, rodape);
  return out;
}

}  // namespace dv::message
