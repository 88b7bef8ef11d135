// Note items from catalogue products: their fiscal data, the purpose's rules,
// calculation, validation and totals; and the edits of a stored note's items
// (update, removal, product relinking).
#include <set>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/dfe/anp/anp.h"
#include "apps/dfe/cfopentrada/tabela.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/cfop_conversao.h"
#include "apps/dfe/nfe/custo_entrada.h"
#include "apps/dfe/nfe/natureza_entrada.h"
#include "apps/dfe/nfe/parsers.h"
#include "apps/dfe/nfe/service.h"
#include "apps/dfe/nfe/validation/validation.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "base/log.h"
#include "filter/builders.h"
#include "google/protobuf/util/time_util.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::nfe {

// IPI CST of the item for the note's direction: an empty code gets the
// direction's "other" code; an entry code on an exit (and the reverse) is
// mapped by the table, a code the table lacks becoming empty.
void SetIpiCstByTipoOperacao(const ::nfe::Nfe& nota, ::nfe::ItemModel& item) {
  // The mutable accessors create the tax record and the IPI group when the item has none.
  auto* ipi = item.mutable_impostos()->mutable_ipi();
  const std::string& tipo = nota.tipo_operacao();
  if (ipi->cst().empty()) {
    // Only "s" counts as an exit here; any other direction, an empty one included, gets 49.
    ipi->set_cst(tipo == "s" ? "99" : "49");
    return;
  }
  static const std::map<std::string, std::string> kEntrada = {
      {"50", "00"}, {"51", "01"}, {"52", "02"}, {"53", "03"},
      {"54", "04"}, {"55", "05"}, {"99", "49"}};
  static const std::map<std::string, std::string> kSaida = {
      {"00", "50"}, {"01", "51"}, {"02", "52"}, {"03", "53"},
      {"04", "54"}, {"05", "55"}, {"49", "99"}};
  // The first digit tells the side of the code: 0 and 4 belong to entries, 5 and 9 to exits.
  // Reading it is valid because the empty code has already returned.
  const char c = ipi->cst()[0];
  const std::map<std::string, std::string>* tabela = nullptr;
  if (tipo == "e" && (c == '5' || c == '9')) tabela = &kEntrada;
  if (tipo == "s" && (c == '0' || c == '4')) tabela = &kSaida;
  // A code already on the note's side, or a direction other than "e" and "s", is left as it is.
  if (tabela == nullptr) return;
  auto it = tabela->find(ipi->cst());
  // On an entry "50" becomes "00" and "99" becomes "49", while "56" is not in the table and is
  // cleared.
  ipi->set_cst(it != tabela->end() ? it->second : std::string());
}

