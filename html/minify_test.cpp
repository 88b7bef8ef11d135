/*
 * Compares the HTML, CSS and JavaScript minifiers with exact expected output, so one blank kept or
 * dropped wrongly fails a case. Short inputs pin single rules, tables print the input of a failing
 * row, and one whole page read from the source tree is compared byte for byte with its stored
 * result.
 */
#include "html/minify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/paths.h"

namespace dv::html {
namespace {

// The blank between </b> and <i> survives because it shows in the text, while the line breaks
// around block tags go. value keeps its quotes since "a b" holds a blank; class=total needs none.
TEST(MinifyHtml, KeepsDocumentTagsAndDefaultsDropsComments) {
  std::string page =
      "<!DOCTYPE html>\n<html>\n  <head>\n    <title> Pedido </title>\n"
      "    <style>\n /* cor */ body { color : red ; margin: 0 ; }\n    </style>\n  </head>\n"
      "  <body>\n    <!-- comentário -->\n    <!--[if IE]><p>velho</p><![endif]-->\n"
      "    <p class=\"total\">Total:   <b>R$ 10,00</b> <i>pago</i></p>\n"
      "    <input type=\"text\" name=\"q\" value=\"a b\">\n"
      "    <pre>  a\n   b</pre>\n"
      "    <script>\n  var x = 1;\n</script>\n  </body>\n</html>\n";
  std::string want =
      "<!DOCTYPE "
      "html><html><head><title>Pedido</title><style>body{color:red;margin:0}</style></head>"
      "<body><p class=total>Total: <b>R$ 10,00</b> <i>pago</i></p><input type=text name=q "
      "value=\"a b\">"
      "<pre>  a\n   b</pre><script>var x=1;</script></body></html>";
  EXPECT_EQ(MinifyHtml(page), want);
}

// In the second input the quote is still open when ">" comes, so the tag does not close there. A
// "<" followed by a blank is plain text and no error.
TEST(MinifyHtml, OpenCommentOrTagFails) {
  EXPECT_EQ(MinifyHtml("<p>x<!-- aberto"), "Erro ao minificar HTML");
  EXPECT_EQ(MinifyHtml("<p class=\"x>y"), "Erro ao minificar HTML");
  EXPECT_EQ(MinifyHtml(""), "");
  EXPECT_EQ(MinifyHtml("a < b"), "a < b");
}

// One blank must stay between a and b: it is the descendant selector.
TEST(MinifyCss, Rules) {
  EXPECT_EQ(MinifyCss("a  b , c > d { font : 12px  \"Open Sans\" ; }"),
            "a b,c>d{font:12px \"Open Sans\"}");
}

// Binary mode keeps line ends as stored. A file that cannot be opened gives empty text.
std::string ReadTestdata(const std::string& name) {
  std::ifstream in(dv::testing::SourceDir() + "/html/testdata" + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A whole page against its reviewed minified form.
TEST(MinifyHtml, GoldenPage) {
  const std::string page = ReadTestdata("pagina.html");
  // Without this check two missing files would compare equal, as empty input minifies to empty
  // output.
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(MinifyHtml(page), ReadTestdata("pagina.min.html"));
}

// End tags go only where HTML lets the next token close the element.
TEST(MinifyHtml, OptionalEndTags) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<ul><li>a</li> <li>b</li></ul>", "<ul><li>a<li>b</ul>"},
      {"<div><p>a</p><p>b</p></div>", "<div><p>a<p>b</div>"},
      {"<p>a</p>texto", "<p>a</p>texto"},
      {"<p>a</p><span>b</span>", "<p>a</p><span>b</span>"},
      {"<a href=x><p>a</p></a>", "<a href=x><p>a</p></a>"},
      {"<dl><dt>a</dt><dd>b</dd></dl>", "<dl><dt>a<dd>b</dl>"},
      {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>",
       "<table><tr><td>1<td>2<tr><td>3</table>"},
      {"<select><option>a</option><option>b</option></select>",
       "<select><option>a<option>b</select>"},
      {"<html><head></head><body><p>x</p></body></html>",
       "<html><head></head><body><p>x</body></html>"},
      {"<p>a</p>", "<p>a</p>"},  // no parent known: kept
      {"<li>a</li>", "<li>a"},
  };
  for (const auto& c : cases) EXPECT_EQ(MinifyHtml(c.in), c.want) << c.in;
}

// The blank in "- -b" keeps two signs from becoming "--". Whole numbers longer than 10 digits stay
// intact.
TEST(MinifyJs, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"var a = 1 ;  // fim\n", "var a=1;"},
      {"a = b\n(c)", "a=b\n(c)"},
      {"return /* x */ a", "return a"},
      {"x = a - -b; y = a + +b", "x=a- -b;y=a+ +b"},
      {"s = 'a  b' + \"c // d\" + `e ${ f }`", "s='a  b'+\"c // d\"+`e ${ f }`"},
      {"r = /a\\/ b/g.test(x)", "r=/a\\/ b/g.test(x)"},
      {"n = 0.50 + 1.000 + 2.5e10 + 0x10 + 12345678901234 + 1.5.toFixed(1)",
       "n=.5+1+2.5e10+0x10+12345678901234+1.5.toFixed(1)"},
      {"if (a) {\n  b()\n}\nelse c()", "if(a){b()}\nelse c()"},
  };
  for (const auto& c : cases) EXPECT_EQ(MinifyJs(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace dv::html
