#include "html/minify.h"

#include <gtest/gtest.h>

namespace dv::html {
namespace {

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
      "<pre>  a\n   b</pre><script>var x = 1;</script></body></html>";
  EXPECT_EQ(MinifyHtml(page), want);
}

TEST(MinifyHtml, OpenCommentOrTagFails) {
  EXPECT_EQ(MinifyHtml("<p>x<!-- aberto"), "Erro ao minificar HTML");
  EXPECT_EQ(MinifyHtml("<p class=\"x>y"), "Erro ao minificar HTML");
  EXPECT_EQ(MinifyHtml(""), "");
  EXPECT_EQ(MinifyHtml("a < b"), "a < b");
}

TEST(MinifyCss, Rules) {
  EXPECT_EQ(MinifyCss("a  b , c > d { font : 12px  \"Open Sans\" ; }"),
            "a b,c>d{font:12px \"Open Sans\"}");
}

}  // namespace
}  // namespace dv::html
