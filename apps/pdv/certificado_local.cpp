#include "apps/pdv/certificado_local.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "absl/strings/str_cat.h"
#include "base/errors.h"
#include "base/quote.h"
#include "file/atomic.h"
#include "file/files.h"
#include "google/protobuf/util/json_util.h"

namespace dv::pdv {

namespace fs = std::filesystem;

absl::Status CheckCertificateFileName(std::string_view nome) {
  const bool valido = !nome.empty() && nome != "." && nome != ".." &&
                      nome.find_first_of("/\\:") == std::string_view::npos &&
                      fs::path(std::string(nome)).filename() == fs::path(std::string(nome));
  if (valido) return absl::OkStatus();
  return Errorf("nome de arquivo do certificado inválido: %s", Quote(nome));
}

std::string CertificadoLocal::pasta() const { return (fs::path(pasta_) / "dfe").string(); }

std::string CertificadoLocal::Caminho(std::string_view nome) const {
  return (fs::path(pasta_) / "dfe" / std::string(nome)).string();
}

absl::StatusOr<std::string> CertificadoLocal::Carrega(const Context&, std::string_view nome) const {
  // Only a plain file name reaches the folder.
  if (CheckCertificateFileName(nome).ok()) {
    std::error_code ec;
    const std::string p = Caminho(nome);
    if (fs::is_regular_file(p, ec)) return p;
  }
  return absl::FailedPreconditionError(
      "O certificado digital da empresa ainda não chegou a este dispositivo. Conecte à internet "
      "para a "
      "sincronização baixá-lo.");
}

namespace {

absl::Status CriaPasta(const std::string& p) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    return Wrapf(Error(std::strerror(errno)), "erro ao criar a pasta dos certificados %s", p);
  }
  if (::chmod(p.c_str(), 0700) != 0) {
    return Wrapf(Error(std::strerror(errno)), "erro ao proteger a pasta dos certificados %s", p);
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status CertificadoLocal::Atualiza(const Context& ctx) const {
  if (!configuracao_) return Error("configuração da empresa indisponível");
  auto cfg = configuracao_(ctx);
  if (!cfg.ok()) return cfg.status();
  const std::string nome = cfg->dfe().certificado().arquivo_nome();
  if (nome.empty()) return absl::OkStatus();
  if (auto st = CheckCertificateFileName(nome); !st.ok()) return st;
  std::error_code ec;
  if (!fs::exists(Caminho(nome), ec)) {
    if (!sync_) return Error("carga de cadastros indisponível");
    auto recebidos = sync_(ctx, "certificado");
    if (!recebidos.ok()) return recebidos.status();
    google::protobuf::util::JsonParseOptions opts;
    opts.ignore_unknown_fields = true;
    for (const auto& e : *recebidos) {
      ::dorvesta::sync::Certificado c;
      if (auto st = google::protobuf::util::JsonStringToMessage(e.json_data(), &c, opts);
          !st.ok()) {
        return Wrap(Error(std::string(st.message())), "certificado recebido ilegível");
      }
      bool ok = false;
      std::string bytes = file::DecodeBase64(c.conteudo(), &ok);
      if (!ok) return Wrap(Error("base64 inválido"), "certificado recebido ilegível");
      if (auto st = CheckCertificateFileName(c.arquivo_nome()); !st.ok()) return st;
      if (auto st = CriaPasta(pasta()); !st.ok()) return st;
      if (auto st = file::WriteFileAtomic(Caminho(c.arquivo_nome()), bytes, 0600); !st.ok())
        return st;
    }
    if (!fs::exists(Caminho(nome), ec))
      return Errorf("a nuvem não entregou o certificado %s", nome);
  }
  return DeleteOthers(nome);
}

absl::Status CertificadoLocal::DeleteOthers(std::string_view manter) const {
  std::error_code ec;
  fs::directory_iterator it(pasta(), ec);
  if (ec) return Wrap(Error(ec.message()), "erro ao ler a pasta dos certificados");
  std::vector<fs::path> outros;
  for (const auto& entrada : it) {
    if (entrada.path().filename() != fs::path(std::string(manter)))
      outros.push_back(entrada.path());
  }
  for (const auto& p : outros) {
    fs::remove_all(p, ec);
    if (ec)
      return Wrapf(Error(ec.message()), "erro ao apagar o certificado anterior %s",
                   p.filename().string());
  }
  return absl::OkStatus();
}

absl::Status WipeDeactivatedRegister(const Context& ctx, db::Sqlite& banco,
                                     const CertificadoLocal& certificado,
                                     sync::MasterDataSync& cadastros) {
  std::error_code ec;
  fs::remove_all(certificado.pasta(), ec);
  if (ec) return Wrap(Error(ec.message()), "erro ao apagar o certificado digital");
  if (auto st = cadastros.RemoveTypes(ctx, {"config"}); !st.ok()) {
    return Wrap(st, "erro ao apagar a configuração sincronizada");
  }
  for (const char* tabela : {"pdv_credencial", "pdv_sessao"}) {
    if (auto r = banco.Exec(std::string("DELETE FROM ") + tabela); !r.ok()) {
      return Wrapf(r.status(), "erro ao apagar %s", tabela);
    }
  }
  return absl::OkStatus();
}

}  // namespace dv::pdv
