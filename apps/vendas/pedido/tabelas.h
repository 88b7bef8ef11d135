// The package's constant tables: kind codes, routes and read permissions per
// kind, notice keys, pharmacy and optical labels, the markup-tag pattern and
// the payment code's shared errors. Built once at load, only read after.
#pragma once

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace dv::pedido {

// Kind (TipoMovimentacao value) → the code a document stores in `tipo`.
extern const std::map<int, std::string> codigoPorTipo;
// The same when a document is created (TIPO_UNSPECIFIED → "ped", none for TIPO_CONTRACTSALES).
extern const std::map<int, std::string> codigoPorTipoNaCriacao;
// Stored code → kind, for numbering (ten keys).
extern const std::map<std::string, int, std::less<>> tipoPorCodigo;
// Codes whose documents take automatic discounts: "ped", "os", "cart".
extern const std::set<std::string, std::less<>> tiposComDescontoAutomatico;

struct RotaDoTipo {
  std::string rota;
  std::string permissao;
};
extern const std::map<std::string, RotaDoTipo, std::less<>> rotaPorTipo;

extern const std::map<std::string, std::string, std::less<>> descricaoDoAviso;
extern const std::map<std::string, std::string, std::less<>> avisoDaRegra;
extern const std::map<std::string, std::string, std::less<>> avisoDaEquipe;
extern const std::map<std::string, std::string, std::less<>> avisoDoLembrete;
// RespostaCliente value → stage code; "more time" has none.
extern const std::map<int, std::string> etapaDaResposta;

extern const std::map<int, std::string> tipoReceituarioDescricao;
extern const std::map<std::string, std::string, std::less<>> usoDaLente;
extern const std::map<std::string, std::string, std::less<>> montagemDaArmacao;
extern const std::map<std::string, std::string, std::less<>> origemDaReceita;
extern const std::map<std::string, std::string, std::less<>> tipoOtica;
extern const std::set<std::string, std::less<>> camposReceitaIgnorados;
extern const std::set<std::string, std::less<>> camposReceitaComSinal;

// One markup tag.
const std::regex& TagHtml();
// An opinion text holds something besides tags, "&nbsp;", no-break spaces and blanks.
bool TemConteudo(std::string_view opiniao);

// The cloud dashboards' active-contract clause.
extern const std::string condicaoContratoAtivo;
extern const std::string relatorioPorRegiao;

// What the terminal answers for a note it cannot issue or touch (the notes'
// room and the lines of a document with a note share it).
inline constexpr char kNotaSoNaNuvem[] = "Emissão de NF-e/NFS-e disponível apenas na nuvem";

// The payment code's shared errors.
absl::Status ErrParcelasAcimaDoCadastro();
absl::Status ErrCodigoCartaCredito();
absl::Status ErrCartaCreditoNaoEncontrada();
absl::Status ErrValorDescontoZero();

// Lookups that never fail: empty text / nullopt for a key not in the table.
std::string Codigo(const std::map<int, std::string>& tabela, int tipo);
std::optional<int> TipoPorCodigo(std::string_view codigo);
// The check of a send's kind: "" and "vendas.pedido.envio" are the plain send,
// a notice key passes, any other is invalid argument "Tipo de envio inválido: %s.".
absl::Status ValidaTipoDeEnvio(std::string_view tipo);

}  // namespace dv::pedido
