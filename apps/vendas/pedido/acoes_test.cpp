/*
 * Exercises the order actions (reordering items, adding, removing and approving files, copying
 * images to a new cycle) against a real SQLite database and a fake file manager. Documents are
 * seeded straight into the store, the action runs through the service, and the record is read back
 * from the store, so assertions see what was persisted and not just what was answered. The fake is
 * shared between fixture and service: tests set its failures beforehand and inspect its recorded
 * calls afterwards. Several tests run their steps in sequence on one record, so a step may depend
 * on what earlier ones left.
 */
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

using testing::Ctx;

// A file manager that records its calls; fails where told.
struct FakeFileManager : FileManagerClient {
  // A default status is OK, so saving works until a test sets an error here.
  absl::Status falha_ao_salvar;
  // Makes BatchSave succeed with an empty list, which is a different case from an error status.
  bool resposta_vazia = false;
  std::string falha_ao_excluir;  // the id whose Delete fails
  // Holds just the ids whose Delete succeeded; the failing id is not recorded.
  std::vector<std::string> excluidos;
  // Input of the last BatchSave that got past the failure check. Each such call replaces it, and a
  // failed save leaves the earlier value in place.
  std::vector<::filemanager::File> enviados;
  // Records the files as received, then answers with altered copies, so tests can still see the
  // base64 content that the answer drops. A file with id "f5" comes back with hash "h-f5".
  absl::StatusOr<std::vector<::filemanager::File>> BatchSave(
      const Context&, const std::vector<::filemanager::File>& files, bool) override {
    if (!falha_ao_salvar.ok()) return falha_ao_salvar;
    enviados = files;
    if (resposta_vazia) return std::vector<::filemanager::File>();
    std::vector<::filemanager::File> out = files;
    for (auto& f : out) {
      // The id must be settled before the hash, which is built from it. A file that already has an
      // id keeps it, as a replaced attachment needs.
      if (f.id().empty()) f.set_id("novo-" + f.path());
      f.set_file_hash("h-" + f.id());
      f.clear_base64_content();
    }
    return out;
  }
  absl::Status Delete(const Context&, const std::string& id) override {
    if (id == falha_ao_excluir) return absl::UnavailableError("fora do ar");
    excluidos.push_back(id);
    return absl::OkStatus();
  }
  // "img-vazia" downloads nothing, "img-falha" fails, others give their id as bytes.
  std::vector<std::string> baixados;
  absl::StatusOr<::filemanager::DownloadFileResponse> DownloadFile(const Context&,
                                                                   const std::string& id) override {
    // Recorded before the failure check, so unlike excluidos this list also has the ids whose call
    // failed.
    baixados.push_back(id);
    if (id == "img-falha") return absl::UnavailableError("fora do ar");
    ::filemanager::DownloadFileResponse r;
    if (id != "img-vazia") r.set_data("bytes-" + id);
    // Other ids leave the content type empty, so the caller has to fall back on the type of the
    // source file.
    if (id == "img-png") r.set_content_type("image/png");
    return r;
  }
};

