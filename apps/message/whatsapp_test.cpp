// The WhatsApp channel sender over a recording provider: templates and the
// 24-hour window, text and attachments, pacing, the test phone outside
// production, error translation and the daily counter.
#include "apps/message/whatsapp.h"

#include <gtest/gtest.h>

#include "absl/strings/escaping.h"
#include "grpc/status_errors.h"
#include "integrations/whatsapp/entrada.h"
#include "pb/apps/filemanager/filemanager_client.h"
#include "str/strings.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;
namespace pb = ::integrations;

// What the sender asked of the provider, in order.
struct ChamadaAoProvedor {
  std::string op;
  waprov::SendOptions opcoes;
  std::string texto, tipo, arquivo, nome, mime;
  waprov::SendTemplateRequest modelo;
};

class ProvedorGravador final : public waprov::Unimplemented {
 public:
  std::vector<ChamadaAoProvedor> chamadas;
  // Recipient -> the failure of its sends; the nth media send fails.
  std::map<std::string, absl::Status> falhas;
  int falha_na_midia = -1;
  waprov::SendMessageResponse resposta{"id-1", "", "sent", ""};

  absl::StatusOr<waprov::SendMessageResponse> SendText(const Context&,
                                                       const waprov::SendTextRequest& r) override {
    chamadas.push_back({"text", r, r.Text, "", "", "", "", {}});
    return Responde(r.Number);
  }
  absl::StatusOr<waprov::SendMessageResponse> SendMedia(
      const Context&, const waprov::SendMediaRequest& r) override {
    chamadas.push_back({"media", r, r.Text, r.Type, r.File, r.DocName, r.Mimetype, {}});
    if (falha_na_midia >= 0 && --falha_na_midia < 0) return Error("falhou a mídia");
    return Responde(r.Number);
  }
  absl::StatusOr<waprov::SendMessageResponse> SendTemplate(
      const Context&, const waprov::SendTemplateRequest& r) override {
    chamadas.push_back({"template", {}, "", "", "", "", "", r});
    return Responde(r.Number);
  }

 private:
  absl::StatusOr<waprov::SendMessageResponse> Responde(const std::string& para) {
    if (auto f = falhas.find(para); f != falhas.end()) return f->second;
    return resposta;
  }
};

