/*
 * Normalises a product's media and carries out the service's add, update and delete of a medium.
 * Each operation checks the request, reads the product under its lock through LeParaMidia, edits
 * the copy, refreshes the primary medium and writes the whole record with GravaProduto. The
 * context of the lock is used from that read through the write and the optional synchronisation,
 * so the steps must keep this order. Uploaded files are removed by RemoveArquivo, while links have
 * no file to remove.
 */
#include "apps/estoque/produto/midias.h"

#include <array>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/estoque/produto/servico.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/trava.h"
#include "filter/builders.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::produto {
namespace {

using ::produto::ProductMedia;
using ::produto::Produto;

// Entries are lower case with the dot, because they are compared exactly with what
// ExtractMediaExtension returns.
constexpr std::array<std::string_view, 6> kExtensoesDeVideo = {".mp4", ".mov", ".webm",
                                                               ".m4v", ".avi", ".mkv"};
constexpr char kProdutoNaoEncontrado[] = "Produto não encontrado";
constexpr char kMidiaNaoEncontrada[] = "Mídia não encontrada";
constexpr char kSemIds[] = "ID do produto ou da mídia não informado";

std::string Minusculas(std::string_view s) { return absl::AsciiStrToLower(ToAbsl(s)); }

google::protobuf::Timestamp AgoraDaMidia() {
  return google::protobuf::util::TimeUtil::NanosecondsToTimestamp(absl::ToUnixNanos(absl::Now()));
}

bool EmBranco(std::string_view s) { return str::TrimSpace(s).empty(); }

// The primary medium follows the list: its first, or an empty one.
void DefinePrincipal(Produto& p) {
  // An empty list overwrites the primary with a blank medium; otherwise a deleted one would remain
  // there.
  if (p.media().empty()) {
    *p.mutable_primary_media() = ProductMedia();
  } else {
    *p.mutable_primary_media() = p.media(0);
  }
}

// Gives the position of the first medium with this id, or -1, which callers must check before
// indexing.
int IndiceDaMidia(const Produto& p, std::string_view id) {
  for (int i = 0; i < p.media_size(); ++i) {
    if (p.media(i).id() == id) return i;
  }
  return -1;
}

}  // namespace

// A given "JPG" becomes ".jpg" and the url is not looked at. With none given, "a/foto.PNG?v=1.2"
// is cut to "a/foto.PNG" and gives ".png".
std::string ExtractMediaExtension(std::string_view url, std::string_view extensao) {
  if (std::string dada = str::TrimSpace(extensao); !dada.empty()) {
    if (dada.front() != '.') dada.insert(dada.begin(), '.');
    return Minusculas(dada);
  }
  std::string u = str::TrimSpace(url);
  // The query goes before the search for a dot, or "?v=1.2" would give ".2" as the extension.
  if (auto q = u.find('?'); q != std::string::npos) u.resize(q);
  if (auto h = u.find('#'); h != std::string::npos) u.resize(h);
  // Scanning from the end, a separator met before a dot means the last name has no extension:
  // "/a.b/foto" gives "". The decrement inside the condition keeps the unsigned index from
  // wrapping, also for an empty text.
  for (size_t i = u.size(); i-- > 0;) {
    if (u[i] == '/' || u[i] == '\\') return "";
    if (u[i] == '.') return Minusculas(std::string_view(u).substr(i));
  }
  return "";
}

bool IsInternalMedia(const ProductMedia* m) {
  if (m == nullptr) return false;
  if (!EmBranco(m->file_id())) return true;
  const std::string url = str::TrimSpace(m->url());
  return absl::StartsWith(url, "/") || absl::StrContains(url, "/api/filemanager/");
}

// The order matters: the extension is taken from the trimmed url, and the kind is then chosen from
// that extension. A kind already set is kept, and an extension that is not in the video list, or
// an empty one, makes an image.
void NormalizeProductMedia(ProductMedia& m) {
  m.set_url(str::TrimSpace(m.url()));
  m.set_file_id(str::TrimSpace(m.file_id()));
  m.set_display_name(str::TrimSpace(m.display_name()));
  m.set_file_extension(ExtractMediaExtension(m.url(), m.file_extension()));
  if (m.media_type() == ::produto::PRODUCT_MEDIA_TYPE_UNSPECIFIED) {
    bool video = false;
    for (auto e : kExtensoesDeVideo) video = video || m.file_extension() == e;
    m.set_media_type(video ? ::produto::PRODUCT_MEDIA_TYPE_VIDEO
                           : ::produto::PRODUCT_MEDIA_TYPE_IMAGE);
  }
}

