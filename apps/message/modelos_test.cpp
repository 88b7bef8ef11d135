/*
 * Runs the template service against a temporary SQLite database and a small catalogue of two send
 * types. The shared fixture builds the catalogue, the stores, the CRUD server and the service;
 * tests save templates straight into the store and read them back through List, Resolve or Render.
 * Cases that need separate data use separate organisations in the same database. Most tests are
 * tables whose rows carry a name, shown by SCOPED_TRACE when one fails.
 */
#include "apps/message/modelos.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "str/ids.h"

namespace dv::msgtemplate {
namespace {

namespace msg = ::apps::message;

constexpr char kVendas[] = "vendas.cliente.sem_comprar";
constexpr char kCobranca[] = "financeiro.cobranca";

// Sets only channel, content and subject; a caller that stores the template adds its id, send type
// and name.
tplpb::MessageTemplate ModeloDaLista(Channel canal, std::string conteudo,
                                     std::string assunto = "") {
  tplpb::MessageTemplate m;
  m.set_channel(canal);
  m.set_content(std::move(conteudo));
  m.set_subject(std::move(assunto));
  return m;
}

// Describes a send type with one template per channel given. Those channels are the ones Resolve
// accepts for it, and each adds a system template to the listing.
EventType TipoDaLista(std::string chave, std::string nome, std::string categoria,
                      int32_t prioridade, std::vector<Channel> canais) {
  EventType t;
  t.Key = std::move(chave);
  t.Name = std::move(nome);
  t.Category = std::move(categoria);
  t.CategoryPriority = prioridade;
  for (Channel c : canais) {
    t.Templates.push_back(
        c == msg::CHANNEL_EMAIL
            ? ModeloDaLista(c, "<p>Olá {{ .ClienteNome }}</p>", "Oi {{ .ClienteNome }}")
            : ModeloDaLista(c, "Olá {{ .ClienteNome }}"));
  }
  // The sample name carries markup, as does the one in the rendering test.
  t.SampleData = [](const Context&) -> absl::StatusOr<tpl::Value> {
    return RegistroDeJson({{"ClienteNome", "Ana <b>Lima</b>"}});
  };
  return t;
}

// Rebuilds the id of a system template from its send type, channel and name. It must follow the
// catalogue's own recipe, since the tests compare it with the ids List returns.
std::string IdDoSistema(const std::string& chave, Channel c) {
  return str::UuidFrom(chave + "/" + msg::Channel_Name(c) + "/Padrão do sistema");
}

// The catalogue, the stored templates and settings of a few organisations.
class Modelos : public ::testing::Test {
 protected:
  // Runs before each test, on a database of its own. The three channels of kVendas and two of
  // kCobranca give five groups of send type and channel, a number the default test counts on.
  // Priorities 1 and 2 put kVendas first in listings.
  void SetUp() override {
    catalogo_ = std::make_shared<Catalogo>();
    ASSERT_TRUE(
        catalogo_
            ->Add(TipoDaLista(kVendas, "Cliente sem comprar", "Vendas", 1,
                              {msg::CHANNEL_EMAIL, msg::CHANNEL_WHATSAPP, msg::CHANNEL_SMS}))
            .ok());
    ASSERT_TRUE(catalogo_
                    ->Add(TipoDaLista(kCobranca, "Cobrança", "Financeiro", 2,
                                      {msg::CHANNEL_EMAIL, msg::CHANNEL_WHATSAPP}))
                    .ok());
    // Templates and settings are separate collections in the same temporary database.
    store_ = dao::sqlitejson::NewSQLDataBase(banco_.db(), kColecaoDeModelos,
                                             tplpb::MessageTemplate::default_instance());
    configuracoes_ = dao::sqlitejson::NewSQLDataBase(banco_.db(), kColecaoDeConfiguracoes,
                                                     Settings::default_instance());
    // The server wraps the very store that Grava writes to, so saved templates show up in the
    // service's listings.
    auto server = crud::CrudServer::New(kMessageTemplateService, store_);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = *server;
    servico_ = std::make_unique<Service>(catalogo_, server_, configuracoes_);
  }

  // Puts the organisation in the context; the tests use a different one wherever data must not
  // mix.
  static Context Org(const std::string& org) {
    return Background().WithValue<std::string>("org", org);
  }

