#include "apps/financeiro/contas/exportacao.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/financeiro/contas/service.h"
#include "base/log.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "timezone/timezone.h"

namespace dv::contas {
namespace {

// The export request as `Export` publishes it.
struct PedidoDeExportacao {
  std::string tipo, formato, org, usuario;
  std::optional<::Filter> filtro;
};

absl::StatusOr<PedidoDeExportacao> LePedido(const std::string& dados) {
  const nlohmann::json j = nlohmann::json::parse(dados, nullptr, false);
  if (!j.is_object()) return absl::InvalidArgumentError("pedido de exportação inválido");
  auto texto = [&](const char* chave) -> absl::StatusOr<std::string> {
    auto it = j.find(chave);
    if (it == j.end() || it->is_null()) return std::string();
    if (!it->is_string()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("pedido de exportação inválido: %s não é texto", chave));
    }
    return it->get<std::string>();
  };
  PedidoDeExportacao p;
  for (auto [chave, destino] : {std::pair{"type", &p.tipo}, std::pair{"format", &p.formato},
                                std::pair{"org_id", &p.org}, std::pair{"user_id", &p.usuario}}) {
    auto v = texto(chave);
    if (!v.ok()) return v.status();
    *destino = *std::move(v);
  }
  if (auto it = j.find("filter"); it != j.end() && !it->is_null()) {
    ::Filter f;
    google::protobuf::util::JsonParseOptions opts;
    opts.ignore_unknown_fields = true;
    if (auto st = google::protobuf::util::JsonStringToMessage(it->dump(), &f, opts); !st.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat("filtro da exportação inválido: ", st.ToString()));
    }
    p.filtro = std::move(f);
  }
  return p;
}

// Removes the temporary file on every way out; a failure to remove it is
// ignored.
struct ArquivoTemporario {
  std::string caminho;
  ~ArquivoTemporario() {
    std::error_code ec;
    if (!caminho.empty()) std::filesystem::remove(caminho, ec);
  }
};

}  // namespace

std::string NomeDoArquivoDaExportacao(std::string_view tipo, absl::Time agora,
                                      std::string_view extensao) {
  const std::string_view base = tipo == kTipoPagar     ? "contas_pagar"
                                : tipo == kTipoReceber ? "contas_receber"
                                                       : "contas";
  return absl::StrFormat("%s_%s%s", base,
                         absl::FormatTime("%Y%m%d_%H%M%S", agora, timezone::BusinessZone()),
                         extensao);
}

std::string EnderecoDoDownload(std::string_view org, const ::filemanager::File& arquivo) {
  if (!arquivo.link().empty()) return arquivo.link();
  return absl::StrFormat("/api/%s/filemanager/download/%s", org, arquivo.file_hash());
}

std::shared_ptr<const ServicoContas> ServicoPorTipo(std::string_view tipo,
                                                    std::shared_ptr<const ServicoContas> pagar,
                                                    std::shared_ptr<const ServicoContas> receber) {
  if (tipo == kTipoPagar) return pagar;
  if (tipo == kTipoReceber) return receber;
  return pagar != nullptr ? pagar : receber;
}

nlohmann::json ExportacaoConcluida(const std::string& endereco) {
  return {{"type", "export_complete"}, {"status", "ok"}, {"download_url", endereco}};
}

nlohmann::json ExportacaoFalhou(const std::string& mensagem) {
  return {{"type", "export_complete"}, {"status", "error"}, {"message", mensagem}};
}

absl::StatusOr<std::string> PersisteExportacaoEmArquivoTemporario(const std::string& conteudo,
                                                                  std::string_view extensao) {
  std::error_code ec;
  const std::filesystem::path pasta = std::filesystem::temp_directory_path(ec);
  if (ec) return absl::InternalError(absl::StrCat("pasta temporária indisponível: ", ec.message()));
  std::string modelo = (pasta / "contas_export_XXXXXX").string();
  modelo += extensao;
  const int fd = ::mkstemps(modelo.data(), static_cast<int>(extensao.size()));
  if (fd < 0) return absl::InternalError("não foi possível criar o arquivo temporário do export");
  ArquivoTemporario guarda{modelo};
  size_t escrito = 0;
  while (escrito < conteudo.size()) {
    const ssize_t n = ::write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
    if (n < 0) {
      ::close(fd);
      return absl::InternalError("não foi possível gravar o arquivo temporário do export");
    }
    escrito += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    return absl::InternalError("não foi possível gravar o arquivo temporário do export");
  }
  guarda.caminho.clear();  // the caller's now
  return modelo;
}

