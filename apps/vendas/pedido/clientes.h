// The outside services the sales service reaches, as narrow interfaces. A
// client the terminal does not give is a null object that refuses with our
// text, never a null pointer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/filemanager/filemanager.pb.h"
#include "apps/person/person.pb.h"
#include "apps/sequencial/sequencial.pb.h"
#include "apps/servico/servico.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "pb/apps/financeiro/contas/contas_client.h"
#include "validation/validation.h"

namespace dv::pedido {

inline constexpr char kSemGerenciadorDeArquivos[] =
    "o gerenciador de arquivos não está disponível neste caixa";

// The file manager: stores attachments and removes them.
class FileManagerClient {
 public:
  virtual ~FileManagerClient() = default;
  // False for the terminal's null object: callers refuse before writing.
  virtual bool Disponivel() const { return true; }
  virtual absl::StatusOr<std::vector<::filemanager::File>> BatchSave(
      const Context& ctx, const std::vector<::filemanager::File>& files, bool skip_upload) = 0;
  // Not a hard delete.
  virtual absl::Status Delete(const Context& ctx, const std::string& id) = 0;
  virtual absl::StatusOr<::filemanager::DownloadFileResponse> DownloadFile(
      const Context& ctx, const std::string& id) = 0;
};

// The terminal has no file manager: every call fails with failed precondition.
class SemFileManager : public FileManagerClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<std::vector<::filemanager::File>> BatchSave(
      const Context&, const std::vector<::filemanager::File>&, bool) override {
    return absl::FailedPreconditionError(kSemGerenciadorDeArquivos);
  }
  absl::Status Delete(const Context&, const std::string&) override {
    return absl::FailedPreconditionError(kSemGerenciadorDeArquivos);
  }
  absl::StatusOr<::filemanager::DownloadFileResponse> DownloadFile(const Context&,
                                                                   const std::string&) override {
    return absl::FailedPreconditionError(kSemGerenciadorDeArquivos);
  }
};

inline constexpr char kSemCatalogoDeProdutos[] =
    "o catálogo de produtos não está ligado ao serviço de vendas neste caixa";

// The product service: lists, stock movements and the category and maker
// of products (reports).
class ProductClient {
 public:
  virtual ~ProductClient() = default;
  virtual absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context& ctx, const ::produto::ListProdutoRequest& req) = 0;
  virtual absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context& ctx, const ::produto::AddMovimentacaoEstoqueRequest& req) = 0;
  virtual absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context& ctx, const ::produto::GetProductsAdditionalDataRequest& req) = 0;
  // Registers products in bulk (the catalogue's own import).
  virtual absl::StatusOr<::produto::ImportProdutoResponse> Import(
      const Context&, const ::produto::ImportProdutoRequest&) {
    return absl::FailedPreconditionError(kSemCatalogoDeProdutos);
  }
  // False for the null object: operations that need the catalogue refuse first.
  virtual bool Disponivel() const { return true; }
};

// No product client: every call fails internal with our text.
class SemProductClient : public ProductClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest&) override {
    return absl::InternalError(kSemCatalogoDeProdutos);
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return absl::InternalError(kSemCatalogoDeProdutos);
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return absl::InternalError(kSemCatalogoDeProdutos);
  }
};

inline constexpr char kSemNumeracao[] =
    "a numeração dos documentos não está ligada ao serviço de vendas neste caixa";
inline constexpr char kNumeracaoSemAjuste[] =
    "a numeração dos documentos não se ajusta por aqui neste caixa";

// The numbering sequences: the next number of a key; setting a sequence's
// current value (renumbering) where the sequences allow it.
class SequencialClient {
 public:
  virtual ~SequencialClient() = default;
  virtual absl::StatusOr<int32_t> GetNext(const Context& ctx, const std::string& key) = 0;
  // Not found when the sequence (seq.id) does not exist.
  virtual absl::Status Update(const Context&, const ::sequencial::Sequencial&) {
    return absl::FailedPreconditionError(kNumeracaoSemAjuste);
  }
  virtual absl::Status Create(const Context&, const ::sequencial::Sequencial&) {
    return absl::FailedPreconditionError(kNumeracaoSemAjuste);
  }
};

class SemSequencialClient : public SequencialClient {
 public:
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string&) override {
    return absl::InternalError(kSemNumeracao);
  }
};

