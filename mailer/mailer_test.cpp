#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "apps/app/config/config.h"
#include "base/utf8.h"
#include "crypt/pfx/testing/certgen.h"
#include "file/files.h"
#include "mailer/arquivo.h"
#include "mailer/mail.h"
#include "mailer/smtp.h"
#include "tests/support/smtp.h"

namespace dv::mailer {
namespace {

using testing::SmtpScript;
using testing::SmtpSession;
using testing::SmtpStandIn;

constexpr auto kEspera = std::chrono::seconds(10);

struct Certificados {
  std::string ca, cert, key;
};

const Certificados& Tls() {
  static const Certificados c = [] {
    const auto& pki = pfx::testing::SharedPki();
    auto servidor = pfx::testing::MakeServerCert(pki, "127.0.0.1");
    return Certificados{pfx::testing::CertPem(pki.ca.get()),
                        pfx::testing::CertPem(servidor.cert.get()),
                        pfx::testing::KeyPem(servidor.key.get())};
  }();
  return c;
}

MailObj Correio() {
  MailObj m;
  m.sender_address = "loja@exemplo.com.br";
  m.sender_name = "Loja Exemplo";
  m.to = {{"", "ana@cliente.com.br"}};
  m.cc = {{"", "bia@cliente.com.br"}};
  m.bcc = {{"", "oculto@cliente.com.br"}};
  m.subject = "Seu pedido";
  m.body = "<p>Olá</p>\n.x\nfim";
  return m;
}

SmtpSettings Conta(const SmtpStandIn& srv, std::string user, std::string mode) {
  SmtpSettings s = NewMailerSmtp(std::move(user), "s3nha", std::to_string(srv.port()), "127.0.0.1",
                                 std::move(mode));
  s.extra_ca_pem = Tls().ca;
  return s;
}

bool Tem(const SmtpSession& s, const std::string& prefixo) {
  return std::any_of(s.commands.begin(), s.commands.end(),
                     [&](const std::string& c) { return absl::StartsWith(c, prefixo); });
}

// Only whole lines: no lone CR or LF anywhere.
void SoLinhasInteiras(const std::string& d) {
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == '\r') ASSERT_TRUE(i + 1 < d.size() && d[i + 1] == '\n') << i << d;
    if (d[i] == '\n') ASSERT_TRUE(i > 0 && d[i - 1] == '\r') << i << d;
  }
}

size_t Posicao(const SmtpSession& s, const std::string& prefixo) {
  for (size_t i = 0; i < s.commands.size(); ++i) {
    if (absl::StartsWith(s.commands[i], prefixo)) return i;
  }
  return s.commands.size();
}