absl::Status AtualizaMedia(ProductMedia& m) {
  // Without an id nothing is checked or normalised, which is why AddMedia assigns one before
  // calling this.
  if (m.id().empty()) return absl::OkStatus();
  if (EmBranco(m.url())) return grpcutil::ErrorInvalidArgument(kMidiaInvalida);
  NormalizeProductMedia(m);
  return absl::OkStatus();
}

// ---- the service's media operations -------------------------------------------------

absl::StatusOr<ServicoProduto::ProdutoTravado> ServicoProduto::LeParaMidia(
    const Context& ctx, const std::string& id) const {
  // The product's lock from this read to the write: of two media changes
  // at once (or one beside an update) the second reads what the first stored.
  auto lido = dao::RegistroTravado::Le(*produtos_, ctx, id);
  if (!lido.ok()) return lido.status();
  const auto* p = lido->Como<Produto>();
  // A record of another type and one with an empty id both count as not found.
  if (p == nullptr || p->id().empty()) return grpcutil::ErrorNotFound(kProdutoNaoEncontrado);
  // The copy is made before the locked record is moved into the result, since p points into that
  // record.
  Produto produto = *p;
  return ProdutoTravado{*std::move(lido), std::move(produto)};
}

absl::Status ServicoProduto::GravaProduto(const Context& ctx, const Produto& p) const {
  // The whole record; the store keeps the balances as stored.
  if (auto st = produtos_->Update(ctx, p, {}); !st.ok()) {
    // The store's status code is replaced by an internal error and its message is kept in the
    // text.
    return grpcutil::ErrorInternal(
        absl::StrCat("Erro ao atualizar produto: ", grpcutil::ErrorMessage(st)));
  }
  return absl::OkStatus();
}

// Tries the file id as the file manager's own id first, then looks for an upload whose "fileId"
// holds it and deletes the first one found. Finding none counts as done.
absl::Status ServicoProduto::RemoveArquivo(const Context& ctx, const ProductMedia& m) const {
  const std::string arquivo = str::TrimSpace(m.file_id());
  // A medium can be internal by its address alone; with no file id, or with no file manager set
  // up, there is nothing to delete here.
  if (arquivo.empty() || !d_.arquivos) return absl::OkStatus();
  auto st = d_.arquivos->Delete(ctx, arquivo);
  if (st.ok()) return st;
  if (st.code() != absl::StatusCode::kNotFound) {
    log::Error("erro ao tentar apagar mídia do produto pelo id do arquivo", {log::Err(st)});
  }
  // The upload may be known by its storage id only.
  ::Filter f;
  filter::Builder(&f).Eq("fileId", arquivo);
  auto listados = d_.arquivos->List(ctx, f);
  if (!listados.ok()) return listados.status();
  if (listados->empty()) return absl::OkStatus();
  if (auto apagado = d_.arquivos->Delete(ctx, listados->front()); !apagado.ok()) {
    log::Error("erro ao tentar apagar mídia do produto", {log::Err(apagado)});
    return apagado;
  }
  return absl::OkStatus();
}

absl::StatusOr<::produto::AddMediaResponse> ServicoProduto::AddMedia(
    const Context& ctx, const ::produto::AddMediaRequest& req) const {
  if (req.produto_id().empty()) {
    return grpcutil::ErrorInvalidArgument("ID do produto não informado");
  }
  if (!req.has_media() || EmBranco(req.media().url())) {
    return grpcutil::ErrorInvalidArgument(kMidiaInvalida);
  }
  // The request is checked before this read, so an invalid one takes no lock.
  auto lido = LeParaMidia(ctx, req.produto_id());
  if (!lido.ok()) return lido.status();
  const Context& tx = lido->registro.Ctx();
  // This points into lido, which must therefore live until the answer is built; the final move
  // empties the copy.
  Produto* p = &lido->produto;
  ProductMedia m = req.media();
  if (EmBranco(m.id())) m.set_id(str::Uuid());
  *m.mutable_created_at() = AgoraDaMidia();
  *m.mutable_updated_at() = m.created_at();
  if (auto st = AtualizaMedia(m); !st.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("Erro ao atualizar mídia: ", grpcutil::ErrorMessage(st)));
  }
  *p->add_media() = m;
  DefinePrincipal(*p);
  // If the write fails, the uploaded file is removed too, and an error from that removal is
  // ignored so that the caller gets the write's error.
  if (auto st = GravaProduto(tx, *p); !st.ok()) {
    // The upload would belong to nothing.
    if (IsInternalMedia(&m)) RemoveArquivo(tx, m).IgnoreError();
    return st;
  }
  if (d_.sincroniza) {
    if (auto st = d_.sincroniza(tx, {p}); !st.ok()) return st;
  }
  // Runs after the write, so whatever it may change in the product reaches the answer and not the
  // stored record.
  server_.generic().OutputParse(ctx, *p);
  ::produto::AddMediaResponse out;
  *out.mutable_produto() = std::move(*p);
  return out;
}

