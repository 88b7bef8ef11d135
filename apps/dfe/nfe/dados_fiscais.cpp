/*
 * Builds the fiscal data of the products on a note, as a map keyed by product id. GetDadosFiscais
 * drives the work: GetTributacao picks one taxation rule per product, GetNcm then needs the
 * categories that step loaded, and DaRegra merges rule, NCM, regime and state into one record.
 * Monophasic ICMS is settled next, and the product's own overrides go on last. A failed lookup
 * ends the whole call with its status, so a caller gets either the full map or an error. The
 * methods share no state beyond the service's configuration and queries.
 */
#include "apps/dfe/nfe/dados_fiscais.h"

#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/dfe/anp/anp.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/ncm_descontinuado.h"
#include "apps/dfe/nfe/service.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "apps/observability/observability.h"

namespace dv::nfe {
namespace {

using ::produto::Produto;
using ::tributacao::Tributacao;

// ICMS CST codes taxed by a fixed amount per unit instead of a percentage. GetDadosFiscais uses
// this to decide whether the rate moves to AliquotaMonofasica and the percentage becomes zero.
bool CstMonofasica(std::string_view cst) {
  return cst == "02" || cst == "15" || cst == "53" || cst == "61";
}

// Candidate rules of an owner, resale first on a resale note.
template <typename Dono>
std::vector<std::string> Candidatas(const Dono& d, bool revenda) {
  // The order is the priority, because GetTributacao stops at the first id that has a rule. With
  // resale id R and ordinary id N, a resale gives {R, N} and any other note gives {N}. Empty ids
  // are left out, so an owner without rules gives an empty list. Products and categories both fit
  // as Dono.
  std::vector<std::string> out;
  if (revenda && !d.tributacaorevendaid().empty()) out.push_back(d.tributacaorevendaid());
  if (!d.tributacaoid().empty()) out.push_back(d.tributacaoid());
  return out;
}

// The company's ids come from differently named configuration fields, so the template above does
// not fit; the order is the same, resale before ordinary. GetTributacao appends them after the
// product's and the category's.
std::vector<std::string> CandidatasDaEmpresa(const ::config::Config& cfg, bool revenda) {
  std::vector<std::string> out;
  if (revenda && !cfg.dfe().tributacao_revenda_id().empty())
    out.push_back(cfg.dfe().tributacao_revenda_id());
  if (!cfg.dfe().tributacao_id().empty()) out.push_back(cfg.dfe().tributacao_id());
  return out;
}

// Quotes a text for an error message, putting a backslash before quotes and backslashes: a"b
// becomes "a\"b", and an empty text is still visible as "".
std::string Aspas(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Fills a record from one rule. ncm may be null, which GetDadosFiscais allows when it accepts
// products without NCM; regime and uf may be empty. IcmsSt.Cst and the IcmsUfDest group are not
// set here and keep their defaults.
DadosFiscais DaRegra(const Tributacao& t, const ::Ncm* ncm, const Produto& p,
                     std::string_view regime, std::string_view uf) {
  DadosFiscais df;
  df.TributacaoId = t.id();
  // The registered NCM wins over the product's text. When the NCM came from the category, this
  // replaces the product's own code; the CEST below follows the same preference.
  df.Ncm = ncm != nullptr && !ncm->codigo().empty() ? ncm->codigo() : p.ncm();
  df.CfopSaida = t.cfopsaida();
  df.CodigoCest = ncm != nullptr && !ncm->codigo_cest().empty() ? ncm->codigo_cest() : p.cest();
  // Without a registered NCM the three approximate rates stay at 0.
  if (ncm != nullptr) {
    df.AliquotaFederal = ncm->aliquota_federal();
    df.AliquotaEstadual = ncm->aliquota_estadual();
    df.AliquotaMunicipal = ncm->aliquota_municipal();
  }
  // CST, rate and base reduction depend on the regime and the state, so they come resolved from
  // the tributacao helper; the other ICMS fields are read straight from the rule.
  const tributacao::IcmsDaRegra icms = tributacao::IcmsDoRegimeEUf(&t, regime, uf);
  df.Icms.Cst = icms.cst;
  df.Icms.Aliquota = icms.aliquota;
  df.Icms.Origem = t.icmsorigem();
  df.Icms.Mva = t.icmsstmargemvaloradicional();
  df.Icms.ModBc = t.icmsmodalidadecalculo();
  df.Icms.ReducaoBase = icms.reducaoBase;
  df.Icms.ReducaoBaseInter = t.icmsreducaobaseinterestadual();
  df.Icms.CreditoPercentual = t.icmscreditopercentual();
  df.IcmsSt.Aliquota = t.icmsstaliquota();
  // The state's ST rate replaces the general one only when it is above zero. With a general rate
  // of 18 and a state entry of 20 the result is 20; a state entry of 0 leaves 18.
  if (auto it = t.icms_por_uf().find(std::string(uf));
      it != t.icms_por_uf().end() && it->second.st_aliquota() > 0) {
    df.IcmsSt.Aliquota = it->second.st_aliquota();
  }
  df.IcmsSt.ModBc = t.icmsstmodalidadecalculo();
  df.IcmsSt.ReducaoBase = t.icmsstreducaobase();
  df.Ipi.Cst = t.ipicst();
  df.Ipi.Aliquota = t.ipialiquota();
  df.Ipi.CodigoEnquadramento = t.ipicodigoenquadramento();
  // PIS and COFINS rates, and the PIS CST, come resolved for the regime.
  const tributacao::PisCofinsDaRegra pc = tributacao::PisCofinsDoRegime(&t, regime);
  df.Pis.Cst = pc.cst;
  df.Pis.Aliquota = pc.pisAliquota;
  df.Cofins.Cst = t.cofinscst();
  // The COFINS CST starts as the rule's own and changes only if the regime has an entry with a CST
  // filled in; an entry with an empty CST leaves the rule's value.
  if (auto it = t.pis_cofins_por_regime().find(std::string(regime));
      it != t.pis_cofins_por_regime().end() && !it->second.cst().empty()) {
    df.Cofins.Cst = it->second.cst();
  }
  df.Cofins.Aliquota = pc.cofinsAliquota;
  df.PisSt = {t.pisstaliquota(), t.pisstreducaobase()};
  df.CofinsSt = {t.cofinsstaliquota(), t.cofinsstreducaobase()};
  df.IbsCbsCst = t.ibs_cbs_cst();
  df.IbsCbsClassificacaoTributaria = t.ibs_cbs_classificacao_tributaria();
  df.IbsCbsPercentualReducaoBase = t.ibs_cbs_percentual_reducao_base();
  df.MonofasiaCbsValorUnitario = t.monofasia_cbs_valor_unitario();
  df.MonofasiaIbsValorUnitario = t.monofasia_ibs_valor_unitario();
  df.PerfilMonofasico = t.perfil_monofasico();
  df.CbsAliquota = t.cbs_aliquota();
  df.CbsReducaoAliquotaPercentual = t.cbs_reducao_aliquota_percentual();
  df.IbsAliquotaUf = t.ibs_aliquota_uf();
  df.IbsAliquotaMunicipio = t.ibs_aliquota_municipio();
  df.IbsReducaoAliquotaPercentual = t.ibs_reducao_aliquota_percentual();
  df.IbsCreditoPresumidoPercentual = t.ibs_credito_presumido_percentual();
  df.IbsCreditoPresumidoValor = t.ibs_credito_presumido_valor();
  // Positional initialisation: the values must stay in the field order of GrupoTribRegular, where
  // the three rates are all doubles and a swap would still compile.
  df.IbsCbsTribRegular = {
      t.ibs_cbs_trib_regular_cst(), t.ibs_cbs_trib_regular_classificacao_tributaria(),
      t.ibs_cbs_trib_regular_aliquota_cbs(), t.ibs_cbs_trib_regular_aliquota_ibs_uf(),
      t.ibs_cbs_trib_regular_aliquota_ibs_municipio()};
  df.IsCst = t.is_cst_normal();
  df.IsClassificacaoTributaria = t.is_classificacao_tributaria();
  df.IsAliquota = t.is_aliquota();
  df.IsAliquotaEspecifica = t.is_aliquota_especifica();
  df.IsUnidadeTributaria = t.is_unidade_tributaria();
  df.IsQuantidadeTributada = t.is_quantidade_tributada();
  return df;
}

}  // namespace

// AliquotaMonofasica uses this as the date for its rate lookup, so a note without a usable date
// gets the rate in force now.
absl::Time EmissaoDaNota(const ::nfe::Nfe& nota) {
  constexpr int64_t kMin = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300800;  // 10000-01-01T00:00:00Z
  if (nota.has_data_hora_emissao()) {
    const auto& t = nota.data_hora_emissao();
    // The upper bound is exclusive: 253402300799, the last second of year 9999, is accepted and
    // the next one is not. Nanoseconds must be from 0 to 999999999.
    if (t.seconds() >= kMin && t.seconds() < kMax && t.nanos() >= 0 && t.nanos() < 1'000'000'000) {
      return absl::FromUnixSeconds(t.seconds()) + absl::Nanoseconds(t.nanos());
    }
  }
  return absl::Now();
}

// Runs after DaRegra so that the product's values win over the rule's. Zero and empty mean "not
// given", so a product can replace a rate or reduction but cannot bring it down to zero.
void AplicaDadosFiscaisDoProduto(DadosFiscais& df, const Produto& produto) {
  if (!produto.has_dadosfiscais()) return;
  const auto& p = produto.dadosfiscais();
  if (!p.icmsorigem().empty()) df.Icms.Origem = p.icmsorigem();
  // The product holds a single reduction, which fills both the internal and the interstate field:
  // a value of 10 sets both to 10, whatever the rule had.
  if (p.icmsreducaobase() > 0) {
    df.Icms.ReducaoBase = p.icmsreducaobase();
    df.Icms.ReducaoBaseInter = p.icmsreducaobase();
  }
  if (p.ipialiquota() > 0) df.Ipi.Aliquota = p.ipialiquota();
  if (p.icmsstmargemvaloradicional() > 0) df.Icms.Mva = p.icmsstmargemvaloradicional();
  if (p.icmsstaliquota() > 0) df.IcmsSt.Aliquota = p.icmsstaliquota();
  if (p.icmsstreducaobase() > 0) df.IcmsSt.ReducaoBase = p.icmsstreducaobase();
}

bool VendaParaRevenda(const ::nfe::Nfe& nota, std::string_view ufEmpresa) {
  // An empty purpose counts as "nor", the normal one. Every condition must hold; if one fails, the
  // resale rule ids are ignored and the ordinary ones are used.
  return nota.tipo() == "nfe" && nota.tipo_operacao() != "e" &&
         (nota.finalidade_emissao().empty() || nota.finalidade_emissao() == "nor") &&
         nota.pessoa().revenda() && !OperacaoInterestadual(nota, ufEmpresa);
}

absl::StatusOr<double> Service::AliquotaMonofasica(const ::nfe::Nfe& nota, const Produto& produto,
                                                   std::string_view cst, double aliquotaDoRegime) {
  // An incoming note keeps the rate the rule gave for the regime; the ANP table is not consulted,
  // so a product without a listed ANP code does not fail here.
  if (nota.tipo() == "nfeentrada") return aliquotaDoRegime;
  // The rate depends on the product's ANP code and on the emission time, so the same product can
  // get another value on a note of another date.
  const anp::Achado adrem = anp::AdRemIcms(produto.codigoanp(), EmissaoDaNota(nota));
  if (adrem.encontrado) return adrem.valor;
  return absl::InvalidArgumentError(
      absl::StrFormat("O produto '%s' (código ANP %s) não tem ICMS monofásico: a CST %s vale só "
                      "para gasolina, etanol anidro, "
                      "diesel, biodiesel e GLP. Confira a tributação do produto.",
                      produto.nome(), Aspas(produto.codigoanp()), cst));
}

// Gathers the candidate ids of all products, reads the rules in one query, then gives each product
// the first candidate that was found. porProduto may lack some products, or be empty;
// GetDadosFiscais turns that into an error. The loaded categories are returned too, since GetNcm
// needs them.
absl::StatusOr<Service::TributacoesDosProdutos> Service::GetTributacao(
    const Context& chamador, const ::nfe::Nfe& nota, const std::vector<Produto>& produtos) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, absl::StrCat(::nfe::Tipo_Name(tipo_), "/getTributacao"));
  TributacoesDosProdutos out;
  absl::Status err;
  auto lida = LeConfig(ctx, &err);
  if (!err.ok()) return err;
  // Without a stored configuration an empty one is used, which offers no company rules.
  const ::config::Config cfg = lida ? *lida : ::config::Config();
  const bool revenda = VendaParaRevenda(nota, cfg.end_uf());

