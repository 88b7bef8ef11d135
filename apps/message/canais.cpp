#include "apps/message/canais.h"

#include <map>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/message/email_provedores.h"
#include "base/errors.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "grpc/status_errors.h"
#include "requests/requests.h"
#include "str/strings.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
namespace hub = ::integrations;

constexpr size_t kRespostaMaxima = size_t{1} << 20;
constexpr size_t kLegendaMaxima = 1024;

// Typographic signs an SMS cannot carry, by code point.
const std::map<uint32_t, std::string_view>& TrocasDoSms() {
  static const auto* t = new std::map<uint32_t, std::string_view>{
      {0x00A0, " "}, {0x00BA, "o"}, {0x00AA, "a"}, {0x00B0, "o"}, {0x201C, "\""}, {0x201D, "\""},
      {0x2018, "'"}, {0x2019, "'"}, {0x2013, "-"}, {0x2014, "-"}, {0x2026, "..."}};
  return *t;
}

bool RecusaDoPedido(int codigo) { return codigo >= 400 && codigo <= 499; }

std::shared_ptr<const requests::Client> Cliente(requests::ClientOptions o, absl::Duration tempo) {
  o.guard = true;
  o.timeout = tempo;
  o.connect_timeout = tempo;
  o.max_body = kRespostaMaxima;
  o.follow_redirects = false;
  return std::make_shared<requests::Client>(std::move(o));
}

// --- SMS -------------------------------------------------------------------

class SmsSender final : public ChannelSender {
 public:
  SmsSender(const config::ConfigModel* cfg, FabricaDeSms fabrica)
      : cfg_(cfg), fabrica_(std::move(fabrica)) {}

  absl::StatusOr<std::string> Send(const Context& ctx, msg::Message& m,
                                   const Integration* conta) override {
    if (conta == nullptr) return grpcutil::ErrorInvalidArgument("conta de SMS não encontrada");
    if (!conta->has_provider_info() || conta->provider_info().provider() != hub::PROVIDER_ZENVIA) {
      return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
          "a conta %s não envia SMS: conecte a Zenvia no hub de integrações", conta->name()));
    }
    const std::string token = str::TrimSpace(conta->client_id());
    const std::string remetente = email::CampoDaConexao(*conta, "sender");
    if (token.empty() || remetente.empty()) {
      return grpcutil::ErrorFailedPrecondition(
          "a conta da Zenvia está sem o token ou o remetente: conecte de novo no hub de "
          "integrações");
    }
    std::string texto = TextoDoSms(m.content());
    if (texto.empty()) return grpcutil::ErrorInvalidArgument("SMS sem texto");
    std::vector<std::string> destinos = email::ListaDe(m.participant_ids());
    if (cfg_ != nullptr && !cfg_->IsProdEnvironment()) {
      const std::string teste = str::TrimSpace(cfg_->Text("apps.message.sms.test_phone"));
      if (teste.empty()) return grpcutil::ErrorInvalidArgument(kSemTelefoneDeTesteSms);
      texto = absl::StrFormat("[TESTE para %s] %s", absl::StrJoin(destinos, ", "), texto);
      destinos = {teste};
    }
    auto cliente = fabrica_(token);
    std::string ultimo;
    for (const std::string& destino : destinos) {
      const std::string numero = NumeroDoSms(destino);
      if (numero.empty()) {
        return grpcutil::ErrorInvalidArgument(
            absl::StrFormat("telefone inválido para SMS: %s", destino));
      }
      auto id = cliente->SendSMS(ctx, remetente, numero, texto);
      if (!id.ok()) {
        if (auto recusa = zenvia::RefusalOf(id.status());
            recusa && RecusaDoPedido(recusa->status)) {
          return grpcutil::ErrorFailedPrecondition(recusa->Text());
        }
        return Wrap(id.status(), "erro ao enviar o SMS");
      }
      ultimo = *std::move(id);
    }
    return ultimo;
  }

 private:
  const config::ConfigModel* cfg_;
  FabricaDeSms fabrica_;
};

// --- Telegram --------------------------------------------------------------

