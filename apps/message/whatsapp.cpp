#include "apps/message/whatsapp.h"

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/strings.h"
#include "grpc/status_errors.h"
#include "integrations/whatsapp/entrada.h"
#include "integrations/whatsapp/midia.h"
#include "models/context_helpers.h"
#include "str/strings.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;

// The parameter lists travel joined by the unit separator.
constexpr char kSeparador = '\x1f';
// Each call to the cache.
constexpr absl::Duration kPrazoDoContador = absl::Milliseconds(100);

std::string Campo(const msg::Message& m, const std::string& chave) {
  auto it = m.custom_fields().find(chave);
  return it == m.custom_fields().end() ? std::string() : it->second;
}

waprov::Texts Lista(const std::string& campo) {
  if (campo.empty()) return {};
  return absl::StrSplit(campo, kSeparador);
}

}  // namespace

bool IsOfficialWhatsApp(const Integration& conta) {
  return conta.provider_info().provider() == ::integrations::PROVIDER_WHATSAPP;
}

std::pair<int64_t, int64_t> WhatsAppSendInterval(const Integration& conta) {
  const auto& c = conta.provider_info().config_whatsapp();
  int64_t minimo = c.send_delay_min_seconds() < 1 ? 15 : c.send_delay_min_seconds();
  int64_t maximo = c.send_delay_max_seconds() < 1 ? 45 : c.send_delay_max_seconds();
  if (maximo < minimo) maximo = minimo;
  return {minimo, maximo};
}

int64_t WhatsAppDailyLimit(const Integration& conta) {
  if (IsOfficialWhatsApp(conta)) return 0;
  const int32_t limite = conta.provider_info().config_whatsapp().daily_send_limit();
  return limite > 0 ? limite : 300;
}

std::string WhatsAppDailyCounterKey(const std::string& conta, absl::Time agora) {
  static const absl::TimeZone kSaoPaulo = [] {
    absl::TimeZone tz;
    if (!absl::LoadTimeZone("America/Sao_Paulo", &tz)) tz = absl::FixedTimeZone(-3 * 60 * 60);
    return tz;
  }();
  return absl::StrCat("wa:daily:", conta, ":", absl::FormatTime("%Y%m%d", agora, kSaoPaulo));
}

absl::Status TranslateWhatsAppSendError(const absl::Status& erro, const std::string& destinatario) {
  if (dv::Is(erro, waprov::ErrUnsupported)) {
    return grpcutil::ErrorFailedPrecondition(absl::StrCat(
        "a conta de WhatsApp conectada não suporta este tipo de envio: ", erro.message()));
  }
  if (absl::StrContains(erro.message(), "131047")) {
    return grpcutil::ErrorFailedPrecondition(absl::StrFormat(kForaDaJanela, destinatario));
  }
  if (absl::StrContains(erro.message(), "131037")) {
    return grpcutil::ErrorFailedPrecondition(kNomeDeExibicaoPendente);
  }
  if (grpcutil::ErrorIsBusinessRule(erro)) return erro;
  return Wrapf(erro, "erro ao enviar WhatsApp para %s", destinatario);
}

bool WhatsAppChannelSender::NaJanela(const Context& ctx, const std::string& conta,
                                     const std::string& fone) const {
  if (!o_.ultima_entrada) return false;
  const absl::Time ultima = o_.ultima_entrada(ctx, conta, fone);
  if (ultima == waprov::kNuncaEscreveu || ultima == absl::Time()) return false;
  return o_.agora() - ultima <= waprov::kJanelaDeAtendimento;
}

absl::StatusOr<std::string> WhatsAppChannelSender::MediaFile(const Context& ctx,
                                                             const msg::Attachment& a) const {
  if (!a.data().empty()) return absl::Base64Escape(a.data());
  const std::string url = str::TrimSpace(a.url());
  if (absl::StartsWith(url, "http://") || absl::StartsWith(url, "https://")) return url;
  const std::string id = a.file_id().empty() ? a.id() : a.file_id();
  if (id.empty()) {
    return grpcutil::ErrorInvalidArgument(
        absl::StrFormat("anexo %s sem arquivo para enviar", Quote(a.name())));
  }
  if (!o_.links) {
    return grpcutil::ErrorInternal("gerenciador de arquivos indisponível: cliente não configurado");
  }
  ::filemanager::GetSignedUrlRequest req;
  req.add_ids(id);
  req.set_service_download(true);
  auto r = o_.links(models::SetInternalRequest(ctx, o_.token_interno), req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao gerar o link do anexo: ", r.status().message()));
  }
  for (const auto& resultado : r->results()) {
    if (!resultado.signed_url().empty()) return resultado.signed_url();
  }
  return grpcutil::ErrorInternal(absl::StrFormat("anexo %s sem link de download", Quote(a.name())));
}

absl::StatusOr<waprov::SendMessageResponse> WhatsAppChannelSender::Conteudo(
    const Context& ctx, waprov::Provider& p, const std::string& texto_bruto,
    const std::vector<const msg::Attachment*>& anexos, const waprov::SendOptions& opcoes) const {
  const std::string texto = str::TrimSpace(texto_bruto);
  // A voice note cannot carry a caption: the text goes before it.
  const bool texto_antes =
      anexos.empty() || (!texto.empty() && waprov::MediaType(anexos[0]->format()) == "audio");
  waprov::SendOptions reduzidas;
  reduzidas.Number = opcoes.Number;
  reduzidas.Queue = opcoes.Queue;
  std::optional<waprov::SendMessageResponse> primeira;
  if (texto_antes) {
    waprov::SendTextRequest req;
    static_cast<waprov::SendOptions&>(req) = opcoes;
    req.Text = texto;
    auto r = p.SendText(ctx, req);
    if (!r.ok()) return r.status();
    if (anexos.empty()) return r;
    primeira = *std::move(r);
  }
  for (size_t i = 0; i < anexos.size(); ++i) {
    const msg::Attachment& a = *anexos[i];
    auto arquivo = MediaFile(ctx, a);
    if (!arquivo.ok()) return arquivo.status();
    const bool completa = i == 0 && !texto_antes;
    waprov::SendMediaRequest req;
    static_cast<waprov::SendOptions&>(req) = completa ? opcoes : reduzidas;
    req.Type = waprov::MediaType(a.format());
    req.File = *std::move(arquivo);
    if (completa) req.Text = texto;
    req.DocName = a.name();
    req.Mimetype = a.format();
    auto r = p.SendMedia(ctx, req);
    if (!r.ok()) return r.status();
    if (!primeira) primeira = *std::move(r);
  }
  return *primeira;
}

