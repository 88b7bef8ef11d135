/*
 * Exercises the number rewrite on small texts, then the served list and lookups, then the sales
 * layouts themselves. The layout tests walk what PrintReports returns, pass it through
 * LayoutDoSistema where the served form matters, and compare the keys found in the templates with
 * protobuf descriptors. Expected names, counts and positions are written out by hand, so adding,
 * removing or reordering a layout means updating them here.
 */
#include "apps/pdv/relatorios/relatorios_locais.h"

#include <map>
#include <regex>
#include <set>

#include "absl/strings/match.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "str/ids.h"

namespace dv::pdv {
namespace {

// Spelled out as a literal instead of built from repeated spaces, so a slip in the indentation on
// either side shows up as a mismatch.
const std::string kFimColuna =
    "\"Alias\": \"numero\",\n            \"Type\": \"System.Decimal\"\n          },";

TEST(PrintsTerminalNumbering, BothMarkersOrNothing) {
  // 19 bytes for the alias line with its break, 12 spaces, 25 for the type line with its break, 10
  // spaces and the 2 closing characters: 68.
  ASSERT_EQ(kFimColuna.size(), 68u);
  // The number is printed once before the column and once after it, so the rewrite has to get the
  // insertion point right with replacements on both sides.
  const std::string com_tudo =
      "{\"Text\": \"Nº {root_Data.numero}\", \"cols\": {\n          \"1\": {\n            " +
      kFimColuna + "\n          \"2\": {}}, \"B\": \"Nº {root_Data.numero}\"}";
  struct Case {
    std::string name, in;
    bool muda;
  };
  // With either marker missing the input must come back byte for byte, including the empty text.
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
    // Searched again in the result, because the number replaced ahead of the column pushed it 9
    // bytes further on.
    size_t at = got.find(kFimColuna);
    ASSERT_NE(at, std::string::npos);
    // 262 is the 68 bytes of the marker plus the 194 of the inserted column, so the comparison
    // also proves the new column comes directly after the old one.
    std::string bloco = got.substr(at, 262);
    EXPECT_EQ(
        bloco,
        kFimColuna +
            "\n          \"900\": {\n            \"Name\": \"numeroImpressao\",\n            "
            "\"NameInSource\": \"numeroImpressao\",\n            \"Alias\": \"numeroImpressao\",\n"
            "            \"Type\": \"System.String\"\n          },");
    // two printed numbers: both now print numeroImpressao
    size_t primeiro = got.find("Nº {root_Data.numeroImpressao}");
    // Starting one byte past the first hit finds the second. If there were no first hit, npos + 1
    // wraps to 0 and the search fails again, so the check still catches it.
    EXPECT_NE(got.find("Nº {root_Data.numeroImpressao}", primeiro + 1), std::string::npos);
  }
}

TEST(RelatoriosLocais, ListAndGet) {
  // One object serves the whole test: the first List builds the layouts and the later calls read
  // the same ones.
  RelatoriosLocais r;
  struct Case {
    std::string name, modulo, nome;
    std::vector<std::string> want;  // module/name in order
  };
  // A module the terminal does not know gives an empty list, not an error. The fiscal cases leave
  // one filter empty to show that each works alone.
  const Case cases[] = {
      {"por nome", "", "danfeNfce", {"nfce_impressao_danfe/danfeNfce"}},
      {"fiscais", "nfce_impressao_danfe", "", {"nfce_impressao_danfe/danfeNfce"}},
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
      // Recomputes the id from module and name, which pins the seed's format: changing the
      // separator would change the ids.
      EXPECT_EQ(l.id(), str::UuidFrom(l.modulo() + "/" + l.nome()));
      EXPECT_EQ(l.category_priority(), 2);
    }
    EXPECT_EQ(nomes, c.want);
  }
  auto lista = r.List(Context(), {});
  // 2 fiscal layouts plus 4, 2 and 13 sales ones.
  ASSERT_EQ(lista.reportlist_size(), 21);
  // "nfce..." sorts before "nfe..." because 'c' comes before 'e', so the DANFCE is first although
  // it is added second.
  EXPECT_EQ(lista.reportlist(0).descricao(), "DANFCE");
  EXPECT_EQ(lista.reportlist(0).categoria(), "Impressão NFC-e");
  EXPECT_EQ(lista.reportlist(1).nome(), "danfeNfe");
  // then the sales prints by module and priority
  EXPECT_EQ(lista.reportlist(2).modulo(), "pedido_impressao");
  // Positions 2 to 5 are "pedido_impressao", 6 and 7 the "_bobina" module, and 8 to 20 the
  // "_medidas" one, so the last entry is its 13th.
  EXPECT_EQ(lista.reportlist(20).modulo(), "pedido_impressao_medidas");
  EXPECT_EQ(lista.reportlist(20).priority(), 13);

