#include "apps/vendas/pedido/relacionamento/nuvem/link_publico.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/time.h"
#include "crypt/jwt.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

constexpr char kSegredo[] = "segredo-de-teste";

absl::Time Fortaleza(int ano, int mes, int dia, int h, int m, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, h, m, s), timezone::BusinessZone());
}

ChavesDoLink Chaves(std::string endereco = "https://loja.exemplo") {
  ChavesDoLink c;
  c.segredo = kSegredo;
  c.endereco = [endereco] { return endereco; };
  return c;
}

std::string Token(const LinkDocumento& l, std::string_view segredo = kSegredo) {
  auto t = TokenDoLink(segredo, l);
  EXPECT_TRUE(t.ok()) << t.status();
  return t.value_or("");
}

TEST(LinkPublicoTest, TokenCarriesItsFieldsAndReadsBack) {
  const absl::Time expira = Fortaleza(2025, 4, 9, 23, 59, 59);
  const std::string t = Token(
      {.empresaId = "orgA", .documentoId = "doc-1", .extra = "Pedido A4", .expiraEm = expira});
  const std::vector<std::string> seg = absl::StrSplit(t, '.');
  ASSERT_EQ(seg.size(), 5u) << t;
  EXPECT_EQ(seg[0], "orgA");
  EXPECT_EQ(seg[1], "doc-1");
  EXPECT_EQ(seg[3], absl::WebSafeBase64Escape("Pedido A4"));
  EXPECT_EQ(seg[4].size(), 16u);
  EXPECT_EQ(t.find('/'), std::string::npos);
  // The signature is the label's HMAC over the payload, cut to 12 bytes.
  const std::string payload = t.substr(0, t.rfind('.'));
  std::string mac = crypt::HmacSha256(kSegredo, "dorvesta/pedidos/documento/link1" + payload);
  mac.resize(12);
  EXPECT_EQ(seg[4], absl::WebSafeBase64Escape(mac));

  auto l = LeLinkDocumento(kSegredo, t, Fortaleza(2025, 4, 9, 12, 0));
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_EQ(l->empresaId, "orgA");
  EXPECT_EQ(l->documentoId, "doc-1");
  EXPECT_EQ(l->extra, "Pedido A4");
  ASSERT_TRUE(l->expiraEm.has_value());
  EXPECT_EQ(*l->expiraEm, expira);

  // No expiry: segment 3 is "0" and the link reads back without one.
  const std::string sem = Token({.empresaId = "orgA", .documentoId = "doc-1"});
  EXPECT_EQ(std::vector<std::string>(absl::StrSplit(sem, '.'))[2], "0");
  auto lida = LeLinkDocumento(kSegredo, sem, Fortaleza(2090, 1, 1, 0, 0));
  ASSERT_TRUE(lida.ok()) << lida.status();
  EXPECT_FALSE(lida->expiraEm.has_value());
  EXPECT_EQ(lida->extra, "");
}

