// The service's operations beyond the CRUD five: item reordering and the
// attachments. Each reads the stored document, changes one part and writes
// it back under the record lock the CRUD server's own writes take, so a
// payment or a line written meanwhile is never lost; the write carries the
// stored document (never the output-parsed copy) with only that part changed.
#include <absl/strings/escaping.h>
#include <absl/strings/str_format.h>

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/linhas.h"
#include "apps/vendas/pedido/mescla.h"
#include "apps/vendas/pedido/renumeracao.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/servico.h"
#include "apps/vendas/pedido/travas.h"
#include "dao/crud.h"
#include "grpc/plugins/service/crud_app.h"
#include "grpc/status_errors.h"
#include "validation/validation.h"

namespace dv::pedido {
namespace {

// Counts the stored attachments plus the new paths of a request. AddFiles checks it before
// anything is uploaded.
constexpr int kLimiteDeAnexos = 30;

// Trims the characters of fora from both ends and leaves the inner ones: with "/" added to the
// set, " /fotos/os/ " gives "fotos/os". Text made only of such characters gives an empty string,
// which callers read as "not informed".
std::string Apara(std::string_view s, std::string_view fora = " \t\r\n\v\f") {
  auto b = s.find_first_not_of(fora);
  // Without this return, npos would reach substr as a start position and throw.
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(fora);
  return std::string(s.substr(b, e - b + 1));
}

// The answer's copy of the stored document, with its derived parts.
::pedido::Pedido Saida(Service& s, const Context& ctx, const ::pedido::Pedido& doc) {
  ::pedido::Pedido copia = doc;
  s.PedidoServer->OutputParse(ctx, copia);
  return copia;
}

// "..", "\" and (where set) "/" would step out of the document's folder.
bool Inseguro(std::string_view parte, bool barra) {
  // A ".." is refused anywhere, even inside a name such as "a..b". The "/" depends on barra
  // because a table path may have inner folders, while an owner or a file name must be a single
  // segment.
  return parte.find("..") != std::string_view::npos || parte.find('\\') != std::string_view::npos ||
         (barra && parte.find('/') != std::string_view::npos);
}

}  // namespace

// Puts the lines in the order of ids, which must name each line exactly once. Lines a, b, c with
// ids c, a, b give the positions 2, 0, 1 and the list c, a, b. On false the list is untouched,
// since the new one is swapped in only after the last id has been matched.
template <typename Linha>
bool Reordena(google::protobuf::RepeatedPtrField<Linha>* linhas,
              const google::protobuf::RepeatedPtrField<std::string>& ids) {
  // Equal sizes, together with the refusal of unknown and repeated ids below, are what make ids a
  // full permutation. Ids a, a, b for three lines pass here but fail at the second a. Lines that
  // share an id can't be matched either, as the map holds fewer ids than there are lines.
  if (ids.size() != linhas->size()) return false;
  std::map<std::string, int> porId;
  for (int i = 0; i < linhas->size(); ++i) porId[linhas->Get(i).id()] = i;
  std::set<std::string> usados;
  std::vector<int> ordem;
  for (const auto& id : ids) {
    auto it = porId.find(id);
    if (it == porId.end() || !usados.insert(id).second) return false;
    ordem.push_back(it->second);
  }
  google::protobuf::RepeatedPtrField<Linha> novas;
  for (int i : ordem) *novas.Add() = linhas->Get(i);
  linhas->Swap(&novas);
  return true;
}
// The template's body is in this file, so callers in other files can link only the two line types
// instantiated here.
template bool Reordena(google::protobuf::RepeatedPtrField<::pedido::Produto>*,
                       const google::protobuf::RepeatedPtrField<std::string>&);
template bool Reordena(google::protobuf::RepeatedPtrField<::pedido::Servico>*,
                       const google::protobuf::RepeatedPtrField<std::string>&);

// Reorders products, services or both. A list that comes empty is taken as "leave as is", so at
// least one has to have ids; clearing the lines is not possible through here.
absl::StatusOr<::pedido::ReorderItemsResponse> Service::ReorderItems(
    const Context& in, const ::pedido::ReorderItemsRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Pedido não informado.");
  if (req.produto_ids().empty() && req.servico_ids().empty()) {
    return absl::InvalidArgumentError("Informe a ordem dos produtos ou dos serviços.");
  }
  // t stays alive until the function returns, so the check, the write and the answer's copy all
  // work on the document it read. From here on its own context is used, not the caller's.
  auto t =
      DocumentoTravado::LeExistente(PedidoServer->dao(), in, req.id(), "Pedido não encontrado.");
  if (!t.ok()) return t.status();
  const Context& ctx = (*t)->Ctx();
  auto& doc = (*t)->Doc();
  auto v = validation::Validation::NewWithContext(ctx);
  // A mismatch is collected, not returned, so a request wrong in both lists gets both messages. If
  // only the services fail, the products already reordered exist in memory alone and are dropped
  // with t.
  if (!req.produto_ids().empty() && !Reordena(doc.mutable_produtos(), req.produto_ids())) {
    v.AddMessage("A ordem dos produtos não corresponde aos itens do documento.");
  }
  if (!req.servico_ids().empty() && !Reordena(doc.mutable_servicos(), req.servico_ids())) {
    v.AddMessage("A ordem dos serviços não corresponde aos itens do documento.");
  }
  if (!v.Validated()) return v.InvalidArgument();
  // A closed document keeps its lines as they are, order included.
  if (auto st = ValidaAlteracaoPedido(*this, ctx, v, doc, true); !st.ok()) return st;
  // The check above can refuse through its status or through messages left in v, so both are
  // looked at before the write.
  if (!v.Validated()) return v.InvalidArgument();
  // Both lists are named even when only one was reordered; the other goes back as it was read.
  if (auto st = PedidoServer->dao().Update(ctx, doc, {"produtos", "servicos"}); !st.ok()) {
    return absl::InternalError("falha ao gravar a ordem dos itens: " + grpcutil::ErrorMessage(st));
  }
  ::pedido::ReorderItemsResponse out;
  *out.mutable_pedido() = Saida(*this, ctx, doc);
  return out;
}

// Gives a file without a path one of the form table/owner/time-name, each part falling back to a
// fixed word when it is empty or refused by Inseguro. With no table, no file id, order "42" and
// the name "C:\fotos\nota fiscal.pdf", the path is "pedido/42/", the time in nanoseconds, then
// "-nota-fiscal.pdf". A null file is ignored.
void EnsurePedidoFilePath(std::string_view pedido_id, ::filemanager::File* f) {
  // A path already present is left as it came, because AddFiles recognizes a resent file by it.
  if (f == nullptr || !Apara(f->path()).empty()) return;
  std::string tabela = Apara(f->path_table(), " \t\r\n\v\f/");
  if (tabela.empty() || Inseguro(tabela, false)) tabela = "pedido";
  std::string dono = Apara(f->file_id());
  // The owner is the file's own file_id when usable, else the order's id. The order's id goes
  // through the same test two lines below, and "pedido" is the last resort.
  if (dono.empty()) dono = Apara(pedido_id);
  if (Inseguro(dono, true)) dono = Apara(pedido_id);
  if (dono.empty() || Inseguro(dono, true)) dono = "pedido";
  std::string nome = Apara(f->file_name());
  if (nome.empty()) nome = Apara(f->name());
  if (nome.empty()) nome = "arquivo";
  // Keeps only what follows the last separator of either kind, so a full path sent by a client
  // becomes a bare name. A name that ends in a separator becomes empty here and is replaced by
  // "arquivo" below.
  auto corte = nome.find_last_of("/\\");
  if (corte != std::string::npos) nome = nome.substr(corte + 1);
  for (char& c : nome) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = '-';
  }
  if (nome.empty() || Inseguro(nome, true)) nome = "arquivo";
  // The time prefix separates files of the same name sent to the same order at different moments;
  // without it the later one would be taken for a resend of the earlier.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  f->set_path(absl::StrFormat("%s/%s/%d-%s", tabela, dono, static_cast<int64_t>(ns), nome));
  // Only empty fields are filled in: a file_id or path_table that came with the file stays, even
  // when the path had to use a fallback in its place.
  if (f->file_id().empty()) f->set_file_id(dono);
  if (f->path_table().empty()) f->set_path_table(tabela);
}

