// The outside services the sales service reaches, as narrow interfaces. A
// slot the terminal leaves empty holds a null object that refuses with our
// text, never a null pointer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/filemanager/filemanager.pb.h"
#include "base/context.h"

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

}  // namespace dv::pedido
