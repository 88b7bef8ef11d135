/*
 * Finds which customers had notes in a period and turns one customer's notes into the data of a
 * report message. DoServico picks the texts for the instance's note type; Clientes then asks a
 * PessoasComNotas, backed by PostgreSQL or SQLite, for the customer ids, and DadosDoCliente lists
 * one customer's notes and passes them to MontaRelatorioNotas for formatting and totals. Both
 * steps filter by the same situations and inclusive period, and have to stay in step for the
 * listed customers to be the ones with data.
 */
#include "apps/dfe/nfe/relatorio_cliente_nuvem.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::nfe {

using ::nfe::Nfe;

namespace {

// Shared by Clientes and DadosDoCliente. MontaRelatorioNotas labels anything that is not CANCELADA
// as authorised, so a third situation added here would be counted and summed as authorised.
const std::vector<std::string>& Situacoes() {
  static const std::vector<std::string> s = {"AUTORIZADA", "CANCELADA"};
  return s;
}

// A table name cannot be a bound parameter, so NoPostgres pastes the collection into its SQL; this
// list keeps it to three known names.
bool ColecaoDeNotas(std::string_view c) {
  return c == kColecaoNfe || c == kColecaoNfce || c == "dfe_entrada";
}

// Written in UTC with the offset in the text, so 2026-09-30T23:59:59-03:00 becomes
// 2026-10-01T02:59:59+00:00 and the database's own time zone plays no part.
std::string Rfc3339(absl::Time t) {
  return absl::FormatTime(absl::RFC3339_sec, t, absl::UTCTimeZone());
}

absl::StatusOr<std::vector<std::string>> Colunas(const dao::RawRows& linhas) {
  std::vector<std::string> out;
  for (const auto& l : linhas)
    if (const dao::Value* v = l.Get("person_id"))
      if (const auto* s = std::get_if<std::string>(v)) out.push_back(*s);
  return out;
}

class NoPostgres final : public PessoasComNotas {
 public:
  explicit NoPostgres(std::shared_ptr<dao::Crud> store) : store_(std::move(store)) {}
  absl::StatusOr<std::vector<std::string>> Ids(const Context& ctx, std::string_view colecao,
                                               std::string_view org,
                                               const std::vector<std::string>& situacoes,
                                               absl::Time inicio, absl::Time fim) const override {
    if (!ColecaoDeNotas(colecao)) return absl::InvalidArgumentError("coleção de notas inválida");
    std::vector<dao::Value> args = {std::string(org), Rfc3339(inicio), Rfc3339(fim)};
    std::vector<std::string> marcas;
    // The value is added before its marker is named, so args.size() is its own position: after the
    // three fixed arguments the first situation gets $4, the second $5.
    for (const auto& s : situacoes) {
      args.emplace_back(s);
      marcas.push_back(absl::StrCat("$", args.size()));
    }
    // COALESCE folds a missing customer id into the empty one, so notes without an identified
    // customer drop out. An empty situacoes would leave IN (), which PostgreSQL rejects; Clientes
    // passes two.
    const std::string sql = absl::StrCat(
        "SELECT DISTINCT doc->'pessoa'->>'id' AS person_id FROM \"", std::string(colecao),
        "\" WHERE tenant_id = $1 AND deleted_at IS NULL AND COALESCE(doc->'pessoa'->>'id', '') "
        "<> '' AND imm_to_timestamptz(doc->>'dataHoraEmissao') >= $2::timestamptz AND "
        "imm_to_timestamptz(doc->>'dataHoraEmissao') <= $3::timestamptz AND doc->>'situacao' IN (",
        absl::StrJoin(marcas, ", "), ") ORDER BY person_id");
    dao::RawRows linhas;
    if (auto st = store_->Raw(ctx, sql, &linhas, /*query=*/true, args); !st.ok()) return st;
    return Colunas(linhas);
  }

