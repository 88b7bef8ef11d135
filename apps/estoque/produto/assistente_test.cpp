// The AI helpers' own pieces: the SEO message and its finishing (JSON cut
// out, slug, cuts), the fiscal references and confidence, and the refusals
// made before any read or AI call. The calls through the AI layer run end
// to end on the cloud test host.
#include "apps/estoque/produto/assistente.h"

#include <gtest/gtest.h>

namespace dv::produto {
namespace {

using ::produto::Produto;

// Builds the message twice from one product, first with the name alone and then with the optional
// fields filled, so both the omitted and the written lines are checked.
TEST(AssistenteSeo, MensagemDoProduto) {
  Produto p;
  p.set_nome("CANECA");
  // Instructions made only of blanks count as none: the user's note section is left out, as are
  // the lines of the unset fields, and only the name and the closing request remain.
  EXPECT_EQ(BuildSeoPrompt(p, "   "),
            "# PRODUTO\n- Nome: CANECA\n\nGere o JSON com meta_title, meta_description, slug e "
            "keywords.");
  p.set_categorianome("COZINHA");
  p.set_un("UN");
  p.set_descricao(std::string(1000, 'd'));
  p.mutable_ecommerce()->add_tags("a");
  p.mutable_ecommerce()->add_tags("b");
  const std::string m = BuildSeoPrompt(p, "  sem marca  ");
  EXPECT_NE(m.find("- Categoria: COZINHA\n"), std::string::npos);
  EXPECT_NE(m.find("- Unidade: UN\n"), std::string::npos);
  // Finding 800 letters followed by a line break, and no run of 801, pins the cut of the
  // 1000-letter description at exactly 800.
  EXPECT_NE(m.find("- Descricao: " + std::string(800, 'd') + "\n"), std::string::npos);
  EXPECT_EQ(m.find(std::string(801, 'd')), std::string::npos);
  EXPECT_NE(m.find("- Tags atuais: a, b\n"), std::string::npos);
  EXPECT_NE(m.find("\n\n# OBSERVACAO DO USUARIO\nsem marca\n"), std::string::npos);
  EXPECT_EQ(m.find("Segmento"), std::string::npos);
}

TEST(AssistenteSeo, AcabamentoDaResposta) {
  // The inner object closes before the outer one, so stopping at the first "}" would return broken
  // JSON; the cut has to run to the last one.
  EXPECT_EQ(ExtractFirstJSON("ok: {\"a\":{\"b\":1}} fim"), "{\"a\":{\"b\":1}}");
  EXPECT_EQ(ExtractFirstJSON("sem json"), "");
  // Both braces exist here, but the last "}" stands before the first "{", so there is no span to
  // cut and the result is empty.
  EXPECT_EQ(ExtractFirstJSON("} {"), "");
  struct Caso {
    const char* slug;
    const char* nome;
    const char* esperado;
  };
  // The rows cover accents and case folded, runs of separators joined into one hyphen, the name
  // used when the slug is empty, and an empty result when neither text has anything usable.
  for (const auto& c : std::vector<Caso>{{"Caneca Térmica -- 500ml!!", "", "caneca-termica-500ml"},
                                         {"", "CANECA TÉRMICA 500ML", "caneca-termica-500ml"},
                                         {"!!!", "", ""},
                                         {" --a--b-- ", "", "a-b"}}) {
    EXPECT_EQ(NormalizeSlug(c.slug, c.nome), c.esperado) << c.slug;
  }
  // The cut comes after the slug is made, so it may end with "-".
  EXPECT_EQ(NormalizeSlug(std::string(59, 'a') + " b", ""), std::string(59, 'a') + "-");
  // Trimming comes before the cut: the two leading blanks take no part in the 60 characters kept.
  EXPECT_EQ(TruncateRunes("  " + std::string(75, 'x') + " ", 60), std::string(60, 'x'));
  EXPECT_EQ(TruncateRunes("  ação  ", 0), "  ação  ");
  // The limit counts characters, not bytes: "ç" takes two bytes in UTF-8, so a cut at two bytes
  // would split it.
  EXPECT_EQ(TruncateRunes("ação", 2), "aç");
}

TEST(AssistenteFiscal, ReferenciasConfiancaEResumo) {
  struct Ref {
    const char* ref;
    int esperado;
  };
  // With a total of 2, "p0" and "p3" fall just outside the range at each end, while "2" lacks the
  // prefix and "px" and "p-1" carry no valid number.
  for (const auto& r : std::vector<Ref>{
           {" P2 ", 2}, {"p1", 1}, {"p0", 0}, {"p3", 0}, {"2", 0}, {"px", 0}, {"p-1", 0}}) {
    EXPECT_EQ(IndicePorRef(r.ref, 2), r.esperado) << r.ref;
  }
  // Accents, case and outer blanks are forgiven, but a word outside the known levels, such as
  // "alto", falls to the lowest confidence.
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"Média ", "media"}, {"ALTA", "alta"}, {"alto", "baixa"}, {"", "baixa"}}) {
    EXPECT_EQ(NormalizaConfianca(in), out) << in;
  }
  // Blanks collapse first, giving "um dois três"; its first 8 characters end in the blank after
  // "dois", which stays because nothing is trimmed after the cut.
  EXPECT_EQ(ResumoIa("  um\n\n dois   três ", 8), "um dois ");
}