TEST(ClienteSmtp, DialogoPorModoEUsuario) {
  const std::string plain = file::EncodeBase64(std::string("\0u@loja\0s3nha", 13));
  struct Caso {
    const char* nome;
    SmtpScript script;
    std::string user, mode;
    absl::StatusCode code;
    std::vector<std::string> em_ordem;  // command prefixes in this order
    std::vector<std::string> ausentes;
    bool tls_no_fim;
    bool remoto = false;  // the peer treated as a remote host
  };
  const std::vector<Caso> casos = {
      {"EHLO 502 then HELO",
       {.ehlo_code = 502},
       "",
       kModoPlain,
       absl::StatusCode::kOk,
       {"EHLO localhost", "HELO localhost", "MAIL FROM:<loja@exemplo.com.br>", "DATA", "QUIT"},
       {"AUTH"},
       false},
      {"no user, no AUTH",
       {.offer_starttls = true},
       "",
       kModoPlain,
       absl::StatusCode::kOk,
       {"EHLO", "MAIL FROM"},
       {"AUTH", "STARTTLS"},
       false},
      {"plain on loopback without STARTTLS: AUTH LOGIN",
       {},
       "u@loja",
       kModoPlain,
       absl::StatusCode::kOk,
       {"EHLO", "AUTH LOGIN", file::EncodeBase64("u@loja"), file::EncodeBase64("s3nha"),
        "MAIL FROM"},
       {"STARTTLS"},
       false},
      {"plain with STARTTLS offered: upgrade before AUTH",
       {.offer_starttls = true},
       "u@loja",
       kModoPlain,
       absl::StatusCode::kOk,
       {"EHLO", "STARTTLS", "EHLO", "AUTH LOGIN", "MAIL FROM"},
       {},
       true},
      {"plain toward a remote host without STARTTLS: refused",
       {},
       "u@loja",
       kModoPlain,
       absl::StatusCode::kFailedPrecondition,
       {"EHLO"},
       {"AUTH", "MAIL FROM"},
       false,
       true},
      {"unknown mode acts as plain, AUTH PLAIN",
       {},
       "u@loja",
       "starttls",
       absl::StatusCode::kOk,
       {"EHLO", "AUTH PLAIN " + plain, "MAIL FROM"},
       {"STARTTLS"},
       false},
      {"TLS: AUTH PLAIN",
       {.implicit_tls = true},
       "u@loja",
       kModoTls,
       absl::StatusCode::kOk,
       {"EHLO", "AUTH PLAIN " + plain, "MAIL FROM"},
       {"STARTTLS"},
       true},
      {"StartTLS: AUTH PLAIN after the upgrade",
       {.offer_starttls = true},
       "u@loja",
       kModoStartTls,
       absl::StatusCode::kOk,
       {"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN " + plain, "MAIL FROM"},
       {},
       true},
      {"StartTLS answered 454: closed, nothing sent",
       {.offer_starttls = true, .starttls_code = 454},
       "u@loja",
       kModoStartTls,
       absl::StatusCode::kUnknown,
       {"EHLO", "STARTTLS"},
       {"AUTH", "MAIL FROM"},
       false},
      {"AUTH refused",
       {.auth_code = 535},
       "u@loja",
       kModoPlain,
       absl::StatusCode::kUnknown,
       {"AUTH LOGIN"},
       {"MAIL FROM"},
       false},
      {"251 to a recipient: taken, the send goes on",
       {.forwarded_rcpt = {"bia@cliente.com.br"}},
       "",
       kModoPlain,
       absl::StatusCode::kOk,
       {"RCPT TO:<ana@cliente.com.br>", "RCPT TO:<bia@cliente.com.br>",
        "RCPT TO:<oculto@cliente.com.br>", "DATA", "QUIT"},
       {},
       false},
      {"refused recipient: no DATA",
       {.refused_rcpt = {"bia@cliente.com.br"}},
       "",
       kModoPlain,
       absl::StatusCode::kUnknown,
       {"RCPT TO:<ana@cliente.com.br>", "RCPT TO:<bia@cliente.com.br>"},
       {"DATA", "RCPT TO:<oculto@cliente.com.br>"},
       false},
      {"QUIT answered oddly still gives the id",
       {.quit_reply = "500 what"},
       "",
       kModoPlain,
       absl::StatusCode::kOk,
       {"DATA", "QUIT"},
       {},
       false},
      {"dropped after the data still gives the id",
       {.drop_after_data = true},
       "",
       kModoPlain,
       absl::StatusCode::kOk,
       {"DATA"},
       {},
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    SmtpStandIn srv(c.script, Tls().cert, Tls().key);
    SmtpSettings s = Conta(srv, c.user, c.mode);
    s.loopback_is_local = !c.remoto;
    auto id = SendAndReturnMessageID(s, Correio());
    EXPECT_EQ(id.status().code(), c.code) << id.status();
    if (id.ok()) EXPECT_EQ(*id, "ABC123");
    if (c.code == absl::StatusCode::kFailedPrecondition) {
      EXPECT_EQ(
          id.status().message(),
          "o servidor SMTP 127.0.0.1 não oferece conexão segura; a senha não vai em texto aberto");
    }
    auto sessoes = srv.WaitForSessions(1, kEspera);
    ASSERT_EQ(sessoes.size(), 1u);
    const SmtpSession& sessao = sessoes[0];
    size_t antes = 0;
    for (const auto& p : c.em_ordem) {
      size_t i = antes;
      while (i < sessao.commands.size() && !absl::StartsWith(sessao.commands[i], p)) ++i;
      EXPECT_LT(i, sessao.commands.size()) << "falta " << p << " depois da posição " << antes;
      antes = i + 1;
    }
    for (const auto& p : c.ausentes) EXPECT_FALSE(Tem(sessao, p)) << p;
    EXPECT_EQ(sessao.ended_in_tls, c.tls_no_fim);
  }
}

TEST(ClienteSmtp, EnvelopeEDados) {
  SmtpStandIn srv({}, Tls().cert, Tls().key);
  MailObj m = Correio();
  m.subject = "Pedido\r\nBcc: vitima@fora.com.br 123";
  m.headers = {
      {"X-Pedido", "42"}, {"X-Mau", "a\r\nBcc: vitima@fora.com.br"},     {"X-Mau\r\nTo", "b"},
      {"Mau Nome", "c"},  {"content-type", "TEXT/PLAIN; CHARSET=UTF-8"}, {"X-Nome", "João"}};
  ASSERT_TRUE(m.AddAttachment("%PDF-1.4 conteudo", "nota.pdf").ok());
  const std::string pasta = std::filesystem::path(m.attachments[0]).parent_path();
  {
    MailObj enviado = std::move(m);
    auto id = SendAndReturnMessageID(Conta(srv, "", kModoPlain), enviado);
    ASSERT_TRUE(id.ok()) << id.status();
    EXPECT_TRUE(std::filesystem::exists(pasta));
  }
  EXPECT_FALSE(std::filesystem::exists(pasta)) << "a pasta temporária do anexo ficou";

  auto sessoes = srv.WaitForSessions(1, kEspera);
  ASSERT_EQ(sessoes.size(), 1u);
  const SmtpSession& s = sessoes[0];
  EXPECT_LT(Posicao(s, "RCPT TO:<ana@"), Posicao(s, "RCPT TO:<bia@"));
  EXPECT_LT(Posicao(s, "RCPT TO:<bia@"), Posicao(s, "RCPT TO:<oculto@"));
  EXPECT_LT(Posicao(s, "RCPT TO:<oculto@"), s.commands.size());
  ASSERT_EQ(s.messages.size(), 1u);
  const std::string& dados = s.messages[0];
  EXPECT_FALSE(absl::StrContains(dados, "oculto@")) << dados;
  EXPECT_FALSE(absl::StrContains(dados, "\r\nBcc:")) << dados;
  EXPECT_FALSE(absl::StrContains(dados, "X-Mau")) << dados;
  EXPECT_FALSE(absl::StrContains(dados, "Mau Nome")) << dados;
  EXPECT_TRUE(absl::StrContains(dados, "\r\nX-Pedido: 42\r\n")) << dados;
  EXPECT_TRUE(absl::StrContains(dados, "X-Nome: =?UTF-8?B?")) << dados;
  EXPECT_TRUE(absl::StrContains(dados, "\r\nSubject: Pedido  Bcc: vitima@fora.com.br 123\r\n"))
      << dados;
  EXPECT_TRUE(absl::StrContains(dados, "To: ana@cliente.com.br\r\n")) << dados;
  EXPECT_TRUE(absl::StrContains(dados, "Cc: bia@cliente.com.br\r\n")) << dados;
  EXPECT_TRUE(absl::StrContains(dados, "Content-Type: text/plain; charset=UTF-8")) << dados;
  EXPECT_FALSE(absl::StrContains(dados, "TEXT/PLAIN")) << dados;
  EXPECT_TRUE(absl::StrContains(dados, "\r\n.x\r\n"))
      << "a linha \".x\" chega como \".x\": " << dados;
  EXPECT_TRUE(absl::StrContains(dados, "filename=\"nota.pdf\"")) << dados;
  EXPECT_TRUE(absl::StrContains(dados, "Content-Type: application/pdf")) << dados;
  EXPECT_TRUE(absl::StrContains(dados, file::EncodeBase64("%PDF-1.4 conteudo"))) << dados;
  SoLinhasInteiras(dados);
}

// The header section's lines (CRLF removed).
std::vector<std::string> LinhasDoCabecalho(const std::string& mensagem) {
  return absl::StrSplit(mensagem.substr(0, mensagem.find("\r\n\r\n")), "\r\n");
}

// The value of a header with its folded lines joined (the CRLF removed).
std::string Desdobrado(const std::string& mensagem, const std::string& nome) {
  std::string valor;
  bool dentro = false;
  for (const std::string& l : LinhasDoCabecalho(mensagem)) {
    if (dentro && !l.empty() && (l[0] == ' ' || l[0] == '\t')) {
      valor += l;
      continue;
    }
    if (dentro) break;
    if (absl::StartsWith(l, nome + ": ")) {
      valor = l.substr(nome.size() + 2);
      dentro = true;
    } else if (l == nome + ":") {  // the value starts on the next line
      dentro = true;
    }
  }
  return valor;
}

// Encoded words ("=?UTF-8?B?…?=") decoded; the blanks between two of them
// dropped, as RFC 2047 reads them.
std::string Palavras(const std::string& valor) {
  std::string out;
  size_t i = 0;
  bool depois_de_palavra = false;
  while (i < valor.size()) {
    const size_t ini = valor.find("=?UTF-8?B?", i);
    std::string entre = valor.substr(i, ini == std::string::npos ? std::string::npos : ini - i);
    if (!(depois_de_palavra && ini != std::string::npos &&
          entre.find_first_not_of(" \t") == std::string::npos)) {
      out += entre;
    }
    if (ini == std::string::npos) break;
    const size_t fim = valor.find("?=", ini + 10);
    out += file::DecodeBase64(valor.substr(ini + 10, fim - ini - 10));
    i = fim + 2;
    depois_de_palavra = true;
  }
  return out;
}

// The file name of an RFC 2231 disposition (one or numbered sections) or of
// a plain quoted one.
std::string NomeDoAnexo(const std::string& disposicao) {
  if (size_t q = disposicao.find("filename=\""); q != std::string::npos) {
    return disposicao.substr(q + 10, disposicao.find('"', q + 10) - q - 10);
  }
  std::string codificado;
  for (const std::string& p : std::vector<std::string>(absl::StrSplit(disposicao, ';'))) {
    const std::string par(absl::StripAsciiWhitespace(p));
    if (!absl::StartsWith(par, "filename*")) continue;
    std::string v = par.substr(par.find('=') + 1);
    if (absl::StartsWith(v, "UTF-8''")) v = v.substr(7);
    codificado += v;
  }
  std::string out;
  for (size_t i = 0; i < codificado.size(); ++i) {
    if (codificado[i] == '%' && i + 2 < codificado.size()) {
      out.push_back(static_cast<char>(std::stoi(codificado.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(codificado[i]);
    }
  }
  return out;
}

TEST(ClienteSmtp, CabecalhosDobradosCabemNoServidorEstrito) {
  SmtpStandIn srv({}, Tls().cert, Tls().key);  // refuses a line past 998 octets
  MailObj m = Correio();
  m.sender_name = "Padaria São João";
  m.to.clear();
  std::vector<std::string> para;
  for (int i = 0; i < 30; ++i) {
    para.push_back(absl::StrCat("cliente.numero.", i, "@exemplo-de-dominio.com.br"));
    m.to.push_back({"", para.back()});
  }
  std::string assunto;
  for (int i = 0; i < 40; ++i) absl::StrAppend(&assunto, i == 0 ? "" : " ", "Pedido", i);
  m.subject = assunto;
  const std::string palavra(1200, 'x');
  m.headers = {{"X-Longo", palavra},
               {"X-Acentos", "Relatório de vendas do mês — " + std::string(300, 'a')}};
  m.reply_to = {"Padaria São João", "vendas@padaria.com.br"};
  const std::string nome_do_anexo =
      "Relatório de vendas — março de 2026, filial São João \"centro\" e arredores.pdf";
  ASSERT_TRUE(m.AddAttachment("%PDF-1.4", nome_do_anexo).ok());
  ASSERT_TRUE(m.AddAttachment("<xml/>", "nota.xml").ok());

  auto id = SendAndReturnMessageID(Conta(srv, "", kModoPlain), m);
  ASSERT_TRUE(id.ok()) << id.status();
  auto sessoes = srv.WaitForSessions(1, kEspera);
  ASSERT_EQ(sessoes.size(), 1u);
  ASSERT_EQ(sessoes[0].messages.size(), 1u);
  const std::string& d = sessoes[0].messages[0];

  // Every line of every header section within 998; past 78 only a line
  // that holds a single word.
  for (const std::string& l : std::vector<std::string>(absl::StrSplit(d, "\r\n"))) {
    ASSERT_LE(l.size(), 998u) << l;
  }
  size_t secao = 0;
  while (secao != std::string::npos) {
    for (const std::string& l : LinhasDoCabecalho(d.substr(secao))) {
      if (l.size() <= 78 || absl::StartsWith(l, "--")) continue;
      const size_t inicio = l[0] == ' ' || l[0] == '\t' ? 1 : l.find(": ") + 2;
      EXPECT_EQ(l.find_first_of(" \t", inicio), std::string::npos) << l;
    }
    secao = d.find("\r\n--=_", secao + 1);
    if (secao != std::string::npos) secao = d.find("\r\n", secao + 2) + 2;
  }

  // Unfolded, each value is what was given.
  EXPECT_EQ(Desdobrado(d, "To"), absl::StrJoin(para, ", "));
  EXPECT_EQ(Desdobrado(d, "Subject"), assunto);
  EXPECT_EQ(Palavras(Desdobrado(d, "X-Longo")), palavra);
  EXPECT_EQ(Palavras(Desdobrado(d, "X-Acentos")), m.headers["X-Acentos"]);
  EXPECT_EQ(Palavras(Desdobrado(d, "From")), "Padaria São João <loja@exemplo.com.br>");
  // The address of Reply-To stays readable; only the name is encoded.
  const std::string responder = Desdobrado(d, "Reply-To");
  EXPECT_TRUE(absl::EndsWith(responder, "?= <vendas@padaria.com.br>")) << responder;
  EXPECT_EQ(Palavras(responder), "Padaria São João <vendas@padaria.com.br>");

  // Attachment names: RFC 2231 for the one that needs it, quoted otherwise;
  // never an encoded word inside quotes.
  std::vector<std::string> disposicoes;
  for (size_t p = d.find("Content-Disposition: "); p != std::string::npos;
       p = d.find("Content-Disposition: ", p + 1)) {
    disposicoes.push_back(Desdobrado(d.substr(p - 2), "Content-Disposition"));
  }
  ASSERT_EQ(disposicoes.size(), 2u) << d;
  EXPECT_TRUE(absl::StartsWith(disposicoes[0], "attachment; filename*0*=UTF-8''"))
      << disposicoes[0];
  EXPECT_FALSE(absl::StrContains(disposicoes[0], "=?")) << disposicoes[0];
  EXPECT_EQ(NomeDoAnexo(disposicoes[0]), nome_do_anexo);
  EXPECT_EQ(disposicoes[1], "attachment; filename=\"nota.xml\"");
  SoLinhasInteiras(d);
}

// Who sends, to whom and when come from the mail's own fields: a header
// naming any of them (any letter case) never replaces or adds to them.
TEST(ClienteSmtp, CabecalhosDeIdentidadeSoDoProprioCorreio) {
  const std::string falso = "Banco Oficial <seguranca@banco.example>";
  const absl::Time agora = absl::FromUnixSeconds(1767225600);
  for (bool com_resposta : {false, true}) {
    SCOPED_TRACE(com_resposta ? "com Reply-To" : "sem Reply-To");
    MailObj m = Correio();
    if (com_resposta) m.reply_to = {"Vendas", "vendas@exemplo.com.br"};
    for (const char* nome : {"From", "sender", " REPLY-TO ", "to", "CC", "Bcc", "date",
                             "Message-ID", "Received", "Return-Path", "Resent-From", "resent-to"}) {
      m.headers[nome] = falso;
    }
    m.headers["X-Pedido"] = "42";
    m.headers["List-Unsubscribe"] = "<mailto:sair@exemplo.com.br>";
    auto saida = ComposeMessage(m, agora);
    ASSERT_TRUE(saida.ok()) << saida.status();
    const std::string& d = *saida;
    EXPECT_FALSE(absl::StrContains(d, "banco.example")) << d;
    std::map<std::string, int> vezes;
    for (const std::string& l : LinhasDoCabecalho(d)) {
      if (!l.empty() && l[0] != ' ') ++vezes[absl::AsciiStrToLower(l.substr(0, l.find(':')))];
    }
    for (const char* unico : {"from", "to", "cc", "date", "message-id"}) {
      EXPECT_EQ(vezes[unico], 1) << unico << "\n" << d;
    }
    for (const char* nenhum : {"sender", "bcc", "received", "return-path", "resent-from"}) {
      EXPECT_EQ(vezes[nenhum], 0) << nenhum << "\n" << d;
    }
    EXPECT_EQ(Desdobrado(d, "From"), "Loja Exemplo <loja@exemplo.com.br>");
    EXPECT_EQ(Desdobrado(d, "To"), "ana@cliente.com.br");
    EXPECT_EQ(Desdobrado(d, "Date"), "Thu, 01 Jan 2026 00:00:00 +0000");
    EXPECT_EQ(Desdobrado(d, "X-Pedido"), "42");
    EXPECT_EQ(Desdobrado(d, "List-Unsubscribe"), "<mailto:sair@exemplo.com.br>");
    EXPECT_EQ(vezes["reply-to"], com_resposta ? 1 : 0) << d;
    if (com_resposta) EXPECT_EQ(Desdobrado(d, "Reply-To"), "Vendas <vendas@exemplo.com.br>");
  }
  EXPECT_TRUE(CabecalhoDeIdentidade(" Resent-Message-Id "));
  EXPECT_FALSE(CabecalhoDeIdentidade("X-From"));
  EXPECT_FALSE(CabecalhoDeIdentidade("In-Reply-To"));

  // A reply address that could break out of the header is refused.
  MailObj mau = Correio();
  mau.reply_to = {"", "vendas@exemplo.com.br>\r\nBcc: x@y.com"};
  EXPECT_EQ(ComposeMessage(mau, agora).status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(LeEnderecoDeExibicao(" \"Loja \\\"Centro\\\"\" <a@b.com> ").Name, "Loja \"Centro\"");
  EXPECT_EQ(LeEnderecoDeExibicao("Vendas <a@b.com>").Email, "a@b.com");
  EXPECT_EQ(LeEnderecoDeExibicao(" a@b.com ").Email, "a@b.com");
}

// RFC 2047: every line of a header holding encoded words keeps to 76
// characters, the first word sized to what is left of the name's line;
// each word is at most 75 characters and holds whole UTF-8 characters.
TEST(ClienteSmtp, PalavrasCodificadasEmLinhasDe76) {
  std::string longo_pt;
  for (int i = 0; i < 12; ++i) {
    absl::StrAppend(&longo_pt, i == 0 ? "" : " ", "Relatório de vendas do mês de março");
  }
  std::string emojis;
  for (int i = 0; i < 40; ++i) emojis += "\xF0\x9F\x98\x80";  // 4-byte characters only
  std::string misto;
  for (int i = 0; i < 30; ++i) misto += "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::vector<std::string> valores = {"Olá", longo_pt, emojis, misto,
                                            "ção" + std::string(200, 'x')};
  const std::vector<std::string> nomes = {"Subject", "X-Observacao", std::string(40, 'N'),
                                          "X-" + std::string(58, 'n'), "X-" + std::string(70, 'n')};
  for (const std::string& valor : valores) {
    for (const std::string& nome : nomes) {
      SCOPED_TRACE(nome + ": " + valor.substr(0, 20));
      MailObj m = Correio();
      m.sender_name = valor;
      m.reply_to = {valor, "vendas@exemplo.com.br"};
      if (nome == "Subject") {
        m.subject = valor;
      } else {
        m.headers[nome] = valor;
      }
      auto saida = ComposeMessage(m, absl::Now());
      ASSERT_TRUE(saida.ok()) << saida.status();
      const std::vector<std::string> linhas = LinhasDoCabecalho(*saida);
      // Each header with its continuation lines.
      std::vector<std::vector<std::string>> cabecalhos;
      for (const std::string& l : linhas) {
        if (!l.empty() && (l[0] == ' ' || l[0] == '\t') && !cabecalhos.empty()) {
          cabecalhos.back().push_back(l);
        } else {
          cabecalhos.push_back({l});
        }
      }
      for (const auto& c : cabecalhos) {
        const std::string junto = absl::StrJoin(c, "");
        if (!absl::StrContains(junto, "=?UTF-8?B?")) continue;
        for (const std::string& l : c) EXPECT_LE(l.size(), 76u) << l;
        // The first word starts on the name's line where that can hold a
        // word of one character (20), else on the next.
        const size_t nome_e_dois = c[0].find(':') + 2;
        if (nome_e_dois + 20 <= 76) {
          EXPECT_TRUE(absl::StrContains(c[0], "=?UTF-8?B?")) << c[0];
        } else {
          EXPECT_EQ(c[0].find(':') + 1, c[0].size()) << c[0];
        }
        for (absl::string_view w : absl::StrSplit(junto, absl::ByAnyChar(" \t:"))) {
          if (!absl::StartsWith(w, "=?")) continue;
          EXPECT_LE(w.size(), 75u) << w;
          const std::string bytes = file::DecodeBase64(std::string(w.substr(10, w.size() - 12)));
          for (size_t i = 0; i < bytes.size();) {
            const size_t n = Utf8Sequence(bytes, i);
            ASSERT_GT(n, 0u) << "a character split between words: " << w;
            i += n;
          }
        }
      }
      const std::string lido = Palavras(Desdobrado(*saida, CanonicalHeaderName(nome)));
      EXPECT_EQ(std::string(absl::StripAsciiWhitespace(lido)), valor);
      EXPECT_EQ(Palavras(Desdobrado(*saida, "From")), valor + " <loja@exemplo.com.br>");
      EXPECT_EQ(Palavras(Desdobrado(*saida, "Reply-To")), valor + " <vendas@exemplo.com.br>");
    }
  }
}

TEST(ClienteSmtp, NomesDeAnexoEEnderecosDeExibicao) {
  struct Caso {
    std::string nome;
    std::string disposicao;  // empty: only that it decodes back
  };
  for (const Caso& c :
       std::vector<Caso>{{"nota.pdf", "attachment; filename=\"nota.pdf\""},
                         {"relatório.pdf", "attachment; filename*=UTF-8''relat%C3%B3rio.pdf"},
                         {"a\"b\\c.txt", "attachment; filename*=UTF-8''a%22b%5Cc.txt"},
                         {"preço (final); 50%.csv",
                          "attachment; filename*=UTF-8''pre%C3%A7o%20%28final%29%3B%2050%25.csv"},
                         {std::string(70, 'n') + ".pdf", ""},
                         {std::string(40, 'x') + "ção" + std::string(40, 'y'), ""}}) {
    MailObj m = Correio();
    ASSERT_TRUE(m.AddAttachment("x", c.nome).ok()) << c.nome;
    auto saida = ComposeMessage(m, absl::Now());
    ASSERT_TRUE(saida.ok()) << saida.status();
    const size_t p = saida->find("Content-Disposition: ");
    ASSERT_NE(p, std::string::npos);
    const std::string disposicao = Desdobrado(saida->substr(p - 2), "Content-Disposition");
    if (!c.disposicao.empty()) EXPECT_EQ(disposicao, c.disposicao);
    EXPECT_EQ(NomeDoAnexo(disposicao), c.nome) << disposicao;
  }

  const std::vector<std::pair<std::string, std::string>> exibicoes = {
      {"", "loja@x.com"},
      {"Loja Exemplo", "Loja Exemplo <loja@x.com>"},
      {"Loja Ex. \"Centro\"", "\"Loja Ex. \\\"Centro\\\"\" <loja@x.com>"},
      {"Padaria São João",
       "=?UTF-8?B?" + file::EncodeBase64("Padaria São João") + "?= <loja@x.com>"},
  };
  for (const auto& [nome, esperado] : exibicoes) {
    EXPECT_EQ(EnderecoDeExibicao(nome, "loja@x.com"), esperado) << nome;
  }
  EXPECT_EQ(CheckAddress(std::string(243, 'a') + "@exemplo.com").code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(CheckAddress(std::string(242, 'a') + "@exemplo.com").ok());
}

TEST(ClienteSmtp, QuotedPrintableEmLinhasDe76) {
  for (const std::string& texto : std::vector<std::string>{
           std::string(74, 'a') + " \nfim", std::string(75, 'a') + " \nfim",
           std::string(76, 'a') + " ", std::string(74, 'b') + "\t" + std::string(10, 'c'),
           std::string(200, '='), std::string(100, ' '), std::string("linha\r\noutra\nterceira "),
           [] {
             std::string s;
             for (int i = 0; i < 60; ++i) s += "ção ";
             return s;
           }()}) {
    const std::string qp = QuotedPrintable(texto);
    for (const std::string& l : std::vector<std::string>(absl::StrSplit(qp, "\r\n"))) {
      EXPECT_LE(l.size(), 76u) << l;
      EXPECT_FALSE(!l.empty() && (l.back() == ' ' || l.back() == '\t')) << l;
    }
    std::string esperado;
    for (size_t i = 0; i < texto.size(); ++i) {
      if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') continue;
      if (texto[i] == '\n' || texto[i] == '\r') {
        esperado += "\r\n";
      } else {
        esperado.push_back(texto[i]);
      }
    }
    EXPECT_EQ(testing::DecodificaQuotedPrintable(qp), esperado + "\r\n") << texto;
  }
}

TEST(ClienteSmtp, EnderecoComQuebraERecusadoSemConexao) {
  for (const char* ruim :
       {"a@b.com\r\nRCPT TO:<x@y.com>", "a@b.com>", "<a@b.com", "a b@c.com", "a@b.com\n"}) {
    for (int onde = 0; onde < 4; ++onde) {
      MailObj m = Correio();
      (onde == 0   ? m.sender_address
       : onde == 1 ? m.to[0].Email
       : onde == 2 ? m.cc[0].Email
                   : m.bcc[0].Email) = ruim;
      // Port 1 on loopback: any connection attempt would fail otherwise.
      auto id = SendAndReturnMessageID(NewMailerSmtp("", "", "1", "127.0.0.1", kModoPlain), m);
      EXPECT_EQ(id.status().code(), absl::StatusCode::kInvalidArgument)
          << ruim << " " << id.status();
      EXPECT_TRUE(absl::StartsWith(id.status().message(), "endereço de e-mail inválido: \""))
          << id.status();
    }
  }
}

TEST(ClienteSmtp, IdDaResposta) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"2.0.0 Ok: queued as ABC123", "ABC123"},
      {"OK <id-77@srv>", "id-77@srv"},
      {"2.0.0 Ok", ""},
      {"queued OK", ""},
      {"", ""},
      {"   ", ""},
      {"ok\nmais <<x>>", "x"},
  };
  for (const auto& [resposta, id] : casos)
    EXPECT_EQ(ExtractSMTPMessageID(resposta), id) << resposta;
}

TEST(ClienteSmtp, CompositorNuncaDeixaPassarQuebra) {
  std::mt19937 rng(20261227);
  const std::vector<std::string> pedacos = {"a",
                                            "Z",
                                            " ",
                                            ":",
                                            "\r",
                                            "\n",
                                            "\r\n",
                                            std::string(1, '\0'),
                                            "é",
                                            "X-Evil: 1",
                                            "\r\nX-Evil: 1",
                                            "<",
                                            ">",
                                            "@",
                                            "=?",
                                            "\t"};
  auto texto = [&](int max) {
    std::string s;
    int n = std::uniform_int_distribution<int>(0, max)(rng);
    for (int i = 0; i < n; ++i)
      s += pedacos[std::uniform_int_distribution<size_t>(0, pedacos.size() - 1)(rng)];
    return s;
  };
  int compostos = 0;
  for (int i = 0; i < 2000; ++i) {
    MailObj m;
    m.sender_address = texto(3) + "@loja.com.br";
    m.sender_name = texto(6);
    m.to = {{"", texto(3) + "@cliente.com.br"}};
    m.subject = texto(20);
    m.body = texto(20);
    for (int h = 0; h < 3; ++h) m.headers[texto(4)] = texto(8);
    auto saida = ComposeMessage(m, absl::Now());
    if (!saida.ok()) {
      ASSERT_EQ(saida.status().code(), absl::StatusCode::kInvalidArgument) << saida.status();
      continue;
    }
    ++compostos;
    const std::string& d = *saida;
    ASSERT_EQ(d.find('\0'), std::string::npos);
    SoLinhasInteiras(d);
    if (HasFatalFailure()) return;
    const std::string cabecalho = d.substr(0, d.find("\r\n\r\n"));
    for (const std::string& linha : std::vector<std::string>(absl::StrSplit(cabecalho, "\r\n"))) {
      ASSERT_FALSE(absl::StartsWith(linha, "X-Evil")) << cabecalho;
      ASSERT_TRUE(!linha.empty() && (linha.front() == ' ' || linha.find(':') != std::string::npos))
          << cabecalho;
    }
  }
  EXPECT_GT(compostos, 100);
}

TEST(EmailGravado, GravaUmArquivoPorEmail) {
  const std::string pasta = file::GetUniqueTempDir() + "/capturas/sub";
  const absl::Time quando = absl::FromUnixNanos(1766845200123456000);
  auto a = GravaEmArquivo(pasta, "loja@exemplo.com.br", {"ana@cliente.com.br"}, {}, "Assunto",
                          "<p>oi</p>", quando, absl::FixedTimeZone(-3 * 3600));
  auto b =
      GravaEmArquivo(pasta, "loja@exemplo.com.br", {"ana@cliente.com.br"}, {"bia@cliente.com.br"},
                     "Assunto", "corpo", quando, absl::FixedTimeZone(-3 * 3600));
  ASSERT_TRUE(a.ok()) << a.status();
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_NE(*a, *b);
  const std::string nome = std::filesystem::path(*a).filename();
  EXPECT_TRUE(absl::StartsWith(nome, "20251227T142000.123456000-")) << nome;
  EXPECT_TRUE(absl::EndsWith(nome, ".json")) << nome;
  struct stat st {};
  ASSERT_EQ(::stat(pasta.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::ifstream in(*a);
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = nlohmann::ordered_json::parse(ss.str());
  std::vector<std::string> chaves;
  for (auto it = j.begin(); it != j.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"de", "para", "assunto", "conteudo", "data"}));
  EXPECT_EQ(j["data"], "2025-12-27T11:20:00.123456-03:00");
  EXPECT_TRUE(absl::StrContains(ss.str(), "\n  \"de\": ")) << ss.str();
  std::ifstream in_b(*b);
  EXPECT_TRUE(nlohmann::json::parse(in_b).contains("cc"));
  std::filesystem::remove_all(std::filesystem::path(pasta).parent_path().parent_path());
}

TEST(EmailGravado, PastaDeArquivoSoForaDeProducao) {
  config::ConfigModel cfg;
  EXPECT_EQ(PastaDeArquivo(nullptr), "");
  cfg.SetText("mailer.arquivo", "  /tmp/capturas ");
  cfg.SetText("env", "dev");
  EXPECT_EQ(PastaDeArquivo(&cfg), "/tmp/capturas");
  cfg.SetText("env", "prod");
  EXPECT_EQ(PastaDeArquivo(&cfg), "");
}

}  // namespace
}  // namespace dv::mailer
