/*
 * Turns a status code and reason from the tax authority into a Portuguese message for the user,
 * and holds two small rules about states and environments. MensagemSefaz picks its text from the
 * table it is given, or else from the authority's own reason, then adds complements and the code.
 * The NF-e and MDF-e tables are separate because the same code needs different wording for each
 * document. Both are built on first use and stay unchanged afterwards, so concurrent callers can
 * read them.
 */
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"

#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/strip.h"
#include "str/strings.h"

namespace dv::dfeutil {
namespace {

// Codes are upper case without spaces or accents, and a lookup has to bring its text to that form
// first. The std::less<> comparator allows lookups by string_view without building a string.
const std::set<std::string, std::less<>>& UfsQueRecusamIsento() {
  static const std::set<std::string, std::less<>> ufs{"AL", "AM", "BA", "CE", "DF", "ES",
                                                      "GO", "MG", "MS", "MT", "PA", "PB",
                                                      "PE", "RJ", "RN", "RS", "SE", "SP"};
  return ufs;
}

// Trims ASCII white space at both ends and returns a view into the caller's text, which must
// outlive the result. Comparing against fixed characters keeps it independent of the locale, and
// bytes of UTF-8 accented letters never match.
std::string_view Apara(std::string_view s) {
  const auto branco = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && branco(s.front())) s.remove_prefix(1);
  while (!s.empty() && branco(s.back())) s.remove_suffix(1);
  return s;
}

// Changes s only when the prefix matches, byte for byte and case included; otherwise s stays as it
// was.
bool TiraPrefixo(std::string_view& s, std::string_view prefixo) {
  if (!s.starts_with(prefixo)) return false;
  s.remove_prefix(prefixo.size());
  return true;
}

// Removes a single period at most, so that joining with ". " does not double it. An empty text is
// left alone.
void RemovePontoFinal(std::string& s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
}

}  // namespace

