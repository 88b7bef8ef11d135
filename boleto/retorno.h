// The kinds of event a return file reports for a title, and which of them
// settle, write off or reject it.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "boleto/boleto.h"

namespace dv::boleto {

inline constexpr std::string_view kAbatimentoCancelado = "ABATIMENTO_CANCELADO";
inline constexpr std::string_view kAbatimentoConcedido = "ABATIMENTO_CONCEDIDO";
inline constexpr std::string_view kAlteracaoConfirmada = "ALTERACAO_CONFIRMADA";
inline constexpr std::string_view kAlteracaoRejeitada = "ALTERACAO_REJEITADA";
inline constexpr std::string_view kBaixado = "BAIXADO";
inline constexpr std::string_view kBaixadoPorProtesto = "BAIXADO_POR_PROTESTO";
inline constexpr std::string_view kBaixaRejeitada = "BAIXA_REJEITADA";
inline constexpr std::string_view kChequeDevolvido = "CHEQUE_DEVOLVIDO";
inline constexpr std::string_view kDebitoAutomatico = "DEBITO_AUTOMATICO";
inline constexpr std::string_view kDebitoTarifas = "DEBITO_TARIFAS";
inline constexpr std::string_view kDescontoCancelado = "DESCONTO_CANCELADO";
inline constexpr std::string_view kDescontoConcedido = "DESCONTO_CONCEDIDO";
inline constexpr std::string_view kEncaminhadoACartorio = "ENCAMINHADO_A_CARTORIO";
inline constexpr std::string_view kEstornoPagamento = "ESTORNO_PAGAMENTO";
inline constexpr std::string_view kInstrucaoProtestoRecebida = "INSTRUCAO_PROTESTO_RECEBIDA";
inline constexpr std::string_view kInstrucaoRejeitada = "INSTRUCAO_REJEITADA";
inline constexpr std::string_view kInstrucaoSustarProtestoRecebida =
    "INSTRUCAO_SUSTAR_PROTESTO_RECEBIDA";
inline constexpr std::string_view kLiquidado = "LIQUIDADO";
inline constexpr std::string_view kLiquidadoAposBaixa = "LIQUIDADO_APOS_BAIXA";
inline constexpr std::string_view kLiquidadoEmCartorio = "LIQUIDADO_EM_CARTORIO";
inline constexpr std::string_view kLiquidadoParcialmente = "LIQUIDADO_PARCIALMENTE";
inline constexpr std::string_view kNegativacao = "NEGATIVACAO";
inline constexpr std::string_view kOcorrenciasDoPagador = "OCORRENCIAS_DO_PAGADOR";
inline constexpr std::string_view kOutra = "OUTRA";
inline constexpr std::string_view kProtestado = "PROTESTADO";
inline constexpr std::string_view kRegistroConfirmado = "REGISTRO_CONFIRMADO";
inline constexpr std::string_view kRegistroRecusado = "REGISTRO_RECUSADO";
inline constexpr std::string_view kRetiradoDeCartorio = "RETIRADO_DE_CARTORIO";
inline constexpr std::string_view kSustadoJudicialmente = "SUSTADO_JUDICIALMENTE";
inline constexpr std::string_view kTituloEmSer = "TITULO_EM_SER";
inline constexpr std::string_view kTransferenciaCarteira = "TRANSFERENCIA_CARTEIRA";
inline constexpr std::string_view kVencimentoAlterado = "VENCIMENTO_ALTERADO";

bool Liquidado(std::string_view tipo);
bool Baixado(std::string_view tipo);
bool Rejeitado(std::string_view tipo);

// A bank's tables: occurrence code -> kind and description; reason code ->
// text. Built once, read only.
struct OcorrenciaInfo {
  std::string_view tipo;
  std::string_view descricao;
};
using TabelaOcorrencias = std::map<std::string_view, OcorrenciaInfo>;
using TabelaMotivos = std::map<std::string_view, std::string_view>;

// The first of the tables that knows the code; "OUTRA" and an empty text
// when none does.
std::pair<TipoOcorrencia, std::string> ProcuraOcorrencia(
    std::initializer_list<const TabelaOcorrencias*> tabelas, std::string_view codigo);
// The reason's text: the code as read, else an all-digit code written again
// with two digits ("5" and "005" find "05"), else the code followed by
// " - Outros Motivos". A null table knows nothing.
std::string ProcuraMotivo(const TabelaMotivos* tabela, std::string_view codigo);
std::string OutrosMotivos(std::string_view codigo);

}  // namespace dv::boleto
