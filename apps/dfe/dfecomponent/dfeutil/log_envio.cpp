/*
 * Prepares what is recorded about an exchange: log entries with their values shortened, and two
 * metrics under readable labels. RegistraEnvio maps raw codes through UfDoEnvio, NomeDoDocumento
 * and NomeDoServico, then feeds the counter and, for an answered exchange, the histogram. Both
 * instruments are created on first use by function-local statics, which an initializer in this
 * file triggers at startup.
 */
#include "apps/dfe/dfecomponent/dfeutil/log_envio.h"

#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "base/metrics.h"

namespace dv::dfeutil {
namespace {

// Copies the fields with their keys unchanged and in the same order; only the values are
// shortened.
log::Fields Truncados(const Context& ctx, const log::Fields& campos) {
  (void)ctx;  // the logger keeps no per-request entry yet
  log::Fields out;
  out.reserve(campos.size());
  for (const log::Field& c : campos) out.emplace_back(c.key, TruncateForLog(c.value));
  return out;
}

metrics::Counter& Envios() {
  static metrics::Counter& c = metrics::GlobalMeter().Int64Counter(
      kMetricaEnvios, "1",
      "Envios à SEFAZ por UF, documento, serviço, ambiente e resultado (respondeu, sem_resposta "
      "ou falha)");
  return c;
}

metrics::Histogram& TempoDeResposta() {
  static metrics::Histogram& h = metrics::GlobalMeter().Float64Histogram(
      kMetricaTempoDeResposta, "s", "Tempo de resposta da SEFAZ por UF, documento e serviço");
  return h;
}

// Both instruments exist from the start, so a reader finds them at zero.
[[maybe_unused]] const bool kInstrumentosCriados = (Envios(), TempoDeResposta(), true);

}  // namespace

// The marker is added on top of the limit, so a shortened value can reach 65,536 + 14 = 65,550
// bytes.
std::string TruncateForLog(std::string_view texto) {
  if (texto.size() <= kLimiteCampoDeLog) return std::string(texto);
  // corte is the index of the first byte left out, and it is in range because the text is longer
  // than the limit. While that byte is a UTF-8 continuation byte (10xxxxxx) the cut moves back:
  // with a two-byte character at 65,535 and 65,536 it stops at 65,535 and drops the whole
  // character.
  size_t corte = kLimiteCampoDeLog;
  while (corte > 0 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80) --corte;
  std::string out(texto.substr(0, corte));
  out += "...<truncated>";
  return out;
}

bool IsFalhaSchema(CStat cstat) { return cstat == 215 || cstat == 225 || cstat == 580; }

void LogErroEnvioSefaz(const Context& ctx, std::string_view mensagem, const log::Fields& campos) {
  log::Error(mensagem, Truncados(ctx, campos));
}

void LogWarnEnvioSefaz(const Context& ctx, std::string_view mensagem, const log::Fields& campos) {
  log::Warn(mensagem, Truncados(ctx, campos));
}

std::string UfDoEnvio(std::string_view servico, std::string_view uf) {
  if (servico == "NFeDistribuicaoDFe" || servico == "CTeDistribuicaoDFe" ||
      servico == "RecepcaoEventoManifesto")
    return "Nacional";
  return std::string(uf);
}

std::string NomeDoDocumento(std::string_view mod) {
  if (mod == "55") return "NF-e";
  if (mod == "65") return "NFC-e";
  if (mod == "57") return "CT-e";
  if (mod == "67") return "CT-e OS";
  if (mod == "58") return "MDF-e";
  return std::string(mod);
}

// Keys match exactly, case included. Services of different documents share a label on purpose of
// grouping; the documento attribute still tells them apart.
constexpr std::pair<std::string_view, std::string_view> kRotulosDosServicos[] = {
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
};

std::string NomeDoServico(std::string_view servico) {
  for (const auto& [chave, rotulo] : kRotulosDosServicos) {
    if (chave == servico) return std::string(rotulo);
  }
  return std::string(servico);
}

// Any tp_amb other than "1", an empty one included, is counted as homologacao.
void RegistraEnvio(std::string_view uf, std::string_view tp_amb, std::string_view servico,
                   std::string_view mod, const absl::Status& erro, absl::Duration tempo) {
  metrics::Attributes atributos{
      {"uf", UfDoEnvio(servico, uf)},
      {"documento", NomeDoDocumento(mod)},
      {"servico", NomeDoServico(servico)},
      {"ambiente", tp_amb == "1" ? "producao" : "homologacao"},
  };
  std::string resultado = erro.ok()                 ? "respondeu"
                          : IsSefazOfflineErr(erro) ? "sem_resposta"
                                                    : "falha";
  // Recorded before resultado joins the attributes, so the time series have no such label. Failed
  // exchanges leave no time, which keeps timeouts out of the response times.
  if (resultado == "respondeu") TempoDeResposta().Record(absl::ToDoubleSeconds(tempo), atributos);
  atributos["resultado"] = resultado;
  Envios().Add(1, atributos);
}

}  // namespace dv::dfeutil