  ::report::GetReportRequest por_id;
  // The id comes from the list just served, which ties List and Get to the same records.
  por_id.set_id(lista.reportlist(1).id());
  auto a = r.Get(Context(), por_id);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->report().nome(), "danfeNfe");

  ::report::GetReportRequest por_nome;
  por_nome.set_report_name("danfeNfce");
  auto b = r.Get(Context(), por_nome);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->report().modulo(), "nfce_impressao_danfe");

  // The first request is empty and must not match a layout by accident; the second is renamed
  // below to a layout that does not exist.
  for (const auto& req : {::report::GetReportRequest(), por_nome}) {
    ::report::GetReportRequest q = req;
    if (!q.report_name().empty()) q.set_report_name("Inexistente");
    auto c = r.Get(Context(), q);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.status().code(), absl::StatusCode::kNotFound);
    EXPECT_EQ(c.status().message(), "Layout de impressão não encontrado neste dispositivo");
  }
}

// Values already present in the record win over the derived ones: id and type are only filled in
// when missing.
TEST(LayoutDoSistema, KeepsTheBuiltInRecordAndItsOwnFields) {
  ::report::Report l;
  l.set_nome("Pedido");
  l.set_id("fixo");
  l.set_tipo(::report::DASHBOARD);
  ::report::Report got = LayoutDoSistema("pedido_impressao", l);
  EXPECT_EQ(got.id(), "fixo");
  EXPECT_EQ(got.tipo(), ::report::DASHBOARD);
  EXPECT_EQ(got.modulo(), "pedido_impressao");
  // The caller's record stays as it was, since the changes are made on a copy.
  EXPECT_TRUE(l.modulo().empty());
  // With the fixed id gone both ids are derived, and the same name under two modules must give two
  // of them.
  l.clear_id();
  EXPECT_NE(LayoutDoSistema("pedido_impressao", l).id(),
            LayoutDoSistema("pedido_impressao_bobina", l).id());
}

}  // namespace
}  // namespace dv::pdv

