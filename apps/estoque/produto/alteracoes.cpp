// The operations over many products or over the catalogue around them: the
// joint change with its repricing, the copy of a product, the additional
// data of a list, manufacturers and categories by name and the searches by
// code and by name the import uses.
#include <cmath>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/estoque/produto/servico.h"
#include "apps/observability/observability.h"
#include "base/log.h"
#include "dao/trava.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "str/ids.h"
#include "str/strings.h"
#include "validation/validation.h"

namespace dv::produto {
namespace {

using ::produto::Produto;

constexpr char kSemProdutoSelecionado[] = "É necessário informar ao menos um produto selecionado.";
constexpr char kSemServicoDeTributacoes[] = "serviço de tributações não inicializado";
constexpr char kSemServicoDeCategorias[] = "serviço de categorias não inicializado";
constexpr char kSemServicoDeFabricantes[] = "serviço de fabricantes não inicializado";

// Ids in order of first appearance, empty ones left out.
std::vector<std::string> IdsDistintos(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> vistos;
  for (const auto& id : ids) {
    // insert reports whether the id was new, so the set filters while the vector keeps the order:
    // "b", "", "a", "b" gives "b", "a".
    if (!id.empty() && vistos.insert(id).second) out.push_back(id);
  }
  return out;
}

::Filter FiltroPorIds(const std::vector<std::string>& ids) {
  ::Filter f;
  for (const auto& id : ids) f.add_ids(id);
  // The limit matches the ids, so a default page size cannot cut the answer. Callers pass a
  // non-empty list; an empty one would make a filter with no ids and a limit of 0.
  f.set_limit(static_cast<int64_t>(ids.size()));
  return f;
}

// Normalised names, empty results and repeats dropped, first appearance kept.
std::vector<std::string> NomesNormalizados(const std::vector<std::string>& nomes) {
  std::vector<std::string> normalizados;
  for (const auto& n : nomes) normalizados.push_back(str::UpperNoSpaceNoAccent(n));
  // Repeats are dropped after normalising, because two spellings can become the same name and
  // would otherwise be created twice.
  return IdsDistintos(normalizados);
}

// `nome` IN the names, quoted; a limit of 0 asks for as many as there are
// names.
::Filter FiltroPorNomes(const std::vector<std::string>& nomes, int64_t limite) {
  ::Filter f;
  // These views borrow the strings of `nomes`, which outlive the call to QuoteList below.
  std::vector<std::string_view> partes(nomes.begin(), nomes.end());
  auto* c = f.add_conditions();
  c->set_field_name("nome");
  c->set_field_type(::FieldType::STRING);
  c->set_operator_(::Operator::IN);
  c->set_value(str::QuoteList(",", partes));
  f.set_limit(limite > 0 ? limite : static_cast<int64_t>(nomes.size()));
  return f;
}

// The records of names, the missing ones created in one batch; `novo` makes
// the record of a missing name.
template <typename Registro, typename Novo>
absl::StatusOr<std::map<std::string, Registro>> CadastraPorNome(
    const Context& ctx, ClienteDeCadastro<Registro>* cliente, const std::vector<std::string>& nomes,
    int64_t limite, const char* sem_servico, const char* erro_busca, const char* erro_criacao,
    const Novo& novo) {
  // Looks up the normalised names in one call, creates the ones not found in a second call and
  // returns both sets together, keyed by the name each record carries. Callers must therefore look
  // up the result by the normalised name, not by the text they passed.
  std::map<std::string, Registro> out;
  const std::vector<std::string> pedidos = NomesNormalizados(nomes);
  // Tested before the client, so a request with no usable name succeeds even where the service is
  // not set up.
  if (pedidos.empty()) return out;
  if (cliente == nullptr) return grpcutil::ErrorInternal(sem_servico);
  auto achados = cliente->List(ctx, FiltroPorNomes(pedidos, limite));
  if (!achados.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat(erro_busca, grpcutil::ErrorMessage(achados.status())));
  }
  // std::move is a cast until the assignment runs, so the key is read while the record is still
  // whole. A name counts as found when a stored name equals its normalised form exactly.
  for (auto& r : *achados) out[r.nome()] = std::move(r);
  std::vector<Registro> faltam;
  for (const auto& n : pedidos) {
    if (!out.contains(n)) faltam.push_back(novo(n));
  }
  if (faltam.empty()) return out;
  auto criados = cliente->BatchCreate(ctx, faltam);
  if (!criados.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat(erro_criacao, grpcutil::ErrorMessage(criados.status())));
  }
  for (auto& r : *criados) {
    // A created record that comes back without a name has no key to be found by and is left out.
    if (!r.nome().empty()) out[r.nome()] = std::move(r);
  }
  return out;
}