TEST(LinkPublicoTest, AlteredOrForeignTokensAreRefused) {
  const absl::Time agora = Fortaleza(2025, 3, 1, 10, 0);
  const std::string bom = Token({.empresaId = "orgA",
                                 .documentoId = "doc-1",
                                 .extra = "A4",
                                 .expiraEm = Fortaleza(2025, 4, 9, 23, 59, 59)});
  std::vector<std::pair<std::string, std::string>> casos = {
      {"vazio", ""},
      {"sem ponto", "abc"},
      {"ponto no início", ".abc"},
      {"sem a assinatura", bom.substr(0, bom.rfind('.'))},
      {"sexto segmento", bom + ".x"},
      {"outra chave", Token({.empresaId = "orgA", .documentoId = "doc-1"}, "chave-antiga")},
      {"assinatura com preenchimento", bom + "=="},
  };
  // Any one character changed, in every position.
  for (size_t i = 0; i < bom.size(); ++i) {
    std::string t = bom;
    t[i] = t[i] == 'a' ? 'b' : 'a';
    casos.emplace_back(absl::StrCat("caractere ", i), t);
  }
  for (const auto& [nome, token] : casos) {
    auto l = LeLinkDocumento(kSegredo, token, agora);
    ASSERT_FALSE(l.ok()) << nome;
    EXPECT_EQ(l.status().code(), absl::StatusCode::kInvalidArgument) << nome;
    EXPECT_EQ(l.status().message(), kLinkInvalido) << nome;
  }
  // A signed token that is not of five segments is refused as well.
  const std::string payload = "orgA.doc.0";
  auto mac = AssinaturaDocumento(kSegredo, payload);
  ASSERT_TRUE(mac.ok());
  auto tres = LeLinkDocumento(kSegredo, payload + "." + absl::WebSafeBase64Escape(*mac), agora);
  EXPECT_EQ(tres.status().message(), kLinkInvalido);

  auto sem_segredo = LeLinkDocumento("", bom, agora);
  EXPECT_EQ(sem_segredo.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(sem_segredo.status().message(), kSemSegredoDoLink);
  EXPECT_EQ(TokenDoLink("", {.empresaId = "o", .documentoId = "d"}).status().message(),
            kSemSegredoDoLink);
}

TEST(LinkPublicoTest, SentLinkLivesThirtyDaysAfterTheLaterOfNowAndValidity) {
  ::pedido::Pedido doc;
  doc.set_id("orc-1");
  doc.mutable_validade()->set_seconds(absl::ToUnixSeconds(Fortaleza(2025, 3, 10, 12, 0)));
  struct Caso {
    const char* nome;
    bool comValidade;
    absl::Time validade;
    absl::Time agora;
    absl::Time ultimoSegundo;
    const char* dia;
  } casos[] = {
      {"validade futura", true, Fortaleza(2025, 3, 10, 12, 0), Fortaleza(2025, 3, 1, 9, 0),
       Fortaleza(2025, 4, 9, 23, 59, 59), "09/04/2025"},
      {"validade vencida", true, Fortaleza(2025, 2, 1, 12, 0), Fortaleza(2025, 3, 1, 9, 0),
       Fortaleza(2025, 3, 31, 23, 59, 59), "31/03/2025"},
      {"sem validade", false, absl::UnixEpoch(), Fortaleza(2025, 3, 1, 9, 0),
       Fortaleza(2025, 3, 31, 23, 59, 59), "31/03/2025"},
      // 01:30 UTC of the 2nd is still the 1st in the business zone.
      {"virada do dia em UTC", false, absl::UnixEpoch(),
       absl::FromCivil(absl::CivilSecond(2025, 3, 2, 1, 30, 0), absl::UTCTimeZone()),
       Fortaleza(2025, 3, 31, 23, 59, 59), "31/03/2025"},
  };
  for (const auto& c : casos) {
    if (c.comValidade) {
      doc.mutable_validade()->set_seconds(absl::ToUnixSeconds(c.validade));
    } else {
      doc.clear_validade();
    }
    auto link = LinkDocumentoEnviado(Chaves(), "orgA", doc, c.agora);
    ASSERT_TRUE(link.ok()) << c.nome << ": " << link.status();
    ASSERT_TRUE(absl::StartsWith(*link, "https://loja.exemplo/documento/orgA.orc-1.")) << *link;
    const std::string token = link->substr(std::string("https://loja.exemplo/documento/").size());
    EXPECT_TRUE(LeLinkDocumento(kSegredo, token, c.ultimoSegundo).ok()) << c.nome;
    auto vencido = LeLinkDocumento(kSegredo, token, c.ultimoSegundo + absl::Seconds(1));
    EXPECT_EQ(vencido.status().code(), absl::StatusCode::kFailedPrecondition) << c.nome;
    EXPECT_EQ(vencido.status().message(),
              absl::StrCat("Este link venceu em ", c.dia, ". Peça um novo à empresa."))
        << c.nome;
  }
  // A bad signature wins over the expiry.
  auto link = LinkDocumentoEnviado(Chaves(), "orgA", doc, Fortaleza(2025, 3, 1, 9, 0));
  ASSERT_TRUE(link.ok());
  std::string token = link->substr(link->rfind('/') + 1);
  token.back() = token.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(LeLinkDocumento(kSegredo, token, Fortaleza(2026, 1, 1, 0, 0)).status().message(),
            kLinkInvalido);

  EXPECT_EQ(LinkDocumentoEnviado(Chaves(""), "orgA", doc, absl::Now()).status().message(),
            kSemEnderecoPublico);
}

TEST(LinkPublicoTest, PrintedLinkFollowsTheDocumentsOptions) {
  const absl::Time agora = Fortaleza(2025, 3, 10, 10, 0);
  ::pedido::QrCodeDocumento sete;
  sete.set_ativo(true);
  sete.set_dias_validade(7);
  ::pedido::QrCodeDocumento sempre;
  sempre.set_ativo(true);
  ::pedido::QrCodeDocumento desligado;
  desligado.set_dias_validade(7);

  auto l = LinkDocumentoImpresso(Chaves(), &sete, "orgA", "doc-1", "Pedido A4", agora);
  ASSERT_TRUE(l.ok()) << l.status();
  EXPECT_EQ(l->validade, "Link válido até 17/03/2025");
  const std::string token = l->link.substr(l->link.rfind('/') + 1);
  auto lido = LeLinkDocumento(kSegredo, token, Fortaleza(2025, 3, 17, 23, 59, 59));
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(lido->extra, "Pedido A4");
  EXPECT_FALSE(LeLinkDocumento(kSegredo, token, Fortaleza(2025, 3, 18, 0, 0)).ok());

  auto s = LinkDocumentoImpresso(Chaves(), &sempre, "orgA", "doc-1", "Pedido A4", agora);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->validade, "");
  const std::string t = s->link.substr(s->link.rfind('/') + 1);
  EXPECT_EQ(std::vector<std::string>(absl::StrSplit(t, '.'))[2], "0");

  EXPECT_EQ(LinkDocumentoImpresso(Chaves(), &sete, "orgA", "a.b", "A4", agora).status().code(),
            absl::StatusCode::kInvalidArgument);

  struct SemLink {
    const char* nome;
    const ::pedido::QrCodeDocumento* opcoes;
    std::string modelo;
    std::string endereco;
  } sem[] = {{"sem opções", nullptr, "A4", "https://x"},
             {"desligado", &desligado, "A4", "https://x"},
             {"sem modelo", &sete, "", "https://x"},
             {"sem endereço", &sete, "A4", ""}};
  for (const auto& c : sem) {
    auto r = LinkDocumentoImpresso(Chaves(c.endereco), c.opcoes, "orgA", "d", c.modelo, agora);
    ASSERT_TRUE(r.ok()) << c.nome;
    EXPECT_EQ(r->link, "") << c.nome;
    EXPECT_EQ(r->validade, "") << c.nome;
  }
}

TEST(LinkPublicoTest, SignerTakesTheContextsOrganisation) {
  auto assina = AssinadorDeLinks(Chaves());
  org::Org org;
  org.set_id("orgB");
  const Context ctx = Background().WithValue<org::Org>("Org", org);
  const absl::Time expira = Fortaleza(2025, 5, 1, 23, 59, 59);
  auto link = assina(ctx, "orc-9", expira);
  ASSERT_TRUE(link.ok()) << link.status();
  ASSERT_TRUE(absl::StartsWith(*link, "https://loja.exemplo/documento/orgB.orc-9."));
  auto l = LeLinkDocumento(kSegredo, link->substr(link->rfind('/') + 1), expira);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->expiraEm, expira);
  // An id that would split the token is refused, not signed.
  EXPECT_FALSE(assina(ctx, "a.b", expira).ok());
  EXPECT_FALSE(assina(Background(), "orc-9", expira).ok());
}

}  // namespace
}  // namespace dv::pedido
