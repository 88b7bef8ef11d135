// The optical shop's prescription book ("LivroRegistroReceitas"): for a
// period, day by day, every sale with a prescription, between an opening and
// a closing term signed by the responsible optician. The sales are read in
// pages and folded into the book one page at a time; the book keeps its
// lines, never the documents.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relatorios/otica_impressos.h"
#include "apps/vendas/pedido/relatorios/report.h"
#include "apps/vendas/pedido/relatorios/report_paginas.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido::livro {

inline constexpr char kNomeDoLivro[] = "LivroRegistroReceitas";
inline constexpr char kPermissaoDoLivro[] = "vendas.pedido.todos_usuarios";
inline constexpr char kSemPermissao[] =
    "O livro de registro de receitas traz as vendas de todos os vendedores: peça a permissão "
    "\"Ver Todos os pedidos de vendedores\" (Vendas/Pedido).";
inline constexpr char kPeriodoIncompleto[] =
    "Informe o período do livro de registro de receitas: data inicial e data final.";
inline constexpr char kFalhaConfiguracao[] = "falha ao ler a configuração de vendas: ";

using Periodo = relatorio::Periodo;
// From the filter's createdAt conditions, then the request's own bounds; each
// widened to its whole day.
absl::StatusOr<Periodo> PeriodoLivroReceitas(const ::pedido::ListPedidoRequest& req);

// Street, number and complement; district; city/UF; "CEP …".
std::string EnderecoDaPessoa(const ::pedido::Pessoa& p);

struct LivroPar {
  int64_t Numero = 0;
  std::string Uso, Lente, AlturaOd, AlturaOe;
};
struct LivroLinha {
  int64_t Ordem = 0;
  std::string Hora;
  int64_t PedidoNumero = 0;
  std::string Cliente, Endereco, Medico, TipoReceita, DataReceita, Origem;
  bool Reposicao = false;
  GrauImpresso Od, Oe;
  std::string LenteContato;
  std::vector<LivroPar> Pares;
};
struct LivroDia {
  std::string Data, Semana;
  std::vector<LivroLinha> Linhas;
};
struct LivroDados : paginas::Cabecalho {
  std::string Inicio, Fim, EnderecoEmpresa, LocalEData, Otico;
  int64_t Registros = 0;
  std::vector<LivroDia> Dias;
};

// The book, folded document by document in creation order.
class Livro {
 public:
  Livro(const ::org::Org& org, const ::config::OticaConfig& otico, Periodo periodo,
        absl::Time agora);
  void Adiciona(const ::pedido::Pedido& doc);
  const LivroDados& Dados() const { return d_; }
  absl::StatusOr<std::string> Html() const;

 private:
  LivroDados d_;
};

// What the book needs of the report operation: the company block (logo
// fetched) and the customer refreshed from the people registry.
struct FontesDoLivro {
  std::function<::org::Org()> org;
  std::function<absl::Status(::pedido::Pedido&)> atualizaCliente;
  size_t porPagina = 1000;
};

// The permission, the period, the sales with a prescription, the page.
absl::StatusOr<std::string> LivroReceitas(Service& s, const Context& ctx,
                                          const ::pedido::ListPedidoRequest& req,
                                          const FontesDoLivro& fontes, absl::Time agora);

}  // namespace dv::pedido::livro