// The bounds in this text repeat the 1e6 tested in ReprecificacaoLimitada; change both together.
constexpr char kReprecificacaoInvalida[] =
    "Reprecificação inválida: margens e reajuste precisam ser números entre -1000000 e 1000000.";

// Margins and the cost adjustment from outside: finite and within what a
// price can hold.
bool ReprecificacaoLimitada(const ::produto::ReprecificacaoConjunta& r) {
  for (double v : {r.margemlucro(), r.margemcusto(), r.margemcomissao(), r.margemoutrasdespesas(),
                   r.margemlucroaprazo(), r.margemdescontoatacado(), r.margemsobrevenda(),
                   r.reajustecustopercentual()}) {
    // isfinite is needed besides the range test: every comparison with NaN is false, so NaN would
    // pass `> 1e6`. The bounds themselves, 1000000 and -1000000, are accepted.
    if (!std::isfinite(v) || std::abs(v) > 1e6) return false;
  }
  return true;
}

std::vector<Produto> ProdutosDaLista(const ::produto::ListProdutoResponse& r) {
  return std::vector<Produto>(r.produtolist().begin(), r.produtolist().end());
}

}  // namespace

// ---- repricing ------------------------------------------------------------------

absl::StatusOr<ParametrosDeVenda> ServicoProduto::ParametrosDeVendaDaEmpresa(
    const Context& ctx) const {
  // With no configuration source the default parameters are returned, but a source that fails is
  // an error: prices are not recalculated on margins that could not be read.
  ParametrosDeVenda p;
  if (!d_.configuracao) return p;
  auto cfg = d_.configuracao(ctx);
  if (!cfg.ok()) return cfg.status();
  const auto& v = cfg->vendas();
  p.margemLucro = v.margem_lucro_padrao();
  p.margemCusto = v.margem_custo_padrao();
  p.margemComissao = v.margem_comissao();
  p.margemOutrasDespesas = v.margem_outras_despesas();
  return p;
}

absl::StatusOr<std::map<std::string, Aliquotas>> ServicoProduto::AliquotasPorProduto(
    const Context& ctx, const std::vector<Produto>& produtos) const {
  // Finds the tax rule of each product in three steps: its own, else its category's, else the
  // company's default. Categories and rules are each read in a single call for the whole list, and
  // the answer maps product id to the rates of its rule.
  std::vector<std::string> categorias;
  for (const auto& p : produtos) {
    // A product with its own rule never needs its category, so that category is not read on its
    // account.
    if (p.tributacaoid().empty()) categorias.push_back(p.categoriaid());
  }
  categorias = IdsDistintos(categorias);
  std::map<std::string, std::string> regraDaCategoria;
  // Without a categories client this step is skipped, and products with no rule of their own go to
  // the company's default.
  if (!categorias.empty() && d_.categorias) {
    auto lidas = d_.categorias->List(ctx, FiltroPorIds(categorias));
    if (!lidas.ok()) return lidas.status();
    for (const auto& c : *lidas) {
      // A category without a rule stays out of the map, so its products fall through to the
      // default below as if the category were unknown.
      if (!c.tributacaoid().empty()) regraDaCategoria[c.id()] = c.tributacaoid();
    }
  }
  std::string padrao;
  if (d_.configuracao) {
    // Without the configuration there is only no default.
    if (auto cfg = d_.configuracao(ctx); cfg.ok()) padrao = cfg->dfe().tributacao_id();
  }
  std::map<std::string, std::string> regraDoProduto;
  std::vector<std::string> regras;
  for (const auto& p : produtos) {
    std::string regra = p.tributacaoid();
    if (regra.empty()) {
      auto it = regraDaCategoria.find(p.categoriaid());
      // For example, with a default of "R1", a product without a rule whose category has "R2" gets
      // "R2", and one whose category has none gets "R1".
      regra = it != regraDaCategoria.end() ? it->second : padrao;
    }
    // A product with no rule at any of the three levels gets no entry in the answer; it is not an
    // error.
    if (regra.empty()) continue;
    regraDoProduto[p.id()] = regra;
    regras.push_back(regra);
  }
  std::map<std::string, Aliquotas> out;
  regras = IdsDistintos(regras);
  // Returning here first means the tax rule service is required just when there is a rule to read.
  if (regras.empty()) return out;
  if (!d_.tributacoes) return grpcutil::ErrorInternal(kSemServicoDeTributacoes);
  auto lidas = d_.tributacoes->List(ctx, FiltroPorIds(regras));
  if (!lidas.ok()) return lidas.status();
  std::map<std::string, Aliquotas> porRegra;
  for (const auto& t : *lidas) porRegra[t.id()] = {t.icmsaliquota(), t.ipialiquota()};
  for (const auto& [produto, regra] : regraDoProduto) {
    // A rule id that the service did not return also leaves its product without an entry, so
    // readers of the map must allow for a missing product.
    if (auto it = porRegra.find(regra); it != porRegra.end()) out[produto] = it->second;
  }
  return out;
}

