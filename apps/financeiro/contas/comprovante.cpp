// Proof-of-payment files: one file in the file manager per payment, linked
// by the payment's id. The file work runs before the title is stored and on
// a context the caller's going away does not cut, under the title's record
// lock as every payment operation.
#include <optional>

#include "absl/strings/str_format.h"
#include "apps/financeiro/contas/service.h"
#include "base/log.h"
#include "dao/trava.h"
#include "filter/builders.h"
#include "models/app_context.h"

namespace dv::contas {
namespace {

constexpr char kNomeDoComprovante[] = "COMPROVANTE";
constexpr char kTabelaDoComprovante[] = "financeiro_conta";
// The largest proof content taken, as base64 text (about 7.5 MB of file).
constexpr size_t kMaiorComprovante = 10 * 1024 * 1024;

// The payment's own file, when the file manager holds one. The answer is
// also checked by its link: a file of another payment is never touched.
absl::StatusOr<std::optional<::filemanager::File>> ArquivoDoPagamento(
    const filemanager::FileServiceClient& arquivos, const Context& ctx,
    const ::contas::Pagamento& p) {
  ::filemanager::ListRequest req;
  req.add_file_ids(p.id());
  // One file is expected per payment, so a single result is enough.
  req.mutable_filter()->set_limit(1);
  filter::Builder(req.mutable_filter()).Eq("fileId", p.id());
  auto lista = arquivos.List(ctx, req);
  if (!lista.ok()) return lista.status();
  for (const auto& f : lista->filelist()) {
    if (f.file_id() == p.id()) return f;
  }
  // "No file" is an empty optional, kept apart from a failed query. UploadComprovante creates a
  // file on the first and stops on the second; mixing them up could give a payment two files.
  return std::nullopt;
}

}  // namespace

// Stores the proof carried in the payment's base64 field, replacing the payment's file or creating
// it, then copies the resulting name and extension into the payment. The title itself is not
// stored here; that is left to the caller.
absl::Status ServicoContas::UploadComprovante(const Context& ctx, ::contas::Pagamento& p) const {
  const std::string& conteudo = p.comprovante().base64();
  // An empty content means there is nothing to change, and the exclusion marker is
  // DeleteComprovante's to handle.
  if (conteudo.empty() || conteudo == kExcluirComprovante) return absl::OkStatus();
  // Checked only once there is content to send, so payments without a proof work with no file
  // manager configured.
  if (!d_.arquivos) return absl::FailedPreconditionError(kArquivosIndisponiveis);
  auto existente = ArquivoDoPagamento(*d_.arquivos, ctx, p);
  if (!existente.ok()) return existente.status();
  absl::StatusOr<::filemanager::File> gravado;
  if (*existente) {
    ::filemanager::UpdateRequest req;
    // The update starts from the file as it was listed and overwrites only name and content, so
    // its link to the payment and its other fields are sent back as they were.
    req.set_id((*existente)->id());
    *req.mutable_file() = **existente;
    req.mutable_file()->set_file_name(kNomeDoComprovante);
    req.mutable_file()->set_base64_content(conteudo);
    auto r = d_.arquivos->Update(ctx, req);
    gravado = r.ok() ? absl::StatusOr<::filemanager::File>(r->file()) : r.status();
  } else {
    const models::AppContext app = models::GetAppContext(ctx);
    ::filemanager::CreateRequest req;
    auto* f = req.mutable_file();
    f->set_file_name(kNomeDoComprovante);
    f->set_base64_content(conteudo);
    f->set_path_table(kTabelaDoComprovante);
    // This is the link ArquivoDoPagamento searches by. Without it the next upload would not find
    // the file and would create another.
    f->set_file_id(p.id());
    f->set_user_id(app.UserId);
    f->set_user_name(app.UserFullName);
    auto r = d_.arquivos->Create(ctx, req);
    gravado = r.ok() ? absl::StatusOr<::filemanager::File>(r->file()) : r.status();
  }
  if (!gravado.ok()) {
    log::Error("erro ao fazer upload do comprovante de contas", {log::Err(gravado.status())});
    return gravado.status();
  }
  // Name and extension come from the file manager's answer, not from what was sent.
  p.mutable_comprovante()->set_nome_arquivo(gravado->file_name());
  p.mutable_comprovante()->set_extensao_arquivo(gravado->file_extension());
  return absl::OkStatus();
}

// Acts only when the base64 field holds the exclusion marker; any other content returns at once
// with the payment untouched.
absl::Status ServicoContas::DeleteComprovante(const Context& ctx, ::contas::Pagamento& p) const {
  if (p.comprovante().base64() != kExcluirComprovante) return absl::OkStatus();
  // The payment loses its file name before the file is looked for, so after an error the caller
  // must not store it. AtualizaComprovante returns without storing in that case.
  p.mutable_comprovante()->clear_nome_arquivo();
  p.mutable_comprovante()->clear_extensao_arquivo();
  if (!d_.arquivos) return absl::FailedPreconditionError(kArquivosIndisponiveis);
  auto existente = ArquivoDoPagamento(*d_.arquivos, ctx, p);
  if (!existente.ok()) return existente.status();
  // No file means the removal is already done, so repeating the request succeeds.
  if (!*existente) return absl::OkStatus();
  ::filemanager::DeleteRequest req;
  req.set_id((*existente)->id());
  if (auto r = d_.arquivos->Delete(ctx, req); !r.ok()) {
    log::Error("erro ao fazer deletar comprovante de contas", {log::Err(r.status())});
    return r.status();
  }
  return absl::OkStatus();
}

absl::StatusOr<::contas::AtualizaComprovanteResponse> ServicoContas::AtualizaComprovante(
    const Context& ctx, const ::contas::AtualizaComprovanteRequest& req) const {
  if (req.id().empty()) return absl::InvalidArgumentError(kInformeAContaDoComprovante);
  // Compares the length of the text, before the lock is taken: 10485760 characters pass and one
  // more is refused.
  if (req.base64().size() > kMaiorComprovante) {
    return absl::InvalidArgumentError("O comprovante é maior que o permitido (10 MB em base64)");
  }
  auto trava = dao::Trava::Toma(*d_.store, ctx, req.id());
  if (!trava.ok()) return trava.status();
  // The title is read and stored through the lock's own context, so both happen under the lock.
  const Context& tx = trava->Ctx();
  auto lida = LeTravada(tx, req.id());
  if (!lida.ok()) {
    if (absl::IsNotFound(lida.status())) {
      return absl::NotFoundError(absl::StrFormat("conta nao encontrada com o id %s", req.id()));
    }
    return lida.status();
  }
  ::contas::Contas t = *std::move(lida);
  for (auto& p : *t.mutable_pagamentos()) {
    if (p.id() != req.pagamento_id()) continue;
    p.mutable_comprovante()->set_base64(req.base64());
    const Context sem_cancelar = ctx.WithoutCancel();
    // Both calls look at the same base64 field and at most one of them acts: the marker deletes,
    // other content uploads, and an empty one does neither.
    if (auto st = UploadComprovante(sem_cancelar, p); !st.ok()) return st;
    if (auto st = DeleteComprovante(sem_cancelar, p); !st.ok()) return st;
    break;
  }
  // Stored only after the file work succeeded, so a failed upload or removal leaves the stored
  // title as it was.
  if (auto st = Grava(tx, t); !st.ok()) return st;
  // Once the title is stored the lock has no more use; the response is prepared without holding
  // it.
  trava->Solta();
  OutputParse(ctx, t);
  ::contas::AtualizaComprovanteResponse out;
  *out.mutable_contas() = std::move(t);
  return out;
}

}  // namespace dv::contas