// Entries are written without a final period, because MensagemSefaz may continue them with ". "
// and a complement or with the code in parentheses. Keep that form when adding one. A code found
// here hides the authority's own reason, so each text has to make sense without it.
const TabelaDeMensagens& MensagensNFe() {
  static const TabelaDeMensagens tabela{
      {108,
       "O serviço da SEFAZ está paralisado momentaneamente. Aguarde alguns minutos e tente "
       "novamente"},
      {109,
       "O serviço da SEFAZ está paralisado sem previsão de retorno. Tente novamente mais tarde"},
      {110,
       "A SEFAZ recusou a nota por irregularidade fiscal da sua empresa. Verifique junto à SEFAZ "
       "do seu estado se existe impedimento e reenvie depois de regularizar"},
      {204,
       "Esta nota já foi autorizada na SEFAZ. O envio anterior chegou a ser processado; consulte a "
       "situação da nota antes de emitir outra"},
      {206,
       "A numeração desta nota já foi inutilizada na SEFAZ. Envie novamente para o sistema usar "
       "outra numeração"},
      {209,
       "A Inscrição Estadual da sua empresa está inválida para a SEFAZ. Confira a IE no cadastro "
       "da empresa"},
      {210, "A Inscrição Estadual do destinatário é inválida. Confira a IE no cadastro do cliente"},
      {213,
       "O certificado digital em uso é de outra empresa: o CNPJ do certificado não confere com o "
       "do emitente"},
      {217, "A nota não consta na base de dados da SEFAZ"},
      {232,
       "A Inscrição Estadual do destinatário não foi informada. Preencha a IE no cadastro do "
       "cliente ou marque-o como isento/não contribuinte"},
      {233,
       "A Inscrição Estadual do destinatário não está cadastrada na SEFAZ. Confira a IE no "
       "cadastro do cliente"},
      {234,
       "A Inscrição Estadual informada não pertence ao CNPJ do destinatário. Confira IE e CNPJ no "
       "cadastro do cliente"},
      {236,
       "A chave de acesso informada é inválida (dígito verificador não confere). Confira a chave "
       "digitada"},
      {301,
       "A SEFAZ recusou a nota por irregularidade fiscal da sua empresa. Verifique junto à SEFAZ "
       "do seu estado qual pendência existe e reenvie depois de regularizar"},
      {302,
       "A SEFAZ recusou a nota por irregularidade fiscal do destinatário. Oriente o cliente a "
       "regularizar a situação junto à SEFAZ e reenvie depois"},
      {303,
       "A SEFAZ recusou a nota porque o destinatário não está habilitado a operar na UF. Oriente o "
       "cliente a verificar a pendência junto à SEFAZ"},
      {305,
       "O destinatário está bloqueado na SEFAZ do estado dele. Oriente o cliente a regularizar a "
       "situação"},
      {306,
       "A Inscrição Estadual do destinatário não está ativa na SEFAZ do estado dele. Oriente o "
       "cliente a regularizar, ou emita como não contribuinte se for o caso"},
      {328,
       "O CFOP informado é de devolução, mas a nota não está com finalidade de devolução. Ajuste a "
       "finalidade da nota ou o CFOP dos itens"},
      {462,
       "O identificador do CSC (Token) informado não existe na SEFAZ do seu estado. Confira o CSC "
       "e o Token na configuração de NFC-e"},
      {463,
       "O CSC usado no QR-Code foi revogado no portal da SEFAZ. Gere um novo CSC e atualize a "
       "configuração de NFC-e"},
      {464,
       "O QR-Code foi gerado com um CSC diferente do que está na SEFAZ. Confira o CSC e o Token na "
       "configuração de NFC-e"},
      {501, "O prazo permitido pela SEFAZ para cancelar esta nota já foi ultrapassado"},
      {518, "O CFOP informado é de entrada, mas a nota é de saída. Ajuste o CFOP dos itens"},
      {539,
       "Já existe uma nota autorizada com este número e série, mas com chave de acesso diferente. "
       "Verifique se a numeração não foi usada em outra emissão"},
      {544,
       "A Inscrição Estadual da transportadora é inválida. Confira a IE no cadastro da "
       "transportadora"},
      {545,
       "A nota de devolução tem valor maior que o da nota devolvida. Confira os itens e as "
       "quantidades da devolução"},
      {573, "Este evento já foi registrado na SEFAZ para esta nota"},
      {575,
       "Esta nota não é destinada à empresa selecionada. Só o destinatário da nota pode manifestar "
       "e importar: troque a empresa selecionada e tente de novo"},
      {596, "O evento foi enviado fora do prazo permitido pela SEFAZ"},
      {650,
       "A nota foi cancelada ou denegada pelo emitente e por isso não aceita mais eventos nem "
       "importação"},
      {656,
       "A SEFAZ bloqueou temporariamente os envios da empresa por consumo indevido do serviço. "
       "Aguarde cerca de uma hora e tente novamente"},
      {660,
       "A nota tem CFOP de combustível, mas os itens não trazem os dados de combustível. Informe "
       "esses dados no cadastro do produto"},
      {690,
       "A nota não pode ser cancelada porque possui CT-e ou MDF-e vinculado. Cancele ou encerre os "
       "documentos vinculados antes"},
      {696,
       "Venda para quem não é contribuinte de ICMS precisa ser marcada como operação com "
       "consumidor final. Ajuste a operação da nota ou o cadastro do cliente"},
      {704,
       "A nota foi enviada muito depois da data e hora de emissão registradas. A SEFAZ só aceita "
       "NFC-e transmitida logo após a emissão: atualize a data de emissão e reenvie"},
      {725,
       "O CFOP usado não é aceito em NFC-e, que é venda presencial ao consumidor final. Ajuste o "
       "CFOP dos itens"},
      {732,
       "O CFOP é de operação interestadual, mas o cliente está no mesmo estado da empresa. Confira "
       "o CFOP e o endereço do cliente"},
      {733,
       "O CFOP é de operação dentro do estado, mas o cliente está em outro estado. Confira o CFOP "
       "e o endereço do cliente"},
      {781,
       "A empresa não está credenciada na SEFAZ para emitir este tipo de nota. O credenciamento é "
       "feito no portal da SEFAZ do seu estado, e o de NFC-e é separado do de NF-e"},
      {805,
       "A SEFAZ do estado do cliente não aceita destinatário isento de Inscrição Estadual nesta "
       "operação. Informe a IE do cliente ou emita como não contribuinte"},
      {853,
       "Nota com pagamento à vista não pode levar dados de cobrança. Ajuste a forma de pagamento "
       "ou remova as parcelas"},
      {866,
       "O total dos pagamentos é maior que o total da nota e não foi informado troco. Confira os "
       "valores lançados no pagamento"},
      {868,
       "A nota não deve levar dados de transportador, veículo ou reboque nesta modalidade de "
       "frete. Remova os dados de transporte"},
      {869,
       "O troco informado não confere com a diferença entre o total pago e o total da nota. "
       "Confira os valores lançados no pagamento"},
  };
  return tabela;
}

