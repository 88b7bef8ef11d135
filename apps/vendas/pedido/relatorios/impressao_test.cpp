/*
 * Runs print requests against a service backed by a test database and checks the JSON handed to
 * the print layouts. The fixture stores documents, parses a JSON request, calls the print function
 * with an organisation in the context and returns the parsed data or the error status.
 * Configuration, options and organisation are fixture members read again at each print, so a test
 * may change them between two calls. Agenda, logo download and file manager are replaced by
 * in-process fakes that can record what was asked of them. The last two tests stand apart from the
 * fixture: one checks small text helpers, the other the logo cache against a local HTTP server.
 */
#include "apps/vendas/pedido/relatorios/impressao.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/relatorios/impressao_bobina.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "file/files.h"
#include "file/imagem.h"
#include "file/testing/imagens.h"
#include "nlohmann/json.hpp"
#include "requests/testing/test_server.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

class Impressao : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NewPedidoServer(banco_.store);
    ASSERT_TRUE(server.ok()) << server.status();
    // The callback captures the shared pointer and copies the configuration when it is called.
    // That is why a test can edit cfg_ after SetUp and see the effect in its next print.
    s_ = Service::New(
        {.PedidoServer = server->shared(),
         .configuracao = [cfg = cfg_](const Context&) -> absl::StatusOr<::config::Config> {
           return *cfg;
         }});
    org_.set_id("1");
    org_.set_name("MERCADINHO EXEMPLO LTDA");
    org_.set_name2("Mercadinho Exemplo");
    org_.set_cpfcnpj("11222333000181");
    org_.set_ie("123456");
    org_.set_endcidade("Fortaleza");
    org_.set_enduf("CE");
    org_.set_endcep("60000000");
    org_.set_logolink("https://exemplo/logo.png");
    // Prints use the terminal's localId by default here; a test for the document's own number has
    // to turn this off.
    o_.terminalNumbering = true;
  }
  // The ASSERT ends only this helper, not the calling test: after a failed store the test goes on,
  // already marked as failed.
  void Grava(const std::string& json) {
    auto st = banco_.store->Create(testing::Ctx(), testing::Doc(json));
    ASSERT_TRUE(st.ok()) << st;
  }
  // Builds a new context on every call, so changes to org_ made between two prints are picked up.
  Context ComOrg() const { return testing::Ctx().WithValue<::org::Org>("Org", org_); }
  // Uses EXPECT throughout because ASSERT needs a function returning void. The parse into
  // ordered_json keeps the keys in the order they were written, which the key-order check relies
  // on.
  absl::StatusOr<nlohmann::ordered_json> Imprime(const std::string& req) {
    ::pedido::PrintPedidoRequest r;
    auto st = google::protobuf::util::JsonStringToMessage(req, &r);
    EXPECT_TRUE(st.ok()) << st;
    // The qualified name is required: inside the fixture, plain Imprime finds this method and
    // hides the free function.
    auto got = ::dv::pedido::Imprime(*s_, o_, ComOrg(), r, true);
    if (!got.ok()) return got.status();
    EXPECT_EQ(got->response().template_(), "");
    EXPECT_EQ(got->response().html_content(), "");
    return nlohmann::ordered_json::parse(got->response().data());
  }

  // Declared before s_ and so destroyed after it, which keeps the database in place while the
  // service built on its store goes away.
  testing::BancoDePedidos banco_{"vendas_impressao"};
  std::shared_ptr<::config::Config> cfg_ = std::make_shared<::config::Config>();
  ::org::Org org_;
  OpcoesDaImpressao o_;
  std::shared_ptr<Service> s_;
};

// numero is 0 while localId is set, so a printed number shows which field it came from. The obs
// text is itself a UTC time, to check that conversion reaches free text. The two services add up
// to valorTotal: 100 + 30.5 = 130.5.
constexpr char kVendaFechada[] = R"({"id":"v1","tipo":"ped","situacao":"FECHADO","numero":0,
  "localId":"A1-00001","dataHoraRegistro":"2026-03-10T13:45:00Z","obs":"2026-03-10T14:00:00Z",
  "pessoa":{"id":"p1","nome":"Maria Souza","cpfCnpj":"52998224725","telefone":"85988887777",
    "endEndereco":"Rua A","endNumero":"10","endBairro":"Centro","endCidade":"Fortaleza","endUf":"CE"},
  "vendedor":{"id":"s1","nome":"João"},
  "servicos":[{"id":"x1","total":100,"quantidade":2,"un":"HR"},
              {"id":"x2","total":30.5,"categoria":"SERVICO_CATEGORIA_DESLOCAMENTO"}],
  "valorTotal":130.5})";

