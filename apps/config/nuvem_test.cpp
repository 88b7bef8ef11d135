// The cloud's configuration save with its files, accountant and lookups, run
// in process against a loopback gRPC server holding a recording file manager
// and audit service, and a stand-in of the public CNPJ service.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "api/grpc/internal_clients.h"
#include "api/grpc/rpc_server.h"
#include "api/method_table.h"
#include "apps/app/config/config.h"
#include "apps/audit/trilha.h"
#include "apps/config/service.h"
#include "base/strings.h"
#include "crypt/keyring.h"
#include "crypt/pfx/testing/certgen.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "file/files.h"
#include "models/app_context.h"
#include "pb/apps/audit/audit_client.h"
#include "pb/apps/filemanager/filemanager_client.h"
#include "requests/client.h"
#include "requests/testing/test_server.h"

namespace dv::configuracao {
namespace {

namespace fs = std::filesystem;
using ::config::Config;
using pfx::testing::MakePfx;
using pfx::testing::MakePki;
using pfx::testing::PfxForm;
using pfx::testing::Pki;

constexpr char kCnpjEmpresa[] = "12345678000195";  // the shared test certificate's

// The file manager as the configuration uses it: files by id, found by path.
class ArquivosGravados {
 public:
  // Adds five handlers to the table and returns the first registration error, leaving the rest
  // out. The handlers keep a pointer to this object, so it must outlive the server that uses the
  // table. Each handler takes mu_, because calls run on the server's threads and not on the
  // test's.
  absl::Status Registra(api::MethodTable& t) {
    auto st = t.Handle<::filemanager::ListRequest, ::filemanager::ListResponse>(
        "/filemanager.FileService/List",
        [this](Context& ctx,
               const ::filemanager::ListRequest& r) -> absl::StatusOr<::filemanager::ListResponse> {
          std::lock_guard lock(mu_);
          // The organisation is read from the call's incoming metadata, so this list records what
          // the client sent along with the request and not something found in its body.
          orgs_vistas.push_back(ctx.incoming().First("org"));
          ::filemanager::ListResponse out;
          // Only the first condition is used, and its value is taken as a path whatever field it
          // names. Without a condition the path is empty and matches no file that has one.
          const std::string path =
              r.filter().conditions_size() ? r.filter().conditions(0).value() : "";
          for (const auto& [id, f] : arquivos)
            if (f.path() == path) *out.add_filelist() = f;
          return out;
        });
    if (!st.ok()) return st;
    st = t.Handle<::filemanager::CreateRequest, ::filemanager::CreateResponse>(
        "/filemanager.FileService/Create",
        [this](Context&, const ::filemanager::CreateRequest& r)
            -> absl::StatusOr<::filemanager::CreateResponse> {
          std::lock_guard lock(mu_);
          ::filemanager::File f = r.file();
          // The id is given here, replacing one sent by the caller: f1, f2 and so on, with none
          // used again after a delete. A second create for the same path therefore adds a second
          // file, which lets the tests tell a create from an update.
          f.set_id("f" + std::to_string(++sequencia_));
          f.set_link("https://arquivos.teste" + f.path());
          arquivos[f.id()] = f;
          ++criados;
          ::filemanager::CreateResponse out;
          *out.mutable_file() = f;
          return out;
        });
    if (!st.ok()) return st;
    st = t.Handle<::filemanager::UpdateRequest, ::filemanager::UpdateResponse>(
        "/filemanager.FileService/Update",
        [this](Context&, const ::filemanager::UpdateRequest& r)
            -> absl::StatusOr<::filemanager::UpdateResponse> {
          std::lock_guard lock(mu_);
          // An update does not create: an unknown id is an error and leaves the counter alone.
          if (!arquivos.count(r.id())) return absl::NotFoundError("arquivo não encontrado");
          // The whole stored file is replaced by the one in the request, so a field the caller
          // leaves out is lost. The map key stays the id of the request.
          arquivos[r.id()] = r.file();
          ++atualizados;
          ::filemanager::UpdateResponse out;
          *out.mutable_file() = r.file();
          return out;
        });
    if (!st.ok()) return st;
    st = t.Handle<::filemanager::DeleteRequest, ::filemanager::DeleteResponse>(
        "/filemanager.FileService/Delete",
        [this](Context&, const ::filemanager::DeleteRequest& r)
            -> absl::StatusOr<::filemanager::DeleteResponse> {
          std::lock_guard lock(mu_);
          // A permanent delete is refused before the erase and the count, so the file stays in
          // place for the tests to see.
          if (r.hard()) return absl::InvalidArgumentError("exclusão definitiva não esperada");
          // Erasing an unknown id does nothing but is still counted below: excluidos is the number
          // of delete calls accepted, not of files removed.
          arquivos.erase(r.id());
          ++excluidos;
          return ::filemanager::DeleteResponse();
        });
    if (!st.ok()) return st;
    return t.Handle<::filemanager::DownloadFileRequest, ::filemanager::DownloadFileResponse>(
        "/filemanager.FileService/DownloadFile",
        [this](Context&, const ::filemanager::DownloadFileRequest& r)
            -> absl::StatusOr<::filemanager::DownloadFileResponse> {
          std::lock_guard lock(mu_);
          ::filemanager::DownloadFileResponse out;
          // Content is held as Base64 and decoded to raw bytes here. An unknown path is not an
          // error and leaves data empty; if two files had the same path, the later one in id order
          // would win.
          for (const auto& [id, f] : arquivos)
            if (f.path() == r.path()) out.set_data(file::Base64ToBytes(f.base64_content()));
          return out;
        });
  }
  // Copies the files under the lock, so a test can inspect them while the server goes on running.
  std::vector<::filemanager::File> Todos() {
    std::lock_guard lock(mu_);
    std::vector<::filemanager::File> out;
    for (const auto& [id, f] : arquivos) out.push_back(f);
    return out;
  }

  std::mutex mu_;
  std::map<std::string, ::filemanager::File> arquivos;
  std::vector<std::string> orgs_vistas;
  // The tests read these counters directly, without the lock, after the save that changes them has
  // returned.
  int criados = 0, atualizados = 0, excluidos = 0;