 private:
  std::shared_ptr<dao::Crud> store_;
};

// The SQLite store keeps each organisation's documents in "org_<id>", one
// row per document with its collection; dates are compared as instants.
class NoSqlite final : public PessoasComNotas {
 public:
  explicit NoSqlite(std::shared_ptr<dao::Crud> store) : store_(std::move(store)) {}
  absl::StatusOr<std::vector<std::string>> Ids(const Context& ctx, std::string_view colecao,
                                               std::string_view org,
                                               const std::vector<std::string>& situacoes,
                                               absl::Time inicio, absl::Time fim) const override {
    if (!ColecaoDeNotas(colecao)) return absl::InvalidArgumentError("coleção de notas inválida");
    // The organisation becomes part of the table name and cannot be bound, so only 1 to 64 ASCII
    // letters, digits, _ or - pass: empresa-01 does, a name with a space or a quote does not.
    bool valida = !org.empty() && org.size() <= 64;
    for (char c : org)
      valida =
          valida && (absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    if (!valida) return absl::InvalidArgumentError("organização inválida no contexto");
    // The ? markers are filled by position, so this order must follow the SQL text: collection,
    // start, end, then the situations.
    std::vector<dao::Value> args = {std::string(colecao), Rfc3339(inicio), Rfc3339(fim)};
    std::vector<std::string> marcas(situacoes.size(), "?");
    for (const auto& s : situacoes) args.emplace_back(s);
    // julianday turns the stored text into a number, so 2026-09-03T21:00:00-03:00 and
    // 2026-09-04T00:00:00Z compare equal, which they would not as strings. A date it cannot parse
    // gives NULL and the note is left out.
    const std::string sql =
        absl::StrCat("SELECT DISTINCT json_extract(doc, '$.pessoa.id') AS person_id FROM \"org_",
                     std::string(org),
                     "\" WHERE collection = ? AND deleted_at IS NULL AND "
                     "COALESCE(json_extract(doc, '$.pessoa.id'), '') <> '' AND "
                     "julianday(json_extract(doc, '$.dataHoraEmissao')) >= julianday(?) AND "
                     "julianday(json_extract(doc, '$.dataHoraEmissao')) <= julianday(?) AND "
                     "json_extract(doc, '$.situacao') IN (",
                     absl::StrJoin(marcas, ", "), ") ORDER BY person_id");
    dao::RawRows linhas;
    absl::Status st = store_->Raw(ctx, sql, &linhas, /*query=*/true, args);
    // An organisation that never stored a document has no table yet.
    if (!st.ok() && absl::StrContains(st.message(), "no such table"))
      return std::vector<std::string>{};
    if (!st.ok()) return st;
    return Colunas(linhas);
  }

 private:
  std::shared_ptr<dao::Crud> store_;
};

std::string ValorEmReais(double v) { return number::FormatMoney(v, "BRL", 2); }

// One line: street and number, district, city/UF (empty parts left out).
std::string EnderecoDaEmpresa(const ::org::Org& o) {
  return str::JoinNonEmpty(
      " - ", {str::JoinNonEmpty(", ", {o.endendereco(), o.endnumero()}), o.endbairro(),
              str::JoinNonEmpty("/", {o.endcidade(), o.enduf()})});
}

}  // namespace

std::shared_ptr<const PessoasComNotas> PessoasComNotasPostgres(std::shared_ptr<dao::Crud> store) {
  return std::make_shared<NoPostgres>(std::move(store));
}
std::shared_ptr<const PessoasComNotas> PessoasComNotasSqlite(std::shared_ptr<dao::Crud> store) {
  return std::make_shared<NoSqlite>(std::move(store));
}

// The braces fill chave, nome, descricao, evento, titulo and rotulo by position; all are strings,
// so the compiler would not notice a swap.
std::optional<ModeloRelatorioNotas> ModeloDoTipo(::nfe::Tipo tipo) {
  if (tipo == ::nfe::TIPO_NFE) {
    return ModeloRelatorioNotas{
        "nfe_do_cliente",
        "Notas fiscais (NF-e) do cliente",
        "As NF-e autorizadas ou canceladas emitidas para o cliente no período: número, série, "
        "data, natureza, valor, situação e chave de acesso",
        "dfe.relatorio_cliente_nfe",
        "Suas notas fiscais",
        "notas fiscais"};
  }
  if (tipo == ::nfe::TIPO_NFCE) {
    return ModeloRelatorioNotas{
        "nfce_do_cliente",
        "Cupons fiscais (NFC-e) do cliente",
        "As NFC-e autorizadas ou canceladas emitidas no período com o cliente identificado: "
        "número, série, data, natureza, valor, situação e chave de acesso",
        "dfe.relatorio_cliente_nfce",
        "Seus cupons fiscais",
        "cupons fiscais"};
  }
  return std::nullopt;
}

// Keeps the notes in the given order and does the counting and formatting in one pass. A R$ 420
// authorised note and a R$ 350 cancelled one give Total 2, one of each, and a ValorTotal from the
// 420 only.
RelatorioNotasData MontaRelatorioNotas(const std::string& empresa, const std::string& cliente,
                                       const std::string& periodo, const std::vector<Nfe>& notas,
                                       const ModeloRelatorioNotas& modelo) {
  RelatorioNotasData d;
  d.Empresa = empresa;
  d.ClienteNome = cliente;
  d.Periodo = periodo;
  d.Titulo = modelo.titulo;
  d.Rotulo = modelo.rotulo;
  d.Total = static_cast<int64_t>(notas.size());
  double soma = 0;
  for (const Nfe& n : notas) {
    NotaDoRelatorio r;
    r.Numero = absl::StrCat(n.numero());
    r.Serie = absl::StrCat(n.serie());
    const auto& ts = n.data_hora_emissao();
    // A zero timestamp means the date was not set; Data then stays empty instead of showing a day
    // around 1970. The business zone gives the local day, not the UTC one.
    if ((ts.seconds() != 0 || ts.nanos() != 0) && types::TimestampValido(ts))
      r.Data = absl::FormatTime("%d/%m/%Y", types::Instante(ts), timezone::BusinessZone());
    r.Natureza = n.natureza_operacao();
    r.Valor = ValorEmReais(n.total());
    const bool cancelada = n.situacao() == "CANCELADA";
    r.Situacao = cancelada ? "Cancelada" : "Autorizada";
    r.Chave = n.chave();
    if (cancelada) {
      ++d.Canceladas;
    } else {
      ++d.Autorizadas;
      soma += n.total();
    }
    d.Notas.push_back(std::move(r));
  }
  d.ValorTotal = ValorEmReais(soma);
  // Resumo starts as a full copy and is cut only above ten: 37 notes leave ten and Restantes 27,
  // exactly ten leave Restantes at 0.
  d.Resumo = d.Notas;
  if (d.Resumo.size() > 10) {
    d.Resumo.resize(10);
    d.Restantes = d.Total - 10;
  }
  return d;
}

std::optional<RelatorioClienteDeNotas> RelatorioClienteDeNotas::DoServico(
    std::shared_ptr<const Service> instancia, std::shared_ptr<const PessoasComNotas> pessoas) {
  // Tested before the instance is read. A null pessoas is let through here and reported by
  // Clientes.
  if (!instancia) return std::nullopt;
  std::optional<ModeloRelatorioNotas> m = ModeloDoTipo(instancia->tipo());
  if (!m) return std::nullopt;
  return RelatorioClienteDeNotas(std::move(instancia), std::move(pessoas), *std::move(m));
}

RelatorioClienteDeNotas::RelatorioClienteDeNotas(std::shared_ptr<const Service> instancia,
                                                 std::shared_ptr<const PessoasComNotas> pessoas,
                                                 ModeloRelatorioNotas m)
    : instancia_(std::move(instancia)), pessoas_(std::move(pessoas)), modelo_(std::move(m)) {}

absl::StatusOr<std::vector<std::string>> RelatorioClienteDeNotas::Clientes(
    const Context& ctx, const PeriodoDoRelatorio& p) const {
  const std::string org = models::GetOrgFromContext(ctx).id();
  if (org.empty()) return absl::InternalError("org não encontrada no contexto");
  if (!pessoas_)
    return grpcutil::ErrorFailedPrecondition("consulta de clientes das notas não iniciada");
  const char* colecao = instancia_->tipo() == ::nfe::TIPO_NFCE ? kColecaoNfce : kColecaoNfe;
  return pessoas_->Ids(ctx, colecao, org, Situacoes(), p.inicio, p.fim);
}

absl::StatusOr<std::optional<RelatorioNotasData>> RelatorioClienteDeNotas::DadosDoCliente(
    const Context& ctx, const ::person::Person& cliente, const PeriodoDoRelatorio& p) const {
  ::Filter f;
  // Ascending issue date decides what the short list shows: the oldest notes first. The excluded
  // fields are ones MontaRelatorioNotas does not read, so a field newly used in the report must
  // not be among them.
  filter::Builder(&f)
      .Eq("pessoa.id", cliente.id())
      .InStrings("situacao", Situacoes())
      .Gte("dataHoraEmissao", types::ToTimestamp(p.inicio))
      .Lte("dataHoraEmissao", types::ToTimestamp(p.fim))
      .OrderByAsc("dataHoraEmissao")
      .AddExcludeFields({"xmlAutorizacao", "xmlCancelamento", "xmlCancelamentoEvento", "produtos",
                         "pagamentos", "duplicatas", "eventos"});
  f.set_limit(500);
  auto lidas = instancia_->dao().crud->List(ctx, f);
  if (!lidas.ok()) return lidas.status();
  // An OK status around an empty optional lets the caller tell "nothing to send" from a failed
  // read.
  if (lidas->empty()) return std::optional<RelatorioNotasData>();
  std::vector<Nfe> notas;
  // The cast is unchecked: it relies on this instance's store yielding Nfe records.
  for (const auto& r : *lidas) notas.push_back(static_cast<const Nfe&>(*r));
  const ::org::Org org = models::GetOrgFromContext(ctx);
  RelatorioNotasData d = MontaRelatorioNotas(
      org.name(), cliente.name(), p.descricao.empty() ? p.chave : p.descricao, notas, modelo_);
  d.EmpresaCnpj = str::FormatCpfCnpj(org.cpfcnpj());
  d.EmpresaTelefone = str::FormatPhoneBR(org.telefone());
  d.EmpresaEmail = org.email();
  d.EmpresaEndereco = EnderecoDaEmpresa(org);
  return std::optional<RelatorioNotasData>(std::move(d));
}

}  // namespace dv::nfe
