/*
 * Checks the minifiers by comparing their exact output: small inline cases for the XML rules and
 * for malformed input, a pair of files for SVG, and one input sent through different media types.
 * The last shows the split between the two, since only the SVG type shortens numbers.
 */
#include "xml/minify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/paths.h"

namespace dv::xml {
namespace {

TEST(MinifyXml, Table) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n  <!-- comentário -->\n  <b  x = \"1\" "
       ">texto</b>\n</a>\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b x=\"1\">texto</b></a>"},
      {"<a>um   dois\n\n  tres  </a>", "<a>um dois\ntres</a>"},
      {"<a>&apos;&quot;&gt;&lt;&amp;&#39;</a>", "<a>'\">&lt;&amp;'</a>"},
      {"<a><b></b><c   /><d>\n</d></a>", "<a><b/><c/><d/></a>"},
      {"<a t='x y'><![CDATA[ <x>  ]]></a>", "<a t='x y'><![CDATA[ <x>  ]]></a>"},
      {"<a> x<b>y</b> z </a>", "<a> x<b>y</b> z</a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(MinifyXml(c.in), c.want) << c.in;
}

TEST(MinifyXml, MalformedGivesFixedText) {
  // The inputs break at different points: an open tag, comment or quote, an attribute without
  // value or quotes, and an end tag without a name.
  for (const char* bad : {"<a", "<a><!-- x", "<a b></a>", "<a b=1></a>", "</>", "<a b=\"1></a>"}) {
    EXPECT_EQ(MinifyXml(bad), "Erro ao minificar XML") << bad;
  }
}

// Binary mode keeps line ends as stored. A file that cannot be opened gives an empty string, which
// the golden test rules out for its input before comparing.
std::string ReadTestdata(const std::string& name) {
  std::ifstream in(dv::testing::SourceDir() + "/xml/testdata" + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(MinifySvg, GoldenIcon) {
  const std::string svg = ReadTestdata("icone.svg");
  ASSERT_FALSE(svg.empty());
  auto out = MinifySvg(svg);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, ReadTestdata("icone.min.svg"));
}

TEST(MinifyAs, ChoosesByMediaType) {
  const std::string svg = "<svg width=\"2.50\"><g/></svg>";
  EXPECT_EQ(MinifyAs("image/svg+xml", svg), "<svg width=\"2.5\"><g/></svg>");
  EXPECT_EQ(MinifyAs("text/xml", svg), "<svg width=\"2.50\"><g/></svg>");
  EXPECT_EQ(MinifyAs("application/atom+xml", svg), "<svg width=\"2.50\"><g/></svg>");
  EXPECT_EQ(MinifyAs("text/html", svg), std::nullopt);
  EXPECT_EQ(MinifyAs("image/svg+xml", "<svg"), std::nullopt);
  // MinifyXml always takes the XML road.
  EXPECT_EQ(MinifyXml(svg), "<svg width=\"2.50\"><g/></svg>");
}

}  // namespace
}  // namespace dv::xml