class Acoes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("dv_vendas_acoes_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, so the database starts
    // empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    // A fatal failure in SetUp skips the test body, but TearDown still runs.
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    store_->option.field_snake_case = true;
    auto server = NewPedidoServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = server->shared();
    fm_ = std::make_shared<FakeFileManager>();
    s_ = Servico(fm_);
  }
  void TearDown() override {
    // The fixture lets go of its service and store before closing the database, and deletes the
    // directory last because the database file lives in it. db_ is null when SetUp stopped at the
    // open.
    s_.reset();
    store_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }

  // Writes to the store directly, without the service's checks. An ASSERT here returns from this
  // helper alone: the test is marked as failed but its body goes on.
  void Grava(const std::string& json) {
    ::pedido::Pedido d;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &d).ok()) << json;
    auto st = store_->Create(Ctx(), d);
    ASSERT_TRUE(st.ok()) << st;
  }
  ::pedido::Pedido Le(const std::string& id) {
    auto r = store_->Get(Ctx(), id);
    // Non-fatal, since ASSERT cannot be used in a function that returns a value. On a missing
    // record the test is marked as failed and an empty document is returned.
    EXPECT_TRUE(r.ok() && *r) << id;
    ::pedido::Pedido d;
    if (r.ok() && *r) d.CopyFrom(**r);
    return d;
  }
  // The service over the fixture's server with the given file manager.
  std::shared_ptr<Service> Servico(std::shared_ptr<FileManagerClient> fm) {
    return Service::New({.PedidoServer = server_, .fileManagerClient = std::move(fm)});
  }
  // Flattens the order of both lists into one comparable string: products, a bar, then services.
  // The seeded kDoc gives "p1,p2,p3,|s1,s2,", and a document without services ends at the bar.
  static std::string Ids(const ::pedido::Pedido& d) {
    std::string out;
    for (const auto& p : d.produtos()) out += p.id() + ",";
    out += "|";
    for (const auto& s : d.servicos()) out += s.id() + ",";
    return out;
  }
  // Lists the attachments in stored order, by id or, for an entry without one, by path:
  // "a,p/b,c,d,".
  static std::string Arquivos(const ::pedido::Pedido& d) {
    std::string out;
    for (const auto& f : d.files()) out += (f.id().empty() ? f.path() : f.id()) + ",";
    return out;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<crud::CrudServer> server_;
  std::shared_ptr<Service> s_;
  // Kept under its concrete type so tests can reach the switches and recordings; the service holds
  // the same object.
  std::shared_ptr<FakeFileManager> fm_;
};

constexpr char kDoc[] =
    R"({"id":"d1","situacao":"PENDENTE","produtos":[{"id":"p1"},{"id":"p2"},{"id":"p3"}],"servicos":[{"id":"s1"},{"id":"s2"}]})";