class ArquivosDeTeste final : public filemanager::FileServiceClient {
 public:
#define DV_OP(Op, Req, Resp)                                                        \
  absl::StatusOr<::filemanager::Resp> Op(const Context&, const ::filemanager::Req&) \
      const override {                                                              \
    return absl::UnimplementedError(#Op);                                           \
  }
  DV_OP(Create, CreateRequest, CreateResponse)
  DV_OP(Update, UpdateRequest, UpdateResponse)
  DV_OP(Delete, DeleteRequest, DeleteResponse)
  DV_OP(Get, GetRequest, GetResponse)
  DV_OP(List, ListRequest, ListResponse)
  DV_OP(BatchSave, BatchSaveRequest, BatchSaveResponse)
  DV_OP(DownloadFile, DownloadFileRequest, DownloadFileResponse)
  DV_OP(ListExternalMediaProviders, ListExternalMediaProvidersRequest,
        ListExternalMediaProvidersResponse)
  DV_OP(SearchExternalMedia, SearchExternalMediaRequest, SearchExternalMediaResponse)
  DV_OP(ImportExternalMedia, ImportExternalMediaRequest, ImportExternalMediaResponse)
  DV_OP(GetStorageUsage, GetStorageUsageRequest, GetStorageUsageResponse)
#undef DV_OP
  mutable std::vector<std::string> pedidos;
  mutable bool interna = false;
  std::vector<std::string> links;
  absl::StatusOr<::filemanager::GetSignedUrlResponse> GetSignedUrl(
      const Context& ctx, const ::filemanager::GetSignedUrlRequest& r) const override {
    pedidos.push_back(r.ids(0) + (r.service_download() ? "/servico" : ""));
    interna = models::IsInternalRequest(ctx, models::TokenInterno("interno"));
    if (links.empty()) return absl::UnavailableError("fora do ar");
    ::filemanager::GetSignedUrlResponse out;
    for (const auto& l : links) out.add_results()->set_signed_url(l);
    return out;
  }
};

class ContadorDeTeste final : public ContadorDiario {
 public:
  std::map<std::string, int64_t> chaves;
  absl::Status Incrementa(const Context&, const std::string& chave) override {
    ++chaves[chave];
    return absl::OkStatus();
  }
  absl::StatusOr<int64_t> Le(const Context&, const std::string& chave) override {
    return chaves[chave];
  }
};

class WhatsAppSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.SetText("env", "prod");
    OpcoesDeWhatsApp o;
    o.cfg = &cfg_;
    o.fabricas.gateway = [this](const std::string&, const std::string&)
        -> absl::StatusOr<std::shared_ptr<waprov::Provider>> { return gravador_; };
    o.ultima_entrada = [this](const Context&, const std::string& conta, const std::string& fone) {
      consultas_.push_back(conta + "|" + fone);
      auto it = ultimas_.find(fone);
      return it == ultimas_.end() ? waprov::kNuncaEscreveu : it->second;
    };
    o.links = [this](const Context& ctx, const ::filemanager::GetSignedUrlRequest& r) {
      return arquivos_->GetSignedUrl(ctx, r);
    };
    o.token_interno = models::TokenInterno("interno");
    o.contador = contador_;
    o.agora = [this] { return agora_; };
    sender_ = std::make_unique<WhatsAppChannelSender>(std::move(o));
    gateway_.set_id("gw");
    gateway_.set_service("uazapi");
    (*gateway_.mutable_connection_field_values())["instance_token"] = "t";
    // An official account whose provider is the recorder too: the same
    // slot serves it through its kind's check only.
  }

  // A message to `para` with text and attachments.
  msg::Message Mensagem(std::vector<std::string> para, const std::string& texto,
                        std::vector<msg::Attachment> anexos = {}) {
    msg::Message m;
    for (auto& p : para) m.add_participant_ids(p);
    m.set_content(texto);
    if (!anexos.empty()) {
      auto* i = m.add_interactions();
      for (auto& a : anexos) *i->add_attachments() = a;
    }
    return m;
  }
  static msg::Attachment Anexo(const std::string& nome, const std::string& tipo,
                               const std::string& url, const std::string& dados = "") {
    msg::Attachment a;
    a.set_name(nome);
    a.set_format(tipo);
    a.set_url(url);
    a.set_data(dados);
    return a;
  }

  config::ConfigModel cfg_;
  std::shared_ptr<ProvedorGravador> gravador_ = std::make_shared<ProvedorGravador>();
  std::shared_ptr<ArquivosDeTeste> arquivos_ = std::make_shared<ArquivosDeTeste>();
  std::shared_ptr<ContadorDeTeste> contador_ = std::make_shared<ContadorDeTeste>();
  std::map<std::string, absl::Time> ultimas_;
  std::vector<std::string> consultas_;
  absl::Time agora_ = absl::FromCivil(absl::CivilSecond(2025, 3, 6, 1, 30, 0), absl::UTCTimeZone());
  std::unique_ptr<WhatsAppChannelSender> sender_;
  pb::Integration gateway_;
  const Context ctx_;
};