inline constexpr char kSemCadastroDePessoas[] =
    "o cadastro de pessoas não está ligado ao serviço de vendas neste caixa";

// The people registry: people by id or by linked user, and one person by id.
class PersonClient {
 public:
  virtual ~PersonClient() = default;
  virtual absl::StatusOr<::person::ListResponse> List(const Context& ctx,
                                                      const ::person::ListRequest& req) = 0;
  virtual absl::StatusOr<::person::GetResponse> Get(const Context& ctx,
                                                    const ::person::GetRequest& req) = 0;
  // Registers people in bulk, merged with the stored ones (the registry's
  // own import).
  virtual absl::StatusOr<::person::ImportResponse> Import(const Context&,
                                                          const ::person::ImportRequest&) {
    return absl::FailedPreconditionError(kSemCadastroDePessoas);
  }
  // False for the null object: operations that register people refuse first.
  virtual bool Disponivel() const { return true; }
};

// Without a people registry nobody is registered: documents are stored
// without a seller and technicians earn no commission, as for people who are
// not sellers, instead of refusing every sale.
class SemPersonClient : public PersonClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest&) override {
    return ::person::ListResponse();
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return ::person::GetResponse();
  }
};

inline constexpr char kSemCatalogoDeServicos[] =
    "o catálogo de serviços não está ligado ao serviço de vendas neste caixa";

// The service catalogue.
class ServicoClient {
 public:
  virtual ~ServicoClient() = default;
  virtual absl::StatusOr<::servico::ListServicoResponse> List(
      const Context& ctx, const ::servico::ListServicoRequest& req) = 0;
  virtual absl::StatusOr<::servico::GetServicoResponse> Get(
      const Context& ctx, const ::servico::GetServicoRequest& req) = 0;
  // Registers services in bulk (the catalogue's own import).
  virtual absl::StatusOr<::servico::ImportServicoResponse> Import(
      const Context&, const ::servico::ImportServicoRequest&) {
    return absl::FailedPreconditionError(kSemCatalogoDeServicos);
  }
  virtual bool Disponivel() const { return true; }
};

// The terminal has no service catalogue: every call fails with our text, a
// precondition of the terminal the operator can read (not an internal fault).
class SemServicoClient : public ServicoClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<::servico::ListServicoResponse> List(
      const Context&, const ::servico::ListServicoRequest&) override {
    return absl::FailedPreconditionError(kSemCatalogoDeServicos);
  }
  absl::StatusOr<::servico::GetServicoResponse> Get(const Context&,
                                                    const ::servico::GetServicoRequest&) override {
    return absl::FailedPreconditionError(kSemCatalogoDeServicos);
  }
};

inline constexpr char kSemFormasDePagamento[] =
    "as formas de pagamento não estão ligadas ao serviço de vendas neste caixa";

class PaymentMethodClient {
 public:
  virtual ~PaymentMethodClient() = default;
  virtual absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context& ctx, const ::PaymentMethod::ListPaymentMethodRequest& req) = 0;
  // Registers payment methods in bulk (the methods' own import).
  virtual absl::StatusOr<::PaymentMethod::ImportPaymentMethodResponse> Import(
      const Context&, const ::PaymentMethod::ImportPaymentMethodRequest&) {
    return absl::FailedPreconditionError(kSemFormasDePagamento);
  }
  virtual bool Disponivel() const { return true; }
};

class SemPaymentMethodClient : public PaymentMethodClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest&) override {
    return absl::InternalError(kSemFormasDePagamento);
  }
};

inline constexpr char kSemCadastrosDaOs[] =
    "os tipos de objeto e as marcas das ordens de serviço não estão ligados ao serviço de vendas "
    "neste caixa";

// The registries of service orders, as the import names documents' object
// types and brands: every record's name and id.
class CadastrosDaOsClient {
 public:
  struct NomeEId {
    std::string nome;
    std::string id;
  };
  virtual ~CadastrosDaOsClient() = default;
  virtual bool Disponivel() const { return true; }
  virtual absl::StatusOr<std::vector<NomeEId>> TiposDeObjeto(const Context& ctx) = 0;
  virtual absl::StatusOr<std::vector<NomeEId>> Marcas(const Context& ctx) = 0;
};

class SemCadastrosDaOs : public CadastrosDaOsClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<std::vector<NomeEId>> TiposDeObjeto(const Context&) override {
    return absl::FailedPreconditionError(kSemCadastrosDaOs);
  }
  absl::StatusOr<std::vector<NomeEId>> Marcas(const Context&) override {
    return absl::FailedPreconditionError(kSemCadastrosDaOs);
  }
};