 private:
  int sequencia_ = 0;
};

// Gives each test its own SQLite file, loopback server and service. Several suites below are
// aliases of this class, so they share its setup and differ in name alone; the CNPJ lookup suite
// derives from it and adds an HTTP server.
class ConfigNuvemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. The directory is cleared first,
    // because an earlier process with the same id may have left a database behind.
    dir_ = fs::temp_directory_path() /
           ("dv_config_nuvem_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "nuvem.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ = dao::sqlitejson::NewSQLDataBase(db_, "config", Config::default_instance());

    ASSERT_TRUE(arquivos_.Registra(table_).ok());
    ASSERT_TRUE((table_.Handle<::audit::CreateAuditRequest, ::audit::CreateAuditResponse>(
                     "/audit.AuditService/Create",
                     [this](Context&, const ::audit::CreateAuditRequest& r)
                         -> absl::StatusOr<::audit::CreateAuditResponse> {
                       // Audits arrive on a server thread while the test reads the list from its
                       // own, so both sides take mu_.
                       std::lock_guard lock(mu_);
                       auditados_.push_back(r.audit());
                       return ::audit::CreateAuditResponse();
                     }))
                    .ok());
    transport_ = grpcutil::NewGrpcTransport();
    // Port 0 lets the system choose a free port, so parallel tests do not collide. No test needs
    // to know the number, since the clients are built on the in-process channel. The transport
    // gets a pointer to table_, which has to stay alive until Shutdown.
    ASSERT_TRUE(transport_->Start("127.0.0.1:0", &table_, false).ok());
    // The fixture keeps this client so that Auditados can wait on it. Novo passes the same one to
    // each service it builds, so a rebuilt service does not lose track of audits still on their
    // way.
    auditoria_ = std::make_shared<audit::Client>(std::shared_ptr<audit::AuditServiceClient>(
        audit::NovoClienteAuditoria(grpcutil::ConexaoInterna(), transport_->InProcessChannel())));

    // The tests rely on these values: audits must carry the user's id, name and e-mail, and the
    // certificate code is sent to this e-mail.
    models::AppContext app;
    app.OrgId = "org1";
    app.UserId = "u1";
    app.UserFullName = "Ana Souza";
    app.UserEmail = "ana@loja.com.br";
    ctx_ = Context()
               .WithValue<std::string>("org", "org1")
               .WithValue<models::AppContext>(models::kAppContextKey, app);
    svc_ = Novo();
  }
  void TearDown() override {
    // The order follows who uses whom: the service lets go of its clients and store first, then
    // the audit client goes, then the server they call. The store and the database are released
    // last, before the directory holding their file is deleted.
    svc_.reset();
    auditoria_.reset();
    transport_->Shutdown();
    store_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // Builds a service from the fixture's present state. Options are copied at that moment, so a
  // test that sets cnpj_ or envia_codigo_ afterwards must assign svc_ = Novo() for the change to
  // count. Records survive the rebuild because they live in store_.
  std::shared_ptr<Service> Novo() {
    Opcoes o;
    o.enderecos = [] {
      // The third address is the one the certificate test expects at the start of the download
      // link.
      return Enderecos{"https://api.loja.com.br", "", "https://app.loja.com.br"};
    };
    o.arquivos = filemanager::NovoClienteArquivos(grpcutil::ConexaoInterna(),
                                                  transport_->InProcessChannel());
    o.auditoria = auditoria_;
    // The clock reads agora_ at each call, so a test moves time forward by changing the member,
    // without a new service.
    o.agora = [this] { return agora_; };
    // With no cnpj_ the option stays unset, so tests outside the lookup suite never reach an HTTP
    // service.
    if (cnpj_)
      o.consulta_cnpj = [api = cnpj_](const Context& ctx, const std::string& c) {
        return api->Consulta(ctx, c);
      };
    o.envia_codigo = envia_codigo_;
    // Searches by partner or by e-mail name no organisation and need this list to know where to
    // look.
    o.organizacoes = [](const Context&) -> absl::StatusOr<std::vector<std::string>> {
      return std::vector<std::string>{"org1", "org2", "org3"};
    };
    return std::make_shared<Service>(store_, nullptr, o);
  }
  // Goes through Set, with its checks, file work and audits. Tests that need a state Set would not
  // produce, such as a follow-up for the accountant, write to store_ instead. The result is the
  // config in the answer; Gravado shows what was kept.
  absl::StatusOr<Config> Salva(const Config& c) {
    ::config::SetRequest req;
    *req.mutable_config() = c;
    auto r = svc_->Set(ctx_, req);
    if (!r.ok()) return r.status();
    return r->config();
  }
  // Reads through the service and not from the raw record, so values completed on the way out,
  // such as the certificate's download link, appear in full. A failed load is reported and gives
  // an empty config, so the test goes on.
  Config Gravado() {
    auto r = svc_->Carrega(ctx_);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? *r : Config();
  }
  // A record that passes every check, with a fiscal section stored.
  Config ComFiscal() {
    Config c;
    c.set_nome("Padaria Boa Vista Ltda");
    c.set_cpf_cnpj(kCnpjEmpresa);
    // Setting the regime is what gives the record a fiscal section. Without a stored one, a
    // certificate sent later is neither checked nor kept, so the certificate tests begin with this
    // save.
    c.mutable_dfe()->set_regime_tributario("SIMPLES");
    auto r = Salva(c);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? *r : c;
  }
  std::vector<::audit::Audit> Auditados() {
    // The wait comes before the lock because the audit handler needs mu_ to record an entry;
    // waiting with it held could block both sides for good.
    auditoria_->Aguarda();
    std::lock_guard lock(mu_);
    // The list is emptied as it is returned, so each call gives the audits since the call before.
    // Tests also use this to throw away those of their own setup.
    return std::exchange(auditados_, {});
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::Crud> store_;
  api::MethodTable table_;
  ArquivosGravados arquivos_;
  std::unique_ptr<grpcutil::GrpcTransport> transport_;
  std::shared_ptr<audit::Client> auditoria_;
  std::shared_ptr<cpfcnpj::ApiCnpjWs> cnpj_;
  std::function<absl::Status(const Context&, const std::string&, const std::string&)> envia_codigo_;
  // Set when the fixture is built and moved only by hand, so time stands still for the service
  // while a test runs.
  absl::Time agora_ = absl::Now();
  std::shared_ptr<Service> svc_;
  Context ctx_;
  std::mutex mu_;
  std::vector<::audit::Audit> auditados_;
};

// The length 16 is given because the literal contains zero bytes, and a plain C string would end
// at the first one: 8 bytes of signature, 4 of length and 4 for IHDR.
std::string Png() { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "imagem"; }
std::string DataUrl(std::string_view tipo, std::string_view bytes) {
  return absl::StrCat("data:", ToAbsl(tipo), ";base64,", file::EncodeBase64(bytes));
}

using ConfigLogo = ConfigNuvemTest;

TEST_F(ConfigLogo, OnlyImagesOfTheFourTypesUpToTwoMebibytes) {
  struct Caso {
    const char* nome;
    std::string base64;
    std::string arquivo;  // empty: refused with the data-URL message
  };
  // The declared type and the content must both fit. The case html named png has an accepted type
  // and is still refused for its bytes, while the svg and plain text cases fail on their type.
  // Capitals in the type make no difference, and the file name takes its extension from the type.
  const std::vector<Caso> casos = {
      {"png", DataUrl("image/png", Png()), "foto.png"},
      {"jpeg", DataUrl("image/jpeg", "\xFF\xD8\xFF\xE0jfif"), "foto.jpeg"},
      {"gif", DataUrl("image/gif", "GIF89a...."), "foto.gif"},
      {"webp", DataUrl("image/webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), "foto.webp"},
      {"type in capitals", DataUrl("IMAGE/PNG", Png()), "foto.png"},
      {"removal", "excluir", ""},
      {"not a data URL", file::EncodeBase64(Png()), ""},
      {"html page", DataUrl("text/html", "<script>alert(1)</script>"), ""},
      {"svg", DataUrl("image/svg+xml", "<svg onload=alert(1)>"), ""},
      {"plain text", DataUrl("text/plain", "oi"), ""},
      {"no media type", DataUrl("", Png()), ""},
      {"not base64", "data:image/png," + Png(), ""},
      {"html named png", DataUrl("image/png", "<html><script>x</script>"), ""},
      {"bad base64", "data:image/png;base64,@@@@", ""},
      {"over 2 MiB", DataUrl("image/png", Png() + std::string(kMaxLogoBytes, 'x')), ""},
  };
  // The limit counts decoded bytes, not Base64 text. Png() is 22 bytes long, 16 of header and 6 of
  // filler, so the last case is 22 over; the check after the loop takes those 22 off the padding
  // to land exactly on the limit.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto nome = SetLogoNomeArquivo(c.base64);
    // Removal has an empty expected name too, but as a success, so it is told apart from the
    // refusals by its input.
    if (c.arquivo.empty() && c.base64 != "excluir") {
      ASSERT_FALSE(nome.ok());
      EXPECT_EQ(nome.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(std::string(nome.status().message()), kLogomarcaInvalida);
    } else {
      ASSERT_TRUE(nome.ok()) << nome.status();
      EXPECT_EQ(*nome, c.arquivo);
    }
  }
  // Exactly 2 MiB passes.
  EXPECT_TRUE(SetLogoNomeArquivo(
                  DataUrl("image/png", Png() + std::string(kMaxLogoBytes - Png().size(), 'x')))
                  .ok());

  // A refused logo stores nothing and reaches no file.
  Config c = ComFiscal();
  c.mutable_logomarca()->set_base64(DataUrl("text/html", "<b>"));
  auto r = Salva(c);
  EXPECT_EQ(std::string(r.status().message()), kLogomarcaInvalida);
  EXPECT_TRUE(arquivos_.Todos().empty());
  // ComFiscal stored the record without a logo, so one found here could only have come from the
  // refused save.
  EXPECT_FALSE(Gravado().has_logomarca());
}

TEST_F(ConfigLogo, TheSameLogoTwiceUpdatesOneFile) {
  Config c = ComFiscal();
  c.mutable_logomarca()->set_base64(DataUrl("image/png", Png()));
  auto primeiro = Salva(c);
  ASSERT_TRUE(primeiro.ok()) << primeiro.status();
  // The path is made of the organisation, the record's id and a name that depends on the image
  // type alone. That is why a second PNG for the same record lands on the same file.
  const std::string caminho = "/orgs/org1/config/" + primeiro->id() + "/foto.png";
  EXPECT_EQ(primeiro->logomarca().url(), "https://arquivos.teste" + caminho);
  // The image goes to the file manager and is blanked in the answer; the configuration keeps only
  // its name and link.
  EXPECT_EQ(primeiro->logomarca().base64(), "");
  EXPECT_EQ(primeiro->logomarca().nome_arquivo(), "foto.png");

  c = *primeiro;
  c.mutable_logomarca()->set_base64(DataUrl("image/png", Png() + "nova"));
  ASSERT_TRUE(Salva(c).ok());
  auto todos = arquivos_.Todos();
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(todos[0].path(), caminho);
  EXPECT_EQ(file::Base64ToBytes(todos[0].base64_content()), Png() + "nova");
  EXPECT_EQ(todos[0].user_id(), "u1");
  // The second save found the file by its path and updated it; a create would have left two files
  // with the same path.
  EXPECT_EQ(arquivos_.criados, 1);
  EXPECT_EQ(arquivos_.atualizados, 1);
  // The file manager was told the organisation.
  EXPECT_EQ(arquivos_.orgs_vistas.back(), "org1");
  EXPECT_EQ(Gravado().logomarca().base64(), "");
}

TEST_F(ConfigLogo, RemovalWithAndWithoutAStoredFile) {
  Config c = ComFiscal();
  c.mutable_logomarca()->set_base64(DataUrl("image/gif", "GIF89a...."));
  auto salvo = Salva(c);
  ASSERT_TRUE(salvo.ok()) << salvo.status();
  ASSERT_EQ(arquivos_.Todos().size(), 1u);

  struct Caso {
    const char* nome;
    std::function<void()> prepara;
    int excluidos;
  };
  // The cases run in this order on one record: the first removes logo and file, the second puts
  // back the name alone, and the third starts from the state the second leaves behind.
  const std::vector<Caso> casos = {
      {"stored logo and file", [] {}, 1},
      // The same name again, but the file manager lost the file.
      {"stored name, no file",
       [&] {
         // Written straight to the store, so that a name is recorded with no file behind it.
         Config g = Gravado();
         g.mutable_logomarca()->set_nome_arquivo("foto.gif");
         ASSERT_TRUE(store_->Save(ctx_, false, {&g}).ok());
       },
       0},
      {"no stored name", [] {}, 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    caso.prepara();
    // The counter runs on across the cases, so each one compares the difference and not the total.
    const int antes = arquivos_.excluidos;
    Config pedido = Gravado();
    pedido.mutable_logomarca()->set_base64("excluir");
    auto r = Salva(pedido);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(arquivos_.excluidos - antes, caso.excluidos);
    EXPECT_EQ(r->logomarca().url(), "");
    EXPECT_EQ(r->logomarca().nome_arquivo(), "");
    EXPECT_EQ(r->logomarca().base64(), "");
    EXPECT_EQ(Gravado().logomarca().nome_arquivo(), "");
  }
  EXPECT_TRUE(arquivos_.Todos().empty());
}

using ConfigCertificado = ConfigNuvemTest;

// Splits the error of a save into its messages. Comparing the full list checks their number as
// well as their text, so one expected message also means that no other rule complained. A status
// without a message gives a list with one empty string, not an empty list.
std::vector<std::string> Mensagens(const absl::Status& st) {
  std::vector<std::string> out;
  for (absl::string_view m : absl::StrSplit(st.message(), "| ")) out.emplace_back(m);
  return out;
}

TEST_F(ConfigCertificado, ChecksPasswordValidityAndCompany) {
  ComFiscal();
  static const Pki* vencido = new Pki(MakePki("EMPRESA TESTE LTDA:12345678000195", -1));
  static const Pki* outra = new Pki(MakePki("OUTRA LTDA:11444777000161"));
  // The company is compared by the root of the CNPJ, its first eight digits. This branch shares
  // 12345678 with the company and differs only after it, so it is accepted; 11444777 in the
  // certificate above is another root and is refused.
  static const Pki* filial = new Pki(MakePki("EMPRESA TESTE FILIAL:12345678000276"));
  struct Caso {
    const char* nome;
    std::string conteudo;
    std::string senha;
    std::vector<std::string> mensagens;  // empty: saved
  };
  const std::vector<Caso> casos = {
      {"wrong password",
       file::EncodeBase64(MakePfx(pfx::testing::SharedPki(), "1234", PfxForm::kAes)),
       "4321",
       {"Senha do certificado está incorreta"}},
      {"expired",
       file::EncodeBase64(MakePfx(*vencido, "1234", PfxForm::kLegacy)),
       "1234",
       {"Certificado vencido"}},
      {"another company",
       file::EncodeBase64(MakePfx(*outra, "1234", PfxForm::kAes)),
       "1234",
       {"O certificado enviado é do CNPJ 11.444.777/0001-61, diferente do CNPJ "
        "12.345.678/0001-95 cadastrado na empresa. Envie o certificado desta empresa ou corrija "
        "o CNPJ do cadastro antes de enviar."}},
      {"not a certificate",
       file::EncodeBase64("nada disso"),
       "1234",
       {"Certificado digital inválido"}},
      {"a branch of the same root",
       file::EncodeBase64(MakePfx(*filial, "1234", PfxForm::kAes)),
       "1234",
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case starts from the stored record. A refused save leaves no certificate in it, so the
    // cases do not affect one another.
    Config pedido = Gravado();
    pedido.mutable_dfe()->mutable_certificado()->set_conteudo_upload(c.conteudo);
    pedido.mutable_dfe()->mutable_certificado()->set_senha(c.senha);
    auto r = Salva(pedido);
    if (c.mensagens.empty()) {
      ASSERT_TRUE(r.ok()) << r.status();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(Mensagens(r.status()), c.mensagens);
  }
  // One case of the five is accepted, so a single file shows that the refused certificates never
  // reached the file manager.
  ASSERT_EQ(arquivos_.Todos().size(), 1u);
}

TEST_F(ConfigCertificado, StoredOnceByContentAndKeptOnLaterSaves) {
  ComFiscal();
  const std::string conteudo =
      file::EncodeBase64(MakePfx(pfx::testing::SharedPki(), "segredo", PfxForm::kLegacy));
  // The hash is taken over the Base64 text as it was sent, not over the decoded bytes. The same
  // upload therefore gives the same name and path, and the second pass of the loop updates the
  // file instead of adding one.
  const std::string nome = "certificado-" + crypt::CryptUtil().CreateHash(conteudo) + ".pfx";
  for (int vez = 0; vez < 2; ++vez) {
    Config pedido = Gravado();
    pedido.mutable_dfe()->mutable_certificado()->set_conteudo_upload(conteudo);
    pedido.mutable_dfe()->mutable_certificado()->set_senha("segredo");
    auto r = Salva(pedido);
    ASSERT_TRUE(r.ok()) << r.status();
  }
  auto todos = arquivos_.Todos();
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(todos[0].path(), "/orgs/org1/dfe/" + nome);
  EXPECT_EQ(todos[0].file_name(), "certificado");
  EXPECT_EQ(todos[0].file_extension(), "pfx");
  EXPECT_EQ(arquivos_.criados, 1);
  EXPECT_EQ(arquivos_.atualizados, 1);

  Config g = Gravado();
  // This refers into g, while the later request works on a copy. The values compared after the
  // second save are thus still those of the first reading.
  const auto& cert = g.dfe().certificado();
  EXPECT_EQ(cert.arquivo_nome(), nome);
  EXPECT_EQ(cert.conteudo_upload(), "");
  EXPECT_EQ(cert.senha(), "segredo");
  // No request set the validity, so it was read from the certificate. The 300 days are only a
  // lower bound and do not fix the exact end date.
  EXPECT_GT(absl::FromUnixSeconds(cert.validade().seconds()), agora_ + absl::Hours(24 * 300));
  // Stored relative; handed out on the front end's host.
  EXPECT_EQ(cert.download_link(),
            "https://app.loja.com.br/api/org1/filemanager/download/" + todos[0].id());

  // A save without content keeps what was stored, whatever the request says.
  Config pedido = g;
  // Name, password, link and validity are all changed while the upload stays empty. None of them
  // may be taken over; in particular, an empty password must not wipe the stored one, or the kept
  // certificate could no longer be opened.
  auto* c = pedido.mutable_dfe()->mutable_certificado();
  c->set_arquivo_nome("outro.pfx");
  c->set_senha("");
  c->set_download_link("https://fora/x");
  c->mutable_validade()->set_seconds(0);
  ASSERT_TRUE(Salva(pedido).ok());
  Config depois = Gravado();
  EXPECT_EQ(depois.dfe().certificado().arquivo_nome(), nome);
  EXPECT_EQ(depois.dfe().certificado().senha(), "segredo");
  EXPECT_EQ(depois.dfe().certificado().download_link(), cert.download_link());
  EXPECT_EQ(depois.dfe().certificado().validade().seconds(), cert.validade().seconds());
  EXPECT_EQ(arquivos_.Todos().size(), 1u);

  // The private key was never written anywhere on disk.
  EXPECT_FALSE(fs::exists("orgs"));
  // This goes by file name through the directory that holds the database. The check above covers
  // the working directory, where the file manager's path would begin with the folder orgs.
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".pfx"), std::string::npos) << e.path();
}

TEST_F(ConfigCertificado, NotCheckedNorKeptWithoutAStoredFiscalSection) {
  Config c;
  c.set_nome("Padaria Boa Vista Ltda");
  c.set_cpf_cnpj(kCnpjEmpresa);
  // The same content is refused in the earlier test, where a fiscal section was stored. This is
  // the first save, and the section in the request itself does not count: the save passes, the
  // upload is dropped and no file is made.
  c.mutable_dfe()->mutable_certificado()->set_conteudo_upload(file::EncodeBase64("nada disso"));
  auto r = Salva(c);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(Gravado().dfe().certificado().conteudo_upload(), "");
  EXPECT_TRUE(arquivos_.Todos().empty());
}

// A first save with a certificate and no CPF/CNPJ, against the stand-in
// lookup: the answer, or the error of the save.
class ConsultaCnpjDaEmpresa : public ConfigNuvemTest {
 protected:
  // Starts an HTTP server with the given handler, points a new lookup client at it and rebuilds
  // the service so that the client is used. It then saves c with the shared certificate. As c
  // brings no CNPJ, the service takes it from the certificate and looks the company up.
  absl::StatusOr<Config> SalvaComCertificado(requests::testing::TestServer::Handler h,
                                             Config c = Config(),
                                             absl::Duration limite = cpfcnpj::kTempoLimite) {
    // Each call replaces the server, so the requests it has recorded start from none.
    servidor_ = std::make_unique<requests::testing::TestServer>(std::move(h));
    cnpj_ = std::make_shared<cpfcnpj::ApiCnpjWs>(
        "http://cnpj.teste:" + std::to_string(servidor_->port()),
        requests::NewExternalClient(
            limite,
            [](const std::string&) -> absl::StatusOr<std::vector<std::string>> {
              // Name resolution is replaced: any host gives the four bytes of the loopback
              // address, so the made-up host name reaches the local server without DNS.
              return std::vector<std::string>{std::string("\x7f\x00\x00\x01", 4)};
            },
            [](std::string_view) { return false; }));
    svc_ = Novo();
    c.mutable_dfe()->mutable_certificado()->set_conteudo_upload(
        file::EncodeBase64(MakePfx(pfx::testing::SharedPki(), "1234", PfxForm::kAes)));
    c.mutable_dfe()->mutable_certificado()->set_senha("1234");
    return Salva(c);
  }
  std::unique_ptr<requests::testing::TestServer> servidor_;
};

using requests::testing::Answer;
using requests::testing::SeenRequest;

// The values need converting before they can be stored: a postcode with punctuation, a telephone
// split in two, a numeric city code, the mei mark as text, and registrations in two states.
constexpr char kEmpresaMei[] = R"({"razao_social":"ANA SOUZA 12345678000","simples":{"mei":"Sim"},
  "estabelecimento":{"cnpj":"12345678000195","nome_fantasia":"DOCES DA ANA","cep":"60.000-100",
  "logradouro":"RUA A","numero":"7","bairro":"CENTRO","estado":{"sigla":"CE"},
  "email":"ana@doces.com.br","ddd1":"85","telefone1":"999990000",
  "cidade":{"nome":"Fortaleza","ibge_id":2304400},
  "inscricoes_estaduais":[{"inscricao_estadual":"061111111","estado":{"sigla":"CE"}},
                          {"inscricao_estadual":"0022222222","estado":{"sigla":"PI"}}]}})";

TEST_F(ConsultaCnpjDaEmpresa, FillsOnlyBlankFieldsFromTheLookup) {
  Config c;
  c.set_nome2("Doceria da Ana");
  c.mutable_dfe();
  auto r = SalvaComCertificado([](const SeenRequest&) { return Answer{200, {}, kEmpresaMei}; }, c);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(servidor_->requests().size(), 1u);
  // The request left the CNPJ blank, so the number in this path can only have come from the
  // certificate.
  EXPECT_EQ(servidor_->requests()[0].target, "/cnpj/12345678000195");
  EXPECT_EQ(servidor_->requests()[0].Header("Authorization"), "");
  EXPECT_EQ(r->cpf_cnpj(), "12345678000195");
  EXPECT_EQ(r->nome(), "ANA SOUZA 12345678000");
  EXPECT_EQ(r->nome2(), "DOCERIA DA ANA");  // not blank: kept (upper-cased by the save)
  // The number 2304400 is stored as text, 60.000-100 loses its punctuation to become 60000100, and
  // the area code 85 is put before 999990000 to make the telephone.
  EXPECT_EQ(r->end_cidade_codigo(), "2304400");
  EXPECT_EQ(r->end_cep(), "60000100");
  EXPECT_EQ(r->ie(), "061111111");  // the first of the two registrations
  EXPECT_EQ(r->telefone(), "85999990000");
  // The Sim under mei in the answer becomes the regime INDIVIDUAL, filled in because the request
  // had none.
  EXPECT_EQ(r->dfe().regime_tributario(), "INDIVIDUAL");
}

TEST_F(ConsultaCnpjDaEmpresa, ALookupThatFailsStopsTheSave) {
  struct Caso {
    const char* nome;
    requests::testing::TestServer::Handler resposta;
    absl::Duration limite;
    std::string mensagem;  // prefix of the save's error
  };
  const std::string sem_consulta =
      "Não foi possível consultar automaticamente os dados do CNPJ '12345678000195': ";
  const std::vector<Caso> casos = {
      {"unknown CNPJ",
       [](const SeenRequest&) {
         return Answer{404, {}, "{}"};
       },
       cpfcnpj::kTempoLimite,
       sem_consulta + "CNPJ nao encontrado. Preencha os dados da empresa "
                      "manualmente."},
      // The service answers after the limit (11 s against 10 s, scaled down).
      {"late answer",
       [](const SeenRequest&) {
         // The body that follows is a good answer, so the delay alone makes this case fail. The
         // limit is 1000 ms and the answer takes 1100.
         std::this_thread::sleep_for(std::chrono::milliseconds(1100));
         return Answer{200, {}, kEmpresaMei};
       },
       absl::Milliseconds(1000), sem_consulta + "timeout"},
      {"service failure",
       [](const SeenRequest&) {
         // A 503 is reported with its status and body, in place of the sentence that the 404 and
         // the timeout share.
         return Answer{503, {}, "fora"};
       },
       cpfcnpj::kTempoLimite,
       "Erro ao consultar o CNPJ '12345678000195': Status Code 503  message: fora"},
      {"answer without a company",
       [](const SeenRequest&) {
         // A status of 200 is not enough: an empty object holds no company, and the user is told
         // to type the data in.
         return Answer{200, {}, "{}"};
       },
       cpfcnpj::kTempoLimite,
       "A consulta do CNPJ '12345678000195' não retornou dados da empresa. Preencha os dados "
       "manualmente."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = SalvaComCertificado(c.resposta, Config(), c.limite);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_TRUE(absl::StartsWith(r.status().message(), c.mensagem)) << r.status();
    // A failed lookup must leave nothing stored. The next case depends on it: with a CNPJ already
    // in the record, there would be no blank to fill.
    EXPECT_TRUE(Gravado().cpf_cnpj().empty());
  }
}

TEST_F(ConsultaCnpjDaEmpresa, NoCityFailsTheCityCodeRule) {
  // The lookup succeeds here but brings no city. The save's own rule then refuses the record,
  // which shows that looked-up data passes the same checks as typed data.
  auto r = SalvaComCertificado([](const SeenRequest&) {
    return Answer{200, {}, R"({"razao_social":"PADARIA X LTDA","estabelecimento":{
                               "cnpj":"12345678000195","estado":{"sigla":"CE"}}})"};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(absl::StrContains(r.status().message(), "Cidade Codigo")) << r.status();
}

using ConfigContador = ConfigNuvemTest;

// Returns a changed copy of the config. With the unspecified situation no follow-up is created at
// all, which is not the same as an empty one, since the tests look at has_acompanhamento.
Config ComContador(Config c, const std::string& email,
                   ::config::ContadorAcompanhamentoSituacao situacao) {
  auto* ct = c.mutable_dfe()->mutable_contador();
  ct->set_nome("Contabilidade Exata");
  ct->set_email(email);
  ct->set_cpf_cnpj("11222333000181");
  if (situacao != ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_UNSPECIFIED) {
    ct->mutable_acompanhamento()->set_situacao(situacao);
    ct->mutable_acompanhamento()->set_parceiro_id("p1");
  }
  return c;
}

TEST_F(ConfigContador, FollowUpKeptWhileTheEmailStaysAndEveryChangeAudited) {
  auto salvo = Salva(ComContador(ComFiscal(), "contato@exata.com.br",
                                 ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_UNSPECIFIED));
  ASSERT_TRUE(salvo.ok()) << salvo.status();
  // The follow-up is the server's: stored straight, as the partner flow does.
  Config base = Gravado();
  base.mutable_dfe()->mutable_contador()->mutable_acompanhamento()->set_situacao(
      ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_ATIVO);
  base.mutable_dfe()->mutable_contador()->mutable_acompanhamento()->set_parceiro_id("p1");
  ASSERT_TRUE(store_->Save(ctx_, false, {&base}).ok());
  // Drops the audits of the saves above, so that the first case counts only its own.
  Auditados();

  struct Caso {
    const char* nome;
    std::string email;
    std::string nome_contador;
    bool acompanhamento;                // kept after the save
    std::string descricao;              // empty: nothing audited
    std::vector<std::string> mudancas;  // the fields the audit lists
  };
  // The cases build on each other. In the second, the e-mail differs by a leading space and
  // capitals, which do not count as a change, so only nome is listed. The third repeats that name,
  // leaving the e-mail and the follow-up it ends as the only changes.
  const std::vector<Caso> casos = {
      {"nothing changed", "contato@exata.com.br", "Contabilidade Exata", true, "", {}},
      {"the e-mail written otherwise, the name changed",
       " Contato@Exata.com.br",
       "Exata Contabilidade",
       true,
       "Alteração do contador da empresa",
       {"nome"}},
      {"a new e-mail",
       "novo@exata.com.br",
       "Exata Contabilidade",
       false,
       "Alteração do contador da empresa: o e-mail mudou e o acompanhamento de "
       "contato@exata.com.br foi encerrado",
       {"acompanhamento", "email"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Config pedido = Gravado();
    auto* ct = pedido.mutable_dfe()->mutable_contador();
    ct->set_email(c.email);
    ct->set_nome(c.nome_contador);
    // A client cannot set the follow-up.
    ct->mutable_acompanhamento()->set_parceiro_id("forjado");
    auto r = Salva(pedido);
    ASSERT_TRUE(r.ok()) << r.status();
    // Kept by value because Gravado returns a temporary: a reference reached through its accessors
    // would dangle after this statement.
    const auto g = Gravado().dfe().contador();
    EXPECT_EQ(g.has_acompanhamento(), c.acompanhamento);
    if (c.acompanhamento) {
      EXPECT_EQ(g.acompanhamento().parceiro_id(), "p1");
    }
    auto auditados = Auditados();
    // The first case also sends the forged partner id, so an empty list shows that the ignored
    // value is not taken for a change either.
    if (c.descricao.empty()) {
      EXPECT_TRUE(auditados.empty());
      continue;
    }
    ASSERT_EQ(auditados.size(), 1u);
    const auto& a = auditados[0];
    EXPECT_EQ(a.description(), c.descricao);
    EXPECT_EQ(a.origin(), "/config.ConfigService/Set");
    EXPECT_EQ(a.origin_id(), r->id());
    EXPECT_EQ(a.module(), "sistema.config");
    EXPECT_EQ(a.operation(), ::audit::AUDIT_OPERATION_UPDATE);
    EXPECT_EQ(std::vector<std::string>(a.tags().begin(), a.tags().end()),
              (std::vector<std::string>{"business_event", "contador"}));
    EXPECT_EQ(a.user_id(), "u1");
    EXPECT_EQ(a.user_name(), "Ana Souza");
    EXPECT_EQ(a.user_email(), "ana@loja.com.br");
    // This is the follow-up as it stood before the save, so it is active even in the case where
    // the save ends it.
    EXPECT_EQ(nlohmann::json::parse(a.before_data())["acompanhamento"], "ATIVO");
    std::vector<std::string> mudancas;
    const nlohmann::json depois = nlohmann::json::parse(a.after_data());
    for (const auto& m : depois["changes"]) mudancas.push_back(m["field"]);
    // Sorted so that the order in which the audit lists the fields does not matter.
    std::sort(mudancas.begin(), mudancas.end());
    EXPECT_EQ(mudancas, c.mudancas) << a.after_data();
  }
}

TEST_F(ConfigContador, UpdatesOnlyWhileTheAccountantIsTheExpectedOne) {
  Config base = ComContador(ComFiscal(), "contato@exata.com.br",
                            ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_CONVIDADO);
  // Stored directly, because a follow-up sent through Set would be ignored and the partner id p1
  // would not be there to search by.
  ASSERT_TRUE(store_->Save(ctx_, false, {&base}).ok());
  Auditados();

  // Listed by organisation, by partner and by e-mail; org2 and org3 have none.
  for (const auto& pedido : {
           [] {
             ::config::ListContadoresRequest r;
             r.add_org_ids("org1");
             return r;
           }(),
           [] {
             ::config::ListContadoresRequest r;
             r.set_parceiro_id("p1");
             return r;
           }(),
           [] {
             ::config::ListContadoresRequest r;
             // Written in capitals: the search by e-mail ignores case.
             r.add_emails("CONTATO@exata.com.br");
             return r;
           }(),
       }) {
    auto l = svc_->ListContadores(ctx_, pedido);
    ASSERT_TRUE(l.ok()) << l.status();
    ASSERT_EQ(l->itens_size(), 1);
    EXPECT_EQ(l->itens(0).org_id(), "org1");
    EXPECT_EQ(l->itens(0).contador().email(), "contato@exata.com.br");
    EXPECT_EQ(l->itens(0).regime_tributario(), "SIMPLES");
  }

  ::config::AtualizaContadorRequest req;
  req.add_org_ids("org1");
  req.mutable_dados()->set_nome("Exata Contábil");
  req.mutable_dados()->set_email("contato@exata.com.br");
  req.mutable_acompanhamento()->set_situacao(::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_ATIVO);
  req.set_email_esperado("contato@exata.com.br");
  // Stale: the partner saw no follow-up.
  auto velho = svc_->AtualizaContador(ctx_, req);
  // A stale expectation is not an error of the call. The status is OK and the refusal stands in
  // the result of that organisation, so a caller has to look at each result.
  ASSERT_TRUE(velho.ok());
  ASSERT_EQ(velho->resultados_size(), 1);
  EXPECT_FALSE(velho->resultados(0).ok());
  EXPECT_EQ(velho->resultados(0).erro(), kContadorMudou);
  // The refused update writes nothing and, as the next check shows, sends no audit.
  EXPECT_EQ(Gravado().dfe().contador().nome(), "Contabilidade Exata");
  EXPECT_TRUE(Auditados().empty());

  *req.mutable_acompanhamento_esperado() = base.dfe().contador().acompanhamento();
  // Both halves of the expectation now hold: the follow-up equals the stored one, and the e-mail
  // differs from it only in capitals.
  req.set_email_esperado("Contato@Exata.com.br");
  auto certo = svc_->AtualizaContador(ctx_, req);
  ASSERT_TRUE(certo.ok());
  EXPECT_TRUE(certo->resultados(0).ok()) << certo->resultados(0).erro();
  Config g = Gravado();
  EXPECT_EQ(g.dfe().contador().nome(), "Exata Contábil");
  EXPECT_EQ(g.dfe().contador().acompanhamento().situacao(),
            ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_ATIVO);
  auto auditados = Auditados();
  ASSERT_EQ(auditados.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(auditados[0].before_data())["acompanhamento"], "CONVIDADO");
  // The same expectation again is stale now.
  auto de_novo = svc_->AtualizaContador(ctx_, req);
  // The update before this moved the follow-up from CONVIDADO to ATIVO, while the request still
  // expects the first. Sending an update twice therefore applies it once.
  EXPECT_FALSE(de_novo->resultados(0).ok());
}

using CodigoCertificado = ConfigNuvemTest;

TEST_F(CodigoCertificado, OneCodeOneDownloadFiveTriesTenMinutes) {
  // Until the e-mail service is wired the request is refused.
  auto sem_envio = svc_->RequestCertificateDownload(ctx_, {});
  EXPECT_EQ(sem_envio.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(std::string(sem_envio.status().message()), kEnvioIndisponivel);

  // The answer to a request tells where the code went, and the test takes the code itself from
  // what was sent. The sender below holds a reference to this list.
  std::vector<std::pair<std::string, std::string>> enviados;
  envia_codigo_ = [&](const Context&, const std::string& email, const std::string& codigo) {
    enviados.emplace_back(email, codigo);
    return absl::OkStatus();
  };
  svc_ = Novo();
  // No certificate yet.
  EXPECT_EQ(svc_->RequestCertificateDownload(ctx_, {}).status().code(),
            absl::StatusCode::kFailedPrecondition);
  ComFiscal();
  const std::string pfx = MakePfx(pfx::testing::SharedPki(), "1234", PfxForm::kAes);
  Config pedido = Gravado();
  pedido.mutable_dfe()->mutable_certificado()->set_conteudo_upload(file::EncodeBase64(pfx));
  pedido.mutable_dfe()->mutable_certificado()->set_senha("1234");
  ASSERT_TRUE(Salva(pedido).ok());

  // Asks for a code and returns the one just sent, which relies on the sending being done when the
  // call returns. If the request fails it returns early, as the list may be empty and back() would
  // then be undefined.
  auto pede = [&]() -> std::string {
    auto r = svc_->RequestCertificateDownload(ctx_, {});
    EXPECT_TRUE(r.ok()) << r.status();
    if (!r.ok()) return "";
    EXPECT_EQ(r->sent_to(), "ana@loja.com.br");
    EXPECT_EQ(r->expires_in_minutes(), 10);
    EXPECT_EQ(enviados.back().first, "ana@loja.com.br");
    return enviados.back().second;
  };
  auto baixa = [&](const std::string& codigo) {
    ::config::DownloadCertificateRequest r;
    r.set_code(codigo);
    return svc_->DownloadCertificate(ctx_, r);
  };
  // A wrong code, a voided one, a used one and an expired one all get this same message, so the
  // answer does not tell which of them it was.
  auto recusado = [&](const std::string& codigo) {
    auto r = baixa(codigo);
    return r.status().code() == absl::StatusCode::kInvalidArgument &&
           std::string(r.status().message()) == kCodigoInvalido;
  };
  // Gives a code sure to differ from the real one: 000000, or 000001 when the real one is 000000.
  auto errado = [](const std::string& c) { return c == "000000" ? "000001" : "000000"; };

  std::string codigo = pede();
  ASSERT_EQ(codigo.size(), 6u);
  EXPECT_TRUE(std::all_of(codigo.begin(), codigo.end(), ::isdigit));
  for (int i = 0; i < kTentativasCodigo; ++i) EXPECT_TRUE(recusado(errado(codigo)));
  // Five wrong tries voided it.
  EXPECT_TRUE(recusado(codigo));

  // A new request brings a fresh code with its own tries, so the five failures above do not shut
  // the user out.
  codigo = pede();
  auto r = baixa(codigo);
  ASSERT_TRUE(r.ok()) << r.status();
  // The upload was sent as Base64, but the download returns the raw bytes of the certificate.
  EXPECT_EQ(r->content(), pfx);
  EXPECT_TRUE(absl::StartsWith(r->file_name(), "certificado-"));
  // Good once.
  EXPECT_TRUE(recusado(codigo));

  codigo = pede();
  // One second past the validity. The code has not been tried before, so its age is the only
  // ground for the refusal.
  agora_ += kValidadeCodigo + absl::Seconds(1);
  EXPECT_TRUE(recusado(codigo));
  // Another user cannot use someone's code.
  codigo = pede();
  models::AppContext outro;
  outro.UserId = "u2";
  ::config::DownloadCertificateRequest alheio;
  // The code is new and untried, so neither age nor earlier use can explain the refusal that
  // follows.
  alheio.set_code(codigo);
  EXPECT_FALSE(svc_->DownloadCertificate(
                       ctx_.WithValue<models::AppContext>(models::kAppContextKey, outro), alheio)
                   .ok());
}

TEST_F(ConfigNuvemTest, ListBlanksThePharmacyPassword) {
  Config c = ComFiscal();
  c.mutable_vendas()->mutable_farmacia()->set_sngpc_senha("s3nha");
  // Stored directly, so the password is known to be in the record and the blank in the answer is
  // the work of List.
  ASSERT_TRUE(store_->Save(ctx_, false, {&c}).ok());
  ::config::ListRequest req;
  req.add_ids(c.id());
  auto l = svc_->List(ctx_, req);
  ASSERT_TRUE(l.ok()) << l.status();
  ASSERT_EQ(l->configlist_size(), 1);
  EXPECT_EQ(l->configlist(0).vendas().farmacia().sngpc_senha(), "");
  // An id that matches nothing gives an empty list, not an error.
  req.set_ids(0, "outra");
  EXPECT_EQ(svc_->List(ctx_, req)->configlist_size(), 0);
}

// Every operation asks the permission of its resource before anything else:
// refused, it answers permission denied and nothing is saved, sent or
// downloaded; granted, it runs as before.
TEST_F(ConfigNuvemTest, EveryOperationPassesThePermissionCheckOfItsResource) {
  Config gravado = ComFiscal();
  std::set<std::string> concedidas;
  std::vector<std::string> pedidas;
  int codigos = 0;
  envia_codigo_ = [&](const Context&, const std::string&, const std::string&) {
    ++codigos;
    return absl::OkStatus();
  };
  // Builds its own service instead of using Novo, with the permission check and without clients
  // for files, audit or lookups. The operations called below have to get along without them.
  auto novo = [&] {
    Opcoes o;
    o.envia_codigo = envia_codigo_;
    o.organizacoes = [](const Context&) -> absl::StatusOr<std::vector<std::string>> {
      return std::vector<std::string>{"org1"};
    };
    // The set of granted keys and the list of keys asked are captured by reference, so permissions
    // granted later apply to this same service without a rebuild.
    o.confere_permissao = [&](const Context&, std::string_view chave) {
      pedidas.emplace_back(chave);
      return concedidas.count(std::string(chave)) > 0
                 ? absl::OkStatus()
                 : absl::PermissionDeniedError("usuário não tem permissão para essa operação");
    };
    return std::make_shared<Service>(store_, nullptr, o);
  };
  auto svc = novo();
  Config mudado = gravado;
  mudado.set_nome("Outro Nome Ltda");
  ::config::SetRequest set;
  *set.mutable_config() = mudado;
  ::config::ListContadoresRequest contadores;
  contadores.add_org_ids("org1");
  ::config::AtualizaContadorRequest atualiza;
  atualiza.add_org_ids("org1");
  ::config::DownloadCertificateRequest baixa;
  baixa.set_code("123456");

  // The key expected for each operation. Reading and changing have separate keys, for the
  // configuration and for the accountant, while asking for a certificate code and using it share
  // one.
  struct Caso {
    const char* operacao;
    std::string chave;
    std::function<absl::Status()> chama;
  } casos[] = {
      {"Get", "config.configuracao.visualiza", [&] { return svc->Get(ctx_, {}).status(); }},
      {"List", "config.configuracao.visualiza", [&] { return svc->List(ctx_, {}).status(); }},
      {"Set", "config.configuracao.altera", [&] { return svc->Set(ctx_, set).status(); }},
      {"ListContadores", "config.contador.visualiza",
       [&] { return svc->ListContadores(ctx_, contadores).status(); }},
      {"AtualizaContador", "config.contador.altera",
       [&] { return svc->AtualizaContador(ctx_, atualiza).status(); }},
      {"RequestCertificateDownload", "config.certificado.baixa",
       [&] { return svc->RequestCertificateDownload(ctx_, {}).status(); }},
      {"DownloadCertificate", "config.certificado.baixa",
       [&] { return svc->DownloadCertificate(ctx_, baixa).status(); }},
  };
  for (const auto& c : casos) {
    // Cleared for each case, so that the comparison below sees the keys of one operation alone.
    pedidas.clear();
    absl::Status st = c.chama();
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << c.operacao << st;
    // The whole list is compared, so an operation that asked twice, or also asked for another key,
    // would fail here too.
    EXPECT_EQ(pedidas, std::vector<std::string>{c.chave}) << c.operacao;
  }
  EXPECT_EQ(Gravado().nome(), gravado.nome());
  EXPECT_EQ(codigos, 0);

  // Granted, each runs (the download fails on its code, past the check).
  for (const auto& c : casos) concedidas.insert(c.chave);
  for (const auto& c : casos) {
    absl::Status st = c.chama();
    // Only the permission error is ruled out. Some operations still fail for reasons of their own,
    // such as the code request, since no certificate is stored.
    EXPECT_NE(st.code(), absl::StatusCode::kPermissionDenied) << c.operacao << st;
  }
  // The new name in capitals shows that Set ran to its end this time, with the same request that
  // was refused before.
  EXPECT_EQ(Gravado().nome(), "OUTRO NOME LTDA");
}

TEST_F(ConfigNuvemTest, TheCloudsOptionsReachItsServices) {
  config::ConfigModel cfg;
  // This address is never contacted. The document given to the lookup below, 11222333000182, has a
  // wrong last digit, as the valid number ends in 81, and is refused before a request is made.
  cfg.SetText(cpfcnpj::kChaveBase, "http://cnpj.teste:1");
  Opcoes o = OpcoesDaNuvem(cfg, transport_->InProcessChannel(),
                           [](const Context&, std::string_view) { return absl::OkStatus(); });
  // All three are required before they are used below, since calling an empty one would crash or
  // throw instead of failing the test cleanly.
  ASSERT_TRUE(o.arquivos && o.auditoria && o.consulta_cnpj);
  // The file client reaches the process's own server.
  ::filemanager::ListRequest req;
  EXPECT_TRUE(o.arquivos->List(ctx_, req).ok());
  // The lookup checks the document before any request.
  EXPECT_TRUE(Is(o.consulta_cnpj(ctx_, "11222333000182").status(), cpfcnpj::ErrDocumentoInvalido));
}

}  // namespace
}  // namespace dv::configuracao