TEST_F(WhatsAppSenderTest, TheWindowOfAnOfficialAccount) {
  // An official account whose Graph address nobody listens on: what reaches
  // the provider fails, what the window refuses never gets there.
  pb::Integration oficial;
  oficial.set_id("of");
  oficial.mutable_provider_info()->set_provider(pb::PROVIDER_WHATSAPP);
  struct Caso {
    const char* nome;
    std::optional<absl::Duration> escreveu;
    bool modelo;
    bool na_janela;
  } casos[] = {
      {"23 horas", absl::Hours(23), false, true},
      {"25 horas", absl::Hours(25), false, false},
      {"nunca", std::nullopt, false, false},
      {"template fora da janela", absl::Hours(25), true, true},
  };
  for (const auto& c : casos) {
    ultimas_.clear();
    if (c.escreveu) ultimas_["5511987654321"] = agora_ - *c.escreveu;
    msg::Message m = Mensagem({"5511987654321"}, "Olá");
    if (c.modelo) (*m.mutable_custom_fields())["whatsapp_template_name"] = " aviso ";
    auto r = sender_->Send(ctx_, m, &oficial);
    if (c.na_janela) {
      // Past the window check: the provider has no phone number id.
      EXPECT_EQ(r.status().message(),
                "erro ao enviar WhatsApp para 5511987654321: phone_number_id não configurado na "
                "integração")
          << c.nome;
    } else {
      EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition) << c.nome;
      EXPECT_EQ(r.status().message(),
                "o WhatsApp de 5511987654321 está fora da janela de 24 horas: envie um template "
                "aprovado em vez de texto livre")
          << c.nome;
    }
  }
  EXPECT_EQ(consultas_.front(), "of|5511987654321");
  msg::Message sem_integracao;
  EXPECT_EQ(sender_->Send(ctx_, sem_integracao, nullptr).status().message(),
            "integração WhatsApp não encontrada");
}

TEST_F(WhatsAppSenderTest, TemplatesTextAndAttachments) {
  msg::Message t = Mensagem({"a", "b"}, "ignorado");
  auto& campos = *t.mutable_custom_fields();
  campos["whatsapp_template_name"] = "pedido";
  campos["whatsapp_template_language"] = "pt_BR";
  campos["whatsapp_template_params"] = std::string(
      "Ana\x1f\x1f"
      "42");
  campos["whatsapp_template_button_params"] = "";
  gravador_->resposta = {"", "m-9", "queued", ""};
  auto r = sender_->Send(ctx_, t, &gateway_);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(*r, "m-9");
  ASSERT_EQ(gravador_->chamadas.size(), 2u);
  EXPECT_EQ(gravador_->chamadas[1].modelo.Number, "b");
  EXPECT_EQ(gravador_->chamadas[0].modelo.Params, (waprov::Texts{"Ana", "", "42"}));
  EXPECT_TRUE(gravador_->chamadas[0].modelo.ButtonParams.empty());
  EXPECT_EQ(t.custom_fields().at("whatsapp_queued"), "1");
  EXPECT_EQ(t.custom_fields().at("whatsapp_external_id_a"), "m-9");
  EXPECT_EQ(t.custom_fields().at("whatsapp_external_id_b"), "m-9");
  EXPECT_EQ(contador_->chaves.at("wa:daily:gw:20250305"), 2);
  EXPECT_EQ(sender_->DailyCount(ctx_, "gw"), 2);

  struct Caso {
    const char* nome;
    std::string texto;
    std::vector<msg::Attachment> anexos;
    std::vector<std::string> esperado;  // op:type:caption:reply
  } casos[] = {
      {"só texto", " Olá ", {}, {"text::Olá:q"}},
      {"texto vazio sem anexos", "  ", {}, {"text:::q"}},
      {"imagem com legenda",
       "Veja",
       {Anexo("f.png", "image/png", "https://x/f.png")},
       {"media:image:Veja:q"}},
      {"áudio depois do texto",
       "Ouça",
       {Anexo("v.ogg", "audio/ogg", "https://x/v.ogg")},
       {"text::Ouça:q", "media:audio::"}},
      {"áudio sem texto leva a citação",
       "",
       {Anexo("v.ogg", "audio/ogg", "https://x/v.ogg")},
       {"media:audio::q"}},
      {"dois anexos",
       "Doc",
       {Anexo("a.pdf", "application/pdf", "", "PDF"), Anexo("b.png", "image/png", "http://x/b")},
       {"media:document:Doc:q", "media:image::"}},
  };
  for (const auto& c : casos) {
    gravador_->chamadas.clear();
    msg::Message m = Mensagem({"a"}, c.texto, c.anexos);
    (*m.mutable_custom_fields())["whatsapp_quote_id"] = "q";
    (*m.mutable_custom_fields())["whatsapp_quote_from_me"] = "true";
    ASSERT_TRUE(sender_->Send(ctx_, m, &gateway_).ok()) << c.nome;
    std::vector<std::string> vistos;
    for (const auto& ch : gravador_->chamadas) {
      vistos.push_back(ch.op + ":" + ch.tipo + ":" + ch.texto + ":" + ch.opcoes.ReplyID);
      if (!ch.opcoes.ReplyID.empty()) {
        EXPECT_TRUE(ch.opcoes.ReplyFromMe) << c.nome;
      }
      EXPECT_FALSE(ch.opcoes.Queue.has_value()) << c.nome;
    }
    EXPECT_EQ(vistos, c.esperado) << c.nome;
  }
  EXPECT_EQ(gravador_->chamadas[0].arquivo, absl::Base64Escape("PDF"));
  EXPECT_EQ(gravador_->chamadas[0].nome, "a.pdf");
  EXPECT_EQ(gravador_->chamadas[0].mime, "application/pdf");
  EXPECT_EQ(gravador_->chamadas[1].arquivo, "http://x/b");

  // The second attachment fails: that failure, though the first went.
  gravador_->chamadas.clear();
  gravador_->falha_na_midia = 1;
  msg::Message dois = Mensagem(
      {"a"}, "",
      {Anexo("1.png", "image/png", "https://x/1"), Anexo("2.png", "image/png", "https://x/2")});
  auto falhou = sender_->Send(ctx_, dois, &gateway_);
  EXPECT_EQ(falhou.status().message(), "erro ao enviar WhatsApp para a: falhou a mídia");
  EXPECT_EQ(gravador_->chamadas.size(), 2u);
}