// Decides by the content type first, then the extension field, then the end of the file name; the
// first that says image wins. "Foto.JPG" with nothing else set passes through its name. A generic
// content type does not rule a file out, and a null file is not an image.
bool IsImagem(const ::filemanager::File* f) {
  if (f == nullptr) return false;
  auto minusculo = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  if (minusculo(f->content_type()).rfind("image/", 0) == 0) return true;
  // Takes the extension with or without its dot and in either case, since the field and the name's
  // tail may write it differently.
  auto eh = [&](std::string ext) {
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    ext = minusculo(std::move(ext));
    for (const char* e : {"jpg", "jpeg", "png", "gif", "bmp", "webp"}) {
      if (ext == e) return true;
    }
    return false;
  };
  if (eh(f->file_extension())) return true;
  // The name's extension: from the last "." after the last folder separator.
  std::string_view nome = f->file_name();
  // The folder part goes first so that a dot in a folder is not read as an extension: in
  // "fotos.png/leia" only "leia" is examined, and it has none.
  auto pasta = nome.find_last_of("/\\");
  if (pasta != std::string_view::npos) nome.remove_prefix(pasta + 1);
  auto ponto = nome.rfind('.');
  return ponto != std::string_view::npos && eh(std::string(nome.substr(ponto)));
}