  std::vector<std::string> ids;
  std::vector<std::string> idsCategorias;
  for (const Produto& p : produtos) {
    auto proprias = Candidatas(p, revenda);
    // A category is requested only for a product that names no rule id of its own.
    if (proprias.empty() && !p.categoriaid().empty()) idsCategorias.push_back(p.categoriaid());
    ids.insert(ids.end(), proprias.begin(), proprias.end());
  }
  if (!idsCategorias.empty()) {
    auto [categorias, st] = consultas_.GetCategoriasByIds(ctx, idsCategorias);
    if (!st.ok()) return st;
    for (auto& c : categorias) {
      auto candidatas = Candidatas(c, revenda);
      ids.insert(ids.end(), candidatas.begin(), candidatas.end());
      out.categorias[c.id()] = std::move(c);
    }
  }
  // The company's ids are a fallback for every product, so they are computed once and used both in
  // the query and in each product's order below.
  const auto daEmpresa = CandidatasDaEmpresa(cfg, revenda);
  ids.insert(ids.end(), daEmpresa.begin(), daEmpresa.end());
  if (ids.empty()) return out;
  // Each id once.
  std::vector<std::string> unicos;
  std::set<std::string> vistos;
  for (auto& id : ids) {
    // The set keeps a copy of the id, so the original can be moved out afterwards.
    if (vistos.insert(id).second) unicos.push_back(std::move(id));
  }
  auto [regras, st] = consultas_.FindTributacoesByIds(ctx, unicos);
  if (!st.ok()) return st;
  if (regras.empty()) return out;
  std::map<std::string, Tributacao> porId;
  for (auto& r : regras) porId.emplace(r.id(), std::move(r));
  for (const Produto& p : produtos) {
    // Priority is product, category, company. With product id A, category id B and company id C,
    // and only B and C found, the product gets B.
    std::vector<std::string> ordem = Candidatas(p, revenda);
    if (auto c = out.categorias.find(p.categoriaid());
        !p.categoriaid().empty() && c != out.categorias.end()) {
      auto dc = Candidatas(c->second, revenda);
      ordem.insert(ordem.end(), dc.begin(), dc.end());
    }
    ordem.insert(ordem.end(), daEmpresa.begin(), daEmpresa.end());
    for (const auto& id : ordem) {
      if (auto it = porId.find(id); it != porId.end()) {
        out.porProduto[p.id()] = it->second;
        break;
      }
    }
  }
  return out;
}