// Codes 204, 217 and 573 also exist in the NF-e table but speak of the MDF-e here. A code known
// only to the other table, such as 108, is not looked up there: the message then uses the
// authority's reason.
const TabelaDeMensagens& MensagensMDFe() {
  static const TabelaDeMensagens tabela{
      {204, "Já existe um MDF-e autorizado na SEFAZ com esta chave de acesso"},
      {217, "O MDF-e não consta na base de dados da SEFAZ"},
      {236,
       "A chave de acesso informada é inválida (dígito verificador não confere). Confira a chave "
       "digitada"},
      {573, "Este evento já foi registrado na SEFAZ para este MDF-e"},
      {609,
       "Este MDF-e já consta como encerrado na base de dados da SEFAZ e não pode receber novos "
       "envios ou eventos"},
  };
  return tabela;
}

// Sources are tried in order: the table, the special case 999, the reason, a fixed text. For
// example, code 215 with "Rejeicao: Falha no schema XML" is not in the NF-e table and gives
// "Rejeitado pela SEFAZ: Falha no schema XML (cStat 215)".
std::string MensagemSefaz(const TabelaDeMensagens& tabela, CStat cstat, std::string_view motivo,
                          const std::vector<std::string>& complementos) {
  std::string_view razao = Apara(motivo);
  // Both spellings are removed because the message gets its own opening below and would otherwise
  // announce the rejection twice. Each removal is followed by another trim, as a space normally
  // follows the colon.
  if (TiraPrefixo(razao, "Rejeição:")) razao = Apara(razao);
  if (TiraPrefixo(razao, "Rejeicao:")) razao = Apara(razao);

  std::string mensagem;
  auto it = tabela.find(cstat);
  // An entry with an empty text counts as absent, so the message never ends up blank.
  if (it != tabela.end() && !it->second.empty()) {
    mensagem = it->second;
  } else if (cstat == 999) {
    constexpr std::string_view kErroInterno =
        "A SEFAZ teve um erro interno; não é problema na nota. Aguarde alguns minutos e envie "
        "novamente";
    // With a reason, both parts are shown: "Erro não catalogado." loses its period and is followed
    // by ". " and the fixed explanation. Without one, the explanation stands alone.
    if (razao.empty()) {
      mensagem = std::string(kErroInterno);
    } else {
      mensagem = std::string(razao);
      RemovePontoFinal(mensagem);
      mensagem += ". ";
      mensagem += kErroInterno;
    }
  } else {
    // The fixed text covers a reason that is empty, or that held nothing but the prefix and
    // spaces.
    mensagem = razao.empty() ? "O documento não foi aceito" : std::string(razao);
  }

  // Trimming after the join discards lists of blank entries: {"", ""} becomes a single space and
  // then nothing, so no stray period is added.
  const std::string juntos = absl::StrJoin(complementos, " ");
  const std::string extra(Apara(juntos));
  if (!extra.empty()) {
    // The text may come from the authority with its own final period, which would give ".." before
    // the complement.
    RemovePontoFinal(mensagem);
    absl::StrAppend(&mensagem, ". ", extra);
  }
  // Zero is treated as having no code, so the parenthesis is left out instead of showing "(cStat
  // 0)".
  if (cstat == 0) return absl::StrCat("Rejeitado pela SEFAZ: ", mensagem);
  return absl::StrCat("Rejeitado pela SEFAZ: ", mensagem, " (cStat ", cstat, ")");
}

// Fixes the table to the NF-e one; messages about an MDF-e need MensagemSefaz with MensagensMDFe.
std::string MensagemSefazNFe(CStat cstat, std::string_view motivo,
                             const std::vector<std::string>& complementos) {
  return MensagemSefaz(MensagensNFe(), cstat, motivo, complementos);
}

// Permits unless the state is listed, so an empty or unknown UF gives true. "SP" gives false and
// "SC" gives true.
bool UfPermiteContribuinteIsento(std::string_view uf) {
  const std::string normal = dv::str::UpperNoSpaceNoAccent(uf);
  return normal.empty() || !UfsQueRecusamIsento().contains(normal);
}

// Blocks one direction only: production needs env to be exactly "prod", so "PROD" or an empty
// value is refused, while homologation is accepted from any env. The function only returns the
// status; the caller has to stop on an error.
absl::Status ValidaAmbienteProducao(bool producao, std::string_view env) {
  if (producao && env != "prod") {
    return absl::FailedPreconditionError(
        "Este ambiente não é o de produção e não pode se comunicar com o ambiente de produção do "
        "órgão "
        "autorizador. Altere o ambiente da empresa para homologação nas configurações do DF-e.");
  }
  return absl::OkStatus();
}

}  // namespace dv::dfeutil