absl::StatusOr<std::vector<std::string>> ServicoProduto::AplicaReprecificacao(
    const Context& ctx, std::vector<Produto>& produtos,
    const ::produto::ReprecificacaoConjunta* req) const {
  // Changes the products in place and stores nothing. Without a request, or without
  // recalcularprecos, the list returned is empty; otherwise it is what RecalculaPrecos reports.
  if (req == nullptr) return std::vector<std::string>();
  // Margins go in before the parameters and rates are read, so when one of those reads fails the
  // caller's products already carry the new margins and should be discarded.
  for (auto& p : produtos) AplicaMargens(p, *req);
  if (!req->recalcularprecos()) return std::vector<std::string>();
  auto parametros = ParametrosDeVendaDaEmpresa(ctx);
  if (!parametros.ok()) return parametros.status();
  auto aliquotas = AliquotasPorProduto(ctx, produtos);
  if (!aliquotas.ok()) return aliquotas.status();
  return RecalculaPrecos(produtos, *parametros, *aliquotas);
}

// ---- the joint change -------------------------------------------------------------

absl::StatusOr<::produto::AlteracoesConjuntasResponse> ServicoProduto::ExecutarAlteracoesConjuntas(
    const Context& ctx, const ::produto::AlteracoesConjuntasRequest& req) const {
  // The work goes in stages: check the request, try the change on copies and refuse it whole if
  // any product breaks the rules, read the price parameters once, store product by product with a
  // way back, then synchronise and write the audit trail. Nothing is written before the trial has
  // passed.
  if (!d_.checaPermissao) return grpcutil::ErrorInternal(kSemServicoDeProdutos);
  if (auto st = d_.checaPermissao(ctx, kPermissaoAltera); !st.ok()) return st;
  if (!req.has_filtro() || req.filtro().ids().empty()) {
    return grpcutil::ErrorInvalidArgument(kSemProdutoSelecionado);
  }
  // Punctuation is dropped before the length is tested: "2203.00.00" becomes "22030000" and passes
  // with 8 digits. A text without digits becomes empty, which here means "leave the field alone".
  const std::string ncm = str::OnlyNumbers(req.ncm());
  const std::string cest = str::OnlyNumbers(req.cest());
  if (!ncm.empty() && ncm.size() != 8) {
    return grpcutil::ErrorInvalidArgument("O NCM deve ter 8 dígitos.");
  }
  if (!cest.empty() && cest.size() != 7) {
    return grpcutil::ErrorInvalidArgument("O CEST deve ter 7 dígitos.");
  }
  if (req.has_reprecificacao() && !ReprecificacaoLimitada(req.reprecificacao())) {
    return grpcutil::ErrorInvalidArgument(kReprecificacaoInvalida);
  }
  // The same constant is the limit of the list below, so an accepted selection fits in one page.
  if (req.filtro().ids_size() > kLimiteDosLotes) {
    return grpcutil::ErrorInvalidArgument(
        absl::StrFormat("Selecione no máximo %d produtos.", kLimiteDosLotes));
  }
  ::produto::ListProdutoRequest lista;
  // The products were picked by id, so the list's default status filter must not leave some of
  // them out.
  lista.set_ignoresituacaopadrao(true);
  for (const auto& id : req.filtro().ids()) lista.mutable_filter()->add_ids(id);
  lista.mutable_filter()->set_limit(kLimiteDosLotes);
  auto lidos = server_.List(ctx, lista);
  if (!lidos.ok()) return lidos.status();
  ::produto::AlteracoesConjuntasResponse out;
  // None of the ids was found: the answer is a success with a count of 0 and its status text
  // unset.
  if (lidos->produtolist().empty()) return out;

  // The change of one product, the same on the copies read first and on each
  // product read again under its lock.
  auto altera = [&](Produto& p) {
    SemDerivadosDaLeitura(p);
    if (!req.unidade().empty()) p.set_un(req.unidade());
    // The id decides whether the field changes, and the name follows it. A name sent without an id
    // is ignored, while an id sent without a name clears the stored name. Category and tax rule
    // work the same way.
    if (!req.fabricante().id().empty()) {
      p.set_fabricanteid(req.fabricante().id());
      p.set_fabricantenome(req.fabricante().nome());
    }
    if (!req.categoria().id().empty()) {
      p.set_categoriaid(req.categoria().id());
      p.set_categorianome(req.categoria().nome());
    }
    if (!ncm.empty()) p.set_ncm(ncm);
    if (!cest.empty()) p.set_cest(cest);
    if (!req.tributacao().id().empty()) {
      p.set_tributacaoid(req.tributacao().id());
      p.set_tributacaonome(req.tributacao().nome());
    }
    if (!req.situacao().empty()) p.set_situacao(req.situacao());
    // Two flags are needed because a single false could not be told from "not sent". With both
    // set, fracionavel wins; with neither, the product keeps its value.
    if (req.fracionavel()) {
      p.set_isfracionavel(true);
    } else if (req.naofracionavel()) {
      p.set_isfracionavel(false);
    }
    // Stored as a write through the screens would store it.
    server_.generic().InputParse(ctx, p);
  };
  // Every product changed must still be one the catalogue accepts: the
  // refusal names each that is not, and nothing is stored.
  auto recusas = [&](const std::vector<Produto>& produtos) {
    // Goes through the whole list without stopping at the first refusal, so the user sees every
    // product to correct in one answer. An empty result means that all were accepted.
    std::vector<std::string> erros;
    for (const auto& p : produtos) {
      auto v = validation::Validation::NewWithContext(ctx);
      ValidateFields(v, p);
      if (v.Validated()) continue;
      erros.push_back(absl::StrFormat("O produto %s não pode ser alterado: %s", p.nome(),
                                      absl::StrJoin(v.GetErrors(), "; ")));
    }
    return erros;
  };
  const ::produto::ReprecificacaoConjunta* repreco =
      req.has_reprecificacao() ? &req.reprecificacao() : nullptr;
  std::vector<Produto> produtos = ProdutosDaLista(*lidos);
  // The trial run on the listed copies. These copies later supply the ids to store and the basis
  // for the tax rates; the records actually written are read again.
  for (auto& p : produtos) {
    altera(p);
    if (repreco != nullptr) AplicaMargens(p, *repreco);
  }
  if (auto erros = recusas(produtos); !erros.empty()) {
    return grpcutil::ErrorInvalidArgument(absl::StrJoin(erros, "| "));
  }
  // The prices' parameters and each product's rates, once for the selection.
  const bool recalcula = repreco != nullptr && repreco->recalcularprecos();
  ParametrosDeVenda parametros;
  std::map<std::string, Aliquotas> aliquotas;
  if (recalcula) {
    auto lidos_parametros = ParametrosDeVendaDaEmpresa(ctx);
    // Read from the altered copies, so a category or tax rule set by this request already decides
    // the rates. A failure of the parameters is carried into this value, which lets the single
    // test below handle both reads.
    absl::StatusOr<std::map<std::string, Aliquotas>> lidas =
        lidos_parametros.ok()
            ? AliquotasPorProduto(ctx, produtos)
            : absl::StatusOr<std::map<std::string, Aliquotas>>(lidos_parametros.status());
    if (!lidas.ok()) {
      return grpcutil::ErrorInternal(
          absl::StrCat("falha ao recalcular os preços: ", grpcutil::ErrorMessage(lidas.status())));
    }
    // Reached just when `lidas` is ok, and that requires the parameters to have been ok as well.
    parametros = *lidos_parametros;
    aliquotas = *std::move(lidas);
  }
  // One product at a time under its record lock, read again there: what is
  // stored is what was stored, with this change alone (a media change or an
  // update beside it keeps its own). A product that breaks the rules by a
  // change made meanwhile puts back those already stored.
  std::vector<Produto> antes, gravados;
  std::vector<std::string> semCusto;
  auto restaura = [&] {
    // Writes back the earlier content of each product stored so far, under its record lock.
    // WithoutCancel lets the undo go on when the request itself was cancelled, which may be the
    // very reason it is needed. A failure is logged and the loop goes on, so one product that
    // cannot be restored does not hold back the others.
    for (const auto& p : antes) {
      auto lido = dao::RegistroTravado::Le(*produtos_, ctx.WithoutCancel(), p.id());
      absl::Status st = lido.status();
      if (st.ok()) st = produtos_->Update(lido->Ctx(), p, {});
      if (!st.ok()) {
        log::Error("falha ao restaurar um produto de uma alteração conjunta que não terminou",
                   {log::Err(st), {"id", p.id()}});
      }
    }
  };
  for (const auto& listado : produtos) {
    // The update below must use the context of this locked read, lido->Ctx(), and not the
    // request's.
    auto lido = dao::RegistroTravado::Le(*produtos_, ctx, listado.id());
    if (!lido.ok()) {
      restaura();
      return lido.status();
    }
    const auto* gravado = lido->Como<Produto>();
    // Gone meanwhile: nothing to change.
    if (gravado == nullptr || gravado->id().empty()) continue;
    // A list of one, because RecalculaPrecos and recusas take lists. It is a copy: `gravado` must
    // keep the old content for `antes`.
    std::vector<Produto> um = {*gravado};
    altera(um.front());
    if (repreco != nullptr) AplicaMargens(um.front(), *repreco);
    if (recalcula) {
      // The rates are looked up by product id in the map filled before the loop, so no tax rule is
      // read while a record is locked.
      for (auto& n : RecalculaPrecos(um, parametros, aliquotas)) semCusto.push_back(std::move(n));
    }
    // Checked again because the record may have changed since the trial, and because the trial
    // covered the margins but not the recalculated prices.
    if (auto erros = recusas(um); !erros.empty()) {
      restaura();
      return grpcutil::ErrorInvalidArgument(absl::StrJoin(erros, "| "));
    }
    // The store keeps the balances as stored.
    if (auto st = produtos_->Update(lido->Ctx(), um.front(), {}); !st.ok()) {
      restaura();
      return st;
    }
    // Added after the write succeeded, so restaura touches just the products this call has
    // changed. A product whose own write failed is not among them.
    antes.push_back(*gravado);
    gravados.push_back(std::move(um.front()));
  }
  if (d_.sincroniza) {
    // The pointers lead into `gravados`, which no longer grows from here on; adding to it now
    // could leave them dangling.
    std::vector<const Produto*> salvos;
    for (const auto& p : gravados) salvos.push_back(&p);
    // Runs once for the whole selection, after the last write. Its error is returned to the caller
    // while the stored products keep the change.
    if (auto st = d_.sincroniza(ctx, salvos); !st.ok()) return st;
  }

  // The conditions mirror those in `altera`, so the trail names a field just when it was applied:
  // a unit of "CX" with NCM "22030000" gives "Unidade: CX, NCM: 22030000, ". A field added there
  // needs its line here too.
  std::string campos;
  if (!req.unidade().empty()) absl::StrAppendFormat(&campos, "Unidade: %s, ", req.unidade());
  if (!req.fabricante().id().empty()) {
    absl::StrAppendFormat(&campos, "Fabricante: %s, ", req.fabricante().nome());
  }
  if (!req.categoria().id().empty()) {
    absl::StrAppendFormat(&campos, "Categoria: %s, ", req.categoria().nome());
  }
  if (!ncm.empty()) absl::StrAppendFormat(&campos, "NCM: %s, ", ncm);
  if (!cest.empty()) absl::StrAppendFormat(&campos, "CEST: %s, ", cest);
  if (!req.tributacao().id().empty()) {
    absl::StrAppendFormat(&campos, "Tributação: %s, ", req.tributacao().nome());
  }
  if (req.fracionavel()) {
    campos += "Fracionavel: Sim, ";
  } else if (req.naofracionavel()) {
    campos += "Fracionavel: Não, ";
  }
  if (!req.situacao().empty()) absl::StrAppendFormat(&campos, "Situação: %s, ", req.situacao());
  if (d_.auditoria) {
    // In the background: the answer does not wait, and a failure is only
    // logged by the trail.
    d_.auditoria(ctx, {.descricao = "AlteracoesConjuntas",
                       .detalhe = absl::StrFormat("Alterando %d produtos selecionados. Campos: %s",
                                                  gravados.size(), campos),
                       .origem = "ProdutoService/AlteracoesConjuntas",
                       .modulo = "estoque/produto"});
  }
  // Counts what was stored, not what was asked for: with 5 ids sent and one product gone
  // meanwhile, the answer is 4.
  out.set_quantidadealterada(static_cast<int32_t>(gravados.size()));
  out.set_status("OK");
  for (auto& n : semCusto) out.add_produtossemcusto(std::move(n));
  return out;
}