struct ArquivoDoTelegram {
  std::string nome, tipo, conteudo;
};

class TelegramSender final : public ChannelSender {
 public:
  TelegramSender(FabricaDeTelegram fabrica, BaixaAnexo baixa)
      : fabrica_(std::move(fabrica)), baixa_(std::move(baixa)) {}

  absl::StatusOr<std::string> Send(const Context& ctx, msg::Message& m,
                                   const Integration* conta) override {
    if (conta == nullptr) {
      return grpcutil::ErrorInvalidArgument("conta do Telegram não encontrada");
    }
    const std::string token = str::TrimSpace(conta->client_id());
    if (token.empty()) {
      return grpcutil::ErrorFailedPrecondition(
          "a conta do Telegram está sem o token do bot: conecte de novo no hub de integrações");
    }
    if (m.participant_ids().empty()) {
      return grpcutil::ErrorInvalidArgument("conversa do Telegram não informada");
    }
    auto arquivos = Arquivos(ctx, m);
    if (!arquivos.ok()) return arquivos.status();
    int64_t responde = 0;
    if (auto it = m.custom_fields().find("telegram_reply_to"); it != m.custom_fields().end()) {
      if (auto ref = telegram::ParseMessageRef(it->second)) responde = ref->second;
    }
    auto bot = fabrica_(token);
    const std::string texto = str::TrimSpace(m.content());
    std::vector<std::string> refs;
    for (const std::string& chat : m.participant_ids()) {
      auto enviadas = Conteudo(ctx, *bot, chat, texto, responde, *arquivos);
      if (!enviadas.ok()) {
        if (auto recusa = telegram::RefusalOf(enviadas.status());
            recusa && RecusaDoPedido(recusa->code)) {
          return grpcutil::ErrorFailedPrecondition(recusa->Text());
        }
        return Wrapf(enviadas.status(), "erro ao enviar Telegram para %s", chat);
      }
      for (const auto& e : *enviadas) refs.push_back(telegram::MessageRef(e.chat.id, e.message_id));
    }
    return absl::StrJoin(refs, ",");
  }

 private:
  // A long text cannot be a caption: it goes first on its own.
  static absl::StatusOr<std::vector<telegram::Message>> Conteudo(
      const Context& ctx, const telegram::Client& bot, const std::string& chat,
      const std::string& texto, int64_t responde, const std::vector<ArquivoDoTelegram>& arquivos) {
    std::vector<telegram::Message> out;
    const bool texto_antes = arquivos.empty() || Utf8Count(texto) > kLegendaMaxima;
    if (texto_antes) {
      auto r = bot.SendMessage(ctx, chat, texto, responde);
      if (!r.ok()) return r.status();
      out.push_back(*std::move(r));
    }
    for (size_t i = 0; i < arquivos.size(); ++i) {
      const bool primeiro = i == 0 && !texto_antes;
      const auto& a = arquivos[i];
      auto r = bot.SendFile(ctx, chat, primeiro ? texto : "", primeiro ? responde : 0, a.nome,
                            a.tipo, a.conteudo);
      if (!r.ok()) return r.status();
      out.push_back(*std::move(r));
    }
    return out;
  }

  absl::StatusOr<std::vector<ArquivoDoTelegram>> Arquivos(const Context& ctx,
                                                          const msg::Message& m) const {
    std::vector<ArquivoDoTelegram> out;
    for (const msg::Attachment* a : email::Anexos(m)) {
      ArquivoDoTelegram f{a->name(), a->format(), a->data()};
      // A stored file by its file id, else (as the WhatsApp sender reads it)
      // by the attachment's own id.
      const std::string guardado = a->file_id().empty() ? a->id() : a->file_id();
      if (f.conteudo.empty()) {
        if (guardado.empty()) {
          return grpcutil::ErrorInvalidArgument(
              absl::StrFormat("anexo %s sem arquivo para enviar", Quote(a->name())));
        }
        absl::StatusOr<::filemanager::DownloadFileResponse> lido =
            baixa_ ? baixa_(ctx, guardado)
                   : absl::StatusOr<::filemanager::DownloadFileResponse>(
                         Error("gerenciador de arquivos indisponível"));
        if (!lido.ok()) {
          return grpcutil::ErrorInternal(absl::StrFormat(
              "falha ao ler o anexo %s: %s", Quote(a->name()), ToStd(lido.status().message())));
        }
        f.conteudo = lido->data();
        if (f.tipo.empty()) f.tipo = lido->content_type();
        if (f.nome.empty()) f.nome = lido->file_name();
      }
      out.push_back(std::move(f));
    }
    return out;
  }