void WhatsAppChannelSender::Conta(const Context& ctx, const std::string& conta) const {
  if (o_.cfg == nullptr || conta.empty() || o_.contador == nullptr) return;
  auto st = o_.contador->Incrementa(ctx.WithTimeout(kPrazoDoContador),
                                    WhatsAppDailyCounterKey(conta, o_.agora()));
  if (!st.ok()) log::Debug("contador diário de WhatsApp indisponível", {log::Err(st)});
}

int64_t WhatsAppChannelSender::DailyCount(const Context& ctx, const std::string& conta) const {
  if (o_.cfg == nullptr || conta.empty() || o_.contador == nullptr) return 0;
  auto n = o_.contador->Le(ctx.WithTimeout(kPrazoDoContador),
                           WhatsAppDailyCounterKey(conta, o_.agora()));
  return n.ok() ? *n : 0;
}

absl::StatusOr<std::string> WhatsAppChannelSender::Send(const Context& ctx, msg::Message& m,
                                                        const Integration* conta) {
  if (conta == nullptr) {
    return grpcutil::ErrorInvalidArgument("integração WhatsApp não encontrada");
  }
  auto provider = waprov::ProviderFor(o_.fabricas, conta);
  if (!provider.ok()) return provider.status();
  const std::string modelo = str::TrimSpace(Campo(m, "whatsapp_template_name"));
  const bool oficial = IsOfficialWhatsApp(*conta);
  std::optional<waprov::SendQueue> fila;
  if (Campo(m, "whatsapp_queue") == "1" && !oficial) {
    auto [minimo, maximo] = WhatsAppSendInterval(*conta);
    fila = waprov::SendQueue{minimo, maximo};
  }

  std::string telefone_de_teste, faixa;
  if (o_.cfg != nullptr && o_.cfg->Text("env") != "prod") {
    telefone_de_teste = str::WhatsAppPhoneBR(o_.cfg->Text("apps.message.whatsapp.test_phone"));
    if (telefone_de_teste.empty()) return grpcutil::ErrorInvalidArgument(kSemTelefoneDeTeste);
    std::vector<std::string> ficam, desviados;
    for (const std::string& d : m.participant_ids()) {
      if (NaJanela(ctx, conta->id(), str::WhatsAppPhoneBR(d))) {
        ficam.push_back(d);
      } else {
        desviados.push_back(d);
      }
    }
    for (size_t i = 0; i < desviados.size(); ++i) ficam.push_back(telefone_de_teste);
    m.mutable_participant_ids()->Assign(ficam.begin(), ficam.end());
    if (!desviados.empty()) {
      faixa = absl::StrFormat("[TESTE - destinatário real: %s]\n\n%s",
                              absl::StrJoin(desviados, ", "), m.content());
    }
  }

  std::vector<const msg::Attachment*> anexos;
  for (const auto& i : m.interactions()) {
    for (const auto& a : i.attachments()) anexos.push_back(&a);
  }
  const std::vector<std::string> destinatarios(m.participant_ids().begin(),
                                               m.participant_ids().end());
  std::string ultimo;
  for (const std::string& d : destinatarios) {
    if (oficial && modelo.empty() && !NaJanela(ctx, conta->id(), d)) {
      return grpcutil::ErrorFailedPrecondition(absl::StrFormat(kForaDaJanela, d));
    }
    absl::StatusOr<waprov::SendMessageResponse> r;
    if (!modelo.empty()) {
      waprov::SendTemplateRequest t;
      t.Number = d;
      t.Name = modelo;
      t.Language = Campo(m, "whatsapp_template_language");
      t.Params = Lista(Campo(m, "whatsapp_template_params"));
      t.ButtonParams = Lista(Campo(m, "whatsapp_template_button_params"));
      r = (*provider)->SendTemplate(ctx, t);
    } else {
      waprov::SendOptions opcoes;
      opcoes.Number = d;
      opcoes.ReplyID = Campo(m, "whatsapp_quote_id");
      opcoes.ReplyFromMe = Campo(m, "whatsapp_quote_from_me") == "true";
      opcoes.ReplyText = Campo(m, "whatsapp_quote_text");
      opcoes.Queue = fila;
      const std::string& texto = !faixa.empty() && d == telefone_de_teste ? faixa : m.content();
      r = Conteudo(ctx, **provider, texto, anexos, opcoes);
    }
    if (!r.ok()) return TranslateWhatsAppSendError(r.status(), d);
    if (waprov::Queued(&*r)) (*m.mutable_custom_fields())["whatsapp_queued"] = "1";
    ultimo = waprov::ExternalID(&*r);
    if (!ultimo.empty()) (*m.mutable_custom_fields())["whatsapp_external_id_" + d] = ultimo;
    Conta(ctx, conta->id());
  }
  return ultimo;
}

}  // namespace dv::message