TEST_F(Impressao, RefusesWhatCannotBePrinted) {
  Grava(R"({"id":"aberta","tipo":"ped","situacao":"ABERTO"})");
  Grava(kVendaFechada);
  Grava(
      R"({"id":"otica","tipo":"ped","situacao":"ABERTO","otica":{"pares":[{"id":"a","uso":"LONGE"}]}})");
  // With this lock on, one open sale among the requested ones refuses the whole print.
  cfg_->mutable_vendas()->set_bloquear_impressao_venda_aberta(true);
  struct Case {
    std::string name, req;
    absl::StatusCode code;
    std::string msg;
  };
  // The lab sheet is exempt from the lock: "otica" is open and still prints, while v1 is closed
  // but has no optical pairs and is refused for that. Unknown ids are skipped as long as one
  // document is found, and "nope" alone is an error.
  const Case cases[] = {
      {"sem ids", "{}", absl::StatusCode::kInvalidArgument, kNenhumPedidoInformado},
      {"nenhum existe", R"({"ids":["nope"]})", absl::StatusCode::kInvalidArgument,
       kNenhumPedidoEncontrado},
      {"aberta com trava", R"({"ids":["aberta"]})", absl::StatusCode::kFailedPrecondition,
       kImpressaoBloqueada},
      {"uma aberta entre fechadas", R"({"ids":["v1","aberta","nope"]})",
       absl::StatusCode::kFailedPrecondition, kImpressaoBloqueada},
      {"OS de laboratório sem pares", R"({"ids":["v1"],"modelo":"OticaOsLaboratorio"})",
       absl::StatusCode::kFailedPrecondition, kSemParesOtica},
      {"OS de laboratório de venda aberta", R"({"ids":["otica"],"modelo":"OticaOsLaboratorio"})",
       absl::StatusCode::kOk, ""},
      {"ids inexistentes ignorados", R"({"ids":["v1","nope"]})", absl::StatusCode::kOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Imprime(c.req);
    EXPECT_EQ(got.status().code(), c.code) << got.status();
    // The message is compared for refusals only, so rows expecting kOk leave msg empty.
    if (!got.ok()) {
      EXPECT_EQ(got.status().message(), c.msg);
    }
  }
}

TEST_F(Impressao, ClosedSaleWithCustomerAndLocalNumber) {
  Grava(kVendaFechada);
  cfg_->mutable_vendas()->set_impressao_info_adicional("Volte sempre!");
  cfg_->set_ramo_atividade("varejo");
  auto got = Imprime(R"({"ids":["v1"],"modelo":"PedidoModerno"})");
  ASSERT_TRUE(got.ok()) << got.status();
  std::vector<std::string> chaves;
  for (const auto& [k, v] : got->items()) chaves.push_back(k);
  // The comparison covers the order of the keys as well as their names, so moving a field in the
  // output breaks it.
  EXPECT_EQ(chaves, (std::vector<std::string>{"org", "data", "mostraComposicao", "mostraMedidas",
                                              "mostraValoresComposicao", "infoAdicional"}));
  const auto& org = (*got)["org"];
  // Comparing the dump as text also proves what is left out: the id and the ie set in SetUp do not
  // appear. ramoAtividade comes from the configuration, not from the organisation.
  EXPECT_EQ(
      org.dump(),
      R"({"name":"MERCADINHO EXEMPLO LTDA","name2":"Mercadinho Exemplo","cpfCnpj":"11222333000181",)"
      R"("endCidade":"Fortaleza","endCep":"60000000","endUf":"CE","logoLink":"https://exemplo/logo.png",)"
      R"("ramoAtividade":"varejo"})");
  EXPECT_EQ((*got)["infoAdicional"], "Volte sempre!");
  ASSERT_EQ((*got)["data"].size(), 1u);
  const auto& d = (*got)["data"][0];
  // numero is 0 in this sale, so the number can only have come from localId.
  EXPECT_EQ(d["numeroImpressao"], "A1-00001");
  EXPECT_EQ(d["tituloImpressao"], "PEDIDO Nº A1-00001");
  EXPECT_EQ(d["cabecalhoImpressao"], "Vendedor: João");
  EXPECT_TRUE(absl::StartsWith(d["clienteImpressao"].get<std::string>(), "CPF: 529.982.247-25\n"))
      << d["clienteImpressao"];
  EXPECT_EQ(d["emitenteNome"], "Mercadinho Exemplo");
  EXPECT_EQ(d["emitenteImpressao"], "Fortaleza/CE - CEP 60000-000\nCNPJ: 11.222.333/0001-81");
  EXPECT_EQ(d["situacaoStr"], "FECHADO");
  EXPECT_EQ(d["pessoaNome"], "Maria Souza");
  EXPECT_EQ(d["pessoaCpfCnpj"], "52998224725");
  EXPECT_EQ(d["vendedorNome"], "João");
  // The link fields are present but empty, whereas the schedule and the optical block below are
  // missing as keys. A layout has to tell the two situations apart.
  EXPECT_EQ(d["linkDocumento"], "");
  EXPECT_EQ(d["linkDocumentoValidade"], "");
  EXPECT_FALSE(d.contains("agendamento"));
  EXPECT_FALSE(d.contains("oticaImpressao"));
  // The service without a category counts as labour, 100, and the travel one goes to its own
  // total, 30.5. The 2 hours come from the quantity of the line whose unit is HR.
  EXPECT_EQ(d["totalMaoDeObra"], 100.0);
  EXPECT_EQ(d["totalDeslocamento"], 30.5);
  EXPECT_EQ(d["totalHoras"], 2.0);
  // Every UTC time in the business zone, a free text holding one too.
  EXPECT_EQ(d["dataHoraRegistro"], "2026-03-10T10:45:00-03:00");
  // 14:00 UTC becomes 11:00 at -03:00.
  EXPECT_EQ(d["obs"], "2026-03-10T11:00:00-03:00");
  EXPECT_FALSE(absl::StrContains((*got).dump(), "Z\""));

  // The cloud edition prints the document's own number.
  o_.terminalNumbering = false;
  auto nuvem = Imprime(R"({"ids":["v1"]})");
  ASSERT_TRUE(nuvem.ok());
  // The key is absent, not empty, and the title falls back to numero, which is 0 in this sale.
  EXPECT_FALSE((*nuvem)["data"][0].contains("numeroImpressao"));
  EXPECT_EQ((*nuvem)["data"][0]["tituloImpressao"], "PEDIDO Nº 0");
}

TEST_F(Impressao, TableBillAndLayoutFlags) {
  // The sale is open, which is allowed here because this test leaves the lock off.
  Grava(R"({"id":"m7","tipo":"ped","situacao":"ABERTO","numero":12,"localId":"A1-00012",
    "consumptionControl":{"type":"MESA","number":7},"vendedor":{"nome":"Ana"}})");
  struct Case {
    std::string modelo;
    bool composicao, medidas, valores;
  };
  // Both flags are sent as true in every request, so a false in the table shows the layout name
  // overruling the request. The flag for component values is not sent at all, and comes out false
  // just for the layout ending in SemValores.
  const Case cases[] = {
      {"PedidoComComposicaoSemValores", true, false, false},
      {"PedidoModernoComComposicaoMedidas", true, true, true},
      {"PedidoBobinaModernoComComposicao", true, false, true},
      {"PedidoBobina", true, true, true},  // the request's own flags
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modelo);
    auto got = Imprime(R"({"ids":["m7"],"mostraComposicao":true,"mostraMedidas":true,"modelo":")" +
                       c.modelo + "\"}");
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ((*got)["mostraComposicao"], c.composicao);
    EXPECT_EQ((*got)["mostraMedidas"], c.medidas);
    EXPECT_EQ((*got)["mostraValoresComposicao"], c.valores);
    const auto& d = (*got)["data"][0];
    EXPECT_EQ(d["tituloImpressao"], "CONFERÊNCIA DE CONSUMO - MESA 7");
    // The header takes A1-00012, not numero 12, since terminal numbering is on.
    EXPECT_EQ(d["cabecalhoImpressao"], "Venda Nº A1-00012\nGarçom: Ana");
  }
}