namespace {

using google::protobuf::util::TimeUtil;
using ::nfe::ItemModel;
using ::nfe::Nfe;
using ::produto::Produto;

bool Simples(const ::config::Config& cfg) {
  const std::string& r = cfg.dfe().regime_tributario();
  return r == "SIMPLES" || r == "INDIVIDUAL";
}

// Creates the item's tax record with all seven groups when it has none.
::nfe::Impostos* Impostos(ItemModel& item) {
  // Groups that exist keep their values; only absent ones are created, so callers can write to any
  // group without checking.
  auto* imp = item.mutable_impostos();
  imp->mutable_icms();
  imp->mutable_ipi();
  imp->mutable_pis();
  imp->mutable_cofins();
  imp->mutable_is();
  imp->mutable_ibscbs();
  imp->mutable_aliquotasnacionais();
  return imp;
}

// A product counts as medicine through its therapeutic class (1 or 2), a registration number or an
// exemption reason. For any other product the item is not touched.
void preencheMedicamento(ItemModel& item, const Produto& p) {
  const bool medicamento = p.classe_terapeutica() == 1 || p.classe_terapeutica() == 2 ||
                           !p.registro_ms().empty() || !p.motivo_isencao_anvisa().empty();
  if (!medicamento) return;
  item.set_vpmc(p.pmc());
  // Registration and exemption reason exclude each other: with a number the reason is cleared,
  // without one the number reads ISENTO and the product's reason goes along.
  if (!p.registro_ms().empty()) {
    item.set_cprod_anvisa(p.registro_ms());
    item.clear_motivo_isencao_anvisa();
  } else {
    item.set_cprod_anvisa("ISENTO");
    item.set_motivo_isencao_anvisa(p.motivo_isencao_anvisa());
  }
}

// Copies the product's data in two ways. CFOP, NCM, code and EAN are filled only when the item has
// none, so what the user typed stays. The rule id, CEST, taxable unit, conversion factor and
// weights are overwritten on each call.
void PreencheDoProduto(const Nfe& nota, ItemModel& item, const Produto& p, const DadosFiscais& df) {
  item.set_tributacao_id(df.TributacaoId);
  // A caller that wants the rule's CFOP applied again has to clear the item's first, as
  // RefazDadosFiscaisDosItens does.
  if (item.cfop().empty()) item.set_cfop(df.CfopSaida.empty() ? "5102" : df.CfopSaida);
  if (item.ncm().empty()) item.set_ncm(df.Ncm);
  item.set_untrib(p.untrib());
  item.set_fatorconversaounidadetrib(p.fatorconversaounidade());
  item.set_peso_liquido(p.pesoliquido());
  item.set_peso_bruto(p.pesobruto());
  if (item.codigo().empty()) item.set_codigo(p.codigoproduto());
  if (item.codigo_ean().empty()) {
    if (p.codigobarra() == "SEM GTIN") {
      item.set_codigo_ean("SEM GTIN");
    } else if (validation::IsValidEan(p.codigobarra())) {
      item.set_codigo_ean(p.codigobarra());
    }
  }
  item.set_codigo_cest(df.CodigoCest);
  // Only a product with an ANP code gives the item a fuel group from here; InputParseProdutoItem
  // looks at that group's presence.
  if (!p.codigoanp().empty()) {
    auto* posto = item.mutable_posto();
    posto->set_codigoanp(p.codigoanp());
    posto->set_codigoanpdescricao(p.codigoanpdescricao());
    // The biodiesel share is looked up for the note's emission date, not for today.
    posto->set_percentualmistbio(
        anp::PercentualBiodiesel(p.codigoanp(), EmissaoDaNota(nota)).valor);
    posto->set_percentualglp(p.percentualglp());
    posto->set_percentualgasnaturalnacional(p.percentualgasnaturalnacional());
    posto->set_percentualgasnaturalimportado(p.percentualgasnaturalimportado());
  }
  preencheMedicamento(item, p);
}

// Overwrites the item's tax rates and codes with the product's fiscal data. Bases and amounts are
// not computed here; the callers run CalculaItem afterwards.
void PreencheImpostos(const Nfe& nota, ItemModel& item, const Produto& p, const DadosFiscais& df,
                      const ::config::Config& cfg, bool contribuinte) {
  auto* imp = Impostos(item);
  auto* an = imp->mutable_aliquotasnacionais();
  an->set_aliquota_federal(df.AliquotaFederal);
  an->set_aliquota_estadual(df.AliquotaEstadual);
  an->set_aliquota_municipal(df.AliquotaMunicipal);
  // Kept ahead of the ICMS rate choice, which reads ufdestinterestadualaliquota from this same
  // item.
  SetAliquotasInterestaduais(nota, item, cfg, contribuinte);
  auto* icms = imp->mutable_icms();
  const bool interestadual = OperacaoInterestadual(nota, cfg.end_uf());
  icms->set_cst(df.Icms.Cst);
  // The last condition that holds decides the rate. With 18 in the rule, 12 for the interstate
  // operation and 7 in ufdestinterestadualaliquota, the item gets 7; with 0 in that field it gets
  // 12, and inside the state 18.
  double aliquota = df.Icms.Aliquota;
  if (interestadual) aliquota = GetAliquotaInterestadual(cfg.end_uf(), nota);
  if (icms->ufdestinterestadualaliquota() > 0) aliquota = icms->ufdestinterestadualaliquota();
  icms->set_aliquota(aliquota);
  icms->set_aliquota_monofasica(df.Icms.AliquotaMonofasica);
  // The interstate case has its own base reduction in the fiscal data, chosen by the same flag as
  // the rate.
  icms->set_reducaobase(interestadual ? df.Icms.ReducaoBaseInter : df.Icms.ReducaoBase);
  icms->set_mva(df.Icms.Mva);
  icms->set_mod_bc(df.Icms.ModBc);
  icms->set_origem(df.Icms.Origem);
  icms->set_credito_percentual(df.Icms.CreditoPercentual);
  icms->set_staliquota(df.IcmsSt.Aliquota);
  icms->set_stmodbc(df.IcmsSt.ModBc);
  icms->set_streducaobase(df.IcmsSt.ReducaoBase);
  auto* ipi = imp->mutable_ipi();
  // On an entry the product rule's CST is ignored and 49 is set.
  ipi->set_cst(nota.tipo_operacao() == "e" ? "49" : df.Ipi.Cst);
  ipi->set_aliquota(df.Ipi.Aliquota);
  ipi->set_codigo_enquadramento(df.Ipi.CodigoEnquadramento);
  imp->mutable_pis()->set_cst(df.Pis.Cst);
  imp->mutable_pis()->set_aliquota(df.Pis.Aliquota);
  imp->mutable_cofins()->set_cst(df.Cofins.Cst);
  imp->mutable_cofins()->set_aliquota(df.Cofins.Aliquota);
  // With IBS/CBS off, the IBS/CBS and IS groups exist but none of their fields are written here,
  // so values already in them stay.
  if (!nota.ibs_cbs_habilitado()) return;
  auto* g = imp->mutable_ibscbs();
  g->set_cst(df.IbsCbsCst);
  g->set_c_class_trib(df.IbsCbsClassificacaoTributaria);
  g->set_fator_conversao_proporcional(p.fator_conversao_proporcional());
  g->mutable_cbs()->set_aliquota(df.CbsAliquota);
  g->mutable_cbs()->mutable_reducao()->set_percentual(df.CbsReducaoAliquotaPercentual);
  g->mutable_ibs_uf()->set_aliquota(df.IbsAliquotaUf);
  g->mutable_ibs_municipio()->set_aliquota(df.IbsAliquotaMunicipio);
  // The fiscal data holds a single IBS reduction percentage, which goes to both the state and the
  // municipal part.
  g->mutable_ibs_uf()->mutable_reducao()->set_percentual(df.IbsReducaoAliquotaPercentual);
  g->mutable_ibs_municipio()->mutable_reducao()->set_percentual(df.IbsReducaoAliquotaPercentual);
  g->mutable_cred_pres_ibs()->set_percentual(df.IbsCreditoPresumidoPercentual);
  g->mutable_cred_pres_ibs()->set_valor(df.IbsCreditoPresumidoValor);
  auto* tr = g->mutable_trib_regular();
  tr->set_cst(df.IbsCbsTribRegular.Cst);
  tr->set_c_class_trib(df.IbsCbsTribRegular.ClassificacaoTributaria);
  tr->set_aliquota_cbs(df.IbsCbsTribRegular.AliquotaCbs);
  tr->set_aliquota_ibs_uf(df.IbsCbsTribRegular.AliquotaIbsUf);
  tr->set_aliquota_ibs_mun(df.IbsCbsTribRegular.AliquotaIbsMunicipio);
  auto* m = g->mutable_monofasia();
  m->set_aliquota_adrem_cbs(df.MonofasiaCbsValorUnitario);
  m->set_aliquota_adrem_ibs(df.MonofasiaIbsValorUnitario);
  m->set_perfil_monofasico(df.PerfilMonofasico);
  m->set_fator_conversao_monofasico(p.fator_conversao_monofasico());
  auto* is = imp->mutable_is();
  is->set_cst_is(df.IsCst);
  is->set_c_class_trib_is(df.IsClassificacaoTributaria);
  is->set_aliquota(df.IsAliquota);
  is->set_aliquota_especifica(df.IsAliquotaEspecifica);
  is->set_unidade_tributaria(df.IsUnidadeTributaria);
  is->set_quantidade_tributada(df.IsQuantidadeTributada);
}

// Stops an nfce whose items carry a tax classification that is not valid for that model. Other
// note kinds, and notes with IBS/CBS off, pass at once. The first offending item ends the check,
// so the message names one product.
absl::Status validaClassificacaoNoModelo(const Nfe& nota, const std::vector<ItemModel*>& itens) {
  if (nota.tipo() != "nfce" || !nota.ibs_cbs_habilitado()) return absl::OkStatus();
  for (const ItemModel* item : itens) {
    const std::string& codigo = item->impostos().ibscbs().c_class_trib();
    if (codigo.empty()) continue;
    const tributacao::ClassificacaoTributaria* c = tributacao::ClassificacaoTributariaDe(codigo);
    // A code missing from the classification table is let through, because there is no entry to
    // judge it by.
    if (c == nullptr || tributacao::ValeParaNfce(*c)) continue;
    return absl::FailedPreconditionError(
        absl::StrFormat("A classificação tributária %s (%s) do produto '%s' vale apenas para NF-e "
                        "e a SEFAZ recusa a NFC-e que a "
                        "informe. Escolha para esse produto uma tributação de classificação válida "
                        "para venda ao consumidor, ou "
                        "emita a operação como NF-e.",
                        codigo, c->nome, item->produto_nome()));
  }
  return absl::OkStatus();
}

// Stamps an item as newly created: a fresh id replaces any id the request brought, and both dates
// are set to the current time.
void Carimba(const Context& ctx, ItemModel& item) {
  user::User u = models::GetUserFromContext(ctx);
  // Without a user in the context the user fields keep what the item carried.
  if (!u.id().empty()) {
    item.set_userid(u.id());
    item.set_username(u.name());
  }
  item.set_id(str::Uuid());
  *item.mutable_createdat() = TimeUtil::GetCurrentTime();
  *item.mutable_updatedat() = TimeUtil::GetCurrentTime();
}

}  // namespace