// Gives the new cycle's document its own copies of the previous one's images: each is downloaded
// and then sent through AddFiles in one batch. That call finds novo by its id, so the document
// must already be stored, and the attachment limit holds here too. The novo object in the caller's
// hands doesn't receive the files.
absl::Status Service::CopiaImagensParaRecorrencia(const Context& ctx,
                                                  const ::pedido::Pedido& anterior,
                                                  const ::pedido::Pedido& novo) {
  std::vector<const ::filemanager::File*> imagens;
  for (const auto& f : anterior.files()) {
    if (IsImagem(&f)) imagens.push_back(&f);
  }
  if (imagens.empty()) return absl::OkStatus();
  if (!fileManagerClient->Disponivel())
    return absl::FailedPreconditionError(kSemGerenciadorDeArquivos);
  ::pedido::AddFilesRequest req;
  req.set_id(novo.id());
  for (const auto* f : imagens) {
    // One failed download ends the copy before anything is saved, as the upload starts only after
    // the whole list is read.
    auto baixado = fileManagerClient->DownloadFile(ctx, f->id());
    if (!baixado.ok()) {
      return absl::InternalError("falha ao ler a imagem do ciclo anterior: " +
                                 grpcutil::ErrorMessage(baixado.status()));
    }
    if (baixado->data().empty()) continue;
    auto* n = req.add_files();
    // Neither path nor file_id is carried over, so EnsurePedidoFilePath builds a path under the
    // new document's id and the copy does not point at the old file.
    n->set_file_name(f->file_name());
    n->set_path_table(f->path_table());
    n->set_content_type(baixado->content_type().empty() ? f->content_type()
                                                        : baixado->content_type());
    n->set_base64_content(absl::Base64Escape(baixado->data()));
  }
  // Images whose content came back empty were skipped. If none is left there is nothing to copy,
  // and AddFiles would refuse an empty list.
  if (req.files().empty()) return absl::OkStatus();
  auto r = AddFiles(ctx, req);
  return r.ok() ? absl::OkStatus() : r.status();
}

absl::StatusOr<std::optional<::pedido::Pedido>> Service::FindUltimaOsPorNumeroSerie(
    std::string_view) {
  return std::optional<::pedido::Pedido>();
}