TEST_F(Impressao, AgendaEventWithoutAgendaPrintsWithoutTheTime) {
  // The document names an agenda event, but no agenda callback is set yet: the print succeeds and
  // omits the field.
  Grava(R"({"id":"ag","tipo":"os","situacao":"FECHADO","agendaEventId":"ev1"})");
  auto sem = Imprime(R"({"ids":["ag"]})");
  ASSERT_TRUE(sem.ok()) << sem.status();
  EXPECT_FALSE((*sem)["data"][0].contains("agendamento"));

  // The callback receives the event ids and returns a map from event id to finished text. That
  // text is copied as it is into "agendamento", so any formatting belongs to the callback.
  o_.agenda = [](const Context&, const std::vector<std::string>& ids)
      -> absl::StatusOr<std::map<std::string, std::string>> {
    EXPECT_EQ(ids, std::vector<std::string>{"ev1"});
    return std::map<std::string, std::string>{{"ev1", "10/03/2026, 09:00 às 10:00"}};
  };
  auto com = Imprime(R"({"ids":["ag"]})");
  ASSERT_TRUE(com.ok()) << com.status();
  EXPECT_EQ((*com)["data"][0]["agendamento"], "10/03/2026, 09:00 às 10:00");

  // A configured agenda that fails is treated differently from having none: the whole print stops.
  // The original code, unavailable, becomes internal, and the cause is kept at the end of the
  // message.
  o_.agenda =
      [](const Context&,
         const std::vector<std::string>&) -> absl::StatusOr<std::map<std::string, std::string>> {
    return absl::UnavailableError("fora do ar");
  };
  auto falha = Imprime(R"({"ids":["ag"]})");
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falha.status().message(), "falha ao buscar o horário marcado na agenda: fora do ar");
}

