/*
 * Tests rendering from built-in folders and from plain strings, comparing the output byte for
 * byte. Records and JSON serve as data, and the cases cover ampersand escaping, path forms,
 * extension matching and what text remains after each kind of failure. The expected strings depend
 * on the exact bytes of the embedded templates, so the two must change together.
 */
#include "tpl/render.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gtest/gtest.h"

const dv::file::EmbeddedFS& TplTestTemplates();

namespace dv::tpl {
namespace {

struct Nota {
  int indice = 0;
  std::string produto;
  double valor = 0;
  types::Time emissao;
  std::string obs;
};
struct Lote {
  std::string id_lote;
  int ind_sinc = 1;
  std::vector<Nota> notas;
};
// The strings are the names a template writes, such as .Produto; a new member of Nota needs a
// Field call here before a template can reach it.
void DescribeRecord(Record<Nota>& r, const Nota*) {
  r.Field("Indice", &Nota::indice).Field("Produto", &Nota::produto).Field("Valor", &Nota::valor);
  r.Field("Emissao", &Nota::emissao).Field("Obs", &Nota::obs);
}
void DescribeRecord(Record<Lote>& r, const Lote*) {
  r.Field("IdLote", &Lote::id_lote).Field("IndSinc", &Lote::ind_sinc).Field("Notas", &Lote::notas);
}

Lote Exemplo(std::string obs) {
  absl::TimeZone sp;
  absl::LoadTimeZone("America/Sao_Paulo", &sp);
  Lote lote;
  lote.id_lote = "1522";
  // The double space in the product name is deliberate input: the minified XML is expected to hold
  // one.
  lote.notas.push_back(Nota{0, "Café  torrado", 10.5,
                            types::Time::FromCivil(absl::CivilSecond(2025, 5, 5, 9, 8, 7), sp),
                            std::move(obs)});
  // 2.675 has no exact double and is stored slightly below, so two decimals give 2.67, not 2.68.
  // The empty obs is expected to leave the infCpl element out.
  lote.notas.push_back(Nota{
      1, "Pão", 2.675, types::Time::FromCivil(absl::CivilSecond(2025, 5, 5, 9, 8, 7), sp), ""});
  return lote;
}

TEST(RenderTemplateTest, RendersABuiltInFolderByteForByte) {
  const auto& files = TplTestTemplates();
  // Prefix and suffix surround the obs of the first note, the one part that changes between the
  // Lote.xml cases.
  const std::string lote_prefix =
      "<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><idLote>1522</idLote>"
      "<indSinc>1</indSinc><NFe><det nItem=\"1\"><xProd>Café torrado</xProd><vProd>10.50</vProd>"
      "<dhEmi>2025-05-05T09:08:07-03:00</dhEmi></det><infCpl>";
  const std::string lote_suffix =
      "</infCpl></NFe><NFe><det nItem=\"2\"><xProd>Pão</xProd><vProd>2.67</vProd>"
      "<dhEmi>2025-05-05T09:08:07-03:00</dhEmi></det></NFe></enviNFe>";
  // In the reference case "&quot;" comes back as a plain quote while "&lt;" stays escaped, and "&
  // E;" is bare because a space follows the ampersand. The upper-case ".XML" name gets no tidying,
  // so its spaces and newline survive.
  struct Case {
    std::string path;
    std::string obs;
    std::string want;
  } cases[] = {
      // A bare "&" with no "&amp;" anywhere: every "&" is escaped.
      {"templates/nfe/Lote.xml", "A & B", lote_prefix + "A &amp; B" + lote_suffix},
      // Character and entity references are text already escaped: they keep
      // their meaning, only the bare "&" is escaped.
      {"templates/nfe/Lote.xml", "A &lt; B & C &#233;&#xE9; &quot;D&quot; & E;",
       lote_prefix + "A &lt; B &amp; C &#233;&#xE9; \"D\" &amp; E;" + lote_suffix},
      // One "&amp;" already there: other bare ampersands stay as written.
      {"templates/nfe/Lote.xml", "A &amp; B & C", lote_prefix + "A &amp; B & C" + lote_suffix},
      {"templates\\nfe\\Lote.xml", "x", lote_prefix + "x" + lote_suffix},
      // Only the exact UTF-8 declaration is dropped.
      {"templates/nfe/Aspas.xml", "", "<?xml version='1.0' encoding='UTF-8'?><a>1522</a>"},
      // The HTML tidy leaves out end tags the HTML rules make optional.
      {"templates/pages/Pagina.html", "", "<html><body><p>Título & mais</body></html>"},
      {"templates/pages/nota.txt", "", "Linha & Título & mais\n   com  espaços  \n"},
      {"templates/pages/Maiusculo.XML", "", "<a>  & Título & mais </a>\n"},
  };
  for (const auto& c : cases) {
    Lote lote = Exemplo(c.obs);
    auto json = nlohmann::json{{"Titulo", "Título & mais"}};
    // Passing the named json picks the overload that only borrows it, so it has to live until the
    // render is done. The folder in the path decides which data the template gets.
    Value data = c.path.find("pages") != std::string::npos ? Value::Json(json) : ToValue(lote);
    Rendered r = RenderTemplate(files, c.path, data);
    ASSERT_TRUE(r.status.ok()) << c.path << ": " << r.status;
    EXPECT_EQ(r.text, c.want) << c.path;
  }
}

TEST(RenderTemplateTest, FailuresKeepThePartialTextOrFailTheFolder) {
  const auto& files = TplTestTemplates();
  Lote lote = Exemplo("");
  // Falha.xml shares its folder with Lote.xml, which still renders: the unknown field shows up
  // when the template runs, not when it is parsed.
  Rendered midway = RenderTemplate(files, "templates/nfe/Falha.xml", ToValue(lote));
  EXPECT_FALSE(midway.status.ok());
  EXPECT_NE(midway.status.message().find("can't evaluate field Inexistente"), std::string::npos)
      << midway.status;
  // The outer element was never closed, so this is not whole XML and the bytes written up to the
  // error are kept.
  EXPECT_EQ(midway.text, "<a><b>1522</b>");

  // The error names the subfolder, because the folder pass ends the render before x.xml itself is
  // looked up.
  Rendered sub = RenderTemplate(files, "templates/broken/x.xml", Value());
  EXPECT_EQ(sub.status.message(), "read templates/broken/sub: is a directory");
  EXPECT_EQ(sub.text, "");

  Rendered missing = RenderTemplate(files, "templates/nfe/Nada.xml", Value());
  EXPECT_FALSE(missing.status.ok());
}

TEST(RenderTemplateStringTest, TidiesByNameAndReturnsNothingOnFailure) {
  // A temporary document is moved into the Value, which then owns it, so data can serve every
  // render below.
  Value data = Value::Json(nlohmann::json{{"nome", "Ana & Bia"}, {"valor", 1234.5}});
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"aviso.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a> {{.nome}} </a>",
       "<a> Ana &amp; Bia</a>"},
      {"aviso.html", "<p>\n  {{.nome}}\n</p>", "<p>Ana & Bia</p>"},
      {"aviso.txt", "Olá {{.nome}}, {{formatDinheiro .valor 2}}", "Olá Ana & Bia, R$ 1.234,50"},
      {"dir.xml/aviso", "<a> & </a>", "<a> & </a>"},
  };
  for (const auto& c : cases) {
    Rendered r = RenderTemplateString(c.name, c.text, data);
    ASSERT_TRUE(r.status.ok()) << c.name << r.status;
    EXPECT_EQ(r.text, c.want) << c.name;
  }
  // The extra function belongs to this one call; the last check of this test uses the same name
  // without it and expects a parse error.
  Rendered extra = RenderTemplateString("x.txt", "{{saudacao .nome}}", data,
                                        {{"saudacao", [](const Args& a) -> absl::StatusOr<Value> {
                                            return Value::String("Oi " + a.at(0).s());
                                          }}});
  EXPECT_EQ(extra.text, "Oi Ana & Bia");
  // Index 99 lies past the end of the name, so execution fails after "antes " was written, and
  // that text must not come back.
  Rendered failed = RenderTemplateString("x.txt", "antes {{index .nome 99}}", data);
  EXPECT_FALSE(failed.status.ok());
  EXPECT_EQ(failed.text, "");
  Rendered unknown = RenderTemplateString("x.txt", "{{saudacao .nome}}", data);
  EXPECT_NE(unknown.status.message().find("function \"saudacao\" not defined"), std::string::npos);
}

}  // namespace
}  // namespace dv::tpl