namespace {

// Brings one saved file into the document's list, with the path as the key. An entry with the same
// path is updated in place and keeps its position; otherwise the file is appended.
void Funde(::pedido::Pedido& doc, const ::filemanager::File& salvo) {
  for (auto& f : *doc.mutable_files()) {
    if (f.path() != salvo.path()) continue;
    f.set_id(salvo.id());
    f.set_name(salvo.name());
    f.set_file_name(salvo.file_name());
    f.set_file_size(salvo.file_size());
    f.set_file_extension(salvo.file_extension());
    f.set_content_type(salvo.content_type());
    f.set_file_type(salvo.file_type());
    f.set_file_hash(salvo.file_hash());
    f.set_link(salvo.link());
    f.set_download_count(salvo.download_count());
    f.set_approval_status(salvo.approval_status());
    f.set_approval_note(salvo.approval_note());
    // Date, author and table are overwritten only when the answer brings them, so a sparse answer
    // does not erase what the document already recorded.
    if (salvo.has_created_at()) *f.mutable_created_at() = salvo.created_at();
    if (!salvo.user_id().empty()) f.set_user_id(salvo.user_id());
    if (!salvo.user_name().empty()) f.set_user_name(salvo.user_name());
    if (!salvo.path_table().empty()) f.set_path_table(salvo.path_table());
    return;
  }
  auto* n = doc.add_files();
  n->set_id(salvo.id());
  n->set_path(salvo.path());
  n->set_name(salvo.name());
  n->set_file_name(salvo.file_name());
  n->set_file_size(salvo.file_size());
  n->set_file_extension(salvo.file_extension());
  n->set_content_type(salvo.content_type());
  n->set_file_type(salvo.file_type());
  n->set_link(salvo.link());
  if (salvo.has_created_at()) *n->mutable_created_at() = salvo.created_at();
  n->set_user_id(salvo.user_id());
  n->set_user_name(salvo.user_name());
  n->set_path_table(salvo.path_table());
  n->set_download_count(salvo.download_count());
  n->set_approval_status(salvo.approval_status());
  n->set_approval_note(salvo.approval_note());
}

}  // namespace

// Attaches files, or resends stored ones, in a fixed order: paths are settled, the limit is
// checked, resent files take their stored data, the batch is saved in the file manager, and the
// answers are merged into the document and written. A refusal before the save leaves both the
// manager and the document as they were.
absl::StatusOr<::pedido::AddFilesResponse> Service::AddFiles(const Context& in,
                                                             const ::pedido::AddFilesRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Id do pedido é obrigatório");
  if (req.files().empty())
    return absl::InvalidArgumentError("Lista de arquivos não pode ser vazia");
  auto t =
      DocumentoTravado::LeExistente(PedidoServer->dao(), in, req.id(), "Pedido não encontrado");
  if (!t.ok()) return t.status();
  const Context& ctx = (*t)->Ctx();
  if (!fileManagerClient->Disponivel())
    return absl::FailedPreconditionError(kSemGerenciadorDeArquivos);
  auto& doc = (*t)->Doc();
  std::vector<::filemanager::File> envio(req.files().begin(), req.files().end());
  // Must come before the count and the matching below, which both compare by path.
  for (auto& f : envio) EnsurePedidoFilePath(doc.id(), &f);
  std::set<std::string> guardados;
  for (const auto& f : doc.files()) guardados.insert(f.path());
  int novos = 0;
  // A path the document already has takes no new place. With 29 stored, one resent file and one
  // new make 1 + 29 = 30 and pass; two new ones make 31 and are refused.
  for (const auto& f : envio) novos += !f.path().empty() && !guardados.count(f.path());
  if (novos + doc.files_size() > kLimiteDeAnexos) {
    return absl::FailedPreconditionError(
        absl::StrFormat("Limite de %d anexos por pedido atingido (%d já anexados). Remova arquivos "
                        "antes de enviar novos.",
                        kLimiteDeAnexos, doc.files_size()));
  }
  // For a resent file the stored entry replaces the one sent, and only the content comes from the
  // request. A client therefore cannot change the id, the approval or the author by sending them
  // again.
  for (auto& f : envio) {
    for (const auto& g : doc.files()) {
      if (!f.path().empty() && g.path() == f.path()) {
        // Taken out before the assignment, which overwrites the whole message, content included.
        std::string conteudo = f.base64_content();
        f = g;
        f.set_base64_content(conteudo);
        break;
      }
    }
  }
  auto salvos = fileManagerClient->BatchSave(ctx, envio, req.skip_upload());
  if (!salvos.ok()) {
    // Business refusals and "not found" reach the caller with their own code and text; other
    // failures become an internal error that says where they arose.
    if (grpcutil::ErrorIsBusinessRule(salvos.status()) ||
        grpcutil::ErrorIs(salvos.status(), absl::StatusCode::kNotFound)) {
      return salvos.status();
    }
    return absl::InternalError("Erro ao salvar arquivos no FileManager: " +
                               grpcutil::ErrorMessage(salvos.status()));
  }
  // An empty answer counts as a failure; otherwise the unchanged document would be written and the
  // request answered as a success.
  if (salvos->empty()) return absl::InternalError("FileManager retornou resposta vazia");
  for (const auto& s : *salvos) Funde(doc, s);
  if (auto st = PedidoServer->dao().Update(ctx, doc, {"files"}); !st.ok()) return st;
  ::pedido::AddFilesResponse out;
  *out.mutable_pedido() = Saida(*this, ctx, doc);
  return out;
}

