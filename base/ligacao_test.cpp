#include "base/ligacao.h"

#include <functional>
#include <memory>

#include "gtest/gtest.h"

namespace dv {
namespace {

TEST(LigacaoTest, EveryDeclaredDependencyIsSetOrLeftOutWithItsReason) {
  auto cliente = std::make_shared<int>(1);
  std::function<void()> gancho = [] {};
  std::shared_ptr<int> vazio;
  std::function<void()> sem_gancho;

  struct Caso {
    const char* nome;
    NaoAqui nao_aqui;
    const char* erro;  // nullptr: builds
  } casos[] = {
      {"todas ligadas ou ausentes com motivo",
       {{"estoque", "sem estoque no terminal"}, {"aviso", "sem avisos aqui"}},
       nullptr},
      {"uma sem valor e sem motivo",
       {{"estoque", "sem estoque no terminal"}},
       "ligação de Vendas: sem valor e sem motivo de ausência: aviso"},
      {"motivo vazio não conta",
       {{"estoque", ""}, {"aviso", "sem avisos aqui"}},
       "ligação de Vendas: sem valor e sem motivo de ausência: estoque"},
      {"ausência de uma ligada",
       {{"estoque", "x"}, {"aviso", "y"}, {"pessoas", "z"}},
       "ligação de Vendas: ausências que não cabem: pessoas (ligada e dada como ausente)"},
      {"ausência de uma que o serviço não declara",
       {{"estoque", "x"}, {"aviso", "y"}, {"pessoa", "z"}},
       "ligação de Vendas: ausências que não cabem: pessoa (não declarada)"},
      {"as duas faltas de uma vez",
       {{"pessoa", "z"}},
       "ligação de Vendas: sem valor e sem motivo de ausência: estoque, aviso; ausências que não "
       "cabem: pessoa (não declarada)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Ligacao l("Vendas", c.nao_aqui);
    l.Declara("pessoas", cliente)
        .Declara("gancho", gancho)
        .Declara("estoque", vazio)
        .Declara("aviso", sem_gancho);
    const absl::Status st = l.Confere();
    if (c.erro == nullptr) {
      EXPECT_TRUE(st.ok()) << st;
    } else {
      EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
      EXPECT_EQ(st.message(), c.erro);
    }
  }
}

TEST(LigacaoTest, ItemsTellWhatIsWiredAndWhyTheRestIsNot) {
  Ligacao l("Descontos", {{"servicos", "o terminal não tem catálogo de serviços"}});
  l.Declara("pessoas", std::make_shared<int>(1)).Declara("servicos", std::shared_ptr<int>());
  const auto itens = l.Itens();
  ASSERT_EQ(itens.size(), 2u);
  EXPECT_EQ(itens[0].nome, "pessoas");
  EXPECT_TRUE(itens[0].ligada);
  EXPECT_EQ(itens[0].motivo, "");
  EXPECT_EQ(itens[1].nome, "servicos");
  EXPECT_FALSE(itens[1].ligada);
  EXPECT_EQ(itens[1].motivo, "o terminal não tem catálogo de serviços");
}

}  // namespace
}  // namespace dv