// ---- the copy of a product ----------------------------------------------------------

absl::StatusOr<::produto::CloneProdutoResponse> ServicoProduto::Clone(
    const Context& ctx, const ::produto::CloneProdutoRequest& req) const {
  // Reads the source through the service, builds a new product field by field and stores it
  // through the service's Create.
  if (req.id().empty()) return grpcutil::ErrorInvalidArgument("Id do produto não informado");
  ::produto::GetProdutoRequest get;
  get.set_id(req.id());
  auto lido = server_.Get(ctx, get);
  if (!lido.ok()) {
    // Only "not found" gets its own wording; other failures keep the status they came with. A
    // success that carries an empty product is treated as not found just below.
    if (lido.status().code() == absl::StatusCode::kNotFound) {
      return grpcutil::ErrorNotFound("Produto não encontrado");
    }
    return lido.status();
  }
  const Produto& o = lido->produto();
  if (o.id().empty()) return grpcutil::ErrorNotFound("Produto não encontrado");

  // Starts empty instead of copying the whole message, so a field not named below begins at its
  // default. The id is one of them. A new field of Produto is carried to the copies only once it
  // is added here.
  Produto c;
  c.set_situacao(o.situacao());
  // The suffix adds up: a copy of "Arroz (Clone)" is named "Arroz (Clone) (Clone)".
  c.set_nome(absl::StrCat(o.nome(), " (Clone)"));
  c.set_descricao(o.descricao());
  c.set_aplicacao(o.aplicacao());
  c.set_type(o.type());
  c.set_un(o.un());
  c.set_untrib(o.untrib());
  c.set_fatorconversaounidade(o.fatorconversaounidade());
  c.set_isfracionavel(o.isfracionavel());
  c.set_categoriaid(o.categoriaid());
  c.set_categorianome(o.categorianome());
  c.set_fabricanteid(o.fabricanteid());
  c.set_fabricantenome(o.fabricantenome());
  c.set_tributacaoid(o.tributacaoid());
  c.set_tributacaonome(o.tributacaonome());
  c.set_tributacaorevendaid(o.tributacaorevendaid());
  c.set_tributacaorevendanome(o.tributacaorevendanome());
  c.set_segmentoid(o.segmentoid());
  c.set_segmentonome(o.segmentonome());
  c.set_ncm(o.ncm());
  c.set_cest(o.cest());
  // The test keeps absence as absence: calling mutable_dadosfiscais on its own would give the copy
  // an empty block that the source does not have. servico_nfse below follows the same rule.
  if (o.has_dadosfiscais()) *c.mutable_dadosfiscais() = o.dadosfiscais();
  c.set_codigoanp(o.codigoanp());
  c.set_codigoanpdescricao(o.codigoanpdescricao());
  c.set_percentualglp(o.percentualglp());
  c.set_percentualgasnaturalnacional(o.percentualgasnaturalnacional());
  c.set_percentualgasnaturalimportado(o.percentualgasnaturalimportado());
  c.set_fator_conversao_monofasico(o.fator_conversao_monofasico());
  c.set_fator_conversao_proporcional(o.fator_conversao_proporcional());
  if (o.has_servico_nfse()) *c.mutable_servico_nfse() = o.servico_nfse();
  c.set_classe_terapeutica(o.classe_terapeutica());
  c.set_registro_ms(o.registro_ms());
  c.set_lista_portaria_344(o.lista_portaria_344());
  c.set_tipo_receituario(o.tipo_receituario());
  c.set_unidade_sngpc(o.unidade_sngpc());
  c.set_principio_ativo(o.principio_ativo());
  c.set_concentracao(o.concentracao());
  c.set_forma_farmaceutica(o.forma_farmaceutica());
  c.set_pmc(o.pmc());
  c.set_motivo_isencao_anvisa(o.motivo_isencao_anvisa());
  c.set_pesobruto(o.pesobruto());
  c.set_pesoliquido(o.pesoliquido());
  c.set_valorunitario(o.valorunitario());
  c.set_precovendaaprazo(o.precovendaaprazo());
  c.set_precovendaatacado(o.precovendaatacado());
  c.set_precocusto(o.precocusto());
  c.set_customedio(o.customedio());
  c.set_margemlucro(o.margemlucro());
  c.set_customanual(o.customanual());
  c.set_custoicms(o.custoicms());
  c.set_custoipi(o.custoipi());
  c.set_custofrete(o.custofrete());
  c.set_custooutrasdespesas(o.custooutrasdespesas());
  c.set_custodiferencaaliquota(o.custodiferencaaliquota());
  c.set_quantidademinima(o.quantidademinima());
  c.set_quantidademaxima(o.quantidademaxima());
  c.set_quantidademinimavenda(o.quantidademinimavenda());
  c.set_quantidadevendamultiplo(o.quantidadevendamultiplo());
  c.set_quantidadeembalagem(o.quantidadeembalagem());
  c.set_bloquearestoquenegativo(o.bloquearestoquenegativo());
  c.set_negative_stok_rules(o.negative_stok_rules());
  c.set_has_batch_control(o.has_batch_control());
  c.set_has_serial_control(o.has_serial_control());
  c.set_diasgarantiaempresa(o.diasgarantiaempresa());
  c.set_diasgarantia(o.diasgarantia());
  c.set_recompra_dias(o.recompra_dias());
  c.set_recompra_por_quantidade(o.recompra_por_quantidade());
  c.set_diasvalidade(o.diasvalidade());
  c.set_descricaoadicionalvenda(o.descricaoadicionalvenda());
  c.set_produtoespecifico(o.produtoespecifico());
  c.set_promocao(o.promocao());
  c.set_composto(o.composto());
  c.set_composicaofixa(o.composicaofixa());
  c.set_rendimento(o.rendimento());
  // The shop's page of the copy starts empty.
  if (o.has_ecommerce()) c.mutable_ecommerce();
  for (const auto& l : o.composicao()) {
    auto* n = c.add_composicao();
    *n = l;
    // The line is copied whole and then gets its own id, so that the two products do not hold
    // lines with the same id. The grade below does the same.
    n->set_id(str::Uuid());
  }
  for (const auto& g : o.grade()) {
    auto* n = c.add_grade();
    *n = g;
    n->set_id(str::Uuid());
  }
  ::produto::CreateProdutoRequest criar;
  *criar.mutable_produto() = std::move(c);
  // The answer carries the product as Create returned it, not the message built above.
  auto criado = server_.Create(ctx, criar);
  if (!criado.ok()) return criado.status();
  ::produto::CloneProdutoResponse out;
  *out.mutable_produto() = std::move(*criado->mutable_produto());
  return out;
}