// ---------------------------------------------------------------- fiscal data of the items

absl::Status Service::PreencherDadosFiscais(const Context& ctx, const Nfe& nota,
                                            std::vector<ItemModel*> itens,
                                            const ::config::Config* cfg) const {
  // Collects the distinct ids and names first, so that the catalogue is read with two list queries
  // however many items the note has.
  std::vector<std::string> ids, nomes;
  std::set<std::string> idsVistos, nomesVistos;
  for (const ItemModel* item : itens) {
    if (!item->produto_id().empty() && idsVistos.insert(item->produto_id()).second) {
      ids.push_back(item->produto_id());
    } else if (nomesVistos.insert(item->produto_nome()).second) {
      nomes.push_back(item->produto_nome());
    }
  }
  auto [porIds, e1] = consultas_.ListProdutoByIds(ctx, ids);
  // A failed catalogue read is reported as an invalid argument, with the query's own message.
  if (!e1.ok()) return absl::InvalidArgumentError(e1.message());
  auto [porNomes, e2] = consultas_.ListProdutosByNomes(ctx, nomes);
  if (!e2.ok()) return absl::InvalidArgumentError(e2.message());
  // Each product once, moved out of the answers; the maps hold its place.
  std::map<std::string, size_t> porId;
  std::map<std::string, size_t> porNome;
  std::vector<Produto> produtos;
  for (auto* lista : {&porIds, &porNomes}) {
    for (Produto& p : *lista) {
      // A product can come back both by id and by name. The emplace stores its future index, and
      // only the first copy is moved into the vector; a repeat finds the index already there.
      auto [at, novo] = porId.emplace(p.id(), produtos.size());
      if (novo) produtos.push_back(std::move(p));
      // The name is read through the vector because p may have just been moved from. When two
      // products share a name, the first one keeps it.
      porNome.emplace(produtos[at->second].nome(), at->second);
    }
  }
  // The answer is keyed by product id, and the products passed in must stay in the vector, since
  // the loop below points into it.
  auto dados = GetDadosFiscais(ctx, nota, produtos, false);
  if (!dados.ok()) return dados.status();
  const int ano = AnoDaNota(nota);
  // Stands in when the caller has no configuration. It is a local of the whole function because c
  // may refer to it through the loop.
  const ::config::Config semConfig;
  const ::config::Config& c = cfg ? *cfg : semConfig;
  const bool contribuinte = DestinatarioContribuinteIcms(nota.pessoa());
  for (ItemModel* item : itens) {
    const Produto* p = nullptr;
    // An item with an id is resolved by id alone. If that id is not found, its name is not tried.
    if (!item->produto_id().empty()) {
      if (auto it = porId.find(item->produto_id()); it != porId.end()) p = &produtos[it->second];
    } else if (auto it = porNome.find(item->produto_nome()); it != porNome.end()) {
      p = &produtos[it->second];
    }
    // An item without a known product, or without fiscal data for it, is skipped without an error
    // and keeps the values it came with.
    if (p == nullptr) continue;
    auto df = dados->find(p->id());
    if (df == dados->end()) continue;
    PreencheDoProduto(nota, *item, *p, df->second);
    PreencheImpostos(nota, *item, *p, df->second, c, contribuinte);
    // Works on the rates PreencheImpostos has just written, so it has to follow it. An error ends
    // the whole fill, with the earlier items already changed.
    ResultadoTransicao t = AplicaTransicaoNoItem(*item, ano);
    if (!t.erro.ok()) {
      log::Error("Transição da reforma tributária sem as alíquotas do ano da nota",
                 {log::Err(t.erro)});
      return absl::InternalError(t.erro.message());
    }
  }
  // Checked after the loop, once the classifications of all resolved items are in place.
  return validaClassificacaoNoModelo(nota, itens);
}