// Takes files off the document and deletes them from the file manager, choosing them by id or by
// path. With A, B and C chosen and the delete of B failing, A leaves the list, B and C stay, that
// list is written and the error is then returned. Repeating the request goes on from B.
absl::StatusOr<::pedido::RemoveFilesResponse> Service::RemoveFiles(
    const Context& in, const ::pedido::RemoveFilesRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Id do pedido é obrigatório");
  if (req.file_ids().empty() && req.paths().empty()) {
    return absl::InvalidArgumentError(
        "É necessário informar ao menos um fileId ou path para remoção");
  }
  auto t =
      DocumentoTravado::LeExistente(PedidoServer->dao(), in, req.id(), "Pedido não encontrado");
  if (!t.ok()) return t.status();
  const Context& ctx = (*t)->Ctx();
  auto& doc = (*t)->Doc();
  std::set<std::string> ids, caminhos;
  for (const auto& i : req.file_ids()) {
    if (!i.empty()) ids.insert(i);
  }
  for (const auto& p : req.paths()) {
    if (!p.empty()) caminhos.insert(p);
  }
  // Either key is enough. Empty values count on neither side, so an entry without an id is not
  // caught by a blank id in the request.
  auto casa = [&](const ::filemanager::File& f) {
    if (!f.id().empty() && ids.count(f.id())) return true;
    return !f.path().empty() && caminhos.count(f.path()) > 0;
  };
  // Without a file manager a stored file cannot go: refuse before any change.
  if (!fileManagerClient->Disponivel()) {
    // Only a chosen file that has an id blocks the request; entries without one exist in the
    // document alone and can go without the manager.
    for (const auto& f : doc.files()) {
      if (casa(f) && !f.id().empty())
        return absl::FailedPreconditionError(kSemGerenciadorDeArquivos);
    }
  }
  google::protobuf::RepeatedPtrField<::filemanager::File> ficam;
  absl::Status falha;
  // Declared outside the loop because the second loop resumes from the position where a failure
  // stopped the first. After a full pass i equals the size and the second loop adds nothing.
  int i = 0;
  for (; i < doc.files_size(); ++i) {
    const auto& f = doc.files(i);
    if (!casa(f)) {
      *ficam.Add() = f;
      continue;
    }
    // Without an id there is nothing to delete in the manager; leaving the entry out of ficam is
    // the whole removal.
    if (f.id().empty()) continue;
    if (auto st = fileManagerClient->Delete(ctx, f.id()); !st.ok()) {
      falha = absl::InternalError("Erro ao remover arquivo no FileManager: " +
                                  grpcutil::ErrorMessage(st));
      break;
    }
  }
  // A failure keeps the file it stopped at and every one after it; those
  // already deleted leave the list, so it never names a file that is gone.
  for (; i < doc.files_size(); ++i) *ficam.Add() = doc.files(i);
  doc.mutable_files()->Swap(&ficam);
  if (auto st = PedidoServer->dao().Update(ctx, doc, {"files"}); !st.ok()) return st;
  // Returned only after the write, so the deletions that did succeed are recorded even though the
  // caller gets an error.
  if (!falha.ok()) return falha;
  ::pedido::RemoveFilesResponse out;
  *out.mutable_pedido() = Saida(*this, ctx, doc);
  return out;
}