namespace dv::pdv {
namespace {

TEST(PrintReports, ThreeKeysOfSalesLayouts) {
  struct Case {
    std::string modulo;
    std::vector<std::string> nomes;
    std::string categoria;
  };
  // The names are in priority order, as the loop below takes position i as priority i + 1. An
  // empty category marks the group built without one, whose category priority stays 0.
  const Case cases[] = {
      {"pedido_impressao",
       {"Pedido", "PedidoBobina", "PedidoModerno", "PedidoBobinaModerno"},
       "Impressao de Pedido"},
      {"pedido_impressao_medidas",
       {"Pedido", "PedidoComComposicao", "PedidoComComposicaoSemValores",
        "PedidoComComposicaoMedidas", "PedidoBobina", "PedidoModerno", "PedidoModernoComComposicao",
        "PedidoModernoComComposicaoSemValores", "PedidoModernoComComposicaoMedidas",
        "PedidoBobinaModerno", "PedidoBobinaModernoComComposicao",
        "PedidoBobinaModernoComComposicaoSemValores", "PedidoBobinaModernoComComposicaoMedidas"},
       "Impressao de Pedido"},
      {"pedido_impressao_bobina", {"PedidoBobina", "PedidoBobinaModerno"}, ""},
  };
  LayoutsPorModulo set = PrintReports();
  // Checked before the loop because set[...] would quietly insert an empty group for a key that is
  // missing.
  ASSERT_EQ(set.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulo);
    const auto& grupo = set[c.modulo];
    std::vector<std::string> nomes;
    for (size_t i = 0; i < grupo.size(); ++i) {
      const auto& l = grupo[i];
      nomes.push_back(l.nome());
      EXPECT_EQ(l.priority(), int(i) + 1);
      EXPECT_EQ(l.categoria(), c.categoria);
      EXPECT_EQ(l.category_priority(), c.categoria.empty() ? 0 : 1);
      // Only the name "Pedido" is the default, so the roll module, which has no layout of that
      // name, has none.
      EXPECT_EQ(l.padrao(), l.nome() == "Pedido") << l.nome();
      // a variant shares its base's text
      const std::string base = l.nome().substr(0, l.nome().find("ComComposicao"));
      // "PedidoModernoComComposicaoMedidas" is cut to "PedidoModerno". A name without the suffix
      // is its own base, since substr up to npos keeps it whole, and it just compares with itself.
      for (const auto& outro : grupo) {
        if (outro.nome() == base) {
          EXPECT_EQ(l.template_(), outro.template_());
        }
      }
      // An empty text is not valid JSON, so a layout file that was not embedded fails here.
      EXPECT_TRUE(nlohmann::json::accept(l.template_())) << l.nome();
    }
    EXPECT_EQ(nomes, c.nomes);
  }
}

TEST(PrintReports, EveryLayoutPrintingTheNumberPrintsTheLocalOne) {
  std::set<std::string> vistos, patched;
  for (const auto& [modulo, layouts] : PrintReports()) {
    for (const auto& l : layouts) {
      const std::string& tpl = l.template_();
      // Variants share a text, so each text is examined once, under the first name that uses it.
      // Modules come in key order, with "pedido_impressao" first, which is why `patched` ends up
      // holding base names.
      if (!vistos.insert(tpl).second) continue;
      const bool imprime = absl::StrContains(tpl, "Nº {root_Data.numero}");
      const std::string servido = LayoutDoSistema(modulo, l).template_();
      // A layout that does not print the number must be served exactly as built.
      if (!imprime) {
        EXPECT_EQ(servido, tpl) << l.nome();
        continue;
      }
      patched.insert(l.nome());
      EXPECT_TRUE(absl::StrContains(tpl, kFimColuna)) << l.nome();
      EXPECT_FALSE(absl::StrContains(servido, "Nº {root_Data.numero}")) << l.nome();
      EXPECT_TRUE(absl::StrContains(servido, "Nº {root_Data.numeroImpressao}")) << l.nome();
      // The text checks cannot tell which data source got the column, as it goes in at the first
      // match. Parsing the served template shows that it landed in root_Data, as a string, and
      // that the JSON is still valid.
      auto j = nlohmann::json::parse(servido);
      bool coluna = false;
      for (const auto& [k, fonte] : j["Dictionary"]["DataSources"].items()) {
        if (fonte["Name"] != "root_Data") continue;
        for (const auto& [n, col] : fonte["Columns"].items())
          if (col["Name"] == "numeroImpressao") coluna = col["Type"] == "System.String";
      }
      EXPECT_TRUE(coluna) << l.nome();
    }
  }
  // The A4 classic, A4 modern and coupon modern print the number; the coupon
  // classic prints its title block instead.
  EXPECT_EQ(vistos.size(), 4u);
  EXPECT_EQ(patched, (std::set<std::string>{"Pedido", "PedidoModerno", "PedidoBobinaModerno"}));
}

}  // namespace
}  // namespace dv::pdv