// Product ids and category ids are keys of the same map, which lets GetDadosFiscais try the
// product first and its category second. Codes that are not found are simply absent from the
// result.
absl::StatusOr<std::map<std::string, ::Ncm>> Service::GetNcm(
    const Context& chamador, const std::vector<Produto>& produtos,
    const std::map<std::string, ::Categoria>& categorias) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, absl::StrCat(::nfe::Tipo_Name(tipo_), "/getNcm"));
  std::map<std::string, ::Ncm> out;
  std::vector<std::string> codigos;
  std::set<std::string> vistos;
  // Skips empty codes and repeats, so the query gets each code once.
  auto junta = [&](const std::string& c) {
    if (!c.empty() && vistos.insert(c).second) codigos.push_back(c);
  };
  for (const auto& p : produtos) junta(p.ncm());
  for (const auto& [id, c] : categorias) junta(c.ncm());
  if (codigos.empty()) return out;
  auto [ncms, st] = consultas_.ListNcmsByCodigos(ctx, codigos);
  if (!st.ok()) return st;
  if (ncms.empty()) return out;
  std::map<std::string, ::Ncm> porCodigo;
  std::vector<std::string> descontinuados;
  for (const auto& n : ncms) {
    porCodigo.emplace(n.codigo(), n);
    if (n.status() == ::DESCONTINUADO) descontinuados.push_back(n.codigo());
  }
  // A single discontinued code, whether from a product or from a category, fails the whole call;
  // the message is built from all of them together.
  if (!descontinuados.empty()) {
    std::vector<::Categoria> lista;
    for (const auto& [id, c] : categorias) lista.push_back(c);
    return absl::FailedPreconditionError(
        MensagemNcmDescontinuado(produtos, lista, porCodigo, descontinuados));
  }
  for (const auto& p : produtos) {
    if (auto it = porCodigo.find(p.ncm()); !p.ncm().empty() && it != porCodigo.end())
      out[p.id()] = it->second;
  }
  for (const auto& [id, c] : categorias) {
    if (auto it = porCodigo.find(c.ncm()); !c.ncm().empty() && it != porCodigo.end())
      out[id] = it->second;
  }
  return out;
}

