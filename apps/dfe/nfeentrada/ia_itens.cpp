/*
 * Lets the AI link the items of an incoming note to catalogue products or categories, and suggest
 * cash prices for them. Both operations load the note, select the items that qualify, cut them
 * into batches and send each batch as numbered text; the numbers in the answer are mapped back to
 * positions in the note. Linking asks twice per batch, first for search words and then for a
 * choice among the products found, and saves the note once after the last batch. Pricing saves
 * nothing and only returns suggestions. What the model sends is checked against ranges and lists
 * before it is used.
 */
#include "apps/dfe/nfeentrada/ia_itens.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "apps/dfe/nfeentrada/custos.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "apps/dfe/nfeentrada/fatores.h"
#include "apps/dfe/nfeentrada/naturezas.h"
#include "apps/dfe/nfeentrada/vinculos.h"
#include "filter/builders.h"
#include "integrations/ai/llm.h"
#include "number/number.h"
#include "str/strings.h"

namespace dv::nfeentrada {
namespace {

using ::nfe::ItemModel;
using ::nfe::Nfe;
using nlohmann::json;
using ::produto::Produto;

// Both questions of the linking, search words and choices, go out under this one name.
constexpr std::string_view kFuncaoVinculo = "nfe_entrada.link_items";
constexpr std::string_view kFuncaoPrecos = "nfe_entrada.suggest_prices";
constexpr std::string_view kIaSemFormato =
    "A IA respondeu fora do formato esperado. Tente novamente.";
constexpr std::string_view kIaNaoConfigurada =
    "A IA do sistema ainda não está configurada. Tente novamente mais tarde ou use uma "
    "integração de IA da sua empresa (Integrações).";

// The answer is read by TermosDaResposta, so "itens", "n" and "termos" must stay the same in both
// places. The order of the terms matters too, because the first ones are kept when there are too
// many.
constexpr char kPromptTermos[] =
    "Você ajuda a encontrar, no cadastro de produtos de uma loja, o produto de cada item de uma "
    "nota fiscal de compra. O fornecedor escreve a descrição abreviada ou com palavras a mais, "
    "por exemplo \"CERV PILSEN MARCAX LT 350ML CX C/12\".\n"
    "Para cada item, devolva até 3 termos de busca. Cada termo é uma lista de 1 a 4 palavras que "
    "o nome do produto cadastrado deve conter: marca, tipo do produto por extenso e medida. No "
    "exemplo: [\"CERVEJA\",\"MARCAX\",\"350ML\"], [\"CERVEJA\",\"MARCAX\"], "
    "[\"CERVEJA\",\"PILSEN\"].\n"
    "Regras: escreva por extenso o que a nota abrevia; nunca use a embalagem da compra (caixa, "
    "\"C/12\", fardo) como palavra; nunca invente marca; comece pelo termo mais específico.\n"
    "Responda só com JSON, no formato {\"itens\":[{\"n\":1,\"termos\":[[\"...\",\"...\"]]}]}.";

// The codes c1 and k1 are positions in the lists sent with the question, not stored ids.
// PorCodigoIa turns them back, so the prefixes here, in the listing and in the calls must agree.
constexpr char kPromptEscolhas[] =
    "Você confere se cada item de uma nota fiscal de compra é o mesmo produto de um dos seus "
    "candidatos do cadastro da loja.\n"
    "Regras:\n"
    "- escolha um candidato só quando for o mesmo produto: mesma marca, tipo, tamanho, volume ou "
    "peso, sabor, cor ou variação. Parecido não serve.\n"
    "- a embalagem pode ser outra (a nota em caixas, o cadastro em unidades): então \"fator\" diz "
    "quantas unidades do cadastro vêm em uma unidade da nota (caixa com 12 e cadastro em \"UN\": "
    "12); mesma unidade: 1; sem certeza: 0.\n"
    "- Na dúvida, deixe \"produto\" vazio. Vincular errado é pior que não vincular.\n"
    "- item sem candidato certo recebe em \"categoria\" o código da categoria da loja em que o "
    "produto seria cadastrado, ou nada quando nenhuma servir.\n"
    "- use só os códigos listados (c1, c2... de cada item, k1, k2... das categorias); nunca "
    "invente códigos.\n"
    "- \"motivo\" é uma frase curta dizendo por que é o mesmo produto ou por que ficou sem "
    "vínculo.\n"
    "Responda só com JSON, no formato "
    "{\"itens\":[{\"n\":1,\"produto\":\"c1\",\"fator\":1,\"categoria\":\"\",\"motivo\":\"...\"}]}.";

// The rule about cost is not left to the model: NfeEntradaSugerePrecosIa drops a price that is not
// above the item's cost.
constexpr char kPromptPrecos[] =
    "Você sugere o preço de venda à vista de cada item de uma nota fiscal de compra de uma loja "
    "brasileira. Cada item traz o custo na unidade de venda (com frete e despesas), o custo "
    "anterior, o preço atual, a margem de lucro e o preço que o sistema calculou com essa "
    "margem.\n"
    "Regras:\n"
    "- Nunca abaixo do custo.\n"
    "- preços de prateleira seguem o padrão de centavos dos preços atuais (por exemplo final ,90 "
    "ou ,99); sem padrão claro, termine em ,90.\n"
    "- produto com preço atual mantém o preço quando o custo quase não mudou e a margem no preço "
    "atual fica perto da margem de lucro; quando o custo subiu, o preço sobe para manter a "
    "margem.\n"
    "- produto sem preço atual usa a margem de lucro informada.\n"
    "- Siga a política de preço da empresa quando houver.\n"
    "- \"motivo\" é uma frase curta com a razão do preço.\n"
    "Responda só com JSON, no formato {\"itens\":[{\"n\":1,\"preco\":12.90,\"motivo\":\"...\"}]}.";

std::string Trim(const std::string& s) { return std::string(absl::StripAsciiWhitespace(s)); }

// Numbers are taken as text as well, because a model may answer 1 where "c1" was asked;
// PorCodigoIa accepts a code without its prefix.
std::string CampoDaIa(const json& o, const char* chave) {
  auto it = o.find(chave);
  if (it == o.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// The entries of an answer {"itens":[…]}; a reply without a JSON object is
// refused as the hub refuses it.
absl::StatusOr<std::vector<json>> EntradasDaResposta(const std::string& resposta) {
  // Invalid JSON does not throw here; it gives a discarded value, which is not an object and is
  // refused on the next line. An object without an "itens" array is accepted as an answer with no
  // entries.
  json lido = json::parse(llm::ExtractJSON(resposta), nullptr, false);
  if (!lido.is_object()) return absl::InternalError(std::string(kIaSemFormato));
  std::vector<json> out;
  auto it = lido.find("itens");
  if (it != lido.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_object()) out.push_back(e);
  return out;
}

// The position in the batch an answer's "n" names (from 0), or -1.
int PosicaoNoLote(const json& entrada, int tamanho) {
  auto it = entrada.find("n");
  const double n = it == entrada.end() ? 0 : std::trunc(NumeroDaIa(*it));
  // In a batch of 5, 1 gives 0, 5 gives 4 and 6 gives -1; a missing "n" counts as 0 and is
  // refused. The range is tested on the double because converting one that does not fit an int is
  // undefined.
  if (n < 1 || n > tamanho) return -1;
  return static_cast<int>(n) - 1;
}

// The six margins the product or category fills again.
void ZeraMargensHerdadas(ItemModel& item) {
  item.set_margemlucro(0);
  item.set_vendamargemaprazo(0);
  item.set_vendamargematacado(0);
  item.set_margemcomissao(0);
  item.set_vendamargemcusto(0);
  item.set_margem_outras_despesas(0);
}

// Each batch holds positions in the note, in the order given, and the last one may be shorter. An
// index inside a batch must go through lote[i] before it is used on the note.
std::vector<std::vector<int>> Lotes(const std::vector<int>& itens) {
  std::vector<std::vector<int>> lotes;
  for (size_t i = 0; i < itens.size(); i += kItensPorLoteIa) {
    lotes.emplace_back(itens.begin() + i,
                       itens.begin() + std::min(itens.size(), i + kItensPorLoteIa));
  }
  return lotes;
}

}  // namespace

// Leaves out items already linked, items marked to be registered as a new product and items
// without stock.
std::vector<int> ItensPendentesParaIa(const Nfe& nota, bool incluirDesvinculados) {
  std::vector<int> out;
  for (int i = 0; i < nota.produtos_size(); ++i) {
    const ItemModel& item = nota.produtos(i);
    if (!item.produto_id().empty() || item.entrada_cadastra_produto()) continue;
    const bool marca = !item.entrada_vinculado_por().empty();
    // A link mark on an unlinked item normally keeps it out. It comes back only if the user
    // removed the link and the request asks for such items.
    if (marca && !(incluirDesvinculados && DesvinculadoPeloUsuario(item))) continue;
    if (ItemSemEstoque(nota, item)) continue;
    out.push_back(i);
  }
  return out;
}

// Joins the words into one search text, each followed by an asterisk: "CERVEJA", "MARCAX", "350ML"
// gives "CERVEJA*MARCAX*350ML*". The result is empty when no word has a usable character.
std::string TermoDeBuscaIa(const std::vector<std::string>& palavras) {
  std::string termo;
  int usadas = 0;
  for (const auto& p : palavras) {
    // Only words that survive the filter count towards the limit, so a word made of symbols takes
    // no place.
    if (usadas == kPalavrasPorTermoIa) break;
    std::string limpa;
    for (char c : str::UpperNoSpaceNoAccent(p)) {
      // An asterisk sent by the model is dropped here, so the only ones in the text are those
      // added below.
      if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' || c == '.') limpa += c;
    }
    if (limpa.empty()) continue;
    absl::StrAppend(&termo, limpa, "*");
    ++usadas;
  }
  return termo;
}

// Gives a position from 0, or -1 for an unusable code. With prefix "c" and size 5, "c3", " C3 "
// and "3" all give 2, while "c6", "c0" and empty text give -1.
int PorCodigoIa(std::string_view codigo, std::string_view prefixo, int tamanho) {
  std::string c = absl::AsciiStrToLower(Trim(std::string(codigo)));
  if (c.compare(0, prefixo.size(), prefixo) == 0) c.erase(0, prefixo.size());
  int n = 0;
  // SimpleAtoi accepts a leading plus sign, so "+2" has to be refused separately.
  if (c.empty() || c.front() == '+' || !absl::SimpleAtoi(c, &n) || n < 1 || n > tamanho) return -1;
  return n - 1;
}

std::string NumeroParaIa(double v) {
  if (!std::isfinite(v)) return "0";
  // Four decimals are always printed, so the zeros removed below are decimals only: 100 goes from
  // "100.0000" to "100", and 12.5 from "12.5000" to "12.5".
  std::string s = absl::StrFormat("%.4f", number::RoundFloat(v, 4));
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative value such as -0.00001 can end up as "-0" after rounding and trimming.
  if (s == "-0" || s.empty()) return "0";
  return s;
}

// Reads a number or a text holding one; what cannot be read is 0. "12,90" gives 12.9, while
// "1.234,50" becomes "1.234.50", does not parse and gives 0.
double NumeroDaIa(const json& v) {
  double d = 0;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    std::string s = v.get<std::string>();
    s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
    s = absl::StrReplaceAll(Trim(s), {{",", "."}});
    if (!absl::SimpleAtod(s, &d)) d = 0;
  }
  // SimpleAtod also accepts "inf" and "nan", which would upset the range checks of the callers.
  return std::isfinite(d) ? d : 0;
}

// Writes the question for one batch. The configuration may be null, which gives a margin of 0 and
// no stated policy.
std::string MontaPromptPrecosIa(const ::config::Config* cfg, const Nfe& nota,
                                const std::vector<int>& lote,
                                const std::map<std::string, Produto>& produtos) {
  const double margem =
      cfg != nullptr && cfg->has_vendas() ? cfg->vendas().margem_lucro_padrao() : 0;
  std::string politica =
      cfg != nullptr ? Trim(cfg->dfe().nfe_config().entrada_politica_preco_ia()) : "";
  if (politica.empty()) politica = "não informada";
  std::string out =
      absl::StrFormat("Margem de lucro padrão da empresa: %s%%\n", NumeroParaIa(margem));
  absl::StrAppendFormat(&out, "Política de preço da empresa: %s\n\n", politica);
  out +=
      "Itens (n | produto | unidade de venda | custo | custo anterior | preço atual | margem de "
      "lucro | preço calculado):\n";
  for (size_t n = 0; n < lote.size(); ++n) {
    const ItemModel& item = nota.produtos(lote[n]);
    const std::string& nome =
        item.produto_nome().empty() ? item.produto_nome_nfe() : item.produto_nome();
    // With a factor set, the line names the product's unit instead of the note's, in keeping with
    // the prompt, which presents the cost per unit of sale.
    const std::string& unidade =
        item.conversaofator() > 0 && !item.conversao_un().empty() ? item.conversao_un() : item.un();
    // "sem" tells the model there is no earlier cost. An item that is not linked, a product that
    // was not found and a cost of zero all end here, so 0 is not taken for a real cost.
    std::string custoAnterior = "sem";
    if (auto it = produtos.find(item.produto_id());
        !item.produto_id().empty() && it != produtos.end() && it->second.precocusto() > 0)
      custoAnterior = NumeroParaIa(it->second.precocusto());
    const std::string precoAtual =
        item.vendaprecoavistaanterior() > 0 ? NumeroParaIa(item.vendaprecoavistaanterior()) : "sem";
    // The number starts at 1, as PosicaoNoLote expects in the answer.
    absl::StrAppendFormat(&out, "%d | %s | %s | %s | %s | %s | %s%% | %s\n", n + 1, nome, unidade,
                          NumeroParaIa(item.custo()), custoAnterior, precoAtual,
                          NumeroParaIa(item.margemlucro()), NumeroParaIa(item.vendaprecoavista()));
  }
  return out;
}

// ------------------------------------------------------------ operations

namespace {

// Collected over all batches, because factors and costs are worked out only after the last one.
struct ResultadoIa {
  std::vector<int> alterados;     // positions in the note, in order of change
  std::map<int, double> fatores;  // the model's pack factor per position
  std::vector<::nfe::NfeEntradaItemIa> itens;
  int vinculados = 0, categorizados = 0;
};

absl::StatusOr<Nfe> NotaEntradaParaIa(const Context& ctx, const nfe::NfeServer& server,
                                      std::string_view id) {
  const std::string limpo = Trim(std::string(id));
  if (limpo.empty()) return absl::InvalidArgumentError("Informe a nota de entrada.");
  ::nfe::GetNfeRequest r;
  r.set_id(limpo);
  auto lida = server.Get(ctx, r);
  if (!lida.ok()) return lida.status();
  // A successful reply without a note, or with a note that has no id, also counts as not found.
  if (!lida->has_nfe() || lida->nfe().id().empty())
    return absl::NotFoundError("Nota de entrada não encontrada.");
  return lida->nfe();
}

// The search texts per item of the batch (at most 3 each, no repeats).
std::vector<std::vector<std::string>> TermosDaResposta(const std::vector<json>& entradas,
                                                       int tamanho) {
  // One list per item of the batch. An item the model skipped keeps an empty list, gets no search
  // and so has no candidates.
  std::vector<std::vector<std::string>> termos(tamanho);
  for (const auto& e : entradas) {
    const int i = PosicaoNoLote(e, tamanho);
    if (i < 0) continue;
    auto it = e.find("termos");
    if (it == e.end() || !it->is_array()) continue;
    for (const auto& lista : *it) {
      if (!lista.is_array()) continue;
      std::vector<std::string> palavras;
      for (const auto& p : lista)
        if (p.is_string()) palavras.push_back(p.get<std::string>());
      std::string t = TermoDeBuscaIa(palavras);
      auto& meus = termos[i];
      // Repeats are looked for after the words are cleaned, so two spellings that end in the same
      // text cause one search.
      if (!t.empty() && meus.size() < kTermosPorItemIa &&
          std::find(meus.begin(), meus.end(), t) == meus.end())
        meus.push_back(std::move(t));
    }
  }
  return termos;
}

}  // namespace

// Works on a copy of the note and saves it once at the end. An error in any batch returns before
// that, so links already made in earlier batches are dropped with the copy.
absl::StatusOr<::nfe::NfeEntradaVinculaIaResponse> ServicoEntrada::NfeEntradaVinculaIa(
    const Context& ctx, const ::nfe::NfeEntradaVinculaIaRequest& r) const {
  auto lida = NotaEntradaParaIa(ctx, svc_->server(), r.id());
  if (!lida.ok()) return lida.status();
  Nfe nota = *std::move(lida);
  const std::string& sit = nota.situacao();
  if (sit != kDigitada && sit != kRejeitada && sit != kPendente) {
    return absl::FailedPreconditionError(
        absl::StrFormat("A nota está %s e não aceita mais alteração no vínculo dos itens.", sit));
  }
  auto cfg = Config(ctx);
  if (!cfg.ok()) return cfg.status();
  const std::string integracao = Trim(r.ai_integration_id());
  const nfe::ClientesDeCadastro& cat = Cadastros();

  ResultadoIa res;
  const std::vector<int> pendentes = ItensPendentesParaIa(nota, r.incluir_desvinculados());
  // With nothing pending, neither the AI nor the catalogue is needed; the note is still marked as
  // processed and saved below.
  if (!pendentes.empty()) {
    if (!d_.ia) return absl::FailedPreconditionError(std::string(kIaNaoConfigurada));
    if (!cat.ListaProdutos || !cat.ListaCategorias)
      return absl::FailedPreconditionError("serviço de produtos não iniciado neste dispositivo");
    ::ListCategoriaRequest lc;
    lc.mutable_filter()->set_limit(kCategoriasIa);
    filter::Builder(lc.mutable_filter()).AddOrderBy("nome", ::ASC);
    auto cats = cat.ListaCategorias(ctx, lc);
    if (!cats.ok()) {
      return absl::InternalError(
          absl::StrCat("erro ao listar as categorias para a IA: ", cats.status().message()));
    }
    // Read once and used for every batch, so a code such as k3 means the same category in all of
    // them.
    const std::vector<::Categoria> categorias(cats->categorialist().begin(),
                                              cats->categorialist().end());
    for (const auto& lote : Lotes(pendentes)) {
      const int tamanho = static_cast<int>(lote.size());
      // 1. Search terms.
      std::string texto = "Itens da nota (n | descrição | unidade | NCM | GTIN):\n";
      for (int n = 0; n < tamanho; ++n) {
        const ItemModel& item = nota.produtos(lote[n]);
        absl::StrAppendFormat(&texto, "%d | %s | %s | %s | %s\n", n + 1, item.produto_nome_nfe(),
                              item.un(), item.ncm(), item.codigo_ean());
      }
      auto respTermos =
          d_.ia(ctx, PerguntaIa{std::string(kFuncaoVinculo), integracao, kPromptTermos, texto});
      if (!respTermos.ok()) return respTermos.status();
      auto entradasTermos = EntradasDaResposta(*respTermos);
      if (!entradasTermos.ok()) return entradasTermos.status();
      const auto termos = TermosDaResposta(*entradasTermos, tamanho);

      // 2. Catalogue searches, at most 8 at once, each into its own slot.
      struct Busca {
        int item;
        std::string termo;
        std::vector<Produto> achados;
      };
      std::vector<Busca> buscas;
      for (int n = 0; n < tamanho; ++n)
        for (const auto& t : termos[n]) buscas.push_back({n, t, {}});
      // The threads share this counter, and each increment hands an index to one thread only. The
      // vector of searches is complete before they start and does not grow, so results are written
      // without a lock.
      std::atomic<size_t> proxima{0};
      std::atomic<bool> falhou{false};
      std::mutex mu;
      absl::Status falha;
      auto trabalha = [&] {
        // The failure flag is read before an index is taken, so no new search starts after an
        // error; those already running finish.
        for (size_t i; !falhou && (i = proxima++) < buscas.size();) {
          ::produto::ListProdutoRequest lp;
          lp.mutable_filter()->set_main(buscas[i].termo);
          lp.mutable_filter()->set_limit(kProdutosPorBuscaIa);
          lp.set_include_variation_children(true);
          auto achados = cat.ListaProdutos(ctx, lp);
          if (!achados.ok()) {
            std::lock_guard l(mu);
            // exchange returns false only to the first thread that fails, so its status is kept
            // and later ones do not overwrite it.
            if (!falhou.exchange(true)) falha = achados.status();
            return;
          }
          buscas[i].achados.assign(achados->produtolist().begin(), achados->produtolist().end());
        }
      };
      {
        std::vector<std::thread> pool;
        // No more threads than searches; when the model gave no terms, none is started.
        const size_t n = std::min<size_t>(kBuscasSimultaneasIa, buscas.size());
        for (size_t i = 0; i < n; ++i) pool.emplace_back(trabalha);
        // Joined before the vector goes away, since destroying a running std::thread ends the
        // program. After the joins the error and the results can be read without the lock.
        for (auto& t : pool) t.join();
      }
      if (falhou) {
        return absl::InternalError(
            absl::StrCat("erro ao buscar produtos para a IA: ", falha.message()));
      }
      std::vector<std::vector<Produto>> candidatos(tamanho);
      // Results are merged in the order of the searches, not in the order they finished. Products
      // found by an item's first term therefore come first and survive the limit; a product found
      // twice is listed once.
      for (const auto& b : buscas) {
        auto& meus = candidatos[b.item];
        for (const auto& p : b.achados) {
          if (meus.size() >= kCandidatosPorItemIa) break;
          if (std::none_of(meus.begin(), meus.end(),
                           [&p](const Produto& q) { return q.id() == p.id(); }))
            meus.push_back(p);
        }
      }

      // 3. The choices.
      std::string escolha;
      for (int n = 0; n < tamanho; ++n) {
        const ItemModel& item = nota.produtos(lote[n]);
        absl::StrAppendFormat(&escolha,
                              "Item %d: %s | unidade %s | quantidade %s | valor unitário %s | NCM "
                              "%s | GTIN %s",
                              n + 1, item.produto_nome_nfe(), item.un(),
                              NumeroParaIa(item.quantidade()), NumeroParaIa(item.valor_unitario()),
                              item.ncm(), item.codigo_ean());
        // The tax unit is sent only when it differs, since it can show the pack size: 2 CX with 24
        // UN suggests a factor of 12.
        if (!item.un_trib_nfe().empty() && !absl::EqualsIgnoreCase(item.un_trib_nfe(), item.un())) {
          absl::StrAppendFormat(&escolha, " | unidade tributável %s, quantidade tributável %s",
                                item.un_trib_nfe(), NumeroParaIa(item.quantidade_trib_nfe()));
        }
        escolha += "\n";
        // The item is sent even without candidates, because it can still receive a category.
        if (candidatos[n].empty()) escolha += "  (nenhum candidato no cadastro)\n";
        for (size_t c = 0; c < candidatos[n].size(); ++c) {
          const Produto& p = candidatos[n][c];
          absl::StrAppendFormat(
              &escolha,
              "  c%d | %s | unidade %s | GTIN %s | NCM %s | fabricante %s | categoria %s "
              "| custo %s\n",
              c + 1, p.nome(), p.un(), p.codigobarra(), p.ncm(), p.fabricantenome(),
              p.categorianome(), NumeroParaIa(p.precocusto()));
        }
      }
      if (!categorias.empty()) {
        escolha += "\nCategorias da loja (código | nome):\n";
        for (size_t k = 0; k < categorias.size(); ++k)
          absl::StrAppendFormat(&escolha, "k%d | %s\n", k + 1, categorias[k].nome());
      }
      auto respEscolhas =
          d_.ia(ctx, PerguntaIa{std::string(kFuncaoVinculo), integracao, kPromptEscolhas, escolha});
      if (!respEscolhas.ok()) return respEscolhas.status();
      auto escolhas = EntradasDaResposta(*respEscolhas);
      if (!escolhas.ok()) return escolhas.status();

      // 4. The checked choices applied.
      std::set<int> usados;
      for (const auto& e : *escolhas) {
        const int i = PosicaoNoLote(e, tamanho);
        // Only the first entry for an item counts, even if it changes nothing; a later one cannot
        // replace a link already made.
        if (i < 0 || !usados.insert(i).second) continue;
        const int pos = lote[i];
        ItemModel& item = *nota.mutable_produtos(pos);
        // Product codes restart at c1 for each item, so the code is checked against this item's
        // own list.
        const int c =
            PorCodigoIa(CampoDaIa(e, "produto"), "c", static_cast<int>(candidatos[i].size()));
        bool mudou = false;
        if (c >= 0) {
          const Produto& p = candidatos[i][c];
          VinculaEntradaItemAoProduto(item, p, kVinculadoPelaIa);
          SetItemPrecosAnterioresGrpc(item, &p);
          // The margins are cleared so that the cost calculation after the loop can fill them from
          // the newly linked product.
          ZeraMargensHerdadas(item);
          // Kept aside and not written to the item yet, because the supplier's history and the tax
          // unit are tried first. A fraction such as 2.5 and values outside the limits are
          // ignored.
          const double fator = e.contains("fator") ? NumeroDaIa(e["fator"]) : 0;
          if (fator == std::trunc(fator) && fator >= kFatorMinimoIa && fator <= kFatorMaximoIa)
            res.fatores[pos] = fator;
          ++res.vinculados;
          mudou = true;
        } else if (item.categoria_id().empty()) {
          // Tried only when no valid product was chosen, and only for an item without a category,
          // so an existing one is not replaced.
          const int k =
              PorCodigoIa(CampoDaIa(e, "categoria"), "k", static_cast<int>(categorias.size()));
          if (k >= 0) {
            item.set_categoria_id(categorias[k].id());
            item.set_categoria_nome(categorias[k].nome());
            ZeraMargensHerdadas(item);
            ++res.categorizados;
            mudou = true;
          }
        }
        // An unchanged item gets no record, so the reason the model gave for leaving it out is not
        // returned.
        if (!mudou) continue;
        // Batches do not overlap and an item is accepted once per batch, so a position cannot be
        // listed twice.
        res.alterados.push_back(pos);
        auto* registro = &res.itens.emplace_back();
        registro->set_item_id(item.id());
        registro->set_motivo(Trim(CampoDaIa(e, "motivo")));
      }
    }
  }

  // The order below matters: factors first, costs after, because the costs depend on the factor.
  // Only changed items are passed on, so the others keep their prices.
  if (!res.alterados.empty()) {
    ListaAceitasDoFornecedor aceitas = [this](const Context& c, std::string_view doc) {
      return AceitasDoFornecedor(c, doc);
    };
    NfeEntradaRecuperaConversaoFatorPeloHistoricoItens(ctx, aceitas, nota, res.alterados);
    DefineConversaoFatorPelaUnidadeTributavel(nota, res.alterados);
    for (const auto& [pos, fator] : res.fatores) {
      ItemModel& item = *nota.mutable_produtos(pos);
      // The model's factor is the last resort. If the history already gave 6 and the model says
      // 12, 6 stays.
      if (item.conversaofator() == 0 && !item.conversao_un().empty())
        item.set_conversaofator(fator);
    }
    // Runs last, once the links, the cleared margins and the factors are all in the note.
    NfeEntradaCalculaCustosPrecosItens(ctx, FontesDoCusto(), &*cfg, nota, res.alterados);
  }
  // Set even when nothing was linked, so the note records that the AI has run.
  nota.set_entrada_ia_vinculo_executado(true);
  if (auto st = svc_->Save(ctx, nota); !st.ok()) {
    return absl::InternalError(
        absl::StrCat("erro ao gravar o vínculo feito pela IA: ", st.message()));
  }
  ::nfe::NfeEntradaVinculaIaResponse out;
  *out.mutable_nfe() = std::move(nota);
  out.set_vinculados(res.vinculados);
  out.set_categorizados(res.categorizados);
  for (auto& i : res.itens) *out.add_itens() = std::move(i);
  return out;
}

// Only reads the note. An error in any batch returns no suggestions at all, including those
// already accepted from earlier batches.
absl::StatusOr<::nfe::NfeEntradaSugerePrecosIaResponse> ServicoEntrada::NfeEntradaSugerePrecosIa(
    const Context& ctx, const ::nfe::NfeEntradaSugerePrecosIaRequest& r) const {
  auto lida = NotaEntradaParaIa(ctx, svc_->server(), r.id());
  if (!lida.ok()) return lida.status();
  const Nfe& nota = *lida;
  std::vector<int> itens;
  for (int i = 0; i < nota.produtos_size(); ++i) {
    // A cost above zero is required because it is the lower bound each suggested price is compared
    // with.
    if (nota.produtos(i).custo() > 0 && !ItemSemEstoque(nota, nota.produtos(i))) itens.push_back(i);
  }
  if (itens.empty())
    return absl::FailedPreconditionError("A nota não tem item com custo para sugerir preço.");
  auto cfg = Config(ctx);
  if (!cfg.ok()) return cfg.status();
  if (!d_.ia) return absl::FailedPreconditionError(std::string(kIaNaoConfigurada));

  std::vector<std::string> ids;
  for (int i : itens) {
    const std::string& id = nota.produtos(i).produto_id();
    // A product on several lines of the note is fetched once.
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  std::map<std::string, Produto> produtos;
  if (!ids.empty()) {
    const nfe::ClientesDeCadastro& cat = Cadastros();
    if (!cat.ListaProdutos)
      return absl::FailedPreconditionError("serviço de produtos não iniciado neste dispositivo");
    ::produto::ListProdutoRequest lp;
    for (const auto& id : ids) lp.add_ids(id);
    // The limit equals the number of distinct ids, so the list has room for each product asked
    // for.
    lp.mutable_filter()->set_limit(static_cast<int>(ids.size()));
    auto lidos = cat.ListaProdutos(ctx, lp);
    if (!lidos.ok()) {
      return absl::InternalError(
          absl::StrCat("erro ao buscar os produtos da nota para a IA: ", lidos.status().message()));
    }
    // A product that does not come back is no error; its earlier cost appears as "sem" in the
    // question.
    for (const auto& p : lidos->produtolist()) produtos.emplace(p.id(), p);
  }

  const std::string integracao = Trim(r.ai_integration_id());
  ::nfe::NfeEntradaSugerePrecosIaResponse out;
  for (const auto& lote : Lotes(itens)) {
    const int tamanho = static_cast<int>(lote.size());
    auto resposta = d_.ia(ctx, PerguntaIa{std::string(kFuncaoPrecos), integracao, kPromptPrecos,
                                          MontaPromptPrecosIa(&*cfg, nota, lote, produtos)});
    if (!resposta.ok()) return resposta.status();
    auto entradas = EntradasDaResposta(*resposta);
    if (!entradas.ok()) return entradas.status();
    std::set<int> aceitos;
    for (const auto& e : *entradas) {
      const int i = PosicaoNoLote(e, tamanho);
      // The position is marked only after a price is accepted, unlike in the linking. An entry
      // with a refused price leaves room for a later valid one for the same item.
      if (i < 0 || aceitos.count(i) > 0) continue;
      const double preco = number::RoundFloat(e.contains("preco") ? NumeroDaIa(e["preco"]) : 0, 2);
      const ItemModel& item = nota.produtos(lote[i]);
      // Compared after rounding to cents, and a price equal to the cost is refused. A missing or
      // unreadable price is 0 and fails too, since each item here has a positive cost.
      if (!(preco > item.custo())) continue;
      aceitos.insert(i);
      auto* p = out.add_precos();
      p->set_item_id(item.id());
      p->set_preco_avista(preco);
      p->set_motivo(Trim(CampoDaIa(e, "motivo")));
    }
  }
  return out;
}

}  // namespace dv::nfeentrada