TEST_F(Impressao, OpticalPairPrintsItsLabSheet) {
  // The right eye has a positive cylinder, so the sheet prints it transposed: sphere -2 + 1 = -1,
  // cylinder 1 becomes -1, axis 30 + 90 = 120. The formula text says so, to explain why the values
  // differ from the prescription.
  Grava(R"({"id":"oc","tipo":"ped","situacao":"FECHADO","numero":41,"localId":"A1-00041",
    "pessoa":{"nome":"Rui","telefone":"85999990000"},
    "otica":{"receita":{"medicoNome":"Dra. Ana","medicoRegistro":"CRM 1"},
      "od":{"esferico":-2,"cilindro":1,"eixo":30},"oe":{"esferico":-1.5},
      "pares":[{"id":"p1","uso":"LONGE","montagem":"ARO_FECHADO"}]}})");
  // The optician on the sheet comes from the company configuration, not from the sale.
  cfg_->mutable_vendas()->mutable_otica()->set_otico_responsavel_nome("Carlos");
  auto got = Imprime(R"({"ids":["oc"],"modelo":"OticaOsLaboratorio"})");
  ASSERT_TRUE(got.ok()) << got.status();
  ASSERT_EQ((*got)["oticaOs"].size(), 1u);
  const auto& f = (*got)["oticaOs"][0];
  // The lab sheet shows numero, 41, although terminal numbering is on and the sale has a localId.
  EXPECT_EQ(f["pedidoNumero"], "41");
  EXPECT_EQ(f["par"], "Par 1 de 1");
  EXPECT_EQ(f["odEsferico"], "-1,00");
  EXPECT_EQ(f["odCilindro"], "-1,00");
  EXPECT_EQ(f["odEixo"], "120°");
  EXPECT_EQ(f["formula"], "Longe · transposta para cilindro negativo");
  EXPECT_EQ(f["montagem"], "Aro fechado");
  EXPECT_EQ(f["oticoResponsavel"], "Carlos");
  // Besides the sheet, the document itself carries an optical block for the prescription.
  EXPECT_EQ((*got)["data"][0]["oticaImpressao"]["titulo"], "RECEITA");
}

// A 4×4 white PNG with a 2×2 black square in the middle.
constexpr char kLogoPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+"
    "AAAAFUlEQVR4nGP4jwYYwAQDAxjjFkAGANu8M82jP6oIAAAAAElF"
    "TkSuQmCC";