// Prepares each item and appends it to the note, updating the totals as it goes. Items are
// appended before the collected validation messages are examined, so after an error the note may
// already hold them and must not be saved.
absl::Status Service::AddProdutoNota(const Context& ctx, Nfe& nota,
                                     std::vector<ItemModel> itens) const {
  const std::string& s = nota.situacao();
  // In these situations the note's items are closed to additions, and the check comes before any
  // read.
  if (s == "AUTORIZADA" || s == "CANCELADA" || s == "DENEGADA" || s == "INUTILIZADA" ||
      s == "ACEITA") {
    return absl::InvalidArgumentError(
        absl::StrFormat("Não é posivel adicionar produtos a uma nota %s.", s));
  }
  absl::Status err;
  auto cfg = LeConfig(ctx, &err);
  if (!err.ok()) return err;
  // Null when there is no stored configuration; the calls below receive it as it is.
  const ::config::Config* c = cfg ? &*cfg : nullptr;
  const std::string uf = cfg ? cfg->end_uf() : std::string();
  std::vector<ItemModel*> ponteiros;
  // The pointers refer to elements of itens, so the vector must not grow or shrink while they are
  // in use.
  for (auto& i : itens) ponteiros.push_back(&i);
  if (auto st = PreencherDadosFiscais(ctx, nota, ponteiros, c); !st.ok()) return st;

  std::string cfopDebito;
  std::optional<cfopentrada::Tabela> conversoes;
  if (nota.tipo() == "nfe") {
    // A non-empty result replaces the CFOP of all the added items and switches off the CFOP
    // conversion in the loop.
    cfopDebito = CfopNotaDebito(nota, uf);
    // No inbound-CFOP records service here: the default table.
    if (nota.tipo_operacao() == "e") conversoes = cfopentrada::TabelaPadrao();
  }
  // Debit and credit notes read what the notes they reference hold.
  std::function<void(ItemModel&)> estornaCredito;
  std::optional<std::map<std::string, NotaOrigem>> origens;
  const bool debito = nota.finalidade_emissao() == "deb";
  // Only debit notes of type 07 get the credit reversal step; for the others the function stays
  // empty and is skipped in the loop.
  if (debito && nota.tipo_nota_debito() == "07") {
    auto creditos = passos_.CreditosDasNotasReferenciadas(ctx, nota);
    if (!creditos.ok()) return creditos.status();
    estornaCredito = *std::move(creditos);
  }
  // Origins are read for debit notes of types other than 03 and for credit notes of type 06. They
  // serve to fill the referenced item number of items that lack one.
  if ((debito || (nota.finalidade_emissao() == "cred" && nota.tipo_nota_credito() == "06")) &&
      nota.tipo_nota_debito() != "03") {
    auto o = passos_.OrigensReferenciadas(ctx, nota);
    if (!o.ok()) return o.status();
    origens = *std::move(o);
  }
  auto v = validation::Validation::NewWithContext(ctx);
  // The order inside the loop carries the result: CFOP, normalisation, stamp, operation rules,
  // reference, norm rules, calculation, validation and last the totals. Each item sees the totals
  // of the items added before it.
  for (ItemModel& item : itens) {
    if (!cfopDebito.empty()) item.set_cfop(cfopDebito);
    // Runs after the debit CFOP is set, because an item without a code takes its code from the
    // CFOP.
    InputParseProdutoItem(nota, item);
    Carimba(ctx, item);
    // The debit note's CFOP is already final, so it is not put through the conversion.
    if (nota.tipo() == "nfe" && cfopDebito.empty()) {
      AplicaTipoOperacaoNoItem(conversoes ? &*conversoes : nullptr, nota, item, uf,
                               cfg && Simples(*cfg));
    }
    // A number given in the request is respected; only zero or less is looked up.
    if (origens && item.referencia_n_item() <= 0) {
      int n = 0;
      if (auto o = origens->find(ChaveReferenciadaDoItem(nota, item)); o != origens->end()) {
        // With a single item in the referenced note the number is 1 whatever the product. With
        // several, the product id picks it, and no match leaves 0.
        if (o->second.TotalItens == 1) {
          n = 1;
        } else if (auto p = o->second.NItemPorProduto.find(item.produto_id());
                   p != o->second.NItemPorProduto.end()) {
          n = p->second;
        }
      }
      item.set_referencia_n_item(n);
    }
    AplicaRegrasDaNormaNoItem(nota, item, uf);
    CalculaItem(nota, item);
    // Follows CalculaItem, so the reversal works on an item that is already calculated.
    if (estornaCredito) estornaCredito(item);
    ValidateProduto(v, c, nota, item);
    ItemModel* novo = nota.add_produtos();
    *novo = std::move(item);
    // Uses the copy inside the note, because item has been moved from. The true flag adds the
    // item's values; false takes them out, as the edits below do.
    CalculaNfTotais(nota, novo, true);
  }
  // Checked once after the loop, so the user gets the messages of all items together.
  if (!v.Validated()) return v.InvalidArgument();
  return absl::OkStatus();
}

// Adds one item to a stored note and saves it. All changes are made on a local copy, so an error
// before Save leaves the stored note as it was.
absl::StatusOr<::nfe::AddProdutoResponse> Service::AddProduto(
    const Context& ctx, const ::nfe::AddProdutoRequest& r) const {
  if (r.nfeid().empty() || !r.has_produto()) {
    return absl::InvalidArgumentError("Informe a nota e o produto a adicionar.");
  }
  ::nfe::GetNfeRequest g;
  g.set_id(r.nfeid());
  auto lida = server_.Get(ctx, g);
  if (!lida.ok()) return lida.status();
  Nfe nota = lida->nfe();
  if (auto st = RecusaContingenciaDoCaixa(nota); !st.ok()) return st;
  // One item goes in, so on success the last item of the note is the new one, which is what the
  // response returns.
  if (auto st = AddProdutoNota(ctx, nota, {r.produto()}); !st.ok()) return st;
  ::nfe::AddProdutoResponse out;
  *out.mutable_produto() = nota.produtos(nota.produtos_size() - 1);
  if (auto st = Save(ctx, nota); !st.ok()) return st;
  *out.mutable_nfe() = std::move(nota);
  return out;
}

// Recomputes the fiscal data of items already in the note. Each item's old values leave the totals
// before the item is calculated again, and the new ones go in afterwards.
absl::Status Service::RefazDadosFiscaisDosItens(const Context& ctx, Nfe& nota,
                                                const ::config::Config* cfg) const {
  if (nota.produtos().empty()) return absl::OkStatus();
  std::vector<ItemModel*> itens;
  for (auto& item : *nota.mutable_produtos()) {
    // PreencheDoProduto fills only an empty CFOP, so the old one has to go for the rule's CFOP to
    // be taken.
    item.clear_cfop();
    itens.push_back(&item);
  }
  if (auto st = PreencherDadosFiscais(ctx, nota, itens, cfg); !st.ok()) return st;
  const std::string uf = cfg ? cfg->end_uf() : std::string();
  // A debit note skips the operation step in the loop, as in AddProdutoNota.
  const bool debito = nota.tipo() == "nfe" && !CfopNotaDebito(nota, uf).empty();
  std::optional<cfopentrada::Tabela> conversoes;
  if (nota.tipo() == "nfe" && nota.tipo_operacao() == "e") conversoes = cfopentrada::TabelaPadrao();
  for (auto& item : *nota.mutable_produtos()) {
    // Must come before CalculaItem: it takes out the amounts the totals were built with. Once the
    // item is recalculated those amounts are gone and the totals would drift.
    CalculaNfTotais(nota, &item, false);
    if (nota.tipo() == "nfe" && !debito) {
      AplicaTipoOperacaoNoItem(conversoes ? &*conversoes : nullptr, nota, item, uf,
                               cfg && Simples(*cfg));
    }
    AplicaRegrasDaNormaNoItem(nota, item, uf);
    CalculaItem(nota, item);
    CalculaNfTotais(nota, &item, true);
  }
  return absl::OkStatus();
}