// A new order must be a permutation of the stored ids, and an empty list leaves that side alone.
// One wrong list rejects the whole request.
TEST_F(Acoes, Reordenacao) {
  Grava(kDoc);
  struct Caso {
    const char* nome;
    const char* pedido;
    std::vector<std::string> produtos, servicos;
    absl::StatusCode codigo;
    const char* mensagem;
    // Expected order in "d1" after the case. On success the answer must show the same order.
    const char* gravado;
  };
  // The order of the rows matters, as the record is not reset between them: the last one expects
  // "p3,p2,p1," because the row before it reversed the products. The repeated-product row has the
  // right count of three ids, so comparing sizes would not catch it, and its valid service order
  // must not be applied either. With both lists wrong, the two messages are joined by "| ".
  const Caso casos[] = {
      {"sem id",
       "",
       {"p1"},
       {},
       absl::StatusCode::kInvalidArgument,
       "Pedido não informado.",
       "p1,p2,p3,|s1,s2,"},
      {"sem listas",
       "d1",
       {},
       {},
       absl::StatusCode::kInvalidArgument,
       "Informe a ordem dos produtos ou dos serviços.",
       "p1,p2,p3,|s1,s2,"},
      {"documento inexistente",
       "zz",
       {"p1"},
       {},
       absl::StatusCode::kNotFound,
       "Pedido não encontrado.",
       "p1,p2,p3,|s1,s2,"},
      {"falta um produto",
       "d1",
       {"p3", "p2"},
       {},
       absl::StatusCode::kInvalidArgument,
       "A ordem dos produtos não corresponde aos itens do documento.",
       "p1,p2,p3,|s1,s2,"},
      {"produto repetido",
       "d1",
       {"p3", "p3", "p1"},
       {"s2", "s1"},
       absl::StatusCode::kInvalidArgument,
       "A ordem dos produtos não corresponde aos itens do documento.",
       "p1,p2,p3,|s1,s2,"},
      {"as duas erradas",
       "d1",
       {"p1", "x", "p3"},
       {"s1"},
       absl::StatusCode::kInvalidArgument,
       "A ordem dos produtos não corresponde aos itens do documento.| A ordem dos serviços não "
       "corresponde aos itens do documento.",
       "p1,p2,p3,|s1,s2,"},
      {"produtos invertidos",
       "d1",
       {"p3", "p2", "p1"},
       {},
       absl::StatusCode::kOk,
       "",
       "p3,p2,p1,|s1,s2,"},
      {"serviços invertidos",
       "d1",
       {},
       {"s2", "s1"},
       absl::StatusCode::kOk,
       "",
       "p3,p2,p1,|s2,s1,"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::pedido::ReorderItemsRequest req;
    req.set_id(c.pedido);
    for (const auto& p : c.produtos) req.add_produto_ids(p);
    for (const auto& s : c.servicos) req.add_servico_ids(s);
    auto r = s_->ReorderItems(Ctx(), req);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    if (!r.ok()) {
      EXPECT_EQ(r.status().message(), c.mensagem);
    } else {
      EXPECT_EQ(Ids(r->pedido()), c.gravado);
      EXPECT_EQ(r->pedido().produtos(0).numero_item(), 1);  // the answer is output-parsed
    }
    // Read even when the request named no document or another one, which proves that "d1" was left
    // alone.
    auto gravado = Le("d1");
    EXPECT_EQ(Ids(gravado), c.gravado);
    EXPECT_EQ(gravado.produtos(0).numero_item(), 0);  // the stored document is not
  }
}

// A path is built as table, owner, then a final part ending in "-" and the cleaned file name. Only
// the start and the end are compared, because the text between them is not fixed by the table.
TEST_F(Acoes, CaminhoDoArquivo) {
  struct Caso {
    const char* tabela;
    const char* dono;
    const char* arquivo;
    const char* nome;
    const char* prefixo;
    const char* sufixo;
  };
  // Blanks and outer slashes are trimmed, so " /fotos/ " and " o1 " give "fotos/o1/". A table or
  // owner containing ".." or a backslash is replaced by the default, "pedido" or the document id.
  // From a full Windows path just the last part is kept, with the space turned into a hyphen, and
  // a name with nothing usable becomes "arquivo".
  const Caso casos[] = {
      {"", "", "", "", "pedido/d1/", "-arquivo"},
      {" /fotos/ ", " o1 ", "", "x.png", "fotos/o1/", "-x.png"},
      {"", "", "C:\\Users\\Ana\\minha foto.jpg", "", "pedido/d1/", "-minha-foto.jpg"},
      {"../etc", "", "a.txt", "", "pedido/d1/", "-a.txt"},
      {"a\\b", "..", "..", "", "pedido/d1/", "-arquivo"},
      {"", "x/../y", "b.txt", "", "pedido/d1/", "-b.txt"},
      {"", "x\\y", "c.txt", "", "pedido/d1/", "-c.txt"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tabela) + "|" + c.dono + "|" + c.arquivo);
    ::filemanager::File f;
    f.set_path_table(c.tabela);
    f.set_file_id(c.dono);
    f.set_file_name(c.arquivo);
    f.set_name(c.nome);
    EnsurePedidoFilePath("d1", &f);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(f.path().rfind(c.prefixo, 0), 0u) << f.path();
    // The size is compared first because the subtraction is unsigned and would wrap around for a
    // path shorter than the suffix.
    EXPECT_TRUE(f.path().size() > strlen(c.sufixo) &&
                f.path().compare(f.path().size() - strlen(c.sufixo), strlen(c.sufixo), c.sufixo) ==
                    0)
        << f.path();
    EXPECT_EQ(f.path().find(".."), std::string::npos);
    EXPECT_EQ(f.path().find('\\'), std::string::npos);
  }
  ::filemanager::File ja;
  // A path that is already set is kept as it is, so a stored file is not moved.
  ja.set_path("guardado/x");
  EnsurePedidoFilePath("d1", &ja);
  EXPECT_EQ(ja.path(), "guardado/x");
}