  // A company template stored as written, created at that second (0: no time).
  void Grava(const Context& ctx, const std::string& id, const std::string& chave, Channel canal,
             const std::string& nome, int64_t criado = 0, const std::string& descricao = "") {
    // The content names .Falta on purpose: listing does not render, but the rendering checks need
    // a company template that fails when its data lack that field.
    tplpb::MessageTemplate t = ModeloDaLista(canal, "Oi {{ .ClienteNome }}, {{ .Falta }}",
                                             canal == msg::CHANNEL_EMAIL ? "Assunto" : "");
    t.set_id(id);
    t.set_event_type(chave);
    t.set_name(nome);
    t.set_description(descricao);
    // Without a time the field stays absent rather than zero, which sends MaisAntigo to the
    // comparison by id.
    if (criado > 0) t.mutable_basic_fields()->mutable_createdat()->set_seconds(criado);
    // Saves as a new record directly in the store, bypassing the service, so even a send type
    // missing from the catalogue can be stored.
    auto salvo = store_->Save(ctx, true, {&t});
    ASSERT_TRUE(salvo.ok()) << salvo.status();
  }

  // A failed listing is recorded as a test failure and gives an empty list, so the caller's
  // comparison still runs.
  std::vector<tplpb::MessageTemplate> Lista(const Context& ctx,
                                            tplpb::ListMessageTemplateRequest req = {}) {
    auto r = servico_->List(ctx, std::move(req));
    EXPECT_TRUE(r.ok()) << r.status();
    if (!r.ok()) return {};
    return {r->messagetemplatelist().begin(), r->messagetemplatelist().end()};
  }

  // "S <key> <channel>" for a system template, else the template's name.
  static std::vector<std::string> Rotulos(const std::vector<tplpb::MessageTemplate>& l) {
    // System templates are told apart by send type and channel, so expected orders can be written
    // as plain strings.
    std::vector<std::string> out;
    for (const auto& t : l) {
      out.push_back(t.system_default()
                        ? absl::StrCat("S ", t.event_type(), " ", msg::Channel_Name(t.channel()))
                        : t.name());
    }
    return out;
  }