// ---------------------------------------------------------------- edits of stored items

namespace {

// Step 6 of an update: the tax fields the user edits, zeros where the request
// has no group.
void CopiaImpostosEditaveis(const ItemModel& r, ItemModel& s) {
  // Reading an absent protobuf group gives its default values, which is where the zeros come from.
  // Fields not listed here, such as the ICMS aliquota_monofasica and the cred_pres_ibs group, keep
  // their stored values.
  const auto& ri = r.impostos();
  auto* si = Impostos(s);
  const auto& ric = ri.icms();
  // The ICMS CST is left out of this list; UpdateProduto copies it separately, for imported notes
  // as well.
  auto* sic = si->mutable_icms();
  sic->set_mod_bc(ric.mod_bc());
  sic->set_aliquota(ric.aliquota());
  sic->set_base_valor(ric.base_valor());
  sic->set_desoneracao(ric.desoneracao());
  sic->set_mva(ric.mva());
  sic->set_origem(ric.origem());
  sic->set_calculo_manual_bc(ric.calculo_manual_bc());
  sic->set_credito_percentual(ric.credito_percentual());
  sic->set_reducaobase(ric.reducaobase());
  sic->set_staliquota(ric.staliquota());
  sic->set_stbasevalor(ric.stbasevalor());
  sic->set_stmodbc(ric.stmodbc());
  auto* sipi = si->mutable_ipi();
  sipi->set_cst(ri.ipi().cst());
  sipi->set_aliquota(ri.ipi().aliquota());
  sipi->set_base_valor(ri.ipi().base_valor());
  sipi->set_codigo_enquadramento(ri.ipi().codigo_enquadramento());
  auto* spis = si->mutable_pis();
  spis->set_cst(ri.pis().cst());
  spis->set_aliquota(ri.pis().aliquota());
  spis->set_calculo_manual_bc(ri.pis().calculo_manual_bc());
  spis->set_base_valor(ri.pis().base_valor());
  auto* scof = si->mutable_cofins();
  scof->set_cst(ri.cofins().cst());
  scof->set_aliquota(ri.cofins().aliquota());
  scof->set_calculo_manual_bc(ri.cofins().calculo_manual_bc());
  scof->set_base_valor(ri.cofins().base_valor());
  const auto& ris = ri.is();
  auto* sis = si->mutable_is();
  sis->set_cst_is(ris.cst_is());
  sis->set_c_class_trib_is(ris.c_class_trib_is());
  sis->set_aliquota(ris.aliquota());
  sis->set_aliquota_especifica(ris.aliquota_especifica());
  sis->set_unidade_tributaria(ris.unidade_tributaria());
  sis->set_quantidade_tributada(ris.quantidade_tributada());
  const auto& rg = ri.ibscbs();
  auto* sg = si->mutable_ibscbs();
  sg->set_cst(rg.cst());
  sg->set_c_class_trib(rg.c_class_trib());
  sg->set_calculo_manual_bc(rg.calculo_manual_bc());
  sg->set_base_valor(rg.base_valor());
  sg->set_competencia_apuracao(rg.competencia_apuracao());
  sg->set_fator_conversao_proporcional(rg.fator_conversao_proporcional());
  sg->set_valor_ibs(rg.valor_ibs());
  // The exception to the zeros: a request without this group leaves the stored reversal in place.
  if (rg.has_estorno_credito()) *sg->mutable_estorno_credito() = rg.estorno_credito();
  sg->mutable_cbs()->set_aliquota(rg.cbs().aliquota());
  sg->mutable_cbs()->set_aliquota_proporcional(rg.cbs().aliquota_proporcional());
  sg->mutable_cbs()->mutable_reducao()->set_percentual(rg.cbs().reducao().percentual());
  sg->mutable_ibs_uf()->set_aliquota(rg.ibs_uf().aliquota());
  sg->mutable_ibs_uf()->set_aliquota_proporcional(rg.ibs_uf().aliquota_proporcional());
  sg->mutable_ibs_uf()->set_valor(rg.ibs_uf().valor());
  sg->mutable_ibs_uf()->mutable_reducao()->set_percentual(rg.ibs_uf().reducao().percentual());
  sg->mutable_ibs_municipio()->set_aliquota(rg.ibs_municipio().aliquota());
  sg->mutable_ibs_municipio()->set_aliquota_proporcional(
      rg.ibs_municipio().aliquota_proporcional());
  sg->mutable_ibs_municipio()->set_valor(rg.ibs_municipio().valor());
  sg->mutable_ibs_municipio()->mutable_reducao()->set_percentual(
      rg.ibs_municipio().reducao().percentual());
  auto* tr = sg->mutable_trib_regular();
  tr->set_cst(rg.trib_regular().cst());
  tr->set_c_class_trib(rg.trib_regular().c_class_trib());
  tr->set_aliquota_cbs(rg.trib_regular().aliquota_cbs());
  tr->set_aliquota_ibs_uf(rg.trib_regular().aliquota_ibs_uf());
  tr->set_aliquota_ibs_mun(rg.trib_regular().aliquota_ibs_mun());
  // The stored fator_conversao_monofasico is not among the copied fields and stays.
  auto* m = sg->mutable_monofasia();
  m->set_aliquota_adrem_cbs(rg.monofasia().aliquota_adrem_cbs());
  m->set_aliquota_adrem_ibs(rg.monofasia().aliquota_adrem_ibs());
  m->set_perfil_monofasico(rg.monofasia().perfil_monofasico());
}

}  // namespace