TEST(Assistente, RecusasAntesDeLerOuChamarAIa) {
  // Built with no product service and empty functions: calling an empty std::function throws, so a
  // refusal that arrives as a status was decided before any of them was used.
  AssistenteDeProduto a({});
  ::produto::SugereFiscalIaRequest fiscal;
  // 21 ids, one above kProdutosPorSugestaoFiscal.
  for (int i = 0; i < 21; ++i) fiscal.add_ids("id" + std::to_string(i));
  auto f = a.SugereFiscalIa(Context(), fiscal);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.status().message(), "Selecione até 20 produtos por vez.");

  auto vazio = a.SugereFiscalIa(Context(), {});
  ASSERT_FALSE(vazio.ok());
  EXPECT_EQ(vazio.status().message(), "Informe o produto ou os produtos para a sugestão fiscal.");

  ::produto::GenerateSeoMetaRequest seo;
  seo.set_id("  ");
  auto s = a.GenerateSeoMeta(Context(), seo);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(s.status().message(), "id do produto nao informado");

  struct Foto {
    size_t tamanho;
    const char* tipo;
    const char* msg;
  };
  // Each row breaks one rule, so the message identifies the check that fired. The size row is one
  // byte over the limit, 5242881, and the upper-case type shows that the type comparison is
  // case-sensitive.
  for (const auto& c : std::vector<Foto>{
           {0, "image/png", "Envie a foto do produto."},
           {kFotoMaxima + 1, "image/webp", "A foto passa de 5 MB. Envie uma foto menor."},
           {10, "IMAGE/PNG", "Envie uma imagem (JPEG, PNG ou WebP)."},
           {10, "application/pdf", "Envie uma imagem (JPEG, PNG ou WebP)."}}) {
    ::produto::LeFotoIaRequest req;
    req.set_imagem(std::string(c.tamanho, 'x'));
    req.set_mime_type(c.tipo);
    auto r = a.LeFotoIa(Context(), req);
    ASSERT_FALSE(r.ok()) << c.tipo;
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(r.status().message(), c.msg);
  }
}

