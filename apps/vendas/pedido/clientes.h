// The outside services the sales service reaches, as narrow interfaces. A
// slot the terminal leaves empty holds a null object that refuses with our
// text, never a null pointer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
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

}  // namespace dv::pedido
