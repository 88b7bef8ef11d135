// The sales service's clients on the terminal: numbering over the device's
// counters, and the null objects kept when a registry is absent.
#include "apps/pdv/vendas_locais.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "apps/pdv/sequencial_local.h"
#include "apps/vendas/pedido/consultas.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/saida.h"
#include "models/context_helpers.h"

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
  // Every sales service of the terminal (the tables' first, then the
  // counter's) numbers from the same counters, and a restart goes on from
  // them: a number is never given twice.
  for (int i = 0; i < 2; ++i) {
    pedido::Dependencias deps;
    PreencheClientesDasVendas(deps, ClientesLocais{}, *seq);
    pedido::Service vendas(std::move(deps));
    EXPECT_EQ(vendas.sequencialClient->GetNext(Background(), "sales_TIPO_PEDIDO").value(), 3 + i);
  }
  seq->reset();
  auto reaberto = NovoSequencialLocal(Background(), *db);
  ASSERT_TRUE(reaberto.ok()) << reaberto.status();
  EXPECT_EQ(NumeracaoDoCaixa(*reaberto)->GetNext(Background(), "sales_TIPO_PEDIDO").value(), 5);
  reaberto->reset();
  (void)(*db)->Close();
  fs::remove_all(dir);
}

TEST(VendasLocais, SemCadastrosFicamOsObjetosNulos) {
  pedido::Dependencias deps;
  PreencheClientesDasVendas(deps, ClientesLocais{}, nullptr);
  pedido::Service vendas(std::move(deps));
  auto pessoas = vendas.personClient->List(Background(), ::person::ListRequest());
  ASSERT_TRUE(pessoas.ok()) << pessoas.status();
  EXPECT_TRUE(pessoas->person_list().empty());
  auto n = vendas.sequencialClient->GetNext(Background(), "sales_TIPO_PEDIDO");
  EXPECT_EQ(n.status(), absl::InternalError(pedido::kSemNumeracao));
}

// The sales service over the device's synced registries: the operator's
// seller, a seller's data by id and the products' category and maker come
// from the cache; a stock exit is accepted and records nothing.
TEST(VendasLocais, VendasSobreOsCadastrosDoCaixa) {
  fs::path dir = fs::temp_directory_path() / ("dv_vendas_cadastros_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto db = db::Sqlite::Open((dir / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    auto cache = std::make_shared<sync::MasterDataSync>(*db, "org1");
    auto put = [&](std::string_view kind, const std::string& id, const std::string& json) {
      ASSERT_TRUE(cache->UpsertEntity(Background(), kind, id, json, false).ok());
    };
    put("pessoa", "v1",
        R"({"id":"v1","name":"BIA","name2":"BEATRIZ","usuarioId":"u1","tags":[{"value":"salesman"}],"vendedor":{"comissao":5,"descontoMaximo":12}})");
    put("pessoa", "c1",
        R"({"id":"c1","name":"CLIENTE","usuarioId":"u2","tags":[{"value":"customer"}]})");
    put("formaPagamento", "fp1", R"({"id":"fp1","nome":"PIX"})");
    put("produto", "a1",
        R"({"id":"a1","nome":"ARROZ","categoriaId":"g1","categoriaNome":"GRAOS","fabricanteId":"f1","fabricanteNome":"TIO"})");
    auto consultas = ConsultasLocais::New(cache, std::make_shared<const app::EnderecosPublicos>());
    ASSERT_TRUE(consultas.ok()) << consultas.status();
    pedido::Dependencias deps;
    PreencheClientesDasVendas(deps, (*consultas)->clientes(), nullptr);
    pedido::Service vendas(std::move(deps));
    const Context ctx = Background().WithValue(std::string("org"), std::string("org1"));

    for (const char* usuario : {"u1", "u2"}) {
      SCOPED_TRACE(usuario);
      user::User u;
      u.set_id(usuario);
      ::pedido::Pedido doc;
      ASSERT_TRUE(pedido::DadosDeCriacao(vendas, ctx.WithValue("user", u), doc).ok());
      EXPECT_EQ(doc.vendedor().id(), std::string(usuario) == "u1" ? "v1" : "");
    }
    ::pedido::Pedido doc;
    doc.mutable_vendedor()->set_id("v1");
    ASSERT_TRUE(pedido::EnsureDadosVendedor(vendas, ctx, doc).ok());
    EXPECT_EQ(doc.vendedor().nome2(), "BEATRIZ");
    EXPECT_EQ(doc.vendedor().desconto_maximo(), 12);

    doc.add_produtos()->set_produtoid("a1");
    doc.add_produtos()->set_produtoid("zz");
    auto relatorio = pedido::OutputReportData(vendas, ctx, {doc}, {});
    ASSERT_TRUE(relatorio.ok()) << relatorio.status();
    ASSERT_EQ((*relatorio)[0].produtos.size(), 2u);
    EXPECT_EQ((*relatorio)[0].produtos[0].categoryName, "GRAOS");
    EXPECT_EQ((*relatorio)[0].produtos[0].brandName, "TIO");
    EXPECT_EQ((*relatorio)[0].produtos[1].categoryName, "");

    ::PaymentMethod::ListPaymentMethodRequest formas;
    formas.add_ids("fp1");
    auto lidas = pedido::GetPaymentMethods(vendas, ctx, formas);
    ASSERT_TRUE(lidas.ok()) << lidas.status();
    ASSERT_EQ(lidas->size(), 1u);
    EXPECT_EQ(lidas->front().id(), "fp1");
    auto receber = pedido::GetContasReceber(vendas, ctx, ::contas::ListContasRequest());
    ASSERT_TRUE(receber.ok()) << receber.status();
    EXPECT_TRUE(receber->empty());

    ::produto::AddMovimentacaoEstoqueRequest mov;
    mov.add_inputmovimento()->set_produtoid("a1");
    EXPECT_TRUE(vendas.productClient->AddMovimentacaoEstoque(ctx, mov).ok());
    (void)(*db)->Close();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::pdv