absl::StatusOr<::filemanager::CreateRequest> PedidoDoArquivoDaExportacao(
    const std::string& caminho, const std::string& nome, const std::string& id,
    const ResultadoDaExportacao* resultado) {
  if (resultado == nullptr) return absl::InvalidArgumentError("resultado do export não informado");
  if (caminho.empty()) {
    return absl::InvalidArgumentError("caminho do arquivo temporário não informado");
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(caminho, ec)) {
    return absl::NotFoundError(
        absl::StrFormat("arquivo temporário do export não encontrado: %s", caminho));
  }
  ::filemanager::CreateRequest req;
  ::filemanager::File* f = req.mutable_file();
  f->set_id(id);
  f->set_file_id(id);
  f->set_name(nome);
  f->set_file_name(nome);
  f->set_file_extension(resultado->extensao);
  f->set_content_type(resultado->tipoConteudo);
  f->set_path(caminho);
  f->set_path_table(kTabelaDasExportacoes);
  f->set_temp(true);
  return req;
}

eventbus::Handler ManipuladorDaExportacao(std::shared_ptr<const ServicoContas> pagar,
                                          std::shared_ptr<const ServicoContas> receber,
                                          OpcoesDaExportacao opcoes) {
  return [pagar = std::move(pagar), receber = std::move(receber), o = std::move(opcoes)](
             const Context& ctx, const eventbus::Message& m) -> absl::Status {
    auto pedido = LePedido(m.Data);
    if (!pedido.ok()) {
      m.Ack();
      return pedido.status();
    }
    const PedidoDeExportacao& p = *pedido;
    log::Info("Export: evento recebido", {{"org_id", p.org}, {"type", p.tipo}});
    const Context interno = p.org.empty()
                                ? models::SetInternalRequest(ctx.WithoutCancel(), o.tokenInterno)
                                : InternoDaEmpresa(ctx, p.org, o.tokenInterno);
    // Every failure from here on reaches the user who asked.
    auto falha = [&](const char* registro, const absl::Status& st) {
      log::Error(registro, {{"error", st.ToString()}});
      if (o.tempoReal)
        o.tempoReal("export_" + p.usuario, ExportacaoFalhou(std::string(st.message())));
      m.Ack();
      return st;
    };
    auto resultado = o.gera ? o.gera(interno, p.tipo, p.formato, p.filtro ? &*p.filtro : nullptr)
                            : absl::StatusOr<ResultadoDaExportacao>(
                                  absl::UnimplementedError(kExportacaoIndisponivel));
    if (!resultado.ok()) return falha("Export: erro ao gerar arquivo", resultado.status());
    const std::string nome =
        NomeDoArquivoDaExportacao(p.tipo, o.agora ? o.agora() : absl::Now(), resultado->extensao);
    auto caminho = PersisteExportacaoEmArquivoTemporario(resultado->conteudo, resultado->extensao);
    if (!caminho.ok()) {
      return falha("Export: erro ao persistir arquivo temporário", caminho.status());
    }
    const ArquivoTemporario temporario{*caminho};
    const std::shared_ptr<const ServicoContas> servico = ServicoPorTipo(p.tipo, pagar, receber);
    auto req = PedidoDoArquivoDaExportacao(*caminho, nome, str::Uuid(), &*resultado);
    if (!req.ok()) return falha("Export: erro ao preparar upload via filemanager", req.status());
    if (servico == nullptr || servico->Arquivos() == nullptr) {
      return falha("Export: erro ao criar arquivo via filemanager",
                   absl::FailedPreconditionError(kArquivosIndisponiveis));
    }
    auto criado = servico->Arquivos()->Create(interno, *req);
    if (!criado.ok())
      return falha("Export: erro ao criar arquivo via filemanager", criado.status());
    const std::string endereco = EnderecoDoDownload(p.org, criado->file());
    log::Info("Export: concluído com sucesso", {{"download_url", endereco}});
    if (o.tempoReal) o.tempoReal("export_" + p.usuario, ExportacaoConcluida(endereco));
    m.Ack();
    return absl::OkStatus();
  };
}

}  // namespace dv::contas
