// The sales service's clients on the terminal: numbering over the device's
// counters, and the null objects kept when a registry is absent.
#include "apps/pdv/vendas_locais.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "apps/pdv/sequencial_local.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;

TEST(VendasLocais, NumeracaoPelosContadoresDoCaixa) {
  fs::path dir = fs::temp_directory_path() / ("dv_vendas_locais_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = db::Sqlite::Open((dir / "dorvesta.db").string());
  ASSERT_TRUE(db.ok()) << db.status();
  auto seq = NovoSequencialLocal(Background(), *db);
  ASSERT_TRUE(seq.ok()) << seq.status();
  auto numeracao = NumeracaoDoCaixa(*seq);
  EXPECT_EQ(numeracao->GetNext(Background(), "sales_TIPO_PEDIDO").value(), 1);
  EXPECT_EQ(numeracao->GetNext(Background(), "sales_TIPO_PEDIDO").value(), 2);
  EXPECT_EQ(numeracao->GetNext(Background(), "sales_TIPO_ORCAMENTO").value(), 1);
  seq->reset();
  (void)(*db)->Close();
  fs::remove_all(dir);
}

TEST(VendasLocais, SemCadastrosFicamOsObjetosNulos) {
  pedido::Service vendas;
  LigaClientesDasVendas(vendas, ClientesLocais{}, nullptr);
  auto pessoas = vendas.personClient->List(Background(), ::person::ListRequest());
  ASSERT_TRUE(pessoas.ok()) << pessoas.status();
  EXPECT_TRUE(pessoas->person_list().empty());
  auto n = vendas.sequencialClient->GetNext(Background(), "sales_TIPO_PEDIDO");
  EXPECT_EQ(n.status(), absl::InternalError(pedido::kSemNumeracao));
}

}  // namespace
}  // namespace dv::pdv