// ---- additional data ---------------------------------------------------------------

absl::StatusOr<::produto::GetProductsAdditionalDataResponse>
ServicoProduto::GetProductsAdditionalData(
    const Context& chamada, const ::produto::GetProductsAdditionalDataRequest& req) const {
  // The reads below use this copy, the one handed to Span, and not `chamada`.
  Context ctx = chamada;
  auto span = observability::Span(ctx, "estoque/produto/GetProductsAdditionalData");
  // Joining the ids costs time and memory, so it is done just when the span is being recorded.
  if (span.Recording()) span.SetAttribute("product_ids", absl::StrJoin(req.product_ids(), ","));
  ::produto::GetProductsAdditionalDataResponse out;
  if (req.product_ids().empty()) return out;
  // Refused instead of cut short, so the caller never takes a partial answer for a full one.
  if (req.product_ids_size() > kLimiteDosLotes) {
    return grpcutil::ErrorInvalidArgument(
        absl::StrFormat("Informe no máximo %d produtos.", kLimiteDosLotes));
  }
  ::produto::ListProdutoRequest lista;
  *lista.mutable_ids() = req.product_ids();
  lista.mutable_filter()->set_limit(kLimiteDosLotes);
  auto lidos = server_.List(ctx, lista);
  if (!lidos.ok()) return lidos.status();
  std::vector<std::string> cats, fabs;
  for (const auto& p : lidos->produtolist()) {
    // Empty and repeated ids are collected as they come; IdsDistintos removes them before the
    // reads.
    cats.push_back(p.categoriaid());
    fabs.push_back(p.fabricanteid());
  }
  cats = IdsDistintos(cats);
  fabs = IdsDistintos(fabs);
  std::map<std::string, ::Categoria> categorias;
  std::map<std::string, ::fabricante::Fabricante> fabricantes;
  if (!cats.empty()) {
    // The client is required just when some product has a category, so a list without categories
    // works where that service is not set up. Manufacturers follow the same rule.
    if (!d_.categorias) return grpcutil::ErrorInternal(kSemServicoDeCategorias);
    auto r = d_.categorias->List(ctx, FiltroPorIds(cats));
    if (!r.ok()) return r.status();
    for (auto& c : *r) categorias[c.id()] = std::move(c);
  }
  if (!fabs.empty()) {
    if (!d_.fabricantes) return grpcutil::ErrorInternal(kSemServicoDeFabricantes);
    auto r = d_.fabricantes->List(ctx, FiltroPorIds(fabs));
    if (!r.ok()) return r.status();
    for (auto& f : *r) fabricantes[f.id()] = std::move(f);
  }
  auto& mapa = *out.mutable_additional_data();
  // Goes over the products found, so an id that matched none has no entry in the map and the
  // caller must allow for that.
  for (const auto& p : lidos->produtolist()) {
    ::produto::ProductAdditionalData d;
    d.set_product_name(p.nome());
    // Id and name come from the category's own record, not from the name kept on the product, so a
    // renamed category shows its current name. If the record was not found, both fields stay
    // empty.
    if (auto it = categorias.find(p.categoriaid()); it != categorias.end()) {
      d.set_category_id(it->second.id());
      d.set_category_name(it->second.nome());
    }
    if (auto it = fabricantes.find(p.fabricanteid()); it != fabricantes.end()) {
      d.set_manufacturer_id(it->second.id());
      d.set_manufacturer_name(it->second.nome());
    }
    mapa[p.id()] = std::move(d);
  }
  return out;
}

