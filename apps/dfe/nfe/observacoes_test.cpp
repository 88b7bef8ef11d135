/*
 * Checks the observation steps one by one and as a full sequence, comparing whole texts so that
 * order, spacing and number format are all fixed. NotaNormal and Config build the smallest inputs
 * that pass the common guards, and Tabela stands in for the taxation look-up with a map and an
 * optional call counter. Several tests run a step twice, because a repeated run must not duplicate
 * sentences. A change in wording or in step order shows up first in
 * WholeSequenceIsIdempotentAndOrdered.
 */
#include "apps/dfe/nfe/observacoes.h"

#include "absl/strings/match.h"
#include "gtest/gtest.h"

namespace dv::nfe {
namespace {

using ::nfe::Nfe;

// The purpose "nor" and a total of 100 satisfy the guards shared by the steps. Credit, tax and FCP
// amounts stay at zero, so those sentences appear only when a test sets the values.
Nfe NotaNormal(std::string tipo = "nfe") {
  Nfe n;
  n.set_tipo(tipo);
  n.set_finalidade_emissao("nor");
  n.set_total(100);
  return n;
}

::config::Config Config(std::string regime, std::string obs = "") {
  ::config::Config c;
  c.set_id("cfg");
  c.mutable_dfe()->set_regime_tributario(regime);
  c.mutable_dfe()->set_obs(obs);
  return c;
}

// The map is copied into the returned function, but `chamadas` is kept as a pointer and must
// outlive it. An id missing from the map yields no record and no error.
BuscaTributacoes Tabela(std::map<std::string, std::string> textos, int* chamadas = nullptr) {
  return [textos, chamadas](const Context&, const std::vector<std::string>& ids) {
    if (chamadas) ++*chamadas;
    std::vector<::tributacao::Tributacao> out;
    for (const auto& id : ids) {
      if (auto it = textos.find(id); it != textos.end()) {
        ::tributacao::Tributacao t;
        t.set_id(id);
        t.set_informacoes_complementares(it->second);
        out.push_back(t);
      }
    }
    return std::make_pair(out, absl::OkStatus());
  };
}

TEST(Observacoes, SimplesNacional) {
  struct Case {
    std::string name, obs, regime, want;
  };
  const std::string s(kObsSimplesNacional);
  // The third case keeps the " | " separator, since only the sentence itself is cut. The last one
  // starts from the older wording and must end with exactly one current sentence.
  const Case cases[] = {
      {"obs vazia", "", "SIMPLES", s},
      {"obs com texto", "entregar à tarde", "INDIVIDUAL", "ENTREGAR A TARDE | " + s},
      {"regime normal retira", "ENTREGAR | " + s, "NORMAL", "ENTREGAR | "},
      {"forma antiga trocada",
       "DOCUMENTO EMITIDO POR ME OU EPP OPTANTE PELO SIMPLES NACIONAL NAO GERA DIREITO A CREDITO",
       "SIMPLES", s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Nfe n = NotaNormal();
    n.set_obs(c.obs);
    GeraObsSimplesNacional(n, c.regime);
    EXPECT_EQ(n.obs(), c.want);
  }
}

TEST(Observacoes, WholeSequenceIsIdempotentAndOrdered) {
  Nfe n = NotaNormal();
  n.set_obs("pedido 12");
  n.set_total_icms_credito(3.5);
  n.set_icms_credito_aliquota(3.5);
  // With the total of 100 this gives the 12.50% expected below.
  n.set_total_tributos(12.5);
  // An FCP value above zero is what switches the interstate sentence on; the destination value
  // alone would not.
  n.set_valor_icms_intere_fcp(1);
  n.set_valor_icms_intere_destino(7);
  auto* item = n.add_produtos();
  item->set_tributacao_id("t1");
  // This text must vanish, because for CST 61 the fuel sentence replaces the item's whole text.
  item->set_obs("qualquer coisa");
  item->mutable_impostos()->mutable_icms()->set_cst("61");
  item->mutable_impostos()->mutable_icms()->set_base_valor(100);
  auto* nac = item->mutable_impostos()->mutable_aliquotasnacionais();
  nac->set_tributo_federal(5);
  nac->set_tributo_estadual(7);
  nac->set_tributo_municipal(0.5);
  auto cfg = Config("SIMPLES", "obrigado pela preferência");
  auto busca = Tabela({{"t1", "Isento conforme art. 5º"}});

  ASSERT_TRUE(GeraObservacoesObrigatorias(Context(), &cfg, n, busca).ok());
  const std::string uma = n.obs();
  // The pieces follow the order of the steps: typed text, Simples, credit, taxation text,
  // approximate taxes, interstate share, default text. The º survives normalising while the accent
  // of "preferência" does not.
  EXPECT_EQ(uma, "PEDIDO 12 | " + std::string(kObsSimplesNacional) +
                     " PERMITE APROVEITAMENTO DO CREDITO DE ICMS NO VALOR DE R$ 3.50, "
                     "CORRESPONDENTE A ALIQUOTA DE 3.50, "
                     "NOS TERMOS DO ARTIGO 23 DA LC 123/2006. ISENTO CONFORME ART. 5º"
                     " VALOR APROXIMADO DOS TRIBUTOS R$ 12.50(12.50%), FEDERAL: R$ 5.00, ESTADUAL "
                     "R$ 7.00, MUNICIPAL R$ "
                     "0.50. FONTE: IBPT. VALOR DO ICMS RELATIVO AO FUNDO DE COMBATE A POBREZA "
                     "(FCP) DA UF DE DESTINO: "
                     "1.00. VALOR DO ICMS INTERESTADUAL PARA A UF DE DESTINO: 7.00. VALOR DA BC DO "
                     "ICMS E 100.00 NA UF "
                     "DE DESTINO. OBRIGADO PELA PREFERENCIA.");
  EXPECT_EQ(
      n.produtos(0).obs(),
      "ICMS monofásico sobre combustíveis cobrado anteriormente conforme Convênio ICMS 199/2022.");
  // A taxation text written after the credit sentence stays ahead of it
  // from the second run on (each step re-appends its own sentence at the
  // end); from then on the text no longer changes.
  ASSERT_TRUE(GeraObservacoesObrigatorias(Context(), &cfg, n, busca).ok());
  const std::string duas = n.obs();
  ASSERT_TRUE(GeraObservacoesObrigatorias(Context(), &cfg, n, busca).ok());
  EXPECT_EQ(n.obs(), duas);
  // Without a taxation id no sentence holds its place while the credit sentence moves behind it,
  // so the first run already gives the final text.
  Nfe sem_tributacao = n;
  sem_tributacao.mutable_produtos(0)->clear_tributacao_id();
  sem_tributacao.set_obs("pedido 12");
  ASSERT_TRUE(GeraObservacoesObrigatorias(Context(), &cfg, sem_tributacao, busca).ok());
  const std::string primeira = sem_tributacao.obs();
  ASSERT_TRUE(GeraObservacoesObrigatorias(Context(), &cfg, sem_tributacao, busca).ok());
  EXPECT_EQ(sem_tributacao.obs(), primeira);

  // the CST changes: the item's sentence goes
  n.mutable_produtos(0)->mutable_impostos()->mutable_icms()->set_cst("00");
  // CST 00 has no sentence of its own, so the one left by CST 61 is cut and nothing remains.
  ASSERT_TRUE(GeraObservacoesObrigatorias(Context(), &cfg, n, busca).ok());
  EXPECT_EQ(n.produtos(0).obs(), "");

  // a regime change removes the Simples sentence
  auto normal = Config("NORMAL", "obrigado pela preferência");
  ASSERT_TRUE(GeraObservacoesObrigatorias(Context(), &normal, n, busca).ok());
  // The credit sentence is still present, as its amount is above zero, but it does not contain
  // these words.
  EXPECT_FALSE(absl::StrContains(n.obs(), "SIMPLES NACIONAL"));
  // The leading space in the expected ending proves the default text is still separated from what
  // precedes it.
  EXPECT_TRUE(absl::EndsWith(n.obs(), " OBRIGADO PELA PREFERENCIA."));
}

TEST(Observacoes, OnlyNfeAndReadErrors) {
  Nfe nfce = NotaNormal("nfce");
  nfce.set_obs("livre");
  auto cfg = Config("SIMPLES");
  // The lower case must survive: the sequence returns before any step can normalise the text.
  ASSERT_TRUE(GeraObservacoesObrigatorias(Context(), &cfg, nfce, Tabela({})).ok());
  EXPECT_EQ(nfce.obs(), "livre");

  // an NFC-e gets no approximate-taxes sentence but is normalised
  nfce.set_total_tributos(10);
  // One product is needed to pass the step's outer guard and reach the check that gives the
  // sentence to an NF-e only.
  nfce.add_produtos();
  GeraObsImpostosAproximados(nfce);
  EXPECT_EQ(nfce.obs(), "LIVRE");

  Nfe n = NotaNormal();
  n.add_produtos()->set_tributacao_id("t1");
  // The product's id t1 makes the look-up run; with no id the step would return OK without calling
  // this function.
  BuscaTributacoes falha = [](const Context&, const std::vector<std::string>&) {
    return std::make_pair(std::vector<::tributacao::Tributacao>{},
                          absl::UnavailableError("sem cadastro"));
  };
  absl::Status err = GeraObservacoesObrigatorias(Context(), &cfg, n, falha);
  EXPECT_EQ(err.message(), "sem cadastro");
}

TEST(Observacoes, DefaultObservation) {
  struct Case {
    std::string name, obs;
    bool com_config;
    std::string cfg_id, padrao, want;
  };
  // In the second case the leading copy is erased, "ENTREGA" remains and the text is appended
  // after it. The lower-case "x" of the last three shows that an early return leaves the note
  // without even normalising it.
  const Case cases[] = {
      {"vazia", "", true, "cfg", "volte sempre", "VOLTE SEMPRE."},
      {"ao fim, uma vez", "VOLTE SEMPRE. ENTREGA", true, "cfg", "volte sempre",
       "ENTREGA VOLTE SEMPRE."},
      {"sem configuração", "x", false, "", "", "x"},
      {"configuração sem id", "x", true, "", "volte", "x"},
      {"sem texto padrão", "x", true, "cfg", "", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Nfe n = NotaNormal();
    n.set_obs(c.obs);
    ::config::Config cfg = Config("SIMPLES", c.padrao);
    cfg.set_id(c.cfg_id);
    SetObsPadraoDfe(n, c.com_config ? &cfg : nullptr);
    // The second call must find the text the first one wrote and not add another.
    SetObsPadraoDfe(n, c.com_config ? &cfg : nullptr);
    EXPECT_EQ(n.obs(), c.want);
  }
}

TEST(Observacoes, TiraObsDasTributacoes) {
  Nfe n = NotaNormal();
  // Two copies of the text check that removal goes on past the first match; the spaces left
  // between ENTREGA and FIM must shrink to one.
  n.set_obs("ENTREGA ISENTO CONFORME LEI X ISENTO CONFORME LEI X FIM");
  ::nfe::ItemModel item;
  item.set_tributacao_id("t1");
  int chamadas = 0;
  ASSERT_TRUE(TiraObsDasTributacoes(Context(), n, {item, item},
                                    Tabela({{"t1", "isento conforme lei x"}}, &chamadas))
                  .ok());
  EXPECT_EQ(n.obs(), "ENTREGA FIM");
  // Both items carry t1, and the look-up is still called once for the whole list.
  EXPECT_EQ(chamadas, 1);
}

}  // namespace
}  // namespace dv::nfe