inline constexpr char kSemContasAReceber[] =
    "as contas a receber não estão ligadas ao serviço de vendas neste caixa";
inline constexpr char kSemContasAPagar[] =
    "as contas a pagar não estão ligadas ao serviço de vendas neste caixa";

// No receivable or payable client: every call fails internal with our text.
class SemContasReceber : public contas::ContasReceberServiceClient {
 public:
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest&) override {
    return absl::InternalError(kSemContasAReceber);
  }
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context&, const ::contas::UpdateContasRequest&) override {
    return absl::InternalError(kSemContasAReceber);
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context&,
                                                      const ::contas::CancelarRequest&) override {
    return absl::InternalError(kSemContasAReceber);
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return absl::InternalError(kSemContasAReceber);
  }
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context&, const ::contas::GeraBoletoRequest&) override {
    return absl::InternalError(kSemContasAReceber);
  }
};

class SemContasPagar : public contas::ContasPagarServiceClient {
 public:
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest&) override {
    return absl::InternalError(kSemContasAPagar);
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context&,
                                                      const ::contas::CancelarRequest&) override {
    return absl::InternalError(kSemContasAPagar);
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return absl::InternalError(kSemContasAPagar);
  }
};

// The steps of a validated creation that the lines', payments' and people's
// rules provide. Each one is plugged in by the code that owns the rule.
class EtapasDaCriacao {
 public:
  virtual ~EtapasDaCriacao() = default;
  // Prepares a product line from the catalogue and appends it to doc.
  virtual absl::Status AdicionaProduto(const Context& ctx, ::pedido::Pedido& doc,
                                       ::pedido::Produto linha) = 0;
  // Adds a service line through the service-line addition.
  virtual absl::Status AdicionaServico(const Context& ctx, ::pedido::Pedido& doc,
                                       ::pedido::Servico linha) = 0;
  virtual absl::StatusOr<std::vector<::pedido::Pagamento>> PreparaPagamentos(
      const Context& ctx, const ::pedido::Pedido& doc,
      std::vector<::pedido::Pagamento> pagamentos) = 0;
  // Posts the stored document's payments.
  virtual absl::Status LancaPagamentos(const Context& ctx, const std::string& pedido_id) = 0;
  // Fills the customer from the people registry; not found when unknown.
  virtual absl::Status PreencheCliente(const Context& ctx, ::pedido::Pedido& doc) = 0;
  // The negative-stock rule of the product lines: messages into v.
  virtual absl::Status ValidaEstoqueNegativo(const Context& ctx, validation::Validation& v,
                                             const ::pedido::Pedido& doc) = 0;
};

// Until those rules are built: a sale with lines or payments is refused
// naming the missing step; the customer fill counts as an unreachable
// registry (the customer stays as sent); no line means no stock to check.
class EtapasAusentes : public EtapasDaCriacao {
 public:
  absl::Status AdicionaProduto(const Context&, ::pedido::Pedido&, ::pedido::Produto) override {
    return absl::FailedPreconditionError(
        "a preparação das linhas de produto ainda não está disponível neste caixa");
  }
  absl::Status AdicionaServico(const Context&, ::pedido::Pedido&, ::pedido::Servico) override {
    return absl::FailedPreconditionError(
        "a inclusão de linhas de serviço ainda não está disponível neste caixa");
  }
  absl::StatusOr<std::vector<::pedido::Pagamento>> PreparaPagamentos(
      const Context&, const ::pedido::Pedido&,
      std::vector<::pedido::Pagamento> pagamentos) override {
    if (pagamentos.empty()) return pagamentos;
    return absl::FailedPreconditionError(
        "a preparação dos pagamentos ainda não está disponível neste caixa");
  }
  absl::Status LancaPagamentos(const Context&, const std::string&) override {
    return absl::FailedPreconditionError(
        "o lançamento dos pagamentos ainda não está disponível neste caixa");
  }
  absl::Status PreencheCliente(const Context&, ::pedido::Pedido&) override {
    return absl::UnavailableError(kSemCadastroDePessoas);
  }
  absl::Status ValidaEstoqueNegativo(const Context&, validation::Validation&,
                                     const ::pedido::Pedido&) override {
    return absl::OkStatus();
  }
};

}  // namespace dv::pedido