// Works out the cost and sale prices of an entry item after an edit: s is the item being changed,
// ri the request's version and anterior the copy from before the edit. It may run catalogue reads,
// and a failure while reading tax rules ends the update.
absl::Status Service::CustoDoItemDeEntrada(const Context& ctx, const Nfe& nota, ItemModel& s,
                                           const ItemModel& ri, const ItemModel& anterior,
                                           bool vinculoMudou, const ::config::Config* cfg,
                                           validation::Validation& v) const {
  // UpdateProduto does not run ValidateProduto on imported notes, so their CFOP is checked here.
  if (nota.importada()) {
    v.IsFilled("Cfop no item " + s.produto_nome_nfe(), s.cfop(), 4, 4);
    if (!v.Validated()) return v.InvalidArgument();
  }
  auto r2 = [](double x) { return number::RoundFloat(x, 2); };
  // Margins and prices from the request are rounded to two decimals, so 10.456 is kept as 10.46.
  s.set_margemcomissao(r2(ri.margemcomissao()));
  s.set_vendamargemcusto(r2(ri.vendamargemcusto()));
  s.set_vendamargemaprazo(r2(ri.vendamargemaprazo()));
  s.set_vendamargematacado(r2(ri.vendamargematacado()));
  s.set_vendaprecoavista(r2(ri.vendaprecoavista()));
  s.set_vendaprecoaprazo(r2(ri.vendaprecoaprazo()));
  s.set_vendaprecoatacado(r2(ri.vendaprecoatacado()));
  // For this CST the ICMS and ST rates, bases and amounts are zeroed before the cost is
  // calculated, so the cost step sees them as zero.
  if (ri.impostos().icms().cst() == "61") {
    auto* icms = Impostos(s)->mutable_icms();
    icms->set_aliquota(0);
    icms->set_base_valor(0);
    icms->set_valor(0);
    icms->set_staliquota(0);
    icms->set_stbasevalor(0);
    icms->set_stvalor(0);
  }
  // A read failure counts as no product.
  std::optional<Produto> produto;
  if (!s.produto_id().empty()) {
    auto [achados, st] = consultas_.ListProdutoByIds(ctx, {s.produto_id()});
    if (st.ok() && !achados.empty()) produto = achados.front();
  }
  // Gets a null product when the item has no link or the product could not be read.
  NfeEntradaItemCalculaCusto(cfg, nota, s, produto ? &*produto : nullptr);
  // Set after the cost calculation so that the request's margin is the one that stands, this time
  // without rounding.
  s.set_margemlucro(ri.margemlucro());
  // Three situations follow. Without a link the previous prices and tax rates are zeroed; with a
  // product they come from the catalogue; with a link whose product was not found they stay
  // untouched.
  if (s.produto_id().empty()) {
    s.set_vendaprecoavistaanterior(0);
    s.set_vendaprecoaprazoanterior(0);
    s.set_vendaprecoatacadoanterior(0);
    s.set_custoicmsaliquota(0);
    s.set_custoipialiquota(0);
    // An item that has just been unlinked has no product rule, so it takes the rates of the
    // configuration's default rule, if there is one.
    if (vinculoMudou && cfg != nullptr && !cfg->dfe().tributacao_id().empty()) {
      auto [regras, st] = consultas_.FindTributacoesByIds(ctx, {cfg->dfe().tributacao_id()});
      if (!st.ok()) return st;
      if (!regras.empty()) {
        s.set_custoicmsaliquota(regras.front().icmsaliquota());
        s.set_custoipialiquota(regras.front().ipialiquota());
      }
    }
  } else if (produto) {
    s.set_vendaprecoavistaanterior(produto->valorunitario());
    s.set_vendaprecoaprazoanterior(produto->precovendaaprazo());
    s.set_vendaprecoatacadoanterior(produto->precovendaatacado());
    // Rates are read again only when the link changed; otherwise the ones already on the item
    // stay.
    if (vinculoMudou) {
      auto regras = GetTributacao(ctx, nota, {*produto});
      if (!regras.ok()) return regras.status();
      if (auto it = regras->porProduto.find(produto->id()); it != regras->porProduto.end()) {
        s.set_custoicmsaliquota(it->second.icmsaliquota());
        s.set_custoipialiquota(it->second.ipialiquota());
      }
    }
  }
  // A new link or conversion factor makes the old sale prices meaningless, so they are
  // recalculated. Otherwise the prices from the request stand and only the two tax amounts are
  // refreshed.
  if (vinculoMudou || s.conversaofator() != anterior.conversaofator()) {
    CalculaPrecosVendaGrpc(s);
    PrecoAplicarPrevisaoTributos(s);
  } else {
    // The cost plus margin: a cost of 100 with a margin of 50 gives a base of 150.
    const double base = (s.margemlucro() / 100 + 1) * s.custo();
    auto parte = [base](double aliquota) {
      // At 100 percent the divisor below would be zero, so the part counts as 0.
      if (aliquota >= 100) return 0.0;
      // The tax is part of the final price, not added on the base. With a rate of 25 and a base of
      // 150 it is 0.25 * 150 / 0.75 = 50, which is 25 percent of 200.
      return (aliquota / 100) * base / (1 - aliquota / 100);
    };
    s.set_custoicms(parte(s.custoicmsaliquota()));
    s.set_custoipi(parte(s.custoipialiquota()));
  }
  return absl::OkStatus();
}

