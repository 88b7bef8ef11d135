// The sales service's wiring, one function for both editions: the terminal
// (apps/pdv/iniciar.cpp) and the cloud (tools/cloudhost) each hand it their
// own clients, and it builds what the service shares everywhere — the write
// steps (optics, commissions, automatic discounts and coupons), the list
// hook and the seller visibility over the edition's people and products,
// and the parts (stages, notes, receiving, prints, reports, dashboards) —
// with the parts only one edition has in their named slots.
//
// Every dependency it declares is set by the edition or left out on purpose
// with the reason (`dv::NaoAqui`); one left unset without a reason fails the
// wiring, and the program that called it refuses to start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/grupousuario/grupo_empresas.h"
#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/lista/gancho.h"
#include "apps/vendas/pedido/notas/nfe_integracao.h"
#include "apps/vendas/pedido/pagamentos/descontos_automaticos.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/relatorios/dashboard.h"
#include "apps/vendas/pedido/relatorios/impressao.h"
#include "apps/vendas/pedido/service.h"
#include "base/ligacao.h"
#include "dao/crud.h"

namespace dv::pedido {

// The parts of one edition, or those each edition builds its own way, in
// their slots. The wiring adds them in a fixed order around the shared ones
// (an operation registered later replaces one of the same name).
struct PartesDaEdicao {
  // The terminal's: production tickets by the synced printers, and the sale
  // screen's one-tap products from the terminal's own sales.
  MontaParte producao = nullptr;
  MontaParte produtosRapidos = nullptr;
  // Each edition's own: the import of sales files and pictures, and the AI
  // reading of an order.
  MontaParte importacao = nullptr;
  MontaParte leituraIa = nullptr;
  // The cloud's: the public document page, the public receipt confirmation,
  // the review invitation, payment links, the customers who stopped buying
  // and the automatic billing.
  MontaParte documentoPublico = nullptr;
  MontaParte confirmacaoPublica = nullptr;
  MontaParte conviteDeAvaliacao = nullptr;
  MontaParte cobranca = nullptr;
  MontaParte clientesSemComprar = nullptr;
  MontaParte cobrancaAutomatica = nullptr;
};

// What an edition gives the sales service.
struct EdicaoDasVendas {
  int tipo = kTipoPedido;
  // The document store the lists run on: the terminal's SQLite form (with the
  // counter's search) or the cloud's PostgreSQL form (with the full-text
  // search).
  lista::Dialeto dialeto = lista::Dialeto::kCaixa;

  LeitorDeConfiguracao configuracao = nullptr;
  std::shared_ptr<const grupousuario::Service> permissoes = nullptr;
  models::TokenInterno tokenInterno = {};
  std::shared_ptr<eventbus::Service> barramento = nullptr;
  std::shared_ptr<realtime::Feeds> tempoReal = nullptr;
  std::shared_ptr<const app::EnderecosPublicos> enderecos = nullptr;
  std::shared_ptr<const requests::Client> webhooks = nullptr;
  std::string permissaoRenumera = {};
  std::shared_ptr<const OperacoesDeEventos> eventos = nullptr;

  // Clients of the neighbouring services.
  std::shared_ptr<PersonClient> pessoas = nullptr;
  std::shared_ptr<CadastroDePessoas> cadastroDePessoas = nullptr;
  std::shared_ptr<ProductClient> produtos = nullptr;
  std::shared_ptr<ServicoClient> servicos = nullptr;
  std::shared_ptr<PaymentMethodClient> formasDePagamento = nullptr;
  std::shared_ptr<SequencialClient> sequencias = nullptr;
  std::shared_ptr<CadastrosDaOsClient> cadastrosDaOs = nullptr;
  std::shared_ptr<contas::ContasReceberServiceClient> contasReceber = nullptr;
  std::shared_ptr<contas::ContasPagarServiceClient> contasPagar = nullptr;
  // The registered price tables, the store-credit notes and the checkout's
  // transactions (clientes_financeiros.h).
  std::shared_ptr<TabelasDePrecoClient> tabelasDePreco = nullptr;
  std::shared_ptr<CartasDeCreditoClient> cartasDeCredito = nullptr;
  std::shared_ptr<TransacoesClient> transacoes = nullptr;
  // The billings' origins under a filter, for the lists' billing-status
  // condition (lista::Lista::origens_das_cobrancas).
  std::function<absl::StatusOr<std::vector<std::string>>(const Context&, const ::Filter&)>
      origensDasCobrancas = nullptr;
  std::shared_ptr<FileManagerClient> arquivos = nullptr;
  std::shared_ptr<EtapasClient> etapas = nullptr;
  std::shared_ptr<dao::Crud> liberacoes = nullptr;
  std::shared_ptr<const customfields::Definicoes> camposPersonalizados = nullptr;
  ClientesDoEnvio envio = {};

  // The automatic discounts and coupons: the discount service, and the
  // documents' store where a customer's first purchase is looked up.
  std::shared_ptr<const DescontoClient> descontos = nullptr;
  std::shared_ptr<dao::Crud> pedidos = nullptr;

  // What the shared parts take of the edition: the cash postings of the
  // receiving, the fiscal integration of the notes, the prints' logo, link
  // and schedule (the logo serves the reports too), and the dashboards'
  // statements over the relational sales table with the company groups.
  RecebimentoDoCaixa recebimento = {};
  std::shared_ptr<IntegracaoNFe> notas = nullptr;
  OpcoesDaImpressao impressao = {};
  std::function<absl::StatusOr<dao::RawRows>(const Context&, const painel::Consulta&)>
      consultaDasVendas = nullptr;
  std::shared_ptr<const grupoempresas::GrupoDeEmpresas> grupoDeEmpresas = nullptr;

  PartesDaEdicao partes = {};
};

// The service's dependencies from what the edition gave, or the wiring
// fault (FailedPrecondition naming each dependency neither given nor left
// out with a reason in naoAqui, and each reason that does not fit).
absl::StatusOr<Dependencias> LigaVendas(EdicaoDasVendas e, const NaoAqui& naoAqui);

// Every dependency LigaVendas declares, with whether e gives it and, when it
// does not, the reason naoAqui names (for the listing of what an edition
// wires).
std::vector<Ligacao::Item> ItensDaLigacao(const EdicaoDasVendas& e, const NaoAqui& naoAqui);

// What each edition leaves out of the sales service on purpose, each with
// its reason: the terminal, and the cloud (on PostgreSQL, or on the test
// host's SQLite file, which has no relational sales table for the
// dashboards). What the two lists differ in is what the editions wire
// differently.
NaoAqui NaoAquiNoTerminal();
NaoAqui NaoAquiNaNuvem(bool sobrePostgres);

// The list hook's dependencies over an edition's clients: the permissions
// (a call of the process itself, marked with tokenInterno, holds them all:
// it reads for the company, not for a seller), the operator's person (the
// people linked to the user), the person-type filter, the products of a
// category and the billings' origins. A client that is absent (its null
// object, or no function) leaves its slot empty: the hook then refuses or
// restricts.
lista::Lista ListaDosClientes(
    ::pedido::TipoMovimentacao tipo, lista::Dialeto dialeto,
    std::shared_ptr<const grupousuario::Service> permissoes, models::TokenInterno tokenInterno,
    std::shared_ptr<PersonClient> pessoas, std::shared_ptr<ProductClient> produtos,
    std::function<absl::StatusOr<std::vector<std::string>>(const Context&, const ::Filter&)>
        origensDasCobrancas = nullptr);

// The list limit of a category's products.
inline constexpr int kProdutosPorCategoria = 100000;

}  // namespace dv::pedido