// ---- manufacturers and categories by name --------------------------------------------

absl::StatusOr<std::map<std::string, ::fabricante::Fabricante>> ServicoProduto::CadastraFabricantes(
    const Context& ctx, const std::vector<std::string>& nomes) const {
  return CadastraPorNome(
      ctx, d_.fabricantes.get(), nomes, kLimiteDosLotes, kSemServicoDeFabricantes,
      "Erro ao buscar fabricantes: ", "Erro ao criar fabricantes: ", [](const std::string& nome) {
        ::fabricante::Fabricante f;
        // `nome` arrives already normalised, so that is the form stored and the one a later lookup
        // will match.
        f.set_nome(nome);
        return f;
      });
}

absl::StatusOr<std::map<std::string, ::Categoria>> ServicoProduto::CadastraCategorias(
    const Context& ctx, const std::vector<std::string>& nomes,
    const std::map<std::string, std::string>* ncms) const {
  // Every existing category among the names must come back, or it would be
  // created again: the lookup asks for as many as there are names (the
  // category list's default page would leave some out).
  return CadastraPorNome(
      ctx, d_.categorias.get(), nomes, /*limite=*/0, kSemServicoDeCategorias,
      "Erro ao buscar categorias: ", "Erro ao criar categorias: ", [ncms](const std::string& nome) {
        ::Categoria c;
        c.set_nome(nome);
        if (ncms != nullptr) {
          // Looked up by the normalised name, so the keys of `ncms` must be normalised the same
          // way. A name without an entry gives a category with no NCM, and categories that already
          // exist are not changed.
          if (auto it = ncms->find(nome); it != ncms->end()) {
            c.set_ncm(it->second);
          }
        }
        return c;
      });
}