absl::StatusOr<std::map<std::string, DadosFiscais>> Service::GetDadosFiscais(
    const Context& chamador, const ::nfe::Nfe& nota, const std::vector<Produto>& produtos,
    bool aceitaSemNcm) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, absl::StrCat(::nfe::Tipo_Name(tipo_), "/GetDadosFiscais"));
  std::map<std::string, DadosFiscais> out;
  // No products is a valid input and gives an empty map before anything is read.
  if (produtos.empty()) return out;
  auto regras = GetTributacao(ctx, nota, produtos);
  if (!regras.ok()) return regras.status();
  if (regras->porProduto.empty()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Tributação nao encontrada para o produto '%s'", produtos.front().nome()));
  }
  auto ncms = GetNcm(ctx, produtos, regras->categorias);
  if (!ncms.ok()) return ncms.status();
  absl::Status err;
  auto lida = LeConfig(ctx, &err);
  if (!err.ok()) return err;
  const std::string regime =
      lida && lida->has_dfe() ? lida->dfe().regime_tributario() : std::string();
  const std::string uf = lida ? lida->end_uf() : std::string();

  std::vector<std::string> semNcm;
  for (const Produto& p : produtos) {
    // A product that appears on several items is computed once.
    if (out.count(p.id())) continue;
    const ::Ncm* ncm = nullptr;
    if (auto it = ncms->find(p.id()); it != ncms->end()) {
      ncm = &it->second;
    } else if (auto ic = ncms->find(p.categoriaid());
               !p.categoriaid().empty() && ic != ncms->end()) {
      ncm = &ic->second;
    }
    // Missing NCMs are collected instead of returned at once, so one message can name every such
    // product. A product without a rule, or with a failed monophasic rate, ends the loop
    // immediately.
    if (ncm == nullptr && !aceitaSemNcm) {
      semNcm.push_back(
          absl::StrFormat("'%s' (NCM %s)", p.nome(), p.ncm().empty() ? "não informado" : p.ncm()));
      continue;
    }
    auto regra = regras->porProduto.find(p.id());
    if (regra == regras->porProduto.end()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("Tributação nao encontrada para o produto '%s'", p.nome()));
    }
    DadosFiscais df = DaRegra(regra->second, ncm, p, regime, uf);
    if (CstMonofasica(df.Icms.Cst)) {
      auto taxa = AliquotaMonofasica(nota, p, df.Icms.Cst, df.Icms.Aliquota);
      if (!taxa.ok()) return taxa.status();
      // The per-unit value and the percentage exclude each other: the percentage is read as an
      // argument above before it is zeroed here.
      df.Icms.AliquotaMonofasica = *taxa;
      df.Icms.Aliquota = 0;
    }
    // After the monophasic step on purpose: the overrides touch neither the ICMS rate nor
    // AliquotaMonofasica, so they cannot undo it.
    AplicaDadosFiscaisDoProduto(df, p);
    out.emplace(p.id(), std::move(df));
  }
  // One product without NCM discards the records already built for the others.
  if (!semNcm.empty()) {
    return absl::FailedPreconditionError(
        absl::StrFormat("NCM não cadastrado ou inválido no(s) produto(s): %s. Cadastre o NCM em "
                        "DF-e > NCM ou corrija o código no "
                        "cadastro do produto antes de emitir.",
                        absl::StrJoin(semNcm, ", ")));
  }
  return out;
}

}  // namespace dv::nfe