TEST_F(Impressao, CompanyLogoFetchedAndTrimmedOnlyForTheClassicCoupon) {
  Grava(kVendaFechada);
  cfg_->mutable_logomarca()->set_url("https://arquivos.exemplo/logo.png");
  // Records one entry per download, so the test can tell a fetched logo from one already at hand.
  std::vector<std::string> pedidos;
  o_.logo = [&](const Context&, const std::string& url) -> absl::StatusOr<std::string> {
    pedidos.push_back(url);
    return std::string(kLogoPng);
  };
  struct Case {
    std::string modelo;
    bool recortado;
  };
  // Only the classic coupon gets the cropped logo, as a data URI. The modern coupon and an empty
  // layout name receive the Base64 text exactly as the callback returned it.
  for (const Case& c :
       {Case{"PedidoBobina", true}, Case{"PedidoBobinaModerno", false}, Case{"", false}}) {
    SCOPED_TRACE(c.modelo);
    auto got = Imprime(R"({"ids":["v1"],"modelo":")" + c.modelo + "\"}");
    ASSERT_TRUE(got.ok()) << got.status();
    const std::string logo = (*got)["org"]["logoBase64"];
    if (c.recortado) {
      EXPECT_TRUE(absl::StartsWith(logo, "data:image/png;base64,")) << logo;
      EXPECT_EQ(logo, LogoImpressaoBobina(kLogoPng));  // the 2×2 square
    } else {
      EXPECT_EQ(logo, kLogoPng);
    }
  }
  // One fetch for each of the three prints: nothing is kept between calls at this level.
  EXPECT_EQ(pedidos.size(), 3u);
  // The organisation's own logo wins: nothing is fetched.
  org_.set_logobase64("AAAA");
  auto proprio = Imprime(R"({"ids":["v1"]})");
  ASSERT_TRUE(proprio.ok());
  EXPECT_EQ((*proprio)["org"]["logoBase64"], "AAAA");
  // Still three, so the print with the organisation's own logo did not call the callback.
  EXPECT_EQ(pedidos.size(), 3u);
}