// ---- searches by code and by name ------------------------------------------------------

absl::StatusOr<std::vector<Produto>> ServicoProduto::FindByCodigos(
    const Context& ctx, const std::vector<std::string>& codigos,
    const std::vector<std::string>& codigosDeBarra) const {
  // One of the two lists is enough. With both empty the search would have no criterion, so it is
  // refused.
  if (codigos.empty() && codigosDeBarra.empty()) {
    return grpcutil::ErrorInvalidArgument("Nenhum código informado");
  }
  ::produto::ListProdutoRequest lista;
  for (const auto& c : codigos) lista.add_codigoproduto(c);
  for (const auto& c : codigosDeBarra) lista.add_codigobarra(c);
  // One page is asked for and no further one is read, so callers with longer lists must split
  // them.
  lista.mutable_filter()->set_limit(kLimiteDosLotes);
  // Products outside the default status and deleted ones are asked for too, so that a code already
  // taken is found whatever the state of its product. FindByNomes does not ask for the deleted
  // ones.
  lista.set_ignoresituacaopadrao(true);
  lista.set_include_deleted(true);
  // A filter from outside may not ask for them; this one is the service's.
  lista.mutable_filter()->set_ignoresoftdelete(true);
  auto r = server_.List(ctx, lista);
  if (!r.ok()) return r.status();
  return ProdutosDaLista(*r);
}