TEST_F(WhatsAppSenderTest, AttachmentFiles) {
  msg::Attachment ambos = Anexo("x", "image/png", "https://x/y", "dados");
  EXPECT_EQ(*sender_->MediaFile(ctx_, ambos), absl::Base64Escape("dados"));
  EXPECT_EQ(*sender_->MediaFile(ctx_, Anexo("x", "", "  https://x/y  ")), "https://x/y");
  auto ftp = sender_->MediaFile(ctx_, Anexo("nota \"1\"", "", "ftp://x/y"));
  EXPECT_EQ(ftp.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(ftp.status().message(), "anexo \"nota \\\"1\\\"\" sem arquivo para enviar");
  msg::Attachment guardado = Anexo("boleto.pdf", "application/pdf", "");
  guardado.set_id("arq-1");
  auto fora = sender_->MediaFile(ctx_, guardado);
  EXPECT_EQ(fora.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(fora.status().message(), "falha ao gerar o link do anexo: fora do ar");
  EXPECT_EQ(arquivos_->pedidos, (std::vector<std::string>{"arq-1/servico"}));
  EXPECT_TRUE(arquivos_->interna);
  arquivos_->links = {"", "https://arquivos/assinado"};
  EXPECT_EQ(*sender_->MediaFile(ctx_, guardado), "https://arquivos/assinado");
  arquivos_->links = {""};
  EXPECT_EQ(sender_->MediaFile(ctx_, guardado).status().message(),
            "anexo \"boleto.pdf\" sem link de download");
}

TEST_F(WhatsAppSenderTest, PacingOfQueuedBatches) {
  struct Caso {
    int minimo, maximo;
    int64_t esperado_min, esperado_max;
  } casos[] = {{0, 0, 15, 45}, {60, 30, 60, 60}, {5, 10, 5, 10}};
  for (const auto& c : casos) {
    gravador_->chamadas.clear();
    auto* w = gateway_.mutable_provider_info()->mutable_config_whatsapp();
    w->set_send_delay_min_seconds(c.minimo);
    w->set_send_delay_max_seconds(c.maximo);
    msg::Message m = Mensagem({"a"}, "Oi");
    (*m.mutable_custom_fields())["whatsapp_queue"] = "1";
    ASSERT_TRUE(sender_->Send(ctx_, m, &gateway_).ok());
    ASSERT_TRUE(gravador_->chamadas[0].opcoes.Queue.has_value());
    EXPECT_EQ(gravador_->chamadas[0].opcoes.Queue->DelayMinSeconds, c.esperado_min);
    EXPECT_EQ(gravador_->chamadas[0].opcoes.Queue->DelayMaxSeconds, c.esperado_max);
  }
  pb::Integration oficial;
  oficial.mutable_provider_info()->set_provider(pb::PROVIDER_WHATSAPP);
  EXPECT_EQ(WhatsAppDailyLimit(oficial), 0);
  EXPECT_EQ(WhatsAppDailyLimit(pb::Integration()), 300);
  gateway_.mutable_provider_info()->mutable_config_whatsapp()->set_daily_send_limit(50);
  EXPECT_EQ(WhatsAppDailyLimit(gateway_), 50);
  // 5 March in São Paulo while it is already 6 March in UTC.
  EXPECT_EQ(WhatsAppDailyCounterKey("c", agora_), "wa:daily:c:20250305");
}

TEST_F(WhatsAppSenderTest, TestPhoneOutsideProduction) {
  cfg_.SetText("env", "homolog");
  msg::Message m = Mensagem({"11 98888-7777", "5511900000002", "5511900000003"}, "Seu pedido");
  auto sem = sender_->Send(ctx_, m, &gateway_);
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(sem.status().message(), kSemTelefoneDeTeste);
  EXPECT_TRUE(gravador_->chamadas.empty());

  cfg_.SetText("apps.message.whatsapp.test_phone", "(11) 97777-0000");
  const std::string teste = str::WhatsAppPhoneBR("(11) 97777-0000");
  ultimas_[str::WhatsAppPhoneBR("11 98888-7777")] = agora_ - absl::Hours(1);
  ASSERT_TRUE(sender_->Send(ctx_, m, &gateway_).ok());
  EXPECT_EQ(std::vector<std::string>(m.participant_ids().begin(), m.participant_ids().end()),
            (std::vector<std::string>{"11 98888-7777", teste, teste}));
  ASSERT_EQ(gravador_->chamadas.size(), 3u);
  EXPECT_EQ(gravador_->chamadas[0].texto, "Seu pedido");
  const std::string faixa =
      "[TESTE - destinatário real: 5511900000002, 5511900000003]\n\nSeu pedido";
  EXPECT_EQ(gravador_->chamadas[1].texto, faixa);
  EXPECT_EQ(gravador_->chamadas[2].texto, faixa);
}

TEST(TranslateWhatsAppSendError, Table) {
  struct Caso {
    absl::Status erro;
    absl::StatusCode codigo;
    std::string texto;
  } casos[] = {
      {Wrap(waprov::ErrUnsupported.Err(), "tipo"), absl::StatusCode::kFailedPrecondition,
       "a conta de WhatsApp conectada não suporta este tipo de envio: tipo: operação não "
       "suportada por este provider de WhatsApp"},
      {Error("erro na API WhatsApp (status 400): {\"code\":131047}"),
       absl::StatusCode::kFailedPrecondition,
       "o WhatsApp de 5511 está fora da janela de 24 horas: envie um template aprovado em vez "
       "de texto livre"},
      {Error("erro na API WhatsApp (status 400): {\"code\":131037}"),
       absl::StatusCode::kFailedPrecondition, kNomeDeExibicaoPendente},
      {grpcutil::ErrorInvalidArgument("regra"), absl::StatusCode::kInvalidArgument, "regra"},
      {Error("erro na API WhatsApp (status 500): pane"), absl::StatusCode::kUnknown,
       "erro ao enviar WhatsApp para 5511: erro na API WhatsApp (status 500): pane"},
  };
  for (const auto& c : casos) {
    const absl::Status st = TranslateWhatsAppSendError(c.erro, "5511");
    EXPECT_EQ(st.code(), c.codigo) << c.texto;
    EXPECT_EQ(st.message(), c.texto);
  }
}

}  // namespace
}  // namespace dv::message