absl::StatusOr<::produto::UpdateMediaResponse> ServicoProduto::UpdateMedia(
    const Context& ctx, const ::produto::UpdateMediaRequest& req) const {
  if (req.produto_id().empty() || req.media_id().empty()) {
    return grpcutil::ErrorInvalidArgument(kSemIds);
  }
  auto lido = LeParaMidia(ctx, req.produto_id());
  if (!lido.ok()) return lido.status();
  const Context& tx = lido->registro.Ctx();
  Produto* p = &lido->produto;
  ::produto::UpdateMediaResponse out;
  // Unlike AddMedia, a missing address is no error: the product goes back as read and nothing is
  // written. This comes before the search, so an unknown media id gets the same answer.
  if (!req.has_media() || EmBranco(req.media().url())) {
    *out.mutable_produto() = std::move(*p);
    return out;
  }
  const int i = IndiceDaMidia(*p, req.media_id());
  if (i < 0) return grpcutil::ErrorNotFound(kMidiaNaoEncontrada);
  ProductMedia& m = *p->mutable_media(i);
  const ProductMedia& novo = req.media();
  // The fields are copied one by one so that the stored id and creation time stay. They arrive
  // raw, and AtualizaMedia then trims them and fills in the extension and an unspecified kind.
  m.set_url(novo.url());
  m.set_file_id(novo.file_id());
  m.set_display_name(novo.display_name());
  m.set_file_extension(novo.file_extension());
  m.set_media_type(novo.media_type());
  m.set_attribute_key(novo.attribute_key());
  m.set_attribute_value(novo.attribute_value());
  if (auto st = AtualizaMedia(m); !st.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("Erro ao atualizar mídia: ", grpcutil::ErrorMessage(st)));
  }
  *m.mutable_updated_at() = AgoraDaMidia();
  // The primary is a copy, not a reference, so a change to the first medium must be copied again.
  DefinePrincipal(*p);
  if (auto st = GravaProduto(tx, *p); !st.ok()) return st;
  if (d_.sincroniza) {
    if (auto st = d_.sincroniza(tx, {p}); !st.ok()) return st;
  }
  *out.mutable_produto() = std::move(*p);
  return out;
}

absl::StatusOr<::produto::DeleteMediaResponse> ServicoProduto::DeleteMedia(
    const Context& ctx, const ::produto::DeleteMediaRequest& req) const {
  if (req.produto_id().empty() || req.media_id().empty()) {
    return grpcutil::ErrorInvalidArgument(kSemIds);
  }
  auto lido = LeParaMidia(ctx, req.produto_id());
  if (!lido.ok()) return lido.status();
  const Context& tx = lido->registro.Ctx();
  Produto* p = &lido->produto;
  const int i = IndiceDaMidia(*p, req.media_id());
  if (i < 0) return grpcutil::ErrorNotFound(kMidiaNaoEncontrada);
  // The file goes before the record is written: if it cannot be deleted, the product keeps its
  // medium and the call can be repeated.
  if (IsInternalMedia(&p->media(i))) {
    if (auto st = RemoveArquivo(tx, p->media(i)); !st.ok()) {
      return grpcutil::ErrorInternal(
          absl::StrCat("Erro ao excluir mídia: ", grpcutil::ErrorMessage(st)));
    }
  }
  // The others keep their order, so deleting the first of A and B makes B the primary.
  p->mutable_media()->erase(p->mutable_media()->begin() + i);
  DefinePrincipal(*p);
  if (auto st = GravaProduto(tx, *p); !st.ok()) return st;
  if (d_.sincroniza) {
    if (auto st = d_.sincroniza(tx, {p}); !st.ok()) return st;
  }
  ::produto::DeleteMediaResponse out;
  *out.mutable_produto() = std::move(*p);
  return out;
}

}  // namespace dv::produto