absl::StatusOr<std::vector<Produto>> ServicoProduto::FindByNomes(
    const Context& ctx, const std::vector<std::string>& nomes) const {
  if (nomes.empty()) return grpcutil::ErrorInvalidArgument("Nenhum nome informado");
  ::produto::ListProdutoRequest lista;
  // The names are passed on as received; unlike CadastraPorNome, nothing is normalised here.
  for (const auto& n : nomes) lista.add_names(n);
  lista.mutable_filter()->set_limit(kLimiteDosLotes);
  lista.set_ignoresituacaopadrao(true);
  auto r = server_.List(ctx, lista);
  if (!r.ok()) return r.status();
  return ProdutosDaLista(*r);
}

// ---- costs around an import -------------------------------------------------------------

std::map<std::string, double> CustoPorProduto(const std::vector<Produto>& produtos) {
  // A snapshot of costs by product id, in the form PropagaCustoDosImportados takes as `antes`. It
  // has to be taken from the products as they were before the import, or no cost would show as
  // changed.
  std::map<std::string, double> out;
  for (const auto& p : produtos) out[p.id()] = CustoParaFicha(&p);
  return out;
}

void ServicoProduto::PropagaCustoDosImportados(const Context& ctx,
                                               const std::vector<Produto>& gravados,
                                               const std::map<std::string, double>& antes) const {
  if (gravados.empty() || !PropagaCustoLigado(ctx)) return;
  for (const auto& p : gravados) {
    const double custo = CustoParaFicha(&p);
    auto it = antes.find(p.id());
    // A product missing from the snapshot counts as having cost 0 before, so its first positive
    // cost is passed on.
    const double anterior = it == antes.end() ? 0 : it->second;
    // From 10 to 12 passes on 12; from 10 to 10 or from 10 to 0 does nothing. Exact comparison of
    // the doubles works for an unchanged product because the same function, CustoParaFicha, gives
    // both sides.
    if (!p.id().empty() && custo > 0 && custo != anterior) PropagaCusto(ctx, p.id(), 1, custo);
  }
}

}  // namespace dv::produto