// Builds document "d1" with n attachments whose number matches their index: files(5) has id "f5"
// and path "pedido/d1/5".
std::string ComArquivos(int n) {
  std::string files;
  for (int i = 0; i < n; ++i) {
    files += std::string(i ? "," : "") + R"({"id":"f)" + std::to_string(i) +
             R"(","path":"pedido/d1/)" + std::to_string(i) + R"("})";
  }
  return R"({"id":"d1","files":[)" + files + "]}";
}

// The limit counts the list as it would be after the call: 28 stored plus 3 new make 31 and are
// refused, while 28 plus 2 new and 1 replacement make exactly 30 and pass.
TEST_F(Acoes, LimiteDeAnexos) {
  Grava(ComArquivos(28));
  ::pedido::AddFilesRequest req;
  req.set_id("d1");
  for (int i = 0; i < 3; ++i) req.add_files()->set_file_name("n" + std::to_string(i) + ".png");
  auto r = s_->AddFiles(Ctx(), req);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(r.status().message(),
            "Limite de 30 anexos por pedido atingido (28 já anexados). Remova arquivos antes de "
            "enviar novos.");
  // The limit is checked before anything is uploaded, so a refused request leaves no files in the
  // manager.
  EXPECT_TRUE(fm_->enviados.empty());
  EXPECT_EQ(Le("d1").files_size(), 28);

  // A repeated stored path does not count and keeps its id with the new content.
  req.mutable_files()->RemoveLast();
  auto* repetido = req.add_files();
  // Same path as stored file "f5"; the request gives no id, so the service has to find it through
  // the path.
  repetido->set_path("pedido/d1/5");
  repetido->set_base64_content("bm92bw==");
  r = s_->AddFiles(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(fm_->enviados.size(), 3u);
  EXPECT_EQ(fm_->enviados[2].id(), "f5");
  EXPECT_EQ(fm_->enviados[2].base64_content(), "bm92bw==");
  auto gravado = Le("d1");
  // Two files were appended and one was updated in its place, so index 5 is still "f5" and the new
  // ones sit at 28 and 29.
  EXPECT_EQ(gravado.files_size(), 30);
  EXPECT_EQ(gravado.files(5).id(), "f5");
  EXPECT_EQ(gravado.files(5).file_hash(), "h-f5");
  EXPECT_EQ(gravado.files(29).file_hash(), "");  // a new file's hash is not copied
  EXPECT_EQ(gravado.files(28).path().rfind("pedido/d1/", 0), 0u);
}

// Invalid-argument and not-found errors reach the caller unchanged, while an unavailable manager
// becomes an internal error with a prefix. An empty answer to a successful save is an error too.
// The stored list stays "f0," throughout, which lets the cases share one record.
TEST_F(Acoes, FalhasDoGerenciadorAoSalvar) {
  Grava(ComArquivos(1));
  struct Caso {
    absl::Status falha;
    bool vazia;
    absl::StatusCode codigo;
    const char* mensagem;
  };
  const Caso casos[] = {
      {absl::InvalidArgumentError("arquivo grande"), false, absl::StatusCode::kInvalidArgument,
       "arquivo grande"},
      {absl::NotFoundError("sem pasta"), false, absl::StatusCode::kNotFound, "sem pasta"},
      {absl::UnavailableError("fora"), false, absl::StatusCode::kInternal,
       "Erro ao salvar arquivos no FileManager: fora"},
      {absl::OkStatus(), true, absl::StatusCode::kInternal, "FileManager retornou resposta vazia"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensagem);
    // Both switches are set on each pass so that the previous case does not leak into this one;
    // BatchSave looks at the error first.
    fm_->falha_ao_salvar = c.falha;
    fm_->resposta_vazia = c.vazia;
    ::pedido::AddFilesRequest req;
    req.set_id("d1");
    req.add_files()->set_file_name("a.png");
    auto r = s_->AddFiles(Ctx(), req);
    EXPECT_EQ(r.status().code(), c.codigo);
    EXPECT_EQ(r.status().message(), c.mensagem);
    EXPECT_EQ(Arquivos(Le("d1")), "f0,");
  }
}

// Files are picked by id or by path. An entry with an id must be deleted in the manager before it
// leaves the list, while "p/b", which has none, leaves without a call.
TEST_F(Acoes, Remocao) {
  Grava(
      R"({"id":"d1","files":[{"id":"a","path":"p/a"},{"path":"p/b"},{"id":"c","path":"p/c"},{"id":"d","path":"p/d"}]})");
  ::pedido::RemoveFilesRequest req;
  req.set_id("d1");
  // An id that matches nothing is not an error; the call succeeds and the list stays the same.
  req.add_file_ids("nenhum");
  auto r = s_->RemoveFiles(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(Arquivos(Le("d1")), "a,p/b,c,d,");

  // The manager fails at "c": "a" is gone there, so it leaves the list too.
  fm_->falha_ao_excluir = "c";
  req.clear_file_ids();
  req.add_file_ids("a");
  req.add_file_ids("c");
  req.add_paths("p/b");
  // Picked by path, yet this entry has the id "d", so the manager is still asked to delete it.
  req.add_paths("p/d");
  r = s_->RemoveFiles(Ctx(), req);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(), "Erro ao remover arquivo no FileManager: fora do ar");
  EXPECT_EQ(Arquivos(Le("d1")), "c,d,");
  // The walk stops at the failure: "a" was deleted, "c" failed and "d" was not tried.
  EXPECT_EQ(fm_->excluidos, std::vector<std::string>{"a"});

  fm_->falha_ao_excluir.clear();
  // The same request can be repeated after a failure. The entries already gone are ignored, so "a"
  // is not deleted twice and just "c" and "d" are left to do.
  r = s_->RemoveFiles(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(Arquivos(Le("d1")), "");
  EXPECT_EQ(fm_->excluidos, (std::vector<std::string>{"a", "c", "d"}));
}

// Checks the refusals of the three file actions. The lambdas build the smallest request for each
// and return only its status.
TEST_F(Acoes, ChecagensDosPedidos) {
  Grava(ComArquivos(2));
  auto add = [&](const std::string& id, int n) {
    ::pedido::AddFilesRequest r;
    r.set_id(id);
    for (int i = 0; i < n; ++i) r.add_files();
    return s_->AddFiles(Ctx(), r).status();
  };
  auto rem = [&](const std::string& id, bool algo) {
    ::pedido::RemoveFilesRequest r;
    r.set_id(id);
    if (algo) r.add_paths("x");
    return s_->RemoveFiles(Ctx(), r).status();
  };
  auto apr = [&](const std::string& id, const std::string& file, int status,
                 const std::string& nota) {
    ::pedido::SetFileApprovalRequest r;
    r.set_id(id);
    r.set_file_id(file);
    // The status comes in as a number so that the table can also pass 1, which is neither approved
    // nor refused.
    r.set_status(static_cast<::filemanager::FileApprovalStatus>(status));
    r.set_note(nota);
    return s_->SetFileApproval(Ctx(), r).status();
  };
  struct Caso {
    absl::Status obtido;
    absl::StatusCode codigo;
    const char* mensagem;
  };
  // The service calls run here, while the table is being built, from top to bottom; the loop below
  // only compares the collected results. A refusal with a note made of blanks counts as having no
  // reason, and "f9" fails because the document has just "f0" and "f1".
  const Caso casos[] = {
      {add("", 1), absl::StatusCode::kInvalidArgument, "Id do pedido é obrigatório"},
      {add("d1", 0), absl::StatusCode::kInvalidArgument, "Lista de arquivos não pode ser vazia"},
      {add("zz", 1), absl::StatusCode::kNotFound, "Pedido não encontrado"},
      {rem("", true), absl::StatusCode::kInvalidArgument, "Id do pedido é obrigatório"},
      {rem("d1", false), absl::StatusCode::kInvalidArgument,
       "É necessário informar ao menos um fileId ou path para remoção"},
      {rem("zz", true), absl::StatusCode::kNotFound, "Pedido não encontrado"},
      {apr("", "f0", 2, ""), absl::StatusCode::kInvalidArgument, "Id do pedido é obrigatório"},
      {apr("d1", "", 2, ""), absl::StatusCode::kInvalidArgument, "Id do arquivo é obrigatório"},
      {apr("d1", "f0", 1, ""), absl::StatusCode::kInvalidArgument,
       "Situação deve ser aprovado ou recusado"},
      {apr("d1", "f0", 3, "   "), absl::StatusCode::kInvalidArgument, "Informe o motivo da recusa"},
      {apr("zz", "f0", 2, ""), absl::StatusCode::kNotFound, "Pedido não encontrado"},
      {apr("d1", "f9", 2, ""), absl::StatusCode::kNotFound, "Arquivo não encontrado neste pedido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensagem);
    EXPECT_EQ(c.obtido.code(), c.codigo) << c.obtido;
    EXPECT_EQ(c.obtido.message(), c.mensagem);
  }
}

TEST_F(Acoes, AprovacaoEApagarNota) {
  Grava(ComArquivos(2));
  ::pedido::SetFileApprovalRequest req;
  req.set_id("d1");
  req.set_file_id("f1");
  req.set_status(::filemanager::FILE_APPROVAL_STATUS_REJECTED);
  // Outer blanks are trimmed before storing, which gives "foto borrada".
  req.set_note("  foto borrada ");
  auto r = s_->SetFileApproval(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  auto d = Le("d1");
  EXPECT_EQ(d.files(1).approval_status(), ::filemanager::FILE_APPROVAL_STATUS_REJECTED);
  EXPECT_EQ(d.files(1).approval_note(), "foto borrada");
  EXPECT_FALSE(d.has_transactions_online());  // the stored copy is never the answer's
  req.set_status(::filemanager::FILE_APPROVAL_STATUS_APPROVED);
  // Approving without a note must erase the stored one, or the reason for the earlier refusal
  // would stay on an approved file.
  req.clear_note();
  ASSERT_TRUE(s_->SetFileApproval(Ctx(), req).ok());
  d = Le("d1");
  EXPECT_EQ(d.files(1).approval_status(), ::filemanager::FILE_APPROVAL_STATUS_APPROVED);
  EXPECT_EQ(d.files(1).approval_note(), "");
}

TEST_F(Acoes, CaixaSemGerenciadorDeArquivos) {
  // Replaces the fixture's service with one that has no file manager; server and store stay the
  // same, so Grava and Le still see its data.
  s_ = Servico(std::make_shared<SemFileManager>());
  Grava(R"({"id":"d1","files":[{"id":"a","path":"p/a"},{"path":"p/b"}]})");
  ::pedido::AddFilesRequest add;
  add.set_id("d1");
  add.add_files()->set_file_name("x.png");
  auto r = s_->AddFiles(Ctx(), add);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(r.status().message(), kSemGerenciadorDeArquivos);

  ::pedido::RemoveFilesRequest rem;
  rem.set_id("d1");
  rem.add_paths("p/b");
  // "a" has an id and so needs the manager. The request is refused and neither entry leaves the
  // list, not even "p/b".
  rem.add_file_ids("a");
  auto rr = s_->RemoveFiles(Ctx(), rem);
  EXPECT_EQ(rr.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(Arquivos(Le("d1")), "a,p/b,");

  // With "p/b" alone no manager call is needed, so the removal works here as well.
  rem.clear_file_ids();
  ASSERT_TRUE(s_->RemoveFiles(Ctx(), rem).ok());
  EXPECT_EQ(Arquivos(Le("d1")), "a,");
}

// Reordering and approving the same document at once: each holds the record
// lock from its read to its write, so neither overwrites the other.
TEST_F(Acoes, DuasAlteracoesAoMesmoTempo) {
  Grava(R"({"id":"d1","produtos":[{"id":"p1"},{"id":"p2"}],"files":[{"id":"f0","path":"x"}]})");
  // Repeated because a lost update depends on how the threads interleave. Order and approval both
  // change from one round to the next, so a lost write would show up as the value of the previous
  // round.
  for (int volta = 0; volta < 20; ++volta) {
    // Round 0 asks for "p2,p1" over the stored "p1,p2", round 1 turns it back, and so on.
    const bool par = volta % 2 == 0;
    std::thread a([&] {
      ::pedido::ReorderItemsRequest req;
      req.set_id("d1");
      req.add_produto_ids(par ? "p2" : "p1");
      req.add_produto_ids(par ? "p1" : "p2");
      EXPECT_TRUE(s_->ReorderItems(Ctx(), req).ok());
    });
    std::thread b([&] {
      ::pedido::SetFileApprovalRequest req;
      req.set_id("d1");
      req.set_file_id("f0");
      req.set_status(par ? ::filemanager::FILE_APPROVAL_STATUS_APPROVED
                         : ::filemanager::FILE_APPROVAL_STATUS_REJECTED);
      // The note differs in each round, and the refused rounds need a non-blank one to be
      // accepted.
      req.set_note("volta " + std::to_string(volta));
      EXPECT_TRUE(s_->SetFileApproval(Ctx(), req).ok());
    });
    // Both threads refer to this round's variables, so they must end before the loop body does,
    // and before the record is read.
    a.join();
    b.join();
    auto d = Le("d1");
    EXPECT_EQ(Ids(d), par ? "p2,p1,|" : "p1,p2,|");
    EXPECT_EQ(d.files(0).approval_note(), "volta " + std::to_string(volta));
  }
}

// A file counts as an image by its content type, its extension field or the extension of its name,
// whatever the case and with or without a leading dot.
TEST(Anexos, ImagemPeloTipoOuPelaExtensao) {
  struct Caso {
    const char* json;
    bool imagem;
  };
  // In a name, only the last extension of the last path part counts: "a.gif.zip" is not an image,
  // and the dot in "fotos.jpg/leia-me" belongs to the folder. TIFF is not on the accepted list, by
  // field or by name.
  const Caso casos[] = {
      {R"({"contentType":"IMAGE/JPEG"})", true},
      {R"({"contentType":"application/pdf","fileName":"a.pdf"})", false},
      {R"({"fileExtension":".PNG"})", true},
      {R"({"fileExtension":"webp"})", true},
      {R"({"fileExtension":"tiff","fileName":"a.tiff"})", false},
      {R"({"fileName":"C:\\fotos.velhas\\frente.JPeG"})", true},
      {R"({"fileName":"fotos.jpg/leia-me"})", false},
      {R"({"fileName":"sem extensao"})", false},
      {R"({"fileName":"a.gif.zip"})", false},
      {R"({"fileName":"b.bmp"})", true},
      {"{}", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.json);
    ::filemanager::File f;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.json, &f).ok());
    EXPECT_EQ(IsImagem(&f), c.imagem);
  }
  EXPECT_FALSE(IsImagem(nullptr));
}

// A contract's new cycle takes the images of the previous one, downloaded
// and added under the new document; other files and empty downloads stay out.
TEST_F(Acoes, ImagensDoCicloAnterior) {
  // The target document must be stored already, since the copied images are added to it.
  Grava(R"({"id":"novo"})");
  ::pedido::Pedido anterior;
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"id":"velho","files":[{"id":"pdf","fileName":"contrato.pdf","contentType":"application/pdf"},
                      {"id":"img-png","fileName":"frente.png","pathTable":"contratos"},
                      {"id":"img-vazia","fileName":"vazia.jpg"},
                      {"id":"img-jpg","fileName":"verso.jpg","contentType":"image/jpeg"}]})",
          &anterior)
          .ok());
  ::pedido::Pedido novo;
  novo.set_id("novo");
  ASSERT_TRUE(s_->CopiaImagensParaRecorrencia(Ctx(), anterior, novo).ok());
  // The PDF is never downloaded. The empty image is, because its lack of content is known only
  // after the download, and it is then dropped from the upload.
  EXPECT_EQ(fm_->baixados, (std::vector<std::string>{"img-png", "img-vazia", "img-jpg"}));
  ASSERT_EQ(fm_->enviados.size(), 2u);
  EXPECT_EQ(fm_->enviados[0].file_name(), "frente.png");
  // The source entry has no content type, so this one comes from the download.
  EXPECT_EQ(fm_->enviados[0].content_type(), "image/png");
  EXPECT_EQ(fm_->enviados[0].base64_content(), "Ynl0ZXMtaW1nLXBuZw==");  // "bytes-img-png"
  EXPECT_EQ(fm_->enviados[0].path_table(), "contratos");
  // The path is built anew from the source's table and the new document's id; without a table, as
  // for the second image, it starts with "pedido".
  EXPECT_EQ(fm_->enviados[0].path().rfind("contratos/novo/", 0), 0u) << fm_->enviados[0].path();
  EXPECT_EQ(fm_->enviados[1].content_type(),
            "image/jpeg");  // the old file's, the download gave none
  EXPECT_EQ(fm_->enviados[1].path().rfind("pedido/novo/", 0), 0u) << fm_->enviados[1].path();
  EXPECT_EQ(Le("novo").files_size(), 2);

  // Only PDFs: nothing is asked for.
  fm_->baixados.clear();
  fm_->enviados.clear();
  ::pedido::Pedido so_pdf;
  *so_pdf.add_files() = anterior.files(0);
  ASSERT_TRUE(s_->CopiaImagensParaRecorrencia(Ctx(), so_pdf, novo).ok());
  EXPECT_TRUE(fm_->baixados.empty());
  // Only empty downloads: nothing is added.
  ::pedido::Pedido so_vazia;
  *so_vazia.add_files() = anterior.files(2);
  ASSERT_TRUE(s_->CopiaImagensParaRecorrencia(Ctx(), so_vazia, novo).ok());
  EXPECT_TRUE(fm_->enviados.empty());

  // A failed download adds nothing.
  ::pedido::Pedido com_falha = anterior;
  // This is the first image in the list. Its name still ends in ".png", so it passes the image
  // test and the download is attempted.
  com_falha.mutable_files(1)->set_id("img-falha");
  auto st = s_->CopiaImagensParaRecorrencia(Ctx(), com_falha, novo);
  // Status equality compares code and message together: the manager's unavailable error has to
  // arrive as an internal one.
  EXPECT_EQ(st, absl::InternalError("falha ao ler a imagem do ciclo anterior: fora do ar"));
  EXPECT_TRUE(fm_->enviados.empty());
  // Still the two images of the first copy.
  EXPECT_EQ(Le("novo").files_size(), 2);

  // The terminal has no file manager.
  s_ = Servico(std::make_shared<SemFileManager>());
  st = s_->CopiaImagensParaRecorrencia(Ctx(), anterior, novo);
  EXPECT_EQ(st, absl::FailedPreconditionError(kSemGerenciadorDeArquivos));
  // The manager is needed only when there is an image to copy, so a document with just a PDF
  // succeeds without one.
  EXPECT_TRUE(s_->CopiaImagensParaRecorrencia(Ctx(), so_pdf, novo).ok());
}

TEST_F(Acoes, UltimaOsDoNumeroDeSerie) {
  Grava(R"({"id":"os1","tipo":"os","os":{"numeroSerie":"SN1"}})");
  auto r = s_->FindUltimaOsPorNumeroSerie("SN1");
  // Two separate answers: the status says whether the lookup worked, the optional whether it gave
  // a record. Here the lookup works and gives none, though the stored document carries the same
  // serial number.
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_FALSE(r->has_value());
}

}  // namespace
}  // namespace dv::pedido