  FabricaDeTelegram fabrica_;
  BaixaAnexo baixa_;
};

// --- Facebook and Instagram ------------------------------------------------

template <typename Contexto>
using NovoContexto = absl::StatusOr<Contexto> (*)(const Integration*);
template <typename Contexto>
using EnviaNaPagina = absl::StatusOr<SendMessageResult> (*)(const Context&, const GraphApi&,
                                                            const Contexto*, const std::string&,
                                                            const std::string&);

template <typename Contexto>
class PaginaSender final : public ChannelSender {
 public:
  PaginaSender(std::string rede, GraphApi api, NovoContexto<Contexto> novo,
               EnviaNaPagina<Contexto> envia)
      : rede_(std::move(rede)), api_(std::move(api)), novo_(novo), envia_(envia) {}

  absl::StatusOr<std::string> Send(const Context& ctx, msg::Message& m,
                                   const Integration* conta) override {
    if (conta == nullptr) {
      return grpcutil::ErrorFailedPrecondition(
          absl::StrFormat("integração %s não encontrada", rede_));
    }
    auto c = novo_(conta);
    if (!c.ok()) return grpcutil::ErrorFailedPrecondition(ToStd(c.status().message()));
    if (m.participant_ids().empty()) {
      return grpcutil::ErrorInvalidArgument("destinatário não informado");
    }
    std::vector<std::string> ids;
    for (const std::string& destino : m.participant_ids()) {
      auto r = envia_(ctx, api_, &*c, destino, m.content());
      if (!r.ok()) {
        return Wrapf(r.status(), "erro ao enviar mensagem %s para %s", rede_, destino);
      }
      ids.push_back(r->message_id);
    }
    return absl::StrJoin(ids, ",");
  }

 private:
  std::string rede_;
  GraphApi api_;
  NovoContexto<Contexto> novo_;
  EnviaNaPagina<Contexto> envia_;
};

// --- Channels without sending ----------------------------------------------

class CanalSemEnvio final : public ChannelSender {
 public:
  explicit CanalSemEnvio(std::string texto) : texto_(std::move(texto)) {}
  absl::StatusOr<std::string> Send(const Context&, msg::Message&, const Integration*) override {
    return grpcutil::ErrorFailedPrecondition(texto_);
  }

 private:
  std::string texto_;
};

}  // namespace

EnderecosDosCanais EnderecosDosCanais::De(const config::ConfigModel* cfg) {
  EnderecosDosCanais e;
  if (cfg == nullptr) return e;
  for (auto [chave, campo] : {std::pair{"apps.message.sms.base_url", &e.sms},
                              {"apps.message.telegram.base_url", &e.telegram},
                              {"apps.message.facebook.graph_url", &e.facebook},
                              {"apps.message.instagram.graph_url", &e.instagram}}) {
    if (std::string v = str::TrimSpace(cfg->Text(chave)); !v.empty()) *campo = v;
  }
  return e;
}

