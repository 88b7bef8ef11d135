/*
 * Checks the shortening of log values, the schema codes, the metric labels and the recording of
 * exchanges. The metric test works on the process-wide meter, so it compares values read before
 * and after each call. The logging test sends the real logger to a temporary file and reads the
 * text back.
 */
#include "apps/dfe/dfecomponent/dfeutil/log_envio.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "apps/dfe/dfecomponent/dfeutil/httpclient.h"
#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "base/metrics.h"
#include "gtest/gtest.h"

namespace dv::dfeutil {
namespace {

// Spelled out again here, so a change to the marker in TruncateForLog shows up as a failure.
const std::string kMarca = "...<truncated>";

// Builds texts around the 65,536-byte limit. a.substr(1) has 65,535 bytes, so a multi-byte
// character after it crosses the cut and must vanish whole; a.substr(3) has 65,533, so a
// three-byte character ends exactly at the limit and must stay.
TEST(LogEnvioTest, TruncateForLogCortaEmLimiteDeCaractere) {
  const std::string a(kLimiteCampoDeLog, 'a');
  struct Caso {
    std::string texto, esperado;
  };
  for (const Caso& c : std::vector<Caso>{
           {"", ""},
           {"curto", "curto"},
           {a, a},
           {a + "b", a + kMarca},
           // "é" (2 bytes) across the cut: cut before it.
           {a.substr(1) + "\xc3\xa9" + "b", a.substr(1) + kMarca},
           // "€" (3 bytes) starting one byte before the cut.
           {a.substr(1) + "\xe2\x82\xac", a.substr(1) + kMarca},
           // "€" ending right at the cut stays whole.
           {a.substr(3) + "\xe2\x82\xac" + "z", a.substr(3) + "\xe2\x82\xac" + kMarca},
       }) {
    std::string r = TruncateForLog(c.texto);
    // Sizes are compared first, and the texts through EXPECT_TRUE, because EXPECT_EQ would print
    // both 64 KiB strings on failure.
    EXPECT_EQ(r.size(), c.esperado.size());
    EXPECT_TRUE(r == c.esperado);
  }
}

TEST(LogEnvioTest, FalhaDeSchema) {
  for (CStat c : {215, 225, 580}) EXPECT_TRUE(IsFalhaSchema(c)) << c;
  // Includes direct neighbours of the accepted codes (216, 226, 581), so a range check in place of
  // equality would fail.
  for (CStat c : {0, 100, 104, 216, 226, 581}) EXPECT_FALSE(IsFalhaSchema(c)) << c;
}

// Repeats the label table in full, since dashboards or queries that use a label would break if its
// text changed. The last three services have no label and must come back unchanged, as must the
// model "99" and an empty model.
TEST(LogEnvioTest, RotulosDasMetricas) {
  struct Servico {
    std::string chave, rotulo;
  };
  for (const Servico& s : std::vector<Servico>{
           {"consSitNFe", "Consulta da nota"},
           {"CTeConsulta", "Consulta da nota"},
           {"MDFeConsulta", "Consulta da nota"},
           {"NfeAutorizacao", "Autorização"},
           {"MDFeRecepcao", "Autorização"},
           {"CTeRecepcaoOS", "Autorização"},
           {"CTeRecepcaoSinc", "Autorização"},
           {"CTeRecepcaoSimp", "Autorização"},
           {"CTeRecepcaoGTVe", "Autorização"},
           {"NfeRetAutorizacao", "Retorno da autorização"},
           {"MDFeRetRecepcao", "Retorno da autorização"},
           {"RecepcaoEvento", "Eventos"},
           {"CTeRecepcaoEvento", "Eventos"},
           {"MDFeRecepcaoEvento", "Eventos"},
           {"NfeInutilizacao", "Inutilização"},
           {"NfeStatusServico", "Status do serviço"},
           {"CTeStatusServico", "Status do serviço"},
           {"MDFeStatusServico", "Status do serviço"},
           {"NFeDistribuicaoDFe", "Distribuição DF-e"},
           {"CTeDistribuicaoDFe", "Distribuição DF-e"},
           {"NfeConsultaCadastro", "Consulta de cadastro"},
           {"RecepcaoEventoManifesto", "Manifestação"},
           {"NfeConsultaDest", "NfeConsultaDest"},
           {"NfeDownloadNF", "NfeDownloadNF"},
           {"MDFeConsNaoEnc", "MDFeConsNaoEnc"},
       }) {
    EXPECT_EQ(NomeDoServico(s.chave), s.rotulo);
  }
  for (const auto& [mod, nome] : std::vector<std::pair<std::string, std::string>>{{"55", "NF-e"},
                                                                                  {"65", "NFC-e"},
                                                                                  {"57", "CT-e"},
                                                                                  {"67", "CT-e OS"},
                                                                                  {"58", "MDF-e"},
                                                                                  {"99", "99"},
                                                                                  {"", ""}}) {
    EXPECT_EQ(NomeDoDocumento(mod), nome);
  }
  for (std::string_view s : {"NFeDistribuicaoDFe", "CTeDistribuicaoDFe", "RecepcaoEventoManifesto"})
    EXPECT_EQ(UfDoEnvio(s, "SP"), "Nacional");
  // The same UF passes through for a service that is not national.
  EXPECT_EQ(UfDoEnvio("NfeAutorizacao", "SP"), "SP");
}

// Runs one exchange per outcome and checks that exactly the matching counter series grows, and
// that the histogram grows only for an answered one.
TEST(LogEnvioTest, RegistraEnvioPorResultado) {
  // Looked up before this test records anything: the instruments must already exist from program
  // startup, or the assertions below stop the test.
  const metrics::Counter* envios = metrics::GlobalMeter().FindCounter(kMetricaEnvios);
  const metrics::Histogram* tempo = metrics::GlobalMeter().FindHistogram(kMetricaTempoDeResposta);
  ASSERT_NE(envios, nullptr);
  ASSERT_NE(tempo, nullptr);
  EXPECT_EQ(envios->description().unit, "1");
  EXPECT_EQ(tempo->description().unit, "s");
  // The attributes without resultado, which is exactly the set the histogram is recorded under.
  auto atributos = [](std::string uf, std::string amb) {
    return metrics::Attributes{
        {"uf", uf}, {"documento", "NFC-e"}, {"servico", "Inutilização"}, {"ambiente", amb}};
  };
  // Takes the attributes by value, so adding the result does not alter the caller's base set.
  auto com_resultado = [](metrics::Attributes a, std::string r) {
    a["resultado"] = r;
    return a;
  };
  struct Caso {
    std::string tp_amb, ambiente;
    absl::Status erro;
    std::string resultado;
  };
  // The empty and "9" environments check that everything but "1" falls under homologacao. The last
  // error is an ordinary one with no offline sentinel, so it must count as falha.
  for (const Caso& c : std::vector<Caso>{
           {"1", "producao", absl::OkStatus(), "respondeu"},
           {"2", "homologacao", ErrTempoEsgotado.Err(), "sem_resposta"},
           {"", "homologacao", ErrSemResultado.Err(), "sem_resposta"},
           {"9", "homologacao", Error("Falha na consulta à receita (https://x): 500"), "falha"},
       }) {
    const auto base = atributos("TO", c.ambiente);
    // Read before the call because the meter is shared by the whole process and other tests may
    // already have added to this series.
    const int64_t antes = envios->Value(com_resultado(base, c.resultado));
    const uint64_t medidas = tempo->Value(base).count;
    RegistraEnvio("TO", c.tp_amb, "NfeInutilizacao", "65", c.erro, absl::Milliseconds(250));
    EXPECT_EQ(envios->Value(com_resultado(base, c.resultado)), antes + 1) << c.resultado;
    EXPECT_EQ(tempo->Value(base).count, medidas + (c.resultado == "respondeu" ? 1 : 0));
  }
  // The national services count under "Nacional".
  metrics::Attributes nacional{{"uf", "Nacional"},
                               {"documento", "NF-e"},
                               {"servico", "Distribuição DF-e"},
                               {"ambiente", "homologacao"},
                               {"resultado", "respondeu"}};
  const int64_t antes = envios->Value(nacional);
  // "TO" is passed as the UF, yet the series that must grow is the one labelled "Nacional".
  RegistraEnvio("TO", "2", "NFeDistribuicaoDFe", "55", absl::OkStatus(), absl::Seconds(1));
  EXPECT_EQ(envios->Value(nacional), antes + 1);
}

// Uses a 70,000-byte field, which is over the limit, beside short ones that must come through
// unchanged.
TEST(LogEnvioTest, CamposLongosSaemCortados) {
  // The process id in the name keeps test processes running at the same time from sharing the
  // file.
  const auto arquivo =
      std::filesystem::temp_directory_path() / ("dv_log_envio_" + std::to_string(::getpid()));
  log::SetFile(arquivo.string());
  LogErroEnvioSefaz(Background(), "falha no envio SEFAZ (infra) — requer investigacao",
                    {{"xmlRequest", std::string(70000, 'x')}, {"uf", "SP"}});
  LogWarnEnvioSefaz(Background(), "SEFAZ nao respondeu (timeout/rede)", {{"uf", "RJ"}});
  // The entries must have reached the file before it is read below.
  log::Flush();
  log::SetFile("");
  std::ifstream in(arquivo);
  std::stringstream texto;
  texto << in.rdbuf();
  std::filesystem::remove(arquivo);
  const std::string linhas = texto.str();
  // Together these two checks pin the cut: 65,536 letters directly followed by the marker, and no
  // run of 65,537 anywhere in the log.
  EXPECT_TRUE(absl::StrContains(linhas, std::string(kLimiteCampoDeLog, 'x') + kMarca));
  EXPECT_FALSE(absl::StrContains(linhas, std::string(kLimiteCampoDeLog + 1, 'x')));
  EXPECT_TRUE(absl::StrContains(linhas, "uf=SP"));
  EXPECT_TRUE(absl::StrContains(linhas, "SEFAZ nao respondeu (timeout/rede) uf=RJ"));
}

}  // namespace
}  // namespace dv::dfeutil