// Records the approval or refusal of one attachment, found by its id. Only the document changes,
// so the file manager is not consulted.
absl::StatusOr<::pedido::SetFileApprovalResponse> Service::SetFileApproval(
    const Context& in, const ::pedido::SetFileApprovalRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Id do pedido é obrigatório");
  if (req.file_id().empty()) return absl::InvalidArgumentError("Id do arquivo é obrigatório");
  if (req.status() != ::filemanager::FILE_APPROVAL_STATUS_APPROVED &&
      req.status() != ::filemanager::FILE_APPROVAL_STATUS_REJECTED) {
    return absl::InvalidArgumentError("Situação deve ser aprovado ou recusado");
  }
  std::string nota = Apara(req.note());
  // Tested on the trimmed note, so a reason made of blanks does not count as one.
  if (req.status() == ::filemanager::FILE_APPROVAL_STATUS_REJECTED && nota.empty()) {
    return absl::InvalidArgumentError("Informe o motivo da recusa");
  }
  auto t =
      DocumentoTravado::LeExistente(PedidoServer->dao(), in, req.id(), "Pedido não encontrado");
  if (!t.ok()) return t.status();
  const Context& ctx = (*t)->Ctx();
  auto& doc = (*t)->Doc();
  ::filemanager::File* alvo = nullptr;
  for (auto& f : *doc.mutable_files()) {
    if (f.id() == req.file_id()) {
      alvo = &f;
      break;
    }
  }
  if (alvo == nullptr) return absl::NotFoundError("Arquivo não encontrado neste pedido");
  alvo->set_approval_status(req.status());
  // The note is replaced even when empty: approving a file that had been refused, without a note,
  // clears the old reason.
  alvo->set_approval_note(nota);
  if (auto st = PedidoServer->dao().Update(ctx, doc, {"files"}); !st.ok()) return st;
  ::pedido::SetFileApprovalResponse out;
  *out.mutable_pedido() = Saida(*this, ctx, doc);
  return out;
}