// The receipt roll prints the logo cropped to its content, as a data URI: a
// GIF or WebP becomes PNG, a JPEG stays JPEG; the A4 print keeps it as it is,
// and a logo over the pixel limit prints unchanged.
TEST_F(Impressao, ReceiptRollLogoCroppedInEachFormat) {
  using namespace ::dv::file::testing;
  Grava(kVendaFechada);
  // Corners are inclusive: columns 8 to 23 and rows 8 to 15 make the 16×8 size expected at the
  // end, inside a 48×32 picture.
  const Pintura margem = Bloco(8, 8, 23, 15);
  struct Case {
    std::string nome, bytes, tipo;  // tipo empty: the logo comes back as given
  };
  // 5001 × 5000 is 25,005,000 pixels, just above the limit of 25 million, so that logo must come
  // back unchanged.
  const Case casos[] = {
      {"png", Png(48, 32, margem), "image/png"},
      {"gif", Gif(48, 32, [](int x, int y) { return x >= 8 && x <= 23 && y >= 8 && y <= 15; }),
       "image/png"},
      {"webp", Webp(48, 32, margem), "image/png"},
      {"jpeg", Jpeg(48, 32, margem), "image/jpeg"},
      {"over 25 megapixels", CabecalhoWebp(5001, 5000), ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The declared type, image/x, matches none of the expected ones, which shows that the type in
    // the result is taken from the bytes and not from the prefix.
    const std::string dado = "data:image/x;base64," + file::EncodeBase64(c.bytes);
    org_.set_logobase64(dado);
    // The A4 print runs first with the same logo and must return it character for character,
    // prefix included.
    auto a4 = Imprime(R"({"ids":["v1"],"modelo":"Pedido"})");
    ASSERT_TRUE(a4.ok()) << a4.status();
    EXPECT_EQ((*a4)["org"]["logoBase64"], dado);
    auto bobina = Imprime(R"({"ids":["v1"],"modelo":"PedidoBobina"})");
    ASSERT_TRUE(bobina.ok()) << bobina.status();
    const std::string logo = (*bobina)["org"]["logoBase64"];
    if (c.tipo.empty()) {
      EXPECT_EQ(logo, dado);
      continue;
    }
    ASSERT_TRUE(absl::StartsWith(logo, "data:" + c.tipo + ";base64,")) << logo.substr(0, 40);
    auto img = file::DecodeImage(file::DecodeBase64(file::StripBase64Prefix(logo)));
    ASSERT_TRUE(img.ok()) << img.status();
    // The size is exact for the JPEG too, so blurring at the edges of the rectangle must not widen
    // the crop.
    EXPECT_EQ(std::make_pair(img->largura, img->altura), std::make_pair(16, 8));
  }
}

// Files of a document as the file manager keeps them.
struct ArquivosEmMemoria : FileManagerClient {
  std::vector<std::string> baixados;
  absl::StatusOr<std::vector<::filemanager::File>> BatchSave(
      const Context&, const std::vector<::filemanager::File>& f, bool) override {
    return f;
  }
  absl::Status Delete(const Context&, const std::string&) override { return absl::OkStatus(); }
  absl::StatusOr<::filemanager::DownloadFileResponse> DownloadFile(const Context&,
                                                                   const std::string& id) override {
    // Noted before the outcome is decided, so a download that fails is recorded as well.
    baixados.push_back(id);
    ::filemanager::DownloadFileResponse r;
    if (id == "falha") return absl::UnavailableError("fora do ar");
    r.set_data("bytes-" + id);
    if (id != "f3") r.set_content_type("image/png");
    return r;
  }
};

TEST_F(Impressao, PicturesOfTheDocument) {
  auto arquivos = std::make_shared<ArquivosEmMemoria>();
  auto server = NewPedidoServer(banco_.store);
  ASSERT_TRUE(server.ok());
  // Replaces the fixture's service with one that has a file manager. It has no configuration
  // callback, and printing works without one.
  s_ = Service::New({.PedidoServer = server->shared(), .fileManagerClient = arquivos});
  std::string files;
  // f1..f14 pictures (f14 newest), a PDF first and an embedded picture.
  files += R"({"id":"doc","fileName":"contrato.pdf","contentType":"application/pdf"},)";
  // The names carry an upper-case extension and no content type, so these files are recognised as
  // pictures by name. Creation dates run from 1 to 14 March, and the embedded picture of the 20th
  // is the newest.
  for (int i = 1; i <= 14; ++i)
    files += absl::StrFormat(
        R"({"id":"f%d","fileName":"foto%d.JPG","createdAt":"2026-03-%02dT10:00:00Z"},)", i, i, i);
  files +=
      R"({"id":"emb","contentType":"image/png","base64Content":"data:image/png;base64,AAAA","createdAt":"2026-03-20T10:00:00Z"})";
  Grava(R"({"id":"fotos","tipo":"os","situacao":"FECHADO","files":[)" + files + "]}");

  auto ids = [](const nlohmann::ordered_json& doc) {
    std::vector<std::string> out;
    for (const auto& f : doc["files"]) out.push_back(f["id"]);
    return out;
  };
  auto uma = Imprime(R"({"ids":["fotos"]})");
  ASSERT_TRUE(uma.ok()) << uma.status();
  // Without incluirImagens just the newest picture is kept, followed by the files that are not
  // pictures. That picture already has its content, so nothing is downloaded.
  EXPECT_EQ(ids((*uma)["data"][0]), (std::vector<std::string>{"emb", "doc"}));
  EXPECT_TRUE(arquivos->baixados.empty()) << "an embedded picture is not fetched";

  auto todas = Imprime(R"({"ids":["fotos"],"incluirImagens":true})");
  ASSERT_TRUE(todas.ok()) << todas.status();
  const auto& doc = (*todas)["data"][0];
  // At most 12 pictures are printed, newest first: the embedded one plus f14 down to f4, 1 + 11.
  // f3, f2 and f1 fall out, and the PDF moves to the end although it was stored first.
  EXPECT_EQ(ids(doc), (std::vector<std::string>{"emb", "f14", "f13", "f12", "f11", "f10", "f9",
                                                "f8", "f7", "f6", "f5", "f4", "doc"}));
  EXPECT_EQ(doc["files"][1]["base64Content"],
            "data:image/png;base64," + file::EncodeBase64("bytes-f14"));
  // Eleven, not twelve, as the embedded picture needs no download; those beyond the limit are not
  // fetched either.
  EXPECT_EQ(arquivos->baixados.size(), 11u);
  // Index 12 is the PDF, which is listed but never gets its content.
  EXPECT_FALSE(doc["files"][12].contains("base64Content"));
}

TEST(ImpressaoTextos, ServiceTotalsScheduleAndPictureFiles) {
  // Labour adds the lines without a category: 10.005 + 5 = 15.005, given as 15.01. Hours come from
  // the unit whatever the category, so the travel line counts: 1.5 + 0.5 = 2.
  const TotaisServico t = TotaisServicoPorCategoria(testing::Doc(R"({"servicos":[
    {"total":10.005,"quantidade":1.5,"un":"HORAS"},{"total":5,"quantidade":2,"un":"hr"},
    {"total":7,"categoria":"SERVICO_CATEGORIA_DESLOCAMENTO","un":"H","quantidade":0.5},
    {"total":3.3,"categoria":"SERVICO_CATEGORIA_TERCEIROS"},{"total":1,"categoria":"SERVICO_CATEGORIA_OUTROS"}]})"));
  EXPECT_EQ(t.maoDeObra, 15.01);
  EXPECT_EQ(t.deslocamento, 7);
  EXPECT_EQ(t.terceiros, 3.3);
  EXPECT_EQ(t.outros, 1);
  EXPECT_EQ(t.horas, 2);  // "hr" is no unit of hours: exact names only

  const absl::TimeZone zona = timezone::BusinessZone();
  const absl::Time inicio = absl::FromUnixSeconds(1773154800);  // 10/03/2026 12:00 -03
  struct Horario {
    absl::Duration fim;
    std::string texto;
  };
  // The end time is printed only when it falls later on the same day. Thirteen hours after 12:00
  // is 01:00 of the next day, and an end before the start makes no sense, so both print the start
  // alone.
  for (const Horario& h :
       {Horario{absl::Hours(1) + absl::Minutes(30), "10/03/2026, 12:00 às 13:30"},
        Horario{absl::Hours(13), "10/03/2026, 12:00"},
        Horario{-absl::Hours(1), "10/03/2026, 12:00"}})
    EXPECT_EQ(TextoDoHorario(inicio, inicio + h.fim, zona), h.texto);

  struct Arquivo {
    std::string json;
    bool imagem;
  };
  // Content type, fileType or the file extension can each mark a picture, and the extension is
  // matched in any case. A bare "jpg" without a dot is a name, not an extension.
  for (const Arquivo& a :
       {Arquivo{R"({"contentType":"image/webp"})", true},
        Arquivo{R"({"fileType":"image/png"})", true}, Arquivo{R"({"fileName":"FOTO.JFIF"})", true},
        Arquivo{R"({"fileName":"nota.pdf","contentType":"application/pdf"})", false},
        Arquivo{R"({"fileName":"jpg"})", false}}) {
    ::filemanager::File f;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(a.json, &f).ok());
    EXPECT_EQ(IsReportImageFile(f), a.imagem) << a.json;
  }
}