namespace dv::pdv {
namespace {

// Every key a sales layout reads is a field of its record (by JSON name) or a
// key the print data adds beside the document.
TEST(PrintReports, EveryKeyReadIsInThePrintData) {
  using google::protobuf::Descriptor;
  // Data source names as the templates write them, each with the message its rows come from.
  // Several sources can share a message, as client and salesperson do.
  const std::map<std::string, const Descriptor*> registros = {
      {"root_Data", ::pedido::Pedido::descriptor()},
      {"root_Data_pessoa", ::pedido::Pessoa::descriptor()},
      {"root_Data_vendedor", ::pedido::Pessoa::descriptor()},
      {"root_Data_os", ::pedido::OrdemServico::descriptor()},
      {"root_Data_produtos", ::pedido::Produto::descriptor()},
      {"root_Data_produtos_composicao", ::pedido::Produto::descriptor()},
      {"root_Data_servicos", ::pedido::Servico::descriptor()},
      {"root_Data_servicos_composicao", ::pedido::ComposicaoServico::descriptor()},
      {"root_Data_pagamentos", ::pedido::Pagamento::descriptor()},
      {"root_Data_pedidosVinculados", ::pedido::PedidoVinculado::descriptor()},
  };
  // Keys with no field in a message. "root", "root_Org" and "root_Data_oticaImpressao" have no
  // entry in `registros`, so a new key read from one of them has to be added here.
  const std::map<std::string, std::set<std::string>> chaves = {
      {"root", {"MostraComposicao", "MostraMedidas", "MostraValoresComposicao", "InfoAdicional"}},
      {"root_Org",
       {"name", "name2", "cpfCnpj", "endEndereco", "endNumero", "endBairro", "endCidade", "endCep",
        "endUf", "telefone", "email", "logoBase64", "ramoAtividade"}},
      {"root_Data_oticaImpressao", {"titulo", "texto"}},
      {"root_Data",
       {"situacaoStr", "garantiaResumo", "temParecer", "numeroImpressao", "tituloImpressao",
        "cabecalhoImpressao", "emitenteNome", "emitenteImpressao", "pessoaNome", "clienteImpressao",
        "vencimentosImpressao", "responsavelTecnicoNome", "linkDocumento",
        "linkDocumentoValidade"}},
  };
  // Splits a reference into source, key and an optional inner key: "root_Data.pessoa.nome" gives
  // "root_Data", "pessoa" and "nome", while "root_Data_pessoa.nome" gives "root_Data_pessoa",
  // "nome" and an empty third part.
  const std::regex ref(
      R"(\b(root(?:_[A-Za-z]+)*)\.([A-Za-z][A-Za-z0-9]*)(?:\.([A-Za-z][A-Za-z0-9]*))?)");
  int lidas = 0;
  for (const auto& [modulo, layouts] : PrintReports()) {
    for (const auto& l : layouts) {
      const std::string& tpl = l.template_();
      for (auto it = std::sregex_iterator(tpl.begin(), tpl.end(), ref);
           it != std::sregex_iterator(); ++it) {
        const std::string fonte = (*it)[1], chave = (*it)[2], dentro = (*it)[3];
        if (fonte == "root" && (chave == "Data" || chave == "Org")) continue;  // NameInSource
        ++lidas;
        // An added key is accepted as it is, without looking at its inner part.
        if (auto c = chaves.find(fonte); c != chaves.end() && c->second.count(chave)) continue;
        auto r = registros.find(fonte);
        // Fatal, because `r` is dereferenced right after; the same goes for `campo` below.
        ASSERT_NE(r, registros.end()) << l.nome() << ": " << fonte << "." << chave;
        const google::protobuf::FieldDescriptor* campo = nullptr;
        for (int i = 0; i < r->second->field_count(); ++i)
          if (r->second->field(i)->json_name() == chave) campo = r->second->field(i);
        ASSERT_NE(campo, nullptr) << l.nome() << ": " << fonte << "." << chave;
        // Only message fields have inner names to compare, so a part that follows a scalar field
        // is not checked.
        if (dentro.empty() || !campo->message_type()) continue;
        bool achou = false;
        for (int i = 0; i < campo->message_type()->field_count(); ++i)
          achou |= campo->message_type()->field(i)->json_name() == dentro;
        EXPECT_TRUE(achou) << l.nome() << ": " << fonte << "." << chave << "." << dentro;
      }
    }
  }
  // Guards against a pattern that stops matching, which would let the test pass without having
  // checked anything.
  EXPECT_GT(lidas, 400);
}

}  // namespace
}  // namespace dv::pdv
