// The outside services the sales service reaches, as narrow interfaces. A
// slot the terminal leaves empty holds a null object that refuses with our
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
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::pedido {

inline constexpr char kSemGerenciadorDeArquivos[] =
    "o gerenciador de arquivos não está disponível neste caixa";

// The file manager: stores attachments and removes them.
class FileManagerClient {
 public:
  virtual ~FileManagerClient() = default;
  // False for the terminal's empty slot: callers refuse before writing.
  virtual bool Disponivel() const { return true; }
  virtual absl::StatusOr<std::vector<::filemanager::File>> BatchSave(
      const Context& ctx, const std::vector<::filemanager::File>& files, bool skip_upload) = 0;
  // Not a hard delete.
  virtual absl::Status Delete(const Context& ctx, const std::string& id) = 0;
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
};

inline constexpr char kSemCatalogoDeProdutos[] =
    "o catálogo de produtos não está ligado ao serviço de vendas neste caixa";

// The product service: lists and stock movements.
class ProductClient {
 public:
  virtual ~ProductClient() = default;
  virtual absl::StatusOr<::produto::ListProdutoResponse> List(const Context& ctx,
                                                             const ::produto::ListProdutoRequest& req) = 0;
  virtual absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context& ctx, const ::produto::AddMovimentacaoEstoqueRequest& req) = 0;
};

// An empty product slot: every call fails internal with our text.
class SemProductClient : public ProductClient {
 public:
  absl::StatusOr<::produto::ListProdutoResponse> List(const Context&,
                                                     const ::produto::ListProdutoRequest&) override {
    return absl::InternalError(kSemCatalogoDeProdutos);
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return absl::InternalError(kSemCatalogoDeProdutos);
  }
};

// The numbering sequences: the next number of a key.
class SequencialClient {
 public:
  virtual ~SequencialClient() = default;
  virtual absl::StatusOr<int32_t> GetNext(const Context& ctx, const std::string& key) = 0;
};

inline constexpr char kSemNumeracao[] = "a numeração dos documentos não está ligada ao serviço de vendas neste caixa";

class SemSequencialClient : public SequencialClient {
 public:
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string&) override {
    return absl::InternalError(kSemNumeracao);
  }
};

// The people registry: the people linked to a user (the seller lookup).
class PersonClient {
 public:
  virtual ~PersonClient() = default;
  // id, nome, nome2 and comissao of the first person linked to the user
  // tagged "salesman" (else "employee"); nullopt when there is none.
  virtual absl::StatusOr<std::optional<::pedido::Pessoa>> VendedorDoUsuario(const Context& ctx,
                                                                           const std::string& user_id) = 0;
};

// Until the device's people registry is plugged in, no user is linked to a
// person: documents are stored without a seller, as for a user who sells
// nothing, instead of refusing every sale.
class SemPersonClient : public PersonClient {
 public:
  absl::StatusOr<std::optional<::pedido::Pessoa>> VendedorDoUsuario(const Context&,
                                                                   const std::string&) override {
    return std::optional<::pedido::Pessoa>();
  }
};

// The steps of a validated creation that the lines', payments' and people's
// rules provide. Each one is plugged in by the code that owns the rule.
class EtapasDaCriacao {
 public:
  virtual ~EtapasDaCriacao() = default;
  // Prepares a product line from the catalogue and appends it to doc.
  virtual absl::Status AdicionaProduto(const Context& ctx, ::pedido::Pedido& doc, ::pedido::Produto linha) = 0;
  // Adds a service line through the service-line addition.
  virtual absl::Status AdicionaServico(const Context& ctx, ::pedido::Pedido& doc, ::pedido::Servico linha) = 0;
  virtual absl::StatusOr<std::vector<::pedido::Pagamento>> PreparaPagamentos(
      const Context& ctx, const ::pedido::Pedido& doc, std::vector<::pedido::Pagamento> pagamentos) = 0;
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
      const Context&, const ::pedido::Pedido&, std::vector<::pedido::Pagamento> pagamentos) override {
    if (pagamentos.empty()) return pagamentos;
    return absl::FailedPreconditionError("a preparação dos pagamentos ainda não está disponível neste caixa");
  }
  absl::Status LancaPagamentos(const Context&, const std::string&) override {
    return absl::FailedPreconditionError("o lançamento dos pagamentos ainda não está disponível neste caixa");
  }
  absl::Status PreencheCliente(const Context&, ::pedido::Pedido&) override {
    return absl::UnavailableError("o cadastro de pessoas não está ligado ao serviço de vendas neste caixa");
  }
  absl::Status ValidaEstoqueNegativo(const Context&, validation::Validation&, const ::pedido::Pedido&) override {
    return absl::OkStatus();
  }
};

}  // namespace dv::pedido