// Applies an edited item to a stored note. It works on a copy, takes the item's old values out of
// the totals, copies the request, recalculates, validates and saves. Imported notes skip the tax
// copy, the recalculation and the item validation, but still accept the other edits. A return with
// an error before Save leaves the stored note unchanged.
absl::StatusOr<::nfe::UpdateProdutoResponse> Service::UpdateProduto(
    const Context& ctx, const ::nfe::UpdateProdutoRequest& r) const {
  if (r.nfeid().empty()) return absl::InvalidArgumentError("NfeId não informado");
  auto lida = dao_.crud->Get(ctx, r.nfeid());
  if (!lida.ok()) return lida.status();
  // Points into the record held by lida; nota below is the copy that gets edited.
  const auto* guardada = static_cast<const Nfe*>(lida->get());
  if (guardada == nullptr || guardada->id().empty()) {
    return absl::NotFoundError(absl::StrFormat("nfe com id %s não foi encontrada", r.nfeid()));
  }
  Nfe nota = *guardada;
  ::nfe::UpdateProdutoResponse out;
  if (auto st = RecusaContingenciaDoCaixa(nota); !st.ok()) return st;
  absl::Status err;
  auto cfg = LeConfig(ctx, &err);
  if (!err.ok()) return err;
  const ::config::Config* c = cfg ? &*cfg : nullptr;
  auto v = validation::Validation::NewWithContext(ctx);

  ItemModel* s = nullptr;
  // s points into nota, so no item may be removed from the note while it is in use.
  for (auto& item : *nota.mutable_produtos()) {
    if (item.id() == r.id()) {
      s = &item;
      break;
    }
  }
  // An unknown item, or a request without the item: the note as it is.
  if (s == nullptr || !r.has_produto()) {
    *out.mutable_nfe() = std::move(nota);
    return out;
  }
  const ItemModel& ri = r.produto();
  // A full copy from before the edit. The comparisons further down and the cost step need the old
  // values after s has been overwritten.
  const ItemModel anterior = *s;
  const bool entrada = nota.tipo() == "nfeentrada";
  if (!nota.importada()) {
    // Has to run before the first change to the item, while it still holds the amounts that are in
    // the totals. The matching addition comes after CalculaItem.
    CalculaNfTotais(nota, s, false);
    CopiaImpostosEditaveis(ri, *s);
    s->set_referencia_id(ri.referencia_id());
    s->set_referencia_n_item(ri.referencia_n_item());
  }
  *s->mutable_updatedat() = TimeUtil::GetCurrentTime();
  const bool vinculoMudou = ri.produto_id() != anterior.produto_id();
  // Records how the link was made or undone. When the link did not change, the text already stored
  // stays.
  if (entrada) {
    if (!ri.produto_id().empty() && vinculoMudou) {
      s->set_entrada_vinculado_por("Vinculado manualmente");
    } else if (ri.produto_id().empty() && !anterior.produto_id().empty()) {
      user::User u = models::GetUserFromContext(ctx);
      s->set_entrada_vinculado_por(absl::StrFormat("%s %s", "Desvinculado pelo usuário", u.name()));
    }
  }
  const std::string& sit = nota.situacao();
  // The link may change only in these three situations. The copy has already been altered here,
  // but it is dropped with the error.
  if (sit != "DIGITADA" && sit != "REJEITADA" && sit != "PENDENTE" && vinculoMudou) {
    return absl::InvalidArgumentError(
        "Não é permitido alterar o vinculo do produto se a nota não estiver DIGITADA, PENDENTE ou "
        "REJEITADA.");
  }
  s->set_produto_id(ri.produto_id());
  s->set_variation_product_id(ri.variation_product_id());
  s->set_entrada_cadastra_produto(ri.entrada_cadastra_produto());
  s->set_produto_nome_nfe(ri.produto_nome_nfe());
  s->set_produto_nome(ri.produto_nome());
  s->set_quantidade(ri.quantidade());
  s->set_fatorconversaounidadetrib(ri.fatorconversaounidadetrib());
  s->set_un(ri.un());
  s->set_untrib(ri.untrib());
  s->set_conversaofator(ri.conversaofator());
  s->set_conversao_un(ri.conversao_un());
  if (entrada) {
    s->set_categoria_id(ri.categoria_id());
    s->set_categoria_nome(ri.categoria_nome());
    if (vinculoMudou) {
      if (!anterior.produto_id().empty()) {
        // A factor equal to the old one belonged to the previous product, for instance 12 units a
        // box, so it is reset when the item moves to another product. A different factor in the
        // request is taken as meant for the new one.
        if (!ri.produto_id().empty() && ri.conversaofator() == anterior.conversaofator())
          s->set_conversaofator(0);
        // Without a product neither the factor nor the conversion unit has a meaning, so both go.
        if (ri.produto_id().empty()) {
          s->set_conversaofator(0);
          s->clear_conversao_un();
        }
      }
      if (!ri.produto_id().empty()) {
        // Unlike the cost step, a failed or empty read ends the update here: an item must not be
        // linked to a product that cannot be found.
        auto [achados, st] = consultas_.ListProdutoByIds(ctx, {ri.produto_id()});
        if (!st.ok())
          return absl::InternalError(
              absl::StrCat("falha ao buscar o produto vinculado: ", st.message()));
        if (achados.empty()) {
          return absl::InvalidArgumentError(
              absl::StrFormat("O produto escolhido para o item %s não existe mais no estoque.",
                              ri.produto_nome_nfe()));
        }
        // Runs after the factor was copied or reset, so it sees the value that applies to the new
        // link.
        DefineConversaoUnPeloProduto(*s, achados.front());
      }
    }
  }
  s->set_valor_unitario(ri.valor_unitario());
  s->set_codigo(ri.codigo());
  s->set_codigo_ean(ri.codigo_ean());
  s->set_ncm(ri.ncm());
  s->set_obs(ri.obs());
  s->set_pedido_compra(ri.pedido_compra());
  s->set_pedido_compra_item(ri.pedido_compra_item());
  // Insurance, freight and other expenses follow one pattern: the request's amount is taken only
  // with its manual flag set. Without the flag the stored amount stays at this point.
  s->set_seguro_manual(ri.seguro_manual());
  if (ri.seguro_manual()) s->set_valor_seguro(ri.valor_seguro());
  s->set_frete_manual(ri.frete_manual());
  if (ri.frete_manual()) s->set_valor_frete(ri.valor_frete());
  s->set_outras_despesas_manual(ri.outras_despesas_manual());
  if (ri.outras_despesas_manual()) s->set_valor_outras_despesas(ri.valor_outras_despesas());
  // The group is created even when the request has none; its stored values are then kept.
  auto* posto = s->mutable_posto();
  if (ri.has_posto()) {
    posto->set_codigoanp(ri.posto().codigoanp());
    posto->set_codigoanpdescricao(ri.posto().codigoanpdescricao());
    posto->set_percentualmistbio(ri.posto().percentualmistbio());
    posto->set_percentualglp(ri.posto().percentualglp());
    posto->set_percentualgasnaturalnacional(ri.posto().percentualgasnaturalnacional());
    posto->set_percentualgasnaturalimportado(ri.posto().percentualgasnaturalimportado());
  }
  // Sits outside the block for non-imported notes so that the ICMS CST can be changed on imported
  // ones too.
  Impostos(*s)->mutable_icms()->set_cst(ri.impostos().icms().cst());
  s->set_cfop(ri.cfop());
  s->set_codigo_cest(ri.codigo_cest());
  // Normalised before the comparison, so a difference in case or accents alone does not count as a
  // new nature.
  const std::string natureza = str::UpperNoSpaceNoAccent(ri.natureza_operacao());
  if (natureza != s->natureza_operacao()) {
    s->set_natureza_operacao(natureza);
    s->clear_entrada_natureza_definida_por();
    // A CFOP the user left alone follows the item's new purchase nature.
    if (ri.cfop() == anterior.cfop()) {
      auto tabela = ConversoesCfop(ctx, passos_.CfopsEntrada);
      if (!tabela.ok()) return tabela.status();
      AjustaCfopParaNaturezaItem(*tabela, *s);
    }
  }
  if (!nota.importada()) {
    // Percentage and amount are alternatives, and the one not used is zeroed before CalculaItem. A
    // changed percentage wins. If it is still the stored 10, the request's amount is used and the
    // percentage goes in as 0.
    if (ri.desconto_percentual() != anterior.desconto_percentual()) {
      s->set_desconto_percentual(ri.desconto_percentual());
      s->set_desconto_valor(0);
    } else {
      s->set_desconto_valor(ri.desconto_valor());
      s->set_desconto_percentual(0);
    }
    // Normalise, calculate, then add to the totals: this closes the removal made at the start and
    // must stay under the same condition, or the item would be counted twice or not at all.
    InputParseProdutoItem(nota, *s);
    CalculaItem(nota, *s);
    CalculaNfTotais(nota, s, true);
  }
  // Runs for the whole note and for imported ones as well, since an edit of one item can change
  // the share of the others.
  RateiaValoresNosItens(nota);
  if (!nota.importada()) {
    if (auto st = OnValidate(ctx, v, nota); !st.ok()) return st;
    ValidateProduto(v, c, nota, *s);
    if (!v.Validated()) return v.InvalidArgument();
  }
  if (entrada) {
    // Comes after the spreading of shared values, so the cost is worked out on the item as it will
    // be stored.
    if (auto st = CustoDoItemDeEntrada(ctx, nota, *s, ri, anterior, vinculoMudou, c, v); !st.ok())
      return st;
  }
  std::vector<std::string> msgs = passos_.Validate(nota, c, false);
  if (!msgs.empty()) {
    // Lets an edit pass when the first message is the one about the entry's situation and no
    // quantity, price, total, cost, link or code changed. The text is compared in full, so it must
    // match what passos_.Validate returns, letter by letter.
    const bool soConsulta =
        msgs.front() == "Nota de entrada só pode ser alterada quando a situacao for PEDENTE" &&
        s->quantidade() == anterior.quantidade() &&
        s->valor_unitario() == anterior.valor_unitario() && s->total() == anterior.total() &&
        s->subtotal() == anterior.subtotal() && s->custo() == anterior.custo() &&
        s->custounitario() == anterior.custounitario() &&
        s->produto_id() == anterior.produto_id() && s->codigo() == anterior.codigo() &&
        s->codigo_ean() == anterior.codigo_ean();
    if (!soConsulta) {
      auto v2 = validation::Validation::NewWithContext(ctx);
      // The message goes in as an argument, so a percent sign in its text is not read as a format.
      for (const auto& m : msgs) v2.AddMessage("%s", {m});
      return v2.InvalidArgument();
    }
  }
  *out.mutable_produto() = *s;
  if (auto st = Save(ctx, nota); !st.ok()) return st;
  *out.mutable_nfe() = std::move(nota);
  return out;
}

