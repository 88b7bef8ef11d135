#include "apps/pdv/relatorios/relatorios_locais.h"

#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "str/ids.h"

namespace dv::pdv {
namespace {

const std::string kFimColuna =
    "\"Alias\": \"numero\",\n            \"Type\": \"System.Decimal\"\n          },";

TEST(PrintsTerminalNumbering, BothMarkersOrNothing) {
  ASSERT_EQ(kFimColuna.size(), 68u);
  const std::string com_tudo =
      "{\"Text\": \"Nº {root_Data.numero}\", \"cols\": {\n          \"1\": {\n            " +
      kFimColuna + "\n          \"2\": {}}, \"B\": \"Nº {root_Data.numero}\"}";
  struct Case {
    std::string name, in;
    bool muda;
  };
  const Case cases[] = {
      {"os dois marcadores", com_tudo, true},
      {"sem a coluna", "{\"Text\": \"Nº {root_Data.numero}\"}", false},
      {"sem o campo impresso", "{" + kFimColuna + "}", false},
      {"vazio", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = PrintsTerminalNumbering(c.in);
    if (!c.muda) {
      EXPECT_EQ(got, c.in);
      continue;
    }
    EXPECT_FALSE(absl::StrContains(got, "{root_Data.numero}"));
    size_t at = got.find(kFimColuna);
    ASSERT_NE(at, std::string::npos);
    std::string bloco = got.substr(at, 262);
    EXPECT_EQ(
        bloco,
        kFimColuna +
            "\n          \"900\": {\n            \"Name\": \"numeroImpressao\",\n            "
            "\"NameInSource\": \"numeroImpressao\",\n            \"Alias\": \"numeroImpressao\",\n"
            "            \"Type\": \"System.String\"\n          },");
    // two printed numbers: both now print numeroImpressao
    size_t primeiro = got.find("Nº {root_Data.numeroImpressao}");
    EXPECT_NE(got.find("Nº {root_Data.numeroImpressao}", primeiro + 1), std::string::npos);
  }
}

TEST(RelatoriosLocais, ListAndGet) {
  RelatoriosLocais r;
  struct Case {
    std::string name, modulo, nome;
    std::vector<std::string> want;  // module/name in order
  };
  const Case cases[] = {
      {"tudo", "", "", {"nfce_impressao_danfe/danfeNfce", "nfe_impressao_danfe/danfeNfe"}},
      {"por nome", "", "danfeNfce", {"nfce_impressao_danfe/danfeNfce"}},
      {"por módulo", "nfe_impressao_danfe", "", {"nfe_impressao_danfe/danfeNfe"}},
      {"módulo de fora", "estoque", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::report::ListReportRequest req;
    req.set_modulo(c.modulo);
    req.set_nome(c.nome);
    auto got = r.List(Context(), req);
    std::vector<std::string> nomes;
    for (const auto& l : got.reportlist()) {
      nomes.push_back(l.modulo() + "/" + l.nome());
      EXPECT_TRUE(l.padraosistema());
      EXPECT_EQ(l.tipo(), ::report::REPORT);
      EXPECT_EQ(l.id(), str::UuidFrom(l.modulo() + "/" + l.nome()));
      EXPECT_EQ(l.category_priority(), 2);
    }
    EXPECT_EQ(nomes, c.want);
  }
  auto lista = r.List(Context(), {});
  ASSERT_EQ(lista.reportlist_size(), 2);
  EXPECT_EQ(lista.reportlist(0).descricao(), "DANFCE");
  EXPECT_EQ(lista.reportlist(0).categoria(), "Impressão NFC-e");

  ::report::GetReportRequest por_id;
  por_id.set_id(lista.reportlist(1).id());
  auto a = r.Get(Context(), por_id);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->report().nome(), "danfeNfe");

  ::report::GetReportRequest por_nome;
  por_nome.set_report_name("danfeNfce");
  auto b = r.Get(Context(), por_nome);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->report().modulo(), "nfce_impressao_danfe");

  for (const auto& req : {::report::GetReportRequest(), por_nome}) {
    ::report::GetReportRequest q = req;
    if (!q.report_name().empty()) q.set_report_name("Inexistente");
    auto c = r.Get(Context(), q);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.status().code(), absl::StatusCode::kNotFound);
    EXPECT_EQ(c.status().message(), "Layout de impressão não encontrado neste dispositivo");
  }
}

TEST(LayoutDoSistema, KeepsTheBuiltInRecordAndItsOwnFields) {
  ::report::Report l;
  l.set_nome("Pedido");
  l.set_id("fixo");
  l.set_tipo(::report::DASHBOARD);
  ::report::Report got = LayoutDoSistema("pedido_impressao", l);
  EXPECT_EQ(got.id(), "fixo");
  EXPECT_EQ(got.tipo(), ::report::DASHBOARD);
  EXPECT_EQ(got.modulo(), "pedido_impressao");
  EXPECT_TRUE(l.modulo().empty());
  l.clear_id();
  EXPECT_NE(LayoutDoSistema("pedido_impressao", l).id(),
            LayoutDoSistema("pedido_impressao_bobina", l).id());
}

}  // namespace
}  // namespace dv::pdv
