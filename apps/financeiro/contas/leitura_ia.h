// The AI's proposals for titles: the chart-of-accounts item and cost centre
// of listed titles (the company's own history first), and the titles a
// photo or text of a bill reads into. The AI only proposes: nothing it
// answers is stored, and every code it names is checked against the
// company's records. Here are the rules that need no store: who the
// counterparty of a read document is for each kind of title, the allowed
// accounts, the history's dominant account, the prompts, the reading of
// the answers, and a spreadsheet's rows rewritten by the AI's mapping of its
// columns into the title import's CSV.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/financeiro/centrocusto/centro_custo.pb.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "apps/financeiro/planocontas/plano_contas.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "file/planilha.h"

namespace dv::contas {

inline constexpr char kFuncaoSugestaoPlanoConta[] = "financial.suggest_chart_of_account";
inline constexpr char kFuncaoLeituraDeDocumento[] = "ai.document.read";
inline constexpr char kIaNaoConfigurada[] =
    "A IA do sistema ainda não está configurada. Tente novamente mais tarde ou use uma "
    "integração de IA da sua empresa (Integrações).";
inline constexpr char kCadastreOPlanoDeContas[] =
    "Cadastre o plano de contas antes de classificar os lançamentos.";
inline constexpr char kImagemGrande[] = "A imagem passa de 5 MB. Envie uma foto menor.";
inline constexpr char kNaoEImagem[] = "Envie uma imagem (JPEG, PNG ou WebP).";
inline constexpr char kSemDocumento[] = "Envie a imagem, o texto ou a planilha do documento.";
inline constexpr size_t kMaxImagemIa = 5242880;
inline constexpr size_t kMaxTextoIa = 20000;
inline constexpr int kTitulosPorSugestaoIa = 40;
inline constexpr int kPlanosIa = 2000;
inline constexpr int kCentrosIa = 200;

// One question to the AI: the function key, the company integration (blank:
// the system's AI), the instruction and one user message with its optional
// attachment.
struct PerguntaIa {
  std::string funcao;
  std::string integracao;
  std::string sistema;
  std::string mensagem;
  std::string anexoTipo;
  std::string anexo;
};
// The answer's JSON object, cut out by the AI layer and given to `decodifica`.
using JsonDaIa =
    std::function<absl::Status(const Context&, const PerguntaIa&,
                               const std::function<absl::Status(const std::string&)>& decodifica)>;

// An instalment of a read document.
struct ParcelaIa {
  std::string numero, vencimento;
  double valor = 0;
};
// What the AI read of a document; every number lenient (unreadable is 0).
struct DocumentoIa {
  std::string beneficiario;  // who receives the payment
  std::string pagador;       // who pays
  std::string linhaDigitavel;
  std::string cpfCnpj, descricao, vencimento, numeroDocumento;
  double valor = 0;
  std::vector<ParcelaIa> parcelas;
};

// The counterparty's name: the payer for receivables, the beneficiary for
// payables and for an instance of neither kind.
using SeletorDeContraparte = std::string (*)(const DocumentoIa&);
SeletorDeContraparte SeletorDaContraparte(::contas::Tipo tipo);

// Whether the first title comes before the second: its due date strictly
// earlier, an absent title or due date reading as 1970-01-01 00:00 UTC.
bool VemAntesNaPlanilha(const ::contas::Contas* a, const ::contas::Contas* b);
// Sorts by due date, keeping the spreadsheet's order among equal dates.
void OrdenaPlanilha(std::vector<::contas::Contas>& titulos);

// --- Chart-of-accounts suggestion ---

// The leaves of the kind's nature ("c" receivables, "d" payables) with a
// code, keyed by code; in a standard chart (codes "1" and "3" present) only
// groups 1 to 4, outside 3.1.
std::map<std::string, ::planocontas::PlanoConta> PlanosPermitidosIa(
    const std::vector<::planocontas::PlanoConta>& planos, ::contas::Tipo tipo);
// The history's account when one holds at least 80% of 3 or more classified
// titles of the person and still exists.
std::optional<::contas::SugestaoPlanoConta> PlanoDominanteNoHistorico(
    const ::contas::Contas& titulo, const std::vector<dao::SumRow>& linhas,
    const std::map<std::string, ::planocontas::PlanoConta>& planosPorId,
    const std::map<std::string, ::centrocusto::CentroCusto>& centrosPorId);
std::string MontaPromptPlanoContaIa(
    const std::vector<::contas::Contas>& titulos,
    const std::map<std::string, ::planocontas::PlanoConta>& permitidos,
    const std::vector<::centrocusto::CentroCusto>& centros,
    const std::map<std::string, std::vector<dao::SumRow>>& historico,
    const std::map<std::string, ::planocontas::PlanoConta>& planosPorId,
    const std::map<std::string, ::centrocusto::CentroCusto>& centrosPorId);
std::string InstrucaoPlanoContaIa();
// The position (from 0) that a reference such as "c2" or " C2 " names among
// `tamanho` titles; none outside them.
std::optional<size_t> ContaPorRefIa(size_t tamanho, std::string_view ref);
const ::centrocusto::CentroCusto* CentroPorNomeIa(
    const std::vector<::centrocusto::CentroCusto>& centros, std::string_view nome);
// "alta", "media" or "baixa" (anything else).
std::string NormalizaConfiancaIa(std::string_view confianca);

// One item of the AI's classification.
struct ItemPlanoIa {
  std::string ref, codigo, centro, confianca, motivo;
};
// The answer's items; keys read regardless of case.
absl::StatusOr<std::vector<ItemPlanoIa>> DecodificaPlanoIa(const std::string& json);

// --- Reading of a bill ---

// The instruction for the instance's kind.
std::string InstrucaoDocumentoIa(::contas::Tipo tipo);
// The user message of an image or text reading, or the refusal of its input
// (checked before any AI call).
absl::StatusOr<PerguntaIa> MensagemDocumentoIa(const ::contas::LeDocumentoIaRequest& r);
absl::Status DecodificaDocumentoIa(const std::string& json, DocumentoIa& d);
// The unsaved titles a reading proposes, with the warnings of what it could
// not settle; `agora` resolves a typed line's due-date factor.
struct TitulosLidos {
  std::vector<::contas::Contas> contas;
  std::vector<std::string> avisos;
};
TitulosLidos TitulosDoDocumentoIa(const DocumentoIa& d, ::contas::Tipo tipo, absl::Time agora);
// The person of a warning: the name, with the formatted CPF/CNPJ when it
// has 11 or 14 characters.
std::string PessoaDoAvisoIa(const ::contas::Contas& t);
// The warnings about the persons: the titles without one, the CPF/CNPJ
// values dropped and the persons not registered (texts in first order).
std::vector<std::string> AvisosDePessoasIa(::contas::Tipo tipo, bool semPessoa, int invalidos,
                                           const std::vector<std::string>& desconhecidas);

// --- Reading of a spreadsheet ---

inline constexpr size_t kMaxLinhasPlanilhaIa = 5000;
// The AI sees the first rows only, each cell cut, so its cost does not grow
// with the file.
inline constexpr size_t kLinhasNaAmostraIa = 15;
inline constexpr size_t kCaracteresPorCelulaIa = 80;
inline constexpr char kPlanilhaSemColunas[] =
    "A planilha precisa ter as colunas de vencimento e de valor das contas.";
inline constexpr char kNenhumaContaNaPlanilha[] =
    "Nenhuma conta foi reconhecida na planilha. Confira se ela tem as colunas de vencimento, de "
    "valor e da pessoa.";

// Where the AI says the sheet's header and fields are. A key it leaves out
// reads as 0, an empty list or an empty text; a field missing from
// `colunas` as -1.
struct MapeamentoPlanilhaIa {
  int64_t linhaTitulos = 0;  // -1: no header row
  std::map<std::string, int64_t> colunas;
  std::vector<std::string> situacaoPaga, situacaoCancelada;
  int64_t colunaTipo = 0;
  std::vector<std::string> tipoDestaPlanilha;
  std::string sinal;  // "negativo" or "positivo": the sign of this kind's values
};
absl::Status DecodificaPlanilhaIa(const std::string& json, MapeamentoPlanilhaIa& m);
// The instruction for the instance's kind.
std::string InstrucaoPlanilhaIa(::contas::Tipo tipo);
// The first rows, each "<row>[ [<column>] <cell>]...", blanks collapsed.
std::string AmostraPlanilhaParaIa(const std::vector<file::LinhaCsv>& linhas);

// What the rewriting of the rows left out or settled on its own.
struct ContagemPlanilhaIa {
  int escritas = 0;
  int deOutroTipo = 0;
  int valorZero = 0;
  int pagasSemData = 0;
  int pagasSemForma = 0;
  // The situation texts read as pending, sorted.
  std::vector<std::string> situacoesPendentes;
};
struct PlanilhaNoModelo {
  std::string csv;  // the title import's ";" CSV, "NUMERO" first
  ContagemPlanilhaIa contagem;
};
// Every row after the header rewritten by the mapping; fails without the
// due-date and value columns.
absl::StatusOr<PlanilhaNoModelo> PlanilhaNoModeloIa(const std::vector<file::LinhaCsv>& linhas,
                                                    const MapeamentoPlanilhaIa& m);
// The warnings of a reading: the counters, the titles the CSV gave
// (`lidas`) and those kept with a person (`mantidas`).
std::vector<std::string> AvisosDaPlanilhaIa(const ContagemPlanilhaIa& c, int lidas, int mantidas);

}  // namespace dv::contas