// Removes one item and saves the note. An id that matches no item is not an error: the note comes
// back as read, without a save and with an empty result.
absl::StatusOr<::nfe::DeleteProdutoResponse> Service::DeleteProduto(
    const Context& ctx, const ::nfe::DeleteProdutoRequest& r) const {
  if (r.nfeid().empty() || r.id().empty())
    return absl::InvalidArgumentError("NfeId ou Id não informado");
  ::nfe::GetNfeRequest g;
  g.set_id(r.nfeid());
  auto lida = server_.Get(ctx, g);
  // Not found falls through to the message below; any other read error is returned as it came.
  if (!lida.ok() && lida.status().code() != absl::StatusCode::kNotFound) return lida.status();
  if (!lida.ok() || !lida->has_nfe() || lida->nfe().id().empty())
    return absl::NotFoundError("nfe não encontrada");
  Nfe nota = lida->nfe();
  auto v = validation::Validation::NewWithContext(ctx);
  if (!ValidateDelete(v, nota).empty()) return v.InvalidArgument();
  ::nfe::DeleteProdutoResponse out;
  for (int i = 0; i < nota.produtos_size(); ++i) {
    if (nota.produtos(i).id() != r.id()) continue;
    // The item's values leave the totals before the erase, since afterwards the item is no longer
    // there to read.
    CalculaNfTotais(nota, nota.mutable_produtos(i), false);
    nota.mutable_produtos()->erase(nota.mutable_produtos()->begin() + i);
    if (auto st = Save(ctx, nota); !st.ok()) return st;
    out.set_result("true");
    // Needed after the erase, which shifts the following items; only the first item with the id is
    // removed.
    break;
  }
  *out.mutable_nfe() = std::move(nota);
  return out;
}

// Moves items from one product to another across several notes. Only the product id and name
// change; amounts, taxes and totals are not recalculated.
absl::StatusOr<::nfe::CorrecaoMovimentacaoResponse> Service::CorrecaoMovimentacao(
    const Context& ctx, const ::nfe::CorrecaoMovimentacaoRequest& r) const {
  if (r.ids().empty() || r.produto_origem_id().empty() || r.produto_destino_id().empty()) {
    return absl::InvalidArgumentError("informe as notas e os produtos de origem e de destino");
  }
  const std::vector<std::string> ids(r.ids().begin(), r.ids().end());
  ::Filter f;
  for (const auto& id : ids) f.add_ids(id);
  auto lista = dao_.crud->List(ctx, f);
  if (!lista.ok()) return lista.status();
  // The ids may also be item ids. That search runs only when none of them matched a note, so with
  // a mixed list only the note ids take effect.
  if (lista->empty()) {
    ::Filter porItem;
    filter::Builder(&porItem).InStrings("produtos[*].id", ids);
    lista = dao_.crud->List(ctx, porItem);
    if (!lista.ok()) return lista.status();
  }
  if (lista->empty()) return absl::NotFoundError("Nenhuma nota fiscal encontrada");
  std::vector<Nfe> notas;
  for (const auto& rec : *lista) {
    Nfe n = static_cast<const Nfe&>(*rec);
    for (auto& item : *n.mutable_produtos()) {
      if (item.produto_id() == r.produto_origem_id()) {
        item.set_produto_id(r.produto_destino_id());
        item.set_produto_nome(r.produto_destino_nome());
      }
    }
    // Notes without the origin product are kept in the list too and saved unchanged.
    notas.push_back(std::move(n));
  }
  std::vector<const google::protobuf::Message*> registros;
  // Pointers are taken only after the vector is complete, because growing it could move the notes
  // and leave them dangling.
  for (const auto& n : notas) registros.push_back(&n);
  // All the notes go in a single Save call.
  auto salvo = dao_.crud->Save(ctx, false, registros);
  if (!salvo.ok()) return salvo.status();
  return ::nfe::CorrecaoMovimentacaoResponse();
}

}  // namespace dv::nfe
