/*
 * Defines the package's lookup tables and the small functions that search them, clean opinion text
 * or build shared errors. The namespace-scope objects are built at load from top to bottom, so one
 * may use another only if that one stands above it. Other source files get no such order guarantee
 * and must not read them while initializing their own globals. Searches match exactly, including
 * letter case, and a missing key is an ordinary result that callers must handle.
 */
#include "apps/vendas/pedido/tabelas.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/strings.h"

namespace dv::pedido {
namespace {

// Enum names are written out: these tables are built at load, before the
// schema's own tables can be relied on.
std::map<int, std::string> CodigosPorTipo() {
  return {
      {::pedido::TIPO_PEDIDO, "ped"},
      {::pedido::TIPO_ORCAMENTO, "orc"},
      {::pedido::TIPO_OS, "os"},
      {::pedido::TIPO_AUTHORIZATION, "TIPO_AUTHORIZATION"},
      {::pedido::TIPO_CART, "cart"},
      {::pedido::TIPO_CONTRACTSALES, "TIPO_CONTRACTSALES"},
      {::pedido::TIPO_CONTRACT, "TIPO_CONTRACT"},
      {::pedido::TIPO_RENT_CAR, "TIPO_RENT_CAR"},
  };
}

}  // namespace

// AddService takes a new document's tipo from here. The entries for order, service order and cart
// must stay, because the discount set below reads them with at(), which throws for a missing key,
// and an exception during load ends the program.
const std::map<int, std::string> codigoPorTipo = CodigosPorTipo();

// Differs from codigoPorTipo in two entries, so the tables are not interchangeable: an unspecified
// kind is refused by AddService but yields "ped" here.
const std::map<int, std::string> codigoPorTipoNaCriacao = {
    {::pedido::TIPO_UNSPECIFIED, "ped"},
    {::pedido::TIPO_PEDIDO, "ped"},
    {::pedido::TIPO_ORCAMENTO, "orc"},
    {::pedido::TIPO_OS, "os"},
    {::pedido::TIPO_AUTHORIZATION, "TIPO_AUTHORIZATION"},
    {::pedido::TIPO_CART, "cart"},
    {::pedido::TIPO_CONTRACT, "TIPO_CONTRACT"},
    {::pedido::TIPO_RENT_CAR, "TIPO_RENT_CAR"},
};

// Not a plain inverse of codigoPorTipo, since three spellings lead to the rental kind: "rentcar"
// gives TIPO_RENT_CAR, which codigoPorTipo turns back into "TIPO_RENT_CAR". The transparent
// std::less<> lets a string_view be searched without building a string.
const std::map<std::string, int, std::less<>> tipoPorCodigo = {
    {"ped", ::pedido::TIPO_PEDIDO},
    {"orc", ::pedido::TIPO_ORCAMENTO},
    {"os", ::pedido::TIPO_OS},
    {"cart", ::pedido::TIPO_CART},
    {"TIPO_AUTHORIZATION", ::pedido::TIPO_AUTHORIZATION},
    {"TIPO_CONTRACTSALES", ::pedido::TIPO_CONTRACTSALES},
    {"TIPO_CONTRACT", ::pedido::TIPO_CONTRACT},
    {"TIPO_RENT_CAR", ::pedido::TIPO_RENT_CAR},
    {"TIPO_RENTCAR", ::pedido::TIPO_RENT_CAR},
    {"rentcar", ::pedido::TIPO_RENT_CAR},
};

// Computed from codigoPorTipo, which is defined above it in this file and so
// built first.
const std::set<std::string, std::less<>> tiposComDescontoAutomatico = {
    codigoPorTipo.at(::pedido::TIPO_PEDIDO), codigoPorTipo.at(::pedido::TIPO_OS),
    codigoPorTipo.at(::pedido::TIPO_CART)};

// Carts, rentals and TIPO_CONTRACTSALES have no entry, so a lookup by a document's tipo can come
// back empty.
const std::map<std::string, RotaDoTipo, std::less<>> rotaPorTipo = {
    {"ped", {"/pedidos", "vendas.pedido.consulta"}},
    {"orc", {"/orcamento", "vendas.orcamento.consulta"}},
    {"os", {"/ordemservico", "vendas.os.consulta"}},
    {"TIPO_CONTRACT", {"/contratos", "vendas.contract.consulta"}},
    {"TIPO_AUTHORIZATION", {"/vendas-autorizadas", "vendas.authorizedsales.consulta"}},
};

// The keys also serve as the list of notices ValidaTipoDeEnvio accepts: adding one here makes it a
// valid kind of send.
const std::map<std::string, std::string, std::less<>> descricaoDoAviso = {
    {"vendas.pedido.pronto", "Aviso de pronto para retirar"},
    {"vendas.pedido.novo_prazo", "Aviso de novo prazo"},
    {"vendas.pedido.etapa", "Aviso de etapa"},
};
// Both values are keys of descricaoDoAviso and should stay so, or the notice would have no
// description there and fail ValidaTipoDeEnvio.
const std::map<std::string, std::string, std::less<>> avisoDaRegra = {
    {"STAGE", "vendas.pedido.etapa"},
    {"READY", "vendas.pedido.pronto"},
};
// These notices are absent from descricaoDoAviso, so ValidaTipoDeEnvio rejects them as a requested
// send. The same holds for the reminders below.
const std::map<std::string, std::string, std::less<>> avisoDaEquipe = {
    {"ORDER", "vendas.pedido.na_etapa"},
    {"SERVICE_ORDER", "vendas.os.na_etapa"},
    {"QUOTE", "vendas.orcamento.na_etapa"},
};
const std::map<std::string, std::string, std::less<>> avisoDoLembrete = {
    {"antes", "vendas.orcamento.lembrete"},
    {"vencido", "vendas.orcamento.vencido"},
};
// Two answers share EM_NEGOCIACAO, so the answer cannot be recovered from the stage.
const std::map<int, std::string> etapaDaResposta = {
    {::pedido::RESPOSTA_CLIENTE_APROVADO, "APROVADO"},
    {::pedido::RESPOSTA_CLIENTE_AJUSTE, "EM_NEGOCIACAO"},
    {::pedido::RESPOSTA_CLIENTE_CONVERSA, "EM_NEGOCIACAO"},
    {::pedido::RESPOSTA_CLIENTE_RECUSADO, "RECUSADO"},
};

// Keyed by int like the kind tables, so Codigo can search it too: 2 gives "notificação de receita
// B" and 0 gives empty text.
const std::map<int, std::string> tipoReceituarioDescricao = {
    {1, "receita de controle especial em 2 vias"}, {2, "notificação de receita B"},
    {3, "notificação de receita especial"},        {4, "notificação de receita A"},
    {5, "receita de antimicrobiano em 2 vias"},
};
const std::map<std::string, std::string, std::less<>> usoDaLente = {
    {"LONGE", "Longe"},
    {"PERTO", "Perto"},
    {"MULTIFOCAL", "Multifocal"},
    {"BIFOCAL", "Bifocal"},
    {"OCUPACIONAL", "Ocupacional"},
};
const std::map<std::string, std::string, std::less<>> montagemDaArmacao = {
    {"ARO_FECHADO", "Aro fechado"},
    {"FIO_NYLON", "Fio de nylon"},
    {"PARAFUSADA", "Parafusada"},
};
const std::map<std::string, std::string, std::less<>> origemDaReceita = {
    {"RECEITA_MEDICA", "Receita médica"},
    {"EXAME_LOJA", "Exame na loja"},
    {"REPOSICAO_MESMO_GRAU", "Reposição do mesmo grau"},
};
const std::map<std::string, std::string, std::less<>> tipoOtica = {
    {"OCULOS", "Óculos"},
    {"LENTE_CONTATO", "Lente de contato"},
};
const std::set<std::string, std::less<>> camposReceitaIgnorados = {
    "id", "medicoId", "lenteProdutoId", "armacaoProdutoId", "laboratorio", "conferencia"};
const std::set<std::string, std::less<>> camposReceitaComSinal = {"esferico", "cilindro", "adicao",
                                                                  "prisma"};

// Compiled on the first call and then reused, since building a std::regex is costly; C++ makes
// that first initialization thread-safe. The pattern runs from "<" to the nearest ">", even across
// line breaks, and a "<" that is never closed is left alone.
const std::regex& TagHtml() {
  static const std::regex re("<[^>]*>");
  return re;
}

// Strips tags, then both forms of no-break space, then looks for any character that is not blank.
// "<p>&nbsp;</p>" becomes "&nbsp;", then nothing, and gives false; "<p>ok</p>" leaves "ok" and
// gives true. A text made only of tags, such as a lone image, counts as empty.
bool TemConteudo(std::string_view opiniao) {
  std::string s = std::regex_replace(std::string(opiniao), TagHtml(), "");
  // The two bytes are the UTF-8 form of the no-break space, which the blank list below does not
  // cover.
  s = absl::StrReplaceAll(s, {{"&nbsp;", ""}, {"\xC2\xA0", ""}});
  return s.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
}

// Meant for a query where the columns tipo and doc are in scope. Documents of other kinds pass on
// the first test; a contract without a status is treated as active by COALESCE and passes too. The
// arguments fill the placeholders in order: two kinds, the default status, two accepted statuses.
const std::string condicaoContratoAtivo = absl::StrFormat(
    "(tipo NOT IN ('%s', '%s') OR COALESCE(doc->'contract'->>'status', '%s') IN ('%s', '%s'))",
    "TIPO_CONTRACT", "TIPO_CONTRACTSALES", "CONTRACT_STATUS_ACTIVE", "CONTRACT_STATUS_ACTIVE",
    "CONTRACT_STATUS_INACTIVE");
const std::string relatorioPorRegiao = "REPORT_TYPE_DASHBOARD_SALES_BY_REGION";

// Carries the Unknown code, while the three errors after it are InvalidArgument, so a caller that
// branches on the code sees this one differently.
absl::Status ErrParcelasAcimaDoCadastro() {
  return absl::UnknownError(
      "número de parcelas escolhidas é maior do que cadastrado para a forma de pagamento");
}
absl::Status ErrCodigoCartaCredito() {
  return absl::InvalidArgumentError(
      "é obrigatório informar o código da carta de crédito para utilizar");
}
absl::Status ErrCartaCreditoNaoEncontrada() {
  return absl::InvalidArgumentError("carta de Crédito não encontrada");
}
absl::Status ErrValorDescontoZero() {
  return absl::InvalidArgumentError("o valor a ser descontado deve ser diferente de zero");
}

// Takes the table as an argument because the same kind can differ between them: TIPO_UNSPECIFIED
// gives empty text with codigoPorTipo and "ped" with codigoPorTipoNaCriacao.
std::string Codigo(const std::map<int, std::string>& tabela, int tipo) {
  auto it = tabela.find(tipo);
  return it == tabela.end() ? std::string() : it->second;
}

// Returns an optional rather than a number, so an unknown code such as "PED" cannot be mistaken
// for a real kind.
std::optional<int> TipoPorCodigo(std::string_view codigo) {
  auto it = tipoPorCodigo.find(codigo);
  if (it == tipoPorCodigo.end()) return std::nullopt;
  return it->second;
}

// "vendas.pedido.pronto" passes through the notice table, while "vendas.orcamento.lembrete" is
// refused and quoted in the message.
absl::Status ValidaTipoDeEnvio(std::string_view tipo) {
  if (tipo.empty() || tipo == "vendas.pedido.envio" || descricaoDoAviso.count(tipo))
    return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrCat("Tipo de envio inválido: ", ToAbsl(tipo), "."));
}

}  // namespace dv::pedido