void AdicionaCanais(ChannelSenders& senders, OpcoesDeCanais o) {
  const EnderecosDosCanais enderecos = EnderecosDosCanais::De(o.cfg);
  if (!o.sms) {
    o.sms = [base = enderecos.sms, http = Cliente(o.http, zenvia::kTempo)](const std::string& t) {
      return std::make_shared<const zenvia::Client>(t, base, http);
    };
  }
  if (!o.telegram) {
    o.telegram = [base = enderecos.telegram,
                  http = Cliente(o.http, telegram::kTempo)](const std::string& t) {
      return std::make_shared<const telegram::Client>(t, base, http);
    };
  }
  const GraphApi graph{enderecos.facebook, enderecos.instagram, Cliente(o.http, kTempoDoGraph)};
  senders[msg::CHANNEL_SMS] = std::make_shared<SmsSender>(o.cfg, o.sms);
  senders[msg::CHANNEL_TELEGRAM] = std::make_shared<TelegramSender>(o.telegram, o.baixa);
  senders[msg::CHANNEL_FACEBOOK] = std::make_shared<PaginaSender<facebook::Context>>(
      "Facebook", graph, &facebook::NewContextFromIntegration, &facebook::SendMessage);
  senders[msg::CHANNEL_INSTAGRAM] = std::make_shared<PaginaSender<instagram::Context>>(
      "Instagram", graph, &instagram::NewContextFromIntegration, &instagram::SendMessage);
  senders[msg::CHANNEL_PHONE] =
      std::make_shared<CanalSemEnvio>("canal Phone ainda não implementado");
  senders[msg::CHANNEL_WEB] = std::make_shared<CanalSemEnvio>("canal Web ainda não implementado");
  senders[msg::CHANNEL_X] =
      std::make_shared<CanalSemEnvio>("canal X (Twitter) ainda não implementado");
}

std::string TextoDoSms(std::string_view texto) {
  const std::string sem_acentos = str::RemoveAccent(texto);
  const auto& trocas = TrocasDoSms();
  std::string out;
  for (size_t i = 0; i < sem_acentos.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(sem_acentos, i, &cp);
    if (n == 0) {  // not UTF-8: dropped
      ++i;
      continue;
    }
    i += n;
    if (auto it = trocas.find(cp); it != trocas.end()) {
      out += it->second;
    } else if (cp == '\n' || (cp >= 32 && cp <= 126)) {
      out.push_back(static_cast<char>(cp));
    }
  }
  return str::TrimSpace(out);
}

std::string NumeroDoSms(std::string_view destinatario) {
  const std::string digitos = str::OnlyNumbers(destinatario);
  if (digitos.size() == 10 || digitos.size() == 11) return "55" + digitos;
  if (digitos.size() > 11) return digitos;
  return "";
}

std::string EnderecoSemBarraFinal(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

namespace {

absl::Status PrecisaDeHttps(std::string_view api) {
  return grpcutil::ErrorFailedPrecondition(
      absl::StrFormat("o endereço da API do %s precisa ser https", api));
}

}  // namespace

absl::Status EnderecoDeApiAceito(std::string_view api, const std::string& url) {
  const std::string minusculo = absl::AsciiStrToLower(url);
  // Plain http goes on only to be held to loopback by the call itself, on
  // the address the name resolves to (SoHttpsForaDoLoopback).
  for (std::string_view esquema : {"https://", "http://"}) {
    if (absl::StartsWith(minusculo, ToAbsl(esquema)) && minusculo.size() > esquema.size()) {
      return absl::OkStatus();
    }
  }
  return PrecisaDeHttps(api);
}

absl::Status SoHttpsForaDoLoopback(std::string_view api, const absl::Status& st) {
  return Is(st, requests::ErrClearTextOffLoopback) ? PrecisaDeHttps(api) : st;
}

std::vector<std::string> SegredosDaConta(const Integration* conta) {
  if (conta == nullptr) return {};
  std::vector<std::string> out;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (const std::string& v : {conta->client_id(), conta->secret_id(),
                               conta->token_info().access_token(), conta->access_token()}) {
#pragma GCC diagnostic pop
    if (std::string t = str::TrimSpace(v); t.size() >= requests::kShortestMaskedValue) {
      out.push_back(std::move(t));
    }
  }
  for (const char* campo : {"page_access_token", "pageAccessToken", "token", "api_token"}) {
    if (std::string t = email::CampoDaConexao(*conta, campo);
        t.size() >= requests::kShortestMaskedValue) {
      out.push_back(std::move(t));
    }
  }
  return out;
}

}  // namespace dv::message