// The fiscal suggestion of an unsaved product over stand-ins of the AI and
// of the NCM and tax-rule lists: a discontinued code gives its active
// successors once each, a classification outside the goods' table leaves
// classification and rules empty, the current NCM's situation.
TEST(AssistenteFiscal, SucessoresDeNcmDescontinuadoEClassificacaoFora) {
  // Records every NCM request in order, so that the number of lookups and their codes can be
  // checked at the end.
  std::vector<::ListNcmRequest> consultas;
  auto ncm = [](std::string codigo, bool descontinuado, std::vector<std::string> sucessores = {}) {
    ::Ncm n;
    n.set_codigo(codigo);
    n.set_descricao("NCM " + codigo);
    if (descontinuado) n.set_status(::DESCONTINUADO);
    for (auto& s : sucessores) n.add_substitutos()->set_codigo(s);
    return n;
  };
  // One discontinued code with three successors, the last of them discontinued too, so only two
  // can be suggested.
  const std::map<std::string, ::Ncm> tabela = {
      {"11111111", ncm("11111111", true, {"22222222", "33333333", "44444444"})},
      {"22222222", ncm("22222222", false)},
      {"33333333", ncm("33333333", false)},
      {"44444444", ncm("44444444", true)}};
  std::string mensagem;
  DependenciasDoAssistente d;
  d.ncms = [&](const Context&, const ::ListNcmRequest& r) -> absl::StatusOr<::ListNcmResponse> {
    consultas.push_back(r);
    ::ListNcmResponse out;
    // A code missing from the table gets no row and no error, which is how the helper comes to see
    // a code as nonexistent.
    for (const auto& c : r.ncm()) {
      if (auto it = tabela.find(c); it != tabela.end()) *out.add_ncmlist() = it->second;
    }
    return out;
  };
  d.tributacoes = [](const Context&, const ::tributacao::ListTributacaoRequest&)
      -> absl::StatusOr<::tributacao::ListTributacaoResponse> {
    return ::tributacao::ListTributacaoResponse();
  };
  d.classificacoes = [](const Context&, const ::tributacao::ListClassificacaoTributariaRequest&)
      -> absl::StatusOr<::tributacao::ListClassificacaoTributariaResponse> {
    ::tributacao::ListClassificacaoTributariaResponse out;
    auto* c = out.add_classificacoes();
    c->set_codigo("000001");
    c->set_cst("000");
    c->set_nome("Tributação integral");
    auto* fora = out.add_classificacoes();
    fora->set_codigo("011001");
    fora->set_cst("011");
    return out;
  };
  d.json = [&](const Context&, const PedidoAIa& p,
               const std::function<absl::Status(const std::string&)>& decodifica) {
    EXPECT_EQ(p.funcao, "product.suggest_fiscal");
    mensagem = p.mensagem;
    // The answer mixes usable and unusable parts: "p0" points to no product and is dropped, " P1 "
    // still matches the first one, and the dotted code is reduced to its digits before the lookup.
    return decodifica(R"({"itens":[{"ref":"p0","ncm":["22222222"]},
      {"ref":" P1 ","ncm":["1111.11.11","22222222"],"cclasstrib":"011001","confianca":"alto",
       "motivo":" x "}]})");
  };
  // The functions moved in hold references to the locals above, which therefore have to outlive
  // the helper.
  AssistenteDeProduto a(std::move(d));
  ::produto::SugereFiscalIaRequest req;
  req.mutable_produto()->set_nome("GARRAFA | TERMICA");
  req.mutable_produto()->set_ncm("12.34");
  auto r = a.SugereFiscalIa(Context(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->sugestoes_size(), 1);
  const auto& s = r->sugestoes(0);
  EXPECT_EQ(s.produto_id(), "");
  // "12.34" is looked up as "1234", which the table does not have.
  EXPECT_EQ(s.ncm_atual_situacao(), "INEXISTENTE");
  // 22222222 comes both as a successor of 11111111 and as the AI's own second code, yet is listed
  // once; 44444444 is left out as discontinued.
  ASSERT_EQ(s.ncms_size(), 2);
  EXPECT_EQ(s.ncms(0).codigo(), "22222222");
  EXPECT_EQ(s.ncms(1).codigo(), "33333333");
  EXPECT_EQ(s.classificacao(), "");
  EXPECT_EQ(s.tributacoes_size(), 0);
  EXPECT_EQ(s.confianca(), "baixa");
  EXPECT_EQ(s.motivo(), "x");
  // One lookup of the codes, sorted, then one of the missing successors.
  ASSERT_EQ(consultas.size(), 2u);
  // The product's current code and the AI's codes share one request. The order is that of text, so
  // "1234" stands between the two longer codes.
  EXPECT_EQ(std::vector<std::string>(consultas[0].ncm().begin(), consultas[0].ncm().end()),
            (std::vector<std::string>{"11111111", "1234", "22222222"}));
  EXPECT_TRUE(consultas[0].skip_ibpt_auto_register());
  // 22222222 was already loaded by the first lookup, so only the other two successors are asked
  // for.
  EXPECT_EQ(std::vector<std::string>(consultas[1].ncm().begin(), consultas[1].ncm().end()),
            (std::vector<std::string>{"33333333", "44444444"}));
  EXPECT_NE(mensagem.find("\np1 | GARRAFA | TERMICA |"), std::string::npos) << mensagem;
  EXPECT_NE(mensagem.find("000001 | só NF-e | Tributação integral | \n"), std::string::npos)
      << mensagem;
  // The classification outside the goods' table is not offered to the AI either, so the same
  // filter acts on the message and on the answer.
  EXPECT_EQ(mensagem.find("011001"), std::string::npos);
}

}  // namespace
}  // namespace dv::produto