TEST(LogosDaImpressao, OneCopyPerAddressAndNoneWhileOffline) {
  std::string png = "\x89PNG\r\n\x1a\n-logo";
  requests::testing::TestServer servidor([&](const auto&) {
    return requests::testing::Answer{200, {{"Content-Type", "image/png"}}, png};
  });
  requests::ClientOptions opcoes = LogosDaImpressao::OpcoesPadrao();
  // The guard would refuse loopback: this test plays an outside host.
  opcoes.is_internal = [](std::string_view) { return false; };
  std::atomic<bool> online{false};
  // The connection check is a callback that reads the flag when called, so flipping online takes
  // effect on this same object and its cache survives the change.
  LogosDaImpressao logos([&] { return online.load(); }, opcoes);
  const std::string url = servidor.Url("/logo.png");

  // Nothing has been kept yet, so being offline is an error, and the server must not see any
  // request.
  auto offline = logos.Base64(testing::Ctx(), url);
  EXPECT_EQ(offline.status().code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(servidor.requests().size(), 0u);

  online = true;
  // The second round has to be answered from the kept copy, which the single request counted below
  // confirms.
  for (int i = 0; i < 2; ++i) {
    auto b = logos.Base64(testing::Ctx(), url);
    ASSERT_TRUE(b.ok()) << b.status();
    EXPECT_EQ(*b, file::EncodeBase64(png));
  }
  EXPECT_EQ(servidor.requests().size(), 1u);
  online = false;
  EXPECT_TRUE(logos.Base64(testing::Ctx(), url).ok());  // the copy kept serves offline
}

}  // namespace
}  // namespace dv::pedido