  // Declared first so that it is destroyed last, after the stores and the service that use its
  // database.
  dao::testing::BancoTemporario banco_{"modelos"};
  std::shared_ptr<Catalogo> catalogo_;
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<dao::Crud> configuracoes_;
  std::shared_ptr<crud::CrudServer> server_;
  std::unique_ptr<Service> servico_;
};

using ListaDeModelos = Modelos;
using ModelosDeMensagem = Modelos;

// Checks the rule of MarkDefaults step by step: each case stores e-mail templates and choices in
// its own organisation, then looks at all the groups.
TEST_F(ListaDeModelos, OneDefaultPerSendTypeAndChannelFromTheSettings) {
  const std::string emails = DefaultKey(kVendas, msg::CHANNEL_EMAIL);
  const std::string sistema = IdDoSistema(kVendas, msg::CHANNEL_EMAIL);
  struct Gravado {
    std::string id, nome;
    int64_t criado;
  };
  struct Caso {
    std::string nome;
    std::vector<Gravado> gravados;  // company e-mails of kVendas
    std::map<std::string, std::string> padrao, contas;
    std::string esperado;  // the default of kVendas' e-mails
  };
  // The rows are built so that only the right rule gives the expected id. The older template has
  // the larger id, "b-antigo", so comparing ids would fail; and the settings name "x", created at
  // 100, although "y" from 50 would win by age. The choice "sumiu" matches no template and falls
  // back to "x", while choosing the system's id beats a company template.
  const std::vector<Caso> casos = {
      {"nada gravado", {}, {}, {}, sistema},
      {"modelo da empresa", {{"m1", "Lembrete", 100}}, {}, {}, "m1"},
      {"o mais antigo", {{"a-novo", "Novo", 200}, {"b-antigo", "Antigo", 100}}, {}, {}, "b-antigo"},
      {"mesma hora: menor id", {{"b", "B", 100}, {"a", "A", 100}}, {}, {}, "a"},
      {"sem hora: menor id", {{"d", "D", 0}, {"c", "C", 0}}, {}, {}, "c"},
      {"configuração que nomeia outro",
       {{"x", "X", 100}, {"y", "Y", 50}},
       {{emails, "x"}},
       {},
       "x"},
      {"configuração sem o modelo", {{"x", "X", 100}}, {{emails, "sumiu"}}, {}, "x"},
      {"configuração com o do sistema", {{"x", "X", 100}}, {{emails, sistema}}, {}, sistema},
      {"conta escolhida", {}, {}, {{emails, "conta-smtp"}}, sistema},
  };
  for (size_t i = 0; i < casos.size(); ++i) {
    const auto& c = casos[i];
    SCOPED_TRACE(c.nome);
    // The organisation is numbered by the row's position, so rows can reuse ids such as "x"
    // without seeing each other's records.
    const Context ctx = Org(absl::StrCat("org", i));
    for (const auto& g : c.gravados)
      Grava(ctx, g.id, kVendas, msg::CHANNEL_EMAIL, g.nome, g.criado);
    for (const auto& [chave, id] : c.padrao) {
      ASSERT_TRUE(servico_->SetDefaultTemplate(ctx, chave, id).ok());
    }
    for (const auto& [chave, id] : c.contas) {
      ASSERT_TRUE(servico_->SetDefaultIntegration(ctx, chave, id).ok());
    }
    // Counts the defaults per group, so that two in one group or none at all would both show.
    std::map<std::string, int> padroes;
    for (const auto& t : Lista(ctx)) {
      const std::string chave = DefaultKey(t.event_type(), t.channel());
      if (t.is_default()) ++padroes[chave];
      if (chave == emails) {
        // Checks the flag in both directions: the expected template has it and the others of the
        // group do not.
        EXPECT_EQ(t.is_default(), t.id() == c.esperado) << t.id();
        // The account is expected on every e-mail template of the send type, not just on the
        // default.
        EXPECT_EQ(t.integration_id(), c.contas.count(emails) ? c.contas.at(emails) : "");
      } else {
        // Every other group keeps its system template and no account.
        EXPECT_TRUE(t.system_default());
        EXPECT_TRUE(t.is_default()) << chave;
        EXPECT_EQ(t.integration_id(), "");
      }
      EXPECT_FALSE(t.event_type_name().empty());
    }
    // Five groups, three for kVendas and two for kCobranca, each with exactly one default.
    EXPECT_EQ(padroes.size(), 5u);
    for (const auto& [chave, n] : padroes) EXPECT_EQ(n, 1) << chave;
  }
  // A cleared choice goes back to the rule.
  const Context ctx = Org("org5");
  // org5 belongs to the sixth row, the one whose settings name "x". Inserting a row before it
  // would change which data this part uses.
  ASSERT_TRUE(servico_->SetDefaultTemplate(ctx, emails, "").ok());
  auto cfg = servico_->GetSettings(ctx);
  ASSERT_TRUE(cfg.ok());
  // An empty id removes the entry itself instead of storing an empty value.
  EXPECT_EQ(cfg->default_template().count(emails), 0u);
}

// Every row lists the same stored data with a different request and compares labels in order, so
// both selection and sorting are checked.
TEST_F(ListaDeModelos, SearchSortAndFilterConditions) {
  const Context ctx = Org("orgA");
  Grava(ctx, "m-email", kVendas, msg::CHANNEL_EMAIL, "Lembrete", 100, "texto curto");
  Grava(ctx, "m-whats", kVendas, msg::CHANNEL_WHATSAPP, "Oi rápido", 200);
  // This send type is not in the catalogue, so "Antigo" must be absent from every expected list,
  // although it is stored.
  Grava(ctx, "m-velho", "tipo.que.saiu", msg::CHANNEL_EMAIL, "Antigo", 50);

  // negada sets the condition's not_ flag, which is apart from a "!" written inside the value.
  auto condicao = [](std::string campo, ::Operator op, std::string valor, bool negada = false) {
    ::condition c;
    c.set_field_name(std::move(campo));
    c.set_operator_(op);
    c.set_value(std::move(valor));
    c.set_not_(negada);
    return c;
  };
  struct Caso {
    std::string nome;
    std::function<void(tplpb::ListMessageTemplateRequest&)> pede;
    std::vector<std::string> esperado;
  };
  // The labels of the five system templates: the first letter is for the send type, the second for
  // the channel.
  const std::string vw = absl::StrCat("S ", kVendas, " CHANNEL_WHATSAPP");
  const std::string ve = absl::StrCat("S ", kVendas, " CHANNEL_EMAIL");
  const std::string vs = absl::StrCat("S ", kVendas, " CHANNEL_SMS");
  const std::string cw = absl::StrCat("S ", kCobranca, " CHANNEL_WHATSAPP");
  const std::string ce = absl::StrCat("S ", kCobranca, " CHANNEL_EMAIL");
  // In the full list kVendas precedes kCobranca by priority, WhatsApp precedes e-mail and SMS by
  // enum number, and a company template precedes the system's. "Lembrete" and "Oi rápido" are the
  // defaults of their groups, so asking for non-defaults leaves just the two system templates they
  // displace. The condition on description keeps "Lembrete" alone, because that field rejects
  // every system template. "!SISTEMA" excludes a word, whereas a lone "!" is searched as text and
  // finds nothing.
  const std::vector<Caso> casos = {
      {"tudo, na ordem de prioridade, canal e empresa antes",
       [](auto&) {},
       {"Oi rápido", vw, "Lembrete", ve, vs, cw, ce}},
      {"só os padrões",
       [&](auto& r) {
         *r.mutable_filter()->add_conditions() = condicao("isDefault", ::EQUALS, "true");
       },
       {"Oi rápido", "Lembrete", vs, cw, ce}},
      {"os que não são padrão",
       [&](auto& r) {
         *r.mutable_filter()->add_conditions() = condicao("isDefault", ::EQUALS, "true", true);
       },
       {vw, ve}},
      {"busca sem acento",
       [](auto& r) { r.mutable_filter()->set_main("  padrao "); },
       {vw, ve, vs, cw, ce}},
      {"busca pelo nome do tipo de envio",
       [](auto& r) { r.mutable_filter()->set_main("COBRANÇA"); },
       {cw, ce}},
      {"campo que a tela não filtra",
       [&](auto& r) {
         *r.mutable_filter()->add_conditions() = condicao("description", ::CONTAINS, "curto");
       },
       {"Lembrete"}},
      {"nome sem a palavra",
       [&](auto& r) {
         *r.mutable_filter()->add_conditions() = condicao("name", ::CONTAINS, "!SISTEMA");
       },
       {"Oi rápido", "Lembrete"}},
      {"exclamação sozinha é texto",
       [&](auto& r) { *r.mutable_filter()->add_conditions() = condicao("name", ::CONTAINS, "!"); },
       {}},
      {"canais entre aspas, na forma do filtro",
       [&](auto& r) {
         *r.mutable_filter()->add_conditions() =
             condicao("channel", ::IN, "'CHANNEL_SMS','CHANNEL_EMAIL'");
       },
       {"Lembrete", ve, vs, ce}},
      {"canais entre aspas e brancos, nos do sistema",
       [&](auto& r) {
         *r.mutable_filter()->add_conditions() =
             condicao("channel", ::IN, " 'CHANNEL_SMS', 'CHANNEL_EMAIL' ");
         *r.mutable_filter()->add_conditions() = condicao("systemDefault", ::EQUALS, "true");
       },
       {ve, vs, ce}},
      {"tipo de envio em maiúsculas",
       [](auto& r) { r.set_event_type(" VENDAS.Cliente.SEM_COMPRAR "); },
       {"Oi rápido", vw, "Lembrete", ve, vs}},
      {"um canal", [](auto& r) { r.set_channel(msg::CHANNEL_WHATSAPP); }, {"Oi rápido", vw, cw}},
      {"ids",
       [&](auto& r) {
         // One stored id and one system id in the same request: both sources have to honour the
         // list of ids.
         r.add_ids("m-whats");
         r.add_ids(IdDoSistema(kCobranca, msg::CHANNEL_EMAIL));
       },
       {"Oi rápido", ce}},
      {"modelos do sistema",
       [&](auto& r) {
         *r.mutable_filter()->add_conditions() = condicao("systemDefault", ::EQUALS, "true");
       },
       {vw, ve, vs, cw, ce}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new request per row, because a condition left from the previous one would narrow the next.
    tplpb::ListMessageTemplateRequest r;
    c.pede(r);
    EXPECT_EQ(Rotulos(Lista(ctx, r)), c.esperado);
  }
}

// Covers a limit smaller than the number of ids asked for, first on the CRUD server and then
// through the service.
TEST_F(ListaDeModelos, StoredListWithIdsReadsThemAll) {
  const Context ctx = Org("orgA");
  // All four share one time and one send type; "d" is stored but not requested, so a list that
  // ignored the ids would show it.
  for (const char* id : {"a", "b", "c", "d"}) Grava(ctx, id, kVendas, msg::CHANNEL_SMS, id, 10);
  tplpb::ListMessageTemplateRequest req;
  for (const char* id : {"a", "b", "c"}) req.add_ids(id);
  // Two is below the three ids, so applying the limit as it stands would lose a template.
  req.mutable_filter()->set_limit(2);
  // ListInPlace edits the request it receives, which the check on the limit below depends on.
  auto r = server_->ListInPlace(ctx, req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(static_cast<const tplpb::ListMessageTemplateResponse&>(**r).messagetemplatelist_size(),
            3);
  // The limit rose from 2 to 3, the number of ids, in the caller's own request.
  EXPECT_EQ(req.filter().limit(), 3);
  // The merged listing reads them as well, beside no system template.
  EXPECT_EQ(Rotulos(Lista(ctx, req)), (std::vector<std::string>{"a", "b", "c"}));
}

// Follows a send from the choice of template to the rendered text, with a company that has its own
// e-mail template and account.
TEST_F(ModelosDeMensagem, ResolutionPicksTheCompanysTemplate) {
  const Context a = Org("orgA");
  Grava(a, "m-email", kVendas, msg::CHANNEL_EMAIL, "Lembrete", 100);
  // Stored for a channel its send type has no system template for: Resolve has to refuse the
  // channel even though a record exists.
  Grava(a, "m-telegram", kVendas, msg::CHANNEL_TELEGRAM, "Sem canal no catálogo", 100);
  ASSERT_TRUE(
      servico_->SetDefaultIntegration(a, DefaultKey(kVendas, msg::CHANNEL_EMAIL), "smtp-1").ok());
  struct Caso {
    std::string nome;
    const Service* s;
    Context ctx;
    std::string chave;
    Channel canal;
    std::string id;
    std::string esperado;  // the id, or the error's text
    absl::StatusCode codigo = absl::StatusCode::kOk;
  };
  // Rows with a status code expect an error and its full text; the rest expect the id of the
  // chosen template. A blank id gives the default, "m-email", while a system id is honoured even
  // when the company has its own. An id that exists under another send type or channel is not
  // found. orgB gets the system template, since it cannot see what orgA stored.
  const std::vector<Caso> casos = {
      {"sem serviço", nullptr, a, kVendas, msg::CHANNEL_EMAIL, "", kNaoInicializados,
       absl::StatusCode::kInternal},
      {"chave com brancos e maiúsculas", servico_.get(), a, "  Vendas.Cliente.SEM_comprar ",
       msg::CHANNEL_EMAIL, "", "m-email"},
      {"tipo desconhecido", servico_.get(), a, "Nada.Disso", msg::CHANNEL_EMAIL, "",
       "tipo de envio desconhecido: nada.disso", absl::StatusCode::kInternal},
      {"canal sem modelo do sistema", servico_.get(), a, kVendas, msg::CHANNEL_TELEGRAM, "",
       "tipo de envio vendas.cliente.sem_comprar não tem modelo para o canal CHANNEL_TELEGRAM",
       absl::StatusCode::kInternal},
      {"sem organização", servico_.get(), Background(), kVendas, msg::CHANNEL_EMAIL, "",
       "modelo de mensagem: contexto sem organização", absl::StatusCode::kInternal},
      {"nada gravado: o do sistema", servico_.get(), a, kCobranca, msg::CHANNEL_EMAIL, "",
       IdDoSistema(kCobranca, msg::CHANNEL_EMAIL)},
      {"id em branco: o padrão", servico_.get(), a, kVendas, msg::CHANNEL_EMAIL, "  ", "m-email"},
      {"id do sistema", servico_.get(), a, kVendas, msg::CHANNEL_EMAIL,
       IdDoSistema(kVendas, msg::CHANNEL_EMAIL), IdDoSistema(kVendas, msg::CHANNEL_EMAIL)},
      {"id de outro tipo", servico_.get(), a, kVendas, msg::CHANNEL_EMAIL,
       IdDoSistema(kCobranca, msg::CHANNEL_EMAIL), "modelo de mensagem não encontrado",
       absl::StatusCode::kNotFound},
      {"id de outro canal", servico_.get(), a, kVendas, msg::CHANNEL_WHATSAPP, "m-email",
       "modelo de mensagem não encontrado", absl::StatusCode::kNotFound},
      {"outra organização não vê o da empresa", servico_.get(), Org("orgB"), kVendas,
       msg::CHANNEL_EMAIL, "", IdDoSistema(kVendas, msg::CHANNEL_EMAIL)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The service comes from the row because one row passes a null pointer.
    auto r = Resolve(c.s, c.ctx, c.chave, c.canal, c.id);
    if (c.codigo == absl::StatusCode::kOk) {
      ASSERT_TRUE(r.ok()) << r.status();
      EXPECT_EQ(r->id(), c.esperado);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().code(), c.codigo);
      EXPECT_EQ(std::string(r.status().message()), c.esperado);
    }
  }

  // Only the system's when the request asks for it, whatever the id.
  servico_->system_only = [](const Context&) { return true; };
  // The id of a company template is passed to show that system_only wins over it.
  auto so = Resolve(servico_.get(), a, kVendas, msg::CHANNEL_EMAIL, "m-email");
  ASSERT_TRUE(so.ok()) << so.status();
  EXPECT_EQ(so->id(), IdDoSistema(kVendas, msg::CHANNEL_EMAIL));
  // Must be unset before the Render calls below: they rely on the company's template, whose
  // missing field produces the expected failure.
  servico_->system_only = nullptr;

  // Render: the chosen account with the rendered texts; the company's
  // template names a field its data lack.
  auto falha = Render(servico_.get(), a, kVendas, msg::CHANNEL_EMAIL, "",
                      RegistroDeJson({{"ClienteNome", "Ana"}}));
  // The stored content uses .Falta and the data hold only ClienteNome, so rendering fails and
  // names the company's template.
  ASSERT_FALSE(falha.ok());
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(std::string(falha.status().message()),
            "O modelo de mensagem 'Lembrete' tem um erro no conteúdo: a variável .Falta não existe "
            "neste tipo de envio");
  // With Falta supplied the same template renders, and the result carries the account chosen at
  // the start of the test.
  auto ok = Render(servico_.get(), a, kVendas, msg::CHANNEL_EMAIL, "",
                   RegistroDeJson({{"ClienteNome", "Ana"}, {"Falta", "nada"}}));
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(ok->integracao, "smtp-1");
  EXPECT_EQ(ok->assunto, "Assunto");
  // The company has no SMS template and no account for that channel, so the system text is used,
  // without an HTML frame and with an empty account.
  auto sem_conta = Render(servico_.get(), a, kVendas, msg::CHANNEL_SMS, "",
                          RegistroDeJson({{"ClienteNome", "Ana"}}));
  ASSERT_TRUE(sem_conta.ok()) << sem_conta.status();
  EXPECT_EQ(sem_conta->integracao, "");
  EXPECT_EQ(sem_conta->conteudo, "Olá Ana");
}

// Calls RenderRecord directly, without listing or settings, so the templates need neither an id
// nor a stored record.
TEST_F(ModelosDeMensagem, RenderingByChannelAndFaultsByOwner) {
  const tpl::Value dados = RegistroDeJson({{"ClienteNome", "Ana <b>Lima</b>"}, {"N", 2}});
  struct Caso {
    std::string nome;
    tplpb::MessageTemplate t;
    bool sistema;
    std::string assunto, conteudo;  // or the error's text
    absl::StatusCode codigo = absl::StatusCode::kOk;
  };
  auto modelo = [](Channel c, std::string conteudo, std::string assunto = "",
                   std::string nome = "Meu modelo") {
    tplpb::MessageTemplate t = ModeloDaLista(c, std::move(conteudo), std::move(assunto));
    t.set_name(std::move(nome));
    return t;
  };
  // The first two rows render the same name for two channels: e-mail escapes it in the content but
  // not in the subject, and WhatsApp keeps both the markup and the outer blanks. The last three
  // use .Sumiu, which the data lack, to compare whose fault is reported and in which part; the
  // subject row has a valid content, "x", so only the subject can fail.
  const std::vector<Caso> casos = {
      {"e-mail escapado e emoldurado",
       modelo(msg::CHANNEL_EMAIL, "<p>{{ .ClienteNome }}</p>", "  Oi {{ .ClienteNome }}  "), false,
       "Oi Ana <b>Lima</b>",
       "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
       "content=\"width=device-width, initial-scale=1\">\n\n</head>\n<body>\n<p>Ana "
       "&lt;b&gt;Lima&lt;/b&gt;</p>\n</body>\n</html>"},
      {"WhatsApp sem escape nem aparo", modelo(msg::CHANNEL_WHATSAPP, " {{ .ClienteNome }} "),
       false, "", " Ana <b>Lima</b> "},
      {"campo que falta na empresa", modelo(msg::CHANNEL_SMS, "{{ .Sumiu }}"), false, "",
       "O modelo de mensagem 'Meu modelo' tem um erro no conteúdo: a variável .Sumiu não existe "
       "neste tipo de envio",
       absl::StatusCode::kFailedPrecondition},
      {"assunto com defeito na empresa", modelo(msg::CHANNEL_EMAIL, "x", "{{ .Sumiu }}"), false, "",
       "O modelo de mensagem 'Meu modelo' tem um erro no assunto: a variável .Sumiu não existe "
       "neste tipo de envio",
       absl::StatusCode::kFailedPrecondition},
      {"campo que falta no do sistema", modelo(msg::CHANNEL_SMS, "{{ .Sumiu }}"), true, "",
       "falha ao montar o conteúdo da mensagem: ", absl::StatusCode::kInternal},
  };
  // Taken by copy because the table is constant and the template is changed on the next lines.
  for (auto c : casos) {
    SCOPED_TRACE(c.nome);
    c.t.set_system_default(c.sistema);
    auto r = RenderRecord(&c.t, dados);
    if (c.codigo == absl::StatusCode::kOk) {
      ASSERT_TRUE(r.ok()) << r.status();
      EXPECT_EQ(r->assunto, c.assunto);
      EXPECT_EQ(r->conteudo, c.conteudo);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().code(), c.codigo);
      // rfind with position 0 tests for a prefix. A system template's error ends with the engine's
      // own message, so only the fixed beginning is compared.
      EXPECT_EQ(std::string(r.status().message()).rfind(c.conteudo, 0), 0u) << r.status();
    }
  }
  // A null template gives an error status instead of being dereferenced.
  auto nulo = RenderRecord(nullptr, dados);
  ASSERT_FALSE(nulo.ok());
  EXPECT_EQ(std::string(nulo.status().message()), "modelo de mensagem não informado");
}

// Compares whole documents, line breaks included, so a change to the frame in WrapEmailDocument
// has to be repeated here and in the e-mail row of the rendering test.
TEST_F(ModelosDeMensagem, EmailDocumentFrame) {
  // Ends where the style blocks go; without any, an empty line is left before the closing head
  // tag.
  const std::string cabeca =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\">\n";
  struct Caso {
    std::string texto, esperado;
  };
  // Blank texts and those with an html tag, in any case and even unclosed, come back unchanged,
  // while "<htmlx>" is framed as ordinary text. In the last row both style blocks move to the head
  // in their order, with attributes and inner line breaks kept, and the blanks left around
  // "<p>Oi</p>" are trimmed.
  const std::vector<Caso> casos = {
      {"", ""},
      {"  \n ", "  \n "},
      {"<HTML lang=\"pt\"><p>x</p></HTML>", "<HTML lang=\"pt\"><p>x</p></HTML>"},
      {"<Html><p>x</p>", "<Html><p>x</p>"},
      {"<htmlx>", cabeca + "\n</head>\n<body>\n<htmlx>\n</body>\n</html>"},
      {"  <STYLE type=\"text/css\">p{color:red}</STYLE>\n<p>Oi</p>\n<style>\nb{}\n</style> ",
       cabeca + "<STYLE type=\"text/css\">p{color:red}</STYLE>\n<style>\nb{}\n</style>\n</head>\n"
                "<body>\n<p>Oi</p>\n</body>\n</html>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(WrapEmailDocument(c.texto), c.esperado);
  }
}

}  // namespace
}  // namespace dv::msgtemplate