// Puts the service's methods in one table, the CRUD ones first, and gives the table to the mux at
// the end. The first failure returns at once, so the mux does not receive a half-filled table.
// Each handler holds its own shared pointer to the service, which keeps it alive as long as the
// table keeps the handlers.
absl::Status RegisterService(const std::shared_ptr<Service>& s, api::MethodTable& table,
                             api::Mux& mux) {
  const auto& server = s->PedidoServer;
  if (auto st = server->Register(table); !st.ok()) return st;
  // Method names are the full gRPC path, "/service/Method", so a handler's suffix has to match the
  // method's name in the schema.
  const std::string svc = "/" + server->service() + "/";
  if (auto st = table.Handle<::pedido::ReorderItemsRequest, ::pedido::ReorderItemsResponse>(
          svc + "ReorderItems",
          [s](Context& ctx, const auto& r) { return s->ReorderItems(ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::AddFilesRequest, ::pedido::AddFilesResponse>(
          svc + "AddFiles", [s](Context& ctx, const auto& r) { return s->AddFiles(ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::RemoveFilesRequest, ::pedido::RemoveFilesResponse>(
          svc + "RemoveFiles", [s](Context& ctx, const auto& r) { return s->RemoveFiles(ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::SetFileApprovalRequest, ::pedido::SetFileApprovalResponse>(
          svc + "SetFileApproval",
          [s](Context& ctx, const auto& r) { return s->SetFileApproval(ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::CreatePedidoRequest, ::pedido::CreatePedidoResponse>(
          svc + "CreateValidated",
          [s](Context& ctx, const auto& r) { return s->CreateValidated(ctx, r); });
      !st.ok()) {
    return st;
  }
  // From here on most handlers call free functions that take the service by reference; the
  // captured pointer is what keeps that reference valid during the call.
  if (auto st = table.Handle<::pedido::AddProductRequest, ::pedido::AddProductResponse>(
          svc + "AddProduct", [s](Context& ctx, const auto& r) { return AddProduct(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::UpdateProductRequest, ::pedido::UpdateProductResponse>(
          svc + "UpdateProduct",
          [s](Context& ctx, const auto& r) { return UpdateProduct(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::DeleteProductRequest, ::pedido::DeleteProductResponse>(
          svc + "DeleteProduct",
          [s](Context& ctx, const auto& r) { return DeleteProduct(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::AddServiceRequest, ::pedido::AddServiceResponse>(
          svc + "AddService", [s](Context& ctx, const auto& r) { return AddService(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::UpdateServiceRequest, ::pedido::UpdateServiceResponse>(
          svc + "UpdateService",
          [s](Context& ctx, const auto& r) { return UpdateService(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::DeleteServiceRequest, ::pedido::DeleteServiceResponse>(
          svc + "DeleteService",
          [s](Context& ctx, const auto& r) { return DeleteService(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::MesclaPedidosRequest, ::pedido::MesclaPedidosResponse>(
          svc + "MesclaPedidos",
          [s](Context& ctx, const auto& r) { return MesclaPedidos(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st =
          table.Handle<::pedido::AddPedidoVinculadoRequest, ::pedido::AddPedidoVinculadoResponse>(
              svc + "AddPedidoVinculado",
              [s](Context& ctx, const auto& r) { return AddPedidoVinculado(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::DeletePedidoVinculadoRequest,
                             ::pedido::DeletePedidoVinculadoResponse>(
          svc + "DeletePedidoVinculado",
          [s](Context& ctx, const auto& r) { return DeletePedidoVinculado(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st =
          table.Handle<::pedido::AplicaTabelaPrecoRequest, ::pedido::AplicaTabelaPrecoResponse>(
              svc + "AplicaTabelaPreco",
              [s](Context& ctx, const auto& r) { return AplicaTabelaPreco(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::CorrecaoMovimentacaoRequest,
                             ::pedido::CorrecaoMovimentacaoResponse>(
          svc + "CorrecaoMovimentacao",
          [s](Context& ctx, const auto& r) { return CorrecaoMovimentacao(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  // gRPC only: the schema binds no route to it.
  if (auto st =
          table.Handle<::pedido::ListPendingApprovalRequest, ::pedido::ListPendingApprovalResponse>(
              svc + "ListPendingApproval",
              [s](Context& ctx, const auto& r) { return ListPendingApproval(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::RenumberRequest, ::pedido::RenumberResponse>(
          svc + "Renumber", [s](Context& ctx, const auto& r) { return Renumber(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::SendByEmailRequest, ::pedido::SendByEmailResponse>(
          svc + "SendByEmail",
          [s](Context& ctx, const auto& r) { return SendByEmail(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  // Receives the same table and prefix, so these operations join the same service. It has to run
  // before the table goes to the mux.
  if (auto st = s->RegistraOperacoesDasPartes(table, svc); !st.ok()) return st;
  if (auto st = api::RegisterUnimplemented(table, server->service()); !st.ok()) return st;
  return mux.RegisterService(table, server->service());
}

namespace {

// Adapts the service to the interface the host program uses to collect its modules: a name and a
// hook that registers the routes.
class VendasServices : public app::Services {
 public:
  VendasServices(std::string name, std::shared_ptr<Service> s)
      : name_(std::move(name)), s_(std::move(s)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = name_;
    // Captures the shared pointer by value rather than this, so the app returned can register its
    // routes after this object is destroyed.
    a.Grpc.Server = [s = s_](api::MethodTable& table, api::Mux& mux) {
      return RegisterService(s, table, mux);
    };
    return a;
  }

 private:
  std::string name_;
  std::shared_ptr<Service> s_;
};

}  // namespace

std::unique_ptr<app::Services> NewServices(std::string name, std::shared_ptr<Service> s) {
  return std::make_unique<VendasServices>(std::move(name), std::move(s));
}

}  // namespace dv::pedido
