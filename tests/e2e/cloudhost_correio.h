// The mails of the cloud test host as its end-to-end tests read them: a
// company's e-mail account on the SMTP stand-in, the wait for the send types,
// the messages by recipient, and the headers and quoted-printable bodies of the stand-in's
// messages, a ZIP attachment's entries; the recording sender's other end and
// the tracking settings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "file/zip.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing::cloudhost_e2e {

// The header's encoded words ("=?UTF-8?B?…?=") decoded and joined.
inline std::string Decodifica(std::string valor) {
  std::string out;
  size_t i = 0;
  while (i < valor.size()) {
    const size_t ini = valor.find("=?UTF-8?B?", i);
    if (ini == std::string::npos) {
      out += valor.substr(i);
      break;
    }
    out += std::string(absl::StripAsciiWhitespace(valor.substr(i, ini - i)));
    const size_t fim = valor.find("?=", ini + 10);
    std::string bytes;
    absl::Base64Unescape(valor.substr(ini + 10, fim - ini - 10), &bytes);
    out += bytes;
    i = fim + 2;
  }
  return out;
}

// A quoted-printable body as its text.
inline std::string QuotedPrintable(const std::string& qp) { return DecodificaQuotedPrintable(qp); }

// The value of the header nome, folded lines joined.
inline std::string Cabecalho(const std::string& mensagem, const std::string& nome) {
  const std::string chave = "\r\n" + nome + ": ";
  const size_t ini = mensagem.find(chave);
  if (ini == std::string::npos) return "";
  size_t fim = ini + chave.size();
  // Folded lines continue with a blank.
  while ((fim = mensagem.find("\r\n", fim)) != std::string::npos && fim + 2 < mensagem.size() &&
         (mensagem[fim + 2] == ' ' || mensagem[fim + 2] == '\t')) {
    fim += 2;
  }
  return mensagem.substr(ini + chave.size(), fim - ini - chave.size());
}

// org's e-mail account on the SMTP stand-in at porta.
inline void ContaSmtpDaLoja(const Host& h, int porta, const std::string& org = "orgA") {
  Reply conta = h.Como(org, "POST", "/api/integrations",
                       json{{"integration",
                             {{"name", "SMTP da loja"},
                              {"service", "SMTP"},
                              {"channel", "CHANNEL_EMAIL"},
                              {"status", "INTEGRATION_STATUS_CONNECTED"},
                              {"connectionFieldValues", {{"from_email", "loja@exemplo.com.br"}}},
                              {"providerInfo",
                               {{"provider", "PROVIDER_SMTP"},
                                {"category", "PROVIDER_CATEGORY_COMMUNICATION"},
                                {"configSmtp", {{"host", "127.0.0.1"}, {"port", porta}}}}}}}});
  ASSERT_EQ(conta.status, 200) << conta.body;
}

// The entry names of the message's ZIP attachment (its base64 part), sorted.
inline std::vector<std::string> EntradasDoZip(const std::string& mensagem) {
  const size_t nome = mensagem.find(".zip");
  if (nome == std::string::npos) return {};
  const size_t inicio = mensagem.find("\r\n\r\n", nome);
  if (inicio == std::string::npos) return {};
  const size_t fim = mensagem.find("\r\n--", inicio + 4);
  std::string b64 = mensagem.substr(inicio + 4, fim - inicio - 4);
  b64.erase(std::remove_if(b64.begin(), b64.end(), [](char c) { return c == '\r' || c == '\n'; }),
            b64.end());
  std::string bytes;
  if (!absl::Base64Unescape(b64, &bytes)) return {};
  auto zip = file::ZipLeitor::Abre(bytes);
  if (!zip.ok()) return {};
  std::vector<std::string> out;
  for (int64_t i = 0; i < zip->Entradas(); ++i) out.push_back(zip->Nome(i));
  std::sort(out.begin(), out.end());
  return out;
}

// The recipient of each session's accepted message, with the message.
inline std::map<std::string, std::string> PorDestinatario(const std::vector<SmtpSession>& sessoes) {
  std::map<std::string, std::string> out;
  for (const auto& s : sessoes) {
    std::string para;
    for (const auto& c : s.commands)
      if (absl::StartsWith(c, "RCPT TO:<")) para = c.substr(9, c.find('>') - 9);
    if (!s.messages.empty()) out[para] = s.messages[0];
  }
  return out;
}

// The sales send types are registered once the host is up.
inline void EsperaOsModelos(const Host& h, const std::string& tipo) {
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = h.Como("orgA", "POST", "/api/message/templates/list", json{{"eventType", tipo}});
        return r.status == 200 && !Corpo(r).value("messageTemplateList", json::array()).empty();
      },
      std::chrono::seconds(20)));
}

inline constexpr char kChaveDoRastreio[] = "segredo-do-rastreio";
inline constexpr char kBaseDoRastreio[] = "https://rastreio.exemplo";

// The recording sender's other end: answers each message with the provider
// id "<Rec-n@Provedor>" and keeps what it was sent.
class ProvedorDeEmail {
 public:
  ProvedorDeEmail()
      : servidor_([this](const requests::testing::SeenRequest& r) {
          std::lock_guard l(mu_);
          recebidos_.push_back(json::parse(r.body, nullptr, false));
          return requests::testing::Answer{
              200,
              {{"Content-Type", "application/json"}},
              json{{"id", absl::StrCat("<Rec-", recebidos_.size(), "@Provedor>")}}.dump()};
        }) {}
  std::string Url() const { return servidor_.Url("/envios"); }
  std::string Conteudo(size_t i) {
    std::lock_guard l(mu_);
    return recebidos_.at(i)["message"]["content"].get<std::string>();
  }

 private:
  std::mutex mu_;
  std::vector<json> recebidos_;
  requests::testing::TestServer servidor_;
};

// The settings of a host whose e-mails are tracked: the links' key and base,
// the platform's own mail account.
inline std::map<std::string, std::string> AjustesDoRetorno() {
  return {{"SECURITY_JWT_TOKEN", kChaveDoRastreio},
          {"TRACKING_HOST", std::string(kBaseDoRastreio) + "/"},
          {"MAILER_SMTP_HOST", "smtp.exemplo"},
          {"MAILER_SMTP_USER", "plataforma"},
          {"MAILER_SMTP_PASSWORD", "senha"}};
}

}  // namespace dv::testing::cloudhost_e2e
