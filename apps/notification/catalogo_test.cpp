// The event catalogue (its built-in entries in order, replacements in place,
// transient events) and the notifier over a real SQLite store with a test
// publication: the repeat check of NotifyOnce, the warnings of every notice
// that is dropped, the hook, and a publication that fails or throws.
#include "apps/notification/catalogo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/notification/topicos.h"
#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "dao/typed.h"
#include "models/context_helpers.h"

namespace dv::notification {
namespace {

namespace pb = ::apps::notification;

// The built-in keys, in their order.
const std::vector<std::string> kChavesPadrao = {
    "financeiro.conta.vencendo",
    "financeiro.conta.vencida",
    "financeiro.pagamento.recebido",
    "fiscal.nfe.rejeitada",
    "fiscal.nfse.processada",
    "fiscal.nfe_entrada.importada",
    "fiscal.certificado.vencendo",
    "fiscal.certificado.baixado",
    "vendas.pagamento.online",
    "vendas.contrato.pagamento_online",
    "vendas.os.pagamento_online",
    "vendas.orcamento.vencendo",
    "vendas.pedido.recompra",
    "vendas.cliente.sem_comprar",
    "vendas.orcamento.visualizado",
    "vendas.orcamento.resposta",
    "vendas.pedido.na_etapa",
    "vendas.os.na_etapa",
    "vendas.orcamento.na_etapa",
    "vendas.pedido.fechado",
    "vendas.meta.atingida",
    "vendas.marketplace.anuncio",
    "vendas.marketplace.pedido",
    "vendas.carteirinha.foto_enviada",
    "vendas.contrato.reajuste",
    "vendas.autorizacao.portal",
    "plataforma.comunicado",
    "revenda.comunicado",
    "revenda.cliente.inativo",
    "plataforma.manutencao",
    "integracoes.whatsapp.desconectado",
};

// Copies the keys out of Items(), so the result keeps registration order and holds one element per
// stored entry. A comparison with a whole list therefore catches a lost, extra or displaced entry,
// not just an absent key.
std::vector<std::string> Chaves(const Catalogo& c) {
  std::vector<std::string> out;
  for (const auto& i : c.Items()) out.push_back(i.event_type());
  return out;
}

// Sets only the key, the name and the channels; the other fields stay at their protobuf defaults.
// The default channel is the in-app inbox, so an entry made without naming channels is not
// transient.
Item Entrada(const std::string& chave, const std::string& nome,
             std::vector<pb::Channel> canais = {pb::CHANNEL_IN_APP}) {
  Item i;
  i.set_event_type(chave);
  i.set_name(nome);
  for (auto c : canais) i.add_default_channels(c);
  return i;
}

// The log lines written while it lives: message and the field eventType.
class Registro {
 public:
  // The field erro holds the value of either "error" or "panic", so tests read a failed and a
  // throwing publication the same way. A field that the log call did not pass stays empty.
  struct Linha {
    log::Level nivel;
    std::string mensagem, evento, erro;
  };
  // The hook captures this, so the object must stay at its address while the hook is installed.
  // The mutex member already makes the class impossible to copy or move.
  Registro() {
    gancho_ = log::AddHook([this](log::Level nivel, std::string_view m, const log::Fields& fs) {
      // The message and values are copied into owned strings, because the view handed to the hook
      // need not outlive the call.
      Linha l{nivel, std::string(m), "", ""};
      for (const auto& f : fs) {
        if (f.key == "eventType") l.evento = f.value;
        if (f.key == "error" || f.key == "panic") l.erro = f.value;
      }
      std::lock_guard lock(mu_);
      linhas_.push_back(std::move(l));
    });
  }
  // The hook is removed before the members are destroyed, since it locks mu_ and appends to
  // linhas_.
  ~Registro() { log::RemoveHook(gancho_); }
  std::vector<Linha> Com(std::string_view mensagem) {
    // Flushing comes first so that lines still pending are counted. It must also stay ahead of the
    // lock: the hook takes the same non-recursive mutex, so a flush that ran the hook with mu_
    // held would block.
    log::Flush();
    std::lock_guard lock(mu_);
    // Returns copies of the lines whose message matches exactly. Nothing is cleared, so a count
    // covers the whole life of the object, not just the lines since the last call.
    std::vector<Linha> out;
    for (const auto& l : linhas_)
      if (l.mensagem == mensagem) out.push_back(l);
    return out;
  }

 private:
  int gancho_ = 0;
  std::mutex mu_;
  std::vector<Linha> linhas_;
};

// A publication that stores each notification in the test's SQLite file.
class PublicacaoDeTeste : public Servico {
 public:
  explicit PublicacaoDeTeste(std::shared_ptr<db::Sqlite> db)
      : store_(dao::sqlitejson::NewSQLDataBaseOf<pb::Notification>(db, "notification")) {}

  absl::Status Publish(const Context& ctx, pb::Notification n,
                       const std::optional<PushOptions>& push) override {
    // Both failure switches act before the counter moves, so publicadas counts only the calls that
    // reached the store. The throw is tested first and wins if both are set.
    if (lanca) throw std::runtime_error("estourou");
    if (!falha.ok()) return falha;
    // Ids run n1, n2 and so on in order of publication, which lets a test fetch a given
    // notification by a known id. The counter rises before Create, so publicadas alone does not
    // prove that a row was written; Guardadas checks that.
    n.set_id("n" + std::to_string(++publicadas));
    // Records the organisation found in the context, not one read from the notification, so a test
    // can see under which organisation the notifier made the call.
    orgs.push_back(models::GetCtxValue(ctx, "org"));
    com_push += push.has_value();
    return store_.Create(ctx, n);
  }
  // Hands out the same store that Publish writes to. The repeat check of NotifyOnce depends on
  // this: it can find an earlier notice only where that notice was saved.
  dao::Crud& Notificacoes() override { return store_.base(); }

  int Guardadas(const Context& ctx) {
    auto n = store_.Count(ctx, ::Filter());
    // A failed count becomes -1, a value no expected total can equal, so a store error fails the
    // test instead of passing for an empty store.
    return n.ok() ? static_cast<int>(*n) : -1;
  }

  int publicadas = 0;
  int com_push = 0;
  std::vector<std::string> orgs;
  // A default absl::Status is OK, so publication succeeds until a test sets falha or lanca. The
  // notifier shares this object, so a change takes effect on its next call.
  absl::Status falha;
  bool lanca = false;

 private:
  dao::CrudOf<pb::Notification> store_;
};

// Member order matters here. The database comes before the service that opens a store in it, and
// the catalogue and service come before the notifier that receives them. The log recorder is last,
// so it is destroyed first and its hook is gone before the rest is torn down.
class CatalogoDeNotificacoes : public ::testing::Test {
 protected:
  CatalogoDeNotificacoes()
      : banco_("notificacoes"),
        catalogo_(std::make_shared<Catalogo>()),
        servico_(std::make_shared<PublicacaoDeTeste>(banco_.db())),
        notificador_(catalogo_, servico_, models::TokenInterno("segredo")) {
    // Registered after the notifier was built, which works because both hold the same catalogue
    // object. The entry has e-mail as its sole channel, so it is the transient event of the repeat
    // check test.
    catalogo_->Register({Entrada("so.email", "E-mail", {pb::CHANNEL_EMAIL})});
  }

  // The event is a built-in one that keeps an inbox copy, so NotifyOnce does check it for repeats.
  // Title and event type are fixed; body and source id are the parts a test varies to make a
  // notice new or repeated.
  static Input Aviso(std::string corpo, std::string fonte = "f1") {
    Input in;
    in.EventType = "fiscal.nfe.rejeitada";
    in.Title = "Nota 12 rejeitada";
    in.Body = std::move(corpo);
    in.SourceModule = "dfe";
    in.SourceId = std::move(fonte);
    return in;
  }

  const Context org1_ = Context().WithValue(std::string("org"), std::string("1"));
  dao::testing::BancoTemporario banco_;
  std::shared_ptr<Catalogo> catalogo_;
  std::shared_ptr<PublicacaoDeTeste> servico_;
  Notificador notificador_;
  Registro log_;
};

TEST_F(CatalogoDeNotificacoes, BuiltInEntriesInOrderAsTabled) {
  Catalogo c;
  EXPECT_EQ(Chaves(c), kChavesPadrao);
  // Every built-in keeps an inbox copy, so none is transient, and names only
  // channels that exist (an optimised build once read dead stack there).
  for (const auto& chave : kChavesPadrao) {
    EXPECT_FALSE(c.TransientEvent(chave)) << chave;
    // TransientEvent is also false for an unknown key, so the check above proves little until the
    // entry is known to exist. The assertion also protects the dereferences that follow.
    const auto item = c.GetCatalogItem(chave);
    ASSERT_NE(item, nullptr) << chave;
    EXPECT_FALSE(item->default_channels().empty()) << chave;
    for (int canal : item->default_channels())
      EXPECT_TRUE(pb::Channel_IsValid(canal) && canal != pb::CHANNEL_UNSPECIFIED)
          << chave << ": " << canal;
  }

  // Channels are plain ints because protobuf keeps a repeated enum field as ints.
  struct Caso {
    std::string chave, nome, grupo, permissao;
    pb::Category categoria;
    pb::Priority prioridade;
    std::vector<int> canais;
    bool ligado;
    pb::Scope escopo;
    bool so_sistema;
  };
  // The rows are picked to differ: high and normal priority, one to four channels, one entry
  // disabled by default, and one with reseller scope, no permission and system_only false.
  const Caso casos[] = {
      {"financeiro.conta.vencida",
       "Conta vencida",
       "Financeiro",
       "financeiro.contas_pagar.consulta",
       pb::CATEGORY_FINANCIAL,
       pb::PRIORITY_HIGH,
       {1, 2, 3, 4},
       true,
       pb::SCOPE_ORG,
       true},
      {"financeiro.pagamento.recebido",
       "Pagamento recebido",
       "Financeiro",
       "financeiro.contas_receber.consulta",
       pb::CATEGORY_FINANCIAL,
       pb::PRIORITY_NORMAL,
       {1},
       false,
       pb::SCOPE_ORG,
       true},
      {"vendas.os.na_etapa",
       "Ordem de serviço na etapa do pipeline",
       "Vendas",
       "vendas.os.consulta",
       pb::CATEGORY_SALES,
       pb::PRIORITY_NORMAL,
       {1, 3, 4},
       true,
       pb::SCOPE_ORG,
       true},
      {"revenda.comunicado",
       "Comunicado da revenda",
       "Plataforma",
       "",
       pb::CATEGORY_SYSTEM,
       pb::PRIORITY_NORMAL,
       {1},
       true,
       pb::SCOPE_RESELLER,
       false},
      {"integracoes.whatsapp.desconectado",
       "WhatsApp desconectado",
       "Integrações",
       "integrations.altera",
       pb::CATEGORY_ERROR,
       pb::PRIORITY_HIGH,
       {1, 2, 3, 4},
       true,
       pb::SCOPE_ORG,
       true},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.chave);
    auto i = c.GetCatalogItem(k.chave);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->name(), k.nome);
    EXPECT_EQ(i->group_name(), k.grupo);
    EXPECT_EQ(i->permission(), k.permissao);
    EXPECT_EQ(i->category(), k.categoria);
    EXPECT_EQ(i->priority(), k.prioridade);
    // Compares whole vectors, so the order of the channels counts as well as their presence.
    EXPECT_EQ(std::vector<int>(i->default_channels().begin(), i->default_channels().end()),
              k.canais);
    EXPECT_EQ(i->default_enabled(), k.ligado);
    EXPECT_EQ(i->scope(), k.escopo);
    EXPECT_EQ(i->system_only(), k.so_sistema);
    EXPECT_FALSE(i->description().empty());
  }
  EXPECT_EQ(c.GetCatalogItem("vendas.pedido.na_etapa")->description(),
            c.GetCatalogItem("vendas.orcamento.na_etapa")->description());
}

TEST_F(CatalogoDeNotificacoes, RegisterAppendsAndReplacesInPlace) {
  Catalogo c;
  // Held across the replacement below, to show that Register stores a new object and does not
  // write into the one a caller may still be reading.
  const auto antes = c.GetCatalogItem("fiscal.nfe.rejeitada");
  // Traced over the 31 built-in entries: "modulo.um" goes to index 31, the entry without a key is
  // skipped, "fiscal.nfe.rejeitada" is replaced at index 3, "modulo.dois" goes to index 32, and
  // the second "modulo.um" replaces the one at index 31. The list ends with 33 keys.
  c.Register({Entrada("modulo.um", "Um"), Entrada("", "sem chave"),
              Entrada("fiscal.nfe.rejeitada", "Nota recusada"), Entrada("modulo.dois", "Dois"),
              Entrada("modulo.um", "Um de novo")});
  std::vector<std::string> esperado = kChavesPadrao;
  esperado.push_back("modulo.um");
  esperado.push_back("modulo.dois");
  EXPECT_EQ(Chaves(c), esperado);
  EXPECT_EQ(c.GetCatalogItem("fiscal.nfe.rejeitada")->name(), "Nota recusada");
  EXPECT_EQ(c.GetCatalogItem("modulo.um")->name(), "Um de novo");
  // An entry handed out before stays as it was.
  EXPECT_EQ(antes->name(), "Nota rejeitada");
  EXPECT_EQ(c.GetCatalogItem("nao.registrado"), nullptr);
  // Shows that the entry without a key was really skipped and not stored under the empty string.
  EXPECT_EQ(c.GetCatalogItem(""), nullptr);
}

TEST_F(CatalogoDeNotificacoes, TransientEventIsAnEntryWithoutTheInbox) {
  Catalogo c;
  c.Register({Entrada("so.email", "E-mail", {pb::CHANNEL_EMAIL, pb::CHANNEL_PUSH}),
              Entrada("sem.canais", "Nenhum", {}),
              Entrada("inbox.no.fim", "Fim", {pb::CHANNEL_EMAIL, pb::CHANNEL_IN_APP})});
  // An entry with no channels at all counts as transient, the place of the inbox in the list does
  // not matter, and a key without an entry is not transient.
  const struct {
    const char* chave;
    bool transiente;
  } casos[] = {{"so.email", true},
               {"sem.canais", true},
               {"inbox.no.fim", false},
               {"fiscal.nfe.rejeitada", false},
               {"nao.registrado", false}};
  for (const auto& k : casos) EXPECT_EQ(c.TransientEvent(k.chave), k.transiente) << k.chave;
}

TEST_F(CatalogoDeNotificacoes, NotifyOnceSkipsOnlyTheSameTitleAndBody) {
  notificador_.NotifyOnce(org1_, Aviso("Rejeição 539"));
  notificador_.NotifyOnce(org1_, Aviso("Rejeição 539"));
  EXPECT_EQ(servico_->publicadas, 1);
  // Another body of the same fact is news.
  notificador_.NotifyOnce(org1_, Aviso("Rejeição 204"));
  EXPECT_EQ(servico_->publicadas, 2);
  // Another source is another fact.
  notificador_.NotifyOnce(org1_, Aviso("Rejeição 539", "f2"));
  EXPECT_EQ(servico_->publicadas, 3);
  // Without a source nothing can be a repeat.
  notificador_.NotifyOnce(org1_, Aviso("Rejeição 539", ""));
  notificador_.NotifyOnce(org1_, Aviso("Rejeição 539", ""));
  EXPECT_EQ(servico_->publicadas, 5);
  EXPECT_EQ(servico_->Guardadas(org1_), 5);
  // The check looks in the organisation the notice names.
  Input outra = Aviso("Rejeição 539");
  outra.OrgID = "2";
  // Organisation 1 already holds this very notice, yet the first call publishes because the check
  // runs in organisation 2. The second call finds that copy and is skipped, so the total goes from
  // 5 to 6, not 7.
  notificador_.NotifyOnce(org1_, outra);
  notificador_.NotifyOnce(org1_, outra);
  EXPECT_EQ(servico_->publicadas, 6);
  EXPECT_EQ(servico_->orgs.back(), "2");
  EXPECT_TRUE(log_.Com("modulo de notificacao ainda nao iniciado; aviso descartado").empty());
}

TEST_F(CatalogoDeNotificacoes, NotifyStoresTheNoticeAsGivenEveryTime) {
  Input in = Aviso("Rejeição 539");
  in.ActionUrl = "/nfce/12";
  in.ActionLabel = "Abrir a nota";
  in.Category = pb::CATEGORY_ERROR;
  in.Channels = {pb::CHANNEL_IN_APP};
  // An engaged optional counts as push settings even when its fields are defaults, so both
  // publications add one to com_push.
  in.Push = PushOptions{};
  in.Push->Tag = "nfce-12";
  notificador_.Notify(org1_, in);
  notificador_.Notify(org1_, in);
  EXPECT_EQ(servico_->publicadas, 2);
  EXPECT_EQ(servico_->com_push, 2);
  auto guardada = servico_->Notificacoes().Get(org1_, "n1");
  ASSERT_TRUE(guardada.ok() && *guardada) << guardada.status();
  // The generic store returns a base message. The downcast holds because this store was created
  // for pb::Notification.
  const auto& n = static_cast<const pb::Notification&>(**guardada);
  EXPECT_EQ(n.event_type(), "fiscal.nfe.rejeitada");
  EXPECT_EQ(n.title(), "Nota 12 rejeitada");
  EXPECT_EQ(n.body(), "Rejeição 539");
  EXPECT_EQ(n.source_module(), "dfe");
  EXPECT_EQ(n.source_id(), "f1");
  EXPECT_EQ(n.action_url(), "/nfce/12");
  EXPECT_EQ(n.action_label(), "Abrir a nota");
  EXPECT_EQ(n.category(), pb::CATEGORY_ERROR);
  EXPECT_EQ(n.channels_size(), 1);
  // Defaults are the publication's to fill.
  EXPECT_EQ(n.priority(), pb::PRIORITY_UNSPECIFIED);
  EXPECT_TRUE(n.origin_org_id().empty());
}

TEST_F(CatalogoDeNotificacoes, DroppedNoticesAreLoggedAndTheCallerGoesOn) {
  // No service: the warning alone, even for a notice without a title.
  Notificador sem_servico(catalogo_, nullptr, models::TokenInterno("segredo"));
  Input sem_titulo = Aviso("x");
  sem_titulo.Title.clear();
  // The notice lacks a title, but the absent service is what gets reported. The count of 3 below
  // and the empty search after it fix that order: the service is checked before the notice's own
  // fields.
  sem_servico.Notify(org1_, sem_titulo);
  sem_servico.NotifyOnce(org1_, Aviso("x"));
  // A default notifier has no catalogue either, so this path must return before it consults one.
  Notificador().Notify(org1_, Aviso("x"));
  auto descartados = log_.Com("modulo de notificacao ainda nao iniciado; aviso descartado");
  ASSERT_EQ(descartados.size(), 3u);
  for (const auto& l : descartados) {
    EXPECT_EQ(l.nivel, log::Level::kWarn);
    EXPECT_EQ(l.evento, "fiscal.nfe.rejeitada");
  }
  EXPECT_TRUE(log_.Com("notificacao sem evento ou titulo; aviso descartado").empty());

  // With a service, a notice without event type or title stores nothing.
  Input sem_evento = Aviso("x");
  sem_evento.EventType.clear();
  notificador_.Notify(org1_, sem_titulo);
  notificador_.Notify(org1_, sem_evento);
  EXPECT_EQ(log_.Com("notificacao sem evento ou titulo; aviso descartado").size(), 2u);
  EXPECT_EQ(servico_->publicadas, 0);

  // A failed or throwing publication is logged; the caller is not told.
  servico_->falha = absl::UnavailableError("fila cheia");
  notificador_.Notify(org1_, Aviso("x"));
  auto falhas = log_.Com("falha ao publicar notificacao");
  ASSERT_EQ(falhas.size(), 1u);
  EXPECT_EQ(falhas[0].nivel, log::Level::kError);
  EXPECT_EQ(falhas[0].evento, "fiscal.nfe.rejeitada");
  // Searches for the text instead of comparing it whole, since a printed status may carry its code
  // next to the message.
  EXPECT_NE(falhas[0].erro.find("fila cheia"), std::string::npos);
  servico_->falha = absl::OkStatus();
  // The throw is caught inside the notifier and logged under its own message, so the earlier
  // failure line does not disturb the count of 1 below.
  servico_->lanca = true;
  notificador_.NotifyOnce(org1_, Aviso("y"));
  auto panicos = log_.Com("panic ao publicar notificacao");
  ASSERT_EQ(panicos.size(), 1u);
  EXPECT_EQ(panicos[0].erro, "estourou");
}

TEST_F(CatalogoDeNotificacoes, TransientEventsPublishWithoutTheRepeatCheck) {
  Input in = Aviso("só por e-mail");
  in.EventType = "so.email";
  notificador_.NotifyOnce(org1_, in);
  notificador_.NotifyOnce(org1_, in);
  // The test service stores this event like any other, so a repeat check would have found the
  // first copy and left the count at 1. Two publications show that the catalogue entry, not the
  // content of the store, decides whether the check runs.
  EXPECT_EQ(servico_->publicadas, 2);
  auto avisos = log_.Com(
      "evento sem caixa de entrada nao guarda historico; NotifyOnce publica sem conferir "
      "repeticao");
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_EQ(avisos[0].evento, "so.email");
}

TEST_F(CatalogoDeNotificacoes, AHookTakesEveryNoticeUnchanged) {
  std::vector<Input> recebidos;
  // The hook captures recebidos by reference, so the vector is declared first and outlives the
  // notifier.
  Notificador com_gancho(catalogo_, servico_, models::TokenInterno("segredo"),
                         [&](const Context&, const Input& in) { recebidos.push_back(in); });
  // Publishes through the ordinary notifier first, so the store already holds the notice that the
  // next line sends again. The hook still receives it, which shows that NotifyOnce makes no repeat
  // check ahead of a hook, and publicadas stays at 1.
  notificador_.NotifyOnce(org1_, Aviso("Rejeição 539"));
  com_gancho.NotifyOnce(org1_, Aviso("Rejeição 539"));
  com_gancho.Notify(org1_, Aviso("outro"));
  ASSERT_EQ(recebidos.size(), 2u);
  EXPECT_EQ(recebidos[0].Body, "Rejeição 539");
  EXPECT_EQ(recebidos[0].SourceId, "f1");
  EXPECT_EQ(recebidos[1].Body, "outro");
  EXPECT_EQ(servico_->publicadas, 1);
}

// Each stored copy goes to its user's channel in the organisation of the
// fan-out; without an organisation or a user, to none.
TEST_F(CatalogoDeNotificacoes, RealtimeCopiesReachTheirUsersChannelOnly) {
  std::vector<std::pair<std::string, std::string>> publicados;
  // Copies both views into owned strings, because they are read after the call has returned.
  realtime::Feeds feeds([&](std::string_view canal, std::string_view dados) {
    publicados.emplace_back(canal, dados);
  });
  RegistraTopicos(feeds);
  pb::NotificationInbox copia;
  copia.set_id("i1");
  copia.set_title("Nota rejeitada");
  NotifyRealtime(feeds, Context().WithValue(std::string("org"), std::string("o1")), "u1", copia);
  // This call has no organisation in its context and the next has an empty user, so of the three
  // calls only the first publishes.
  NotifyRealtime(feeds, Context(), "u1", copia);
  NotifyRealtime(feeds, Context().WithValue(std::string("org"), std::string("o1")), "", copia);
  ASSERT_EQ(publicados.size(), 1u);
  EXPECT_EQ(publicados[0].first, "notification-o1-u1");
  EXPECT_EQ(publicados[0].second,
            R"({"type":"notification","inboxId":"i1","title":"Nota rejeitada"})");

  // The subscriber of the same organisation and user is given that channel;
  // the export channel is the user's alone.
  auto canais =
      feeds.ResolveSubscriptions(Context(), {"notification", "job-export"}, false, "o1", "u1", {});
  ASSERT_TRUE(canais.ok()) << canais.status();
  // Results come in the order of the topics asked for. The first must equal the channel
  // NotifyRealtime published to above; if the two ever built the name differently, subscribers
  // would wait on a channel that receives nothing.
  EXPECT_EQ((*canais)[0].Channel, "notification-o1-u1");
  EXPECT_EQ((*canais)[1].Channel, "export_u1");
  // Each row breaks one condition: no organisation, no user, no user for an export, and a userId
  // parameter naming someone other than the session's user.
  const struct {
    std::string topico, org, usuario;
    std::map<std::string, std::string> params;
    std::string erro;
  } recusas[] = {
      {"notification", "", "u1", {}, "sessao nao identificada"},
      {"notification", "o1", "", {}, "sessao nao identificada"},
      {"job-export", "o1", "", {}, "sessao nao identificada"},
      {"job-export", "o1", "u1", {{"userId", "u2"}}, "o canal de exportacao e do proprio usuario"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.topico + " " + r.erro);
    auto st = feeds.ResolveSubscriptions(Context(), {r.topico}, false, r.org, r.usuario, r.params);
    ASSERT_FALSE(st.ok());
    // The error kind is the same for each refusal, so the message is checked too, to tell which
    // rule refused.
    EXPECT_TRUE(Is(st.status(), realtime::ErrNotAuthorized)) << st.status();
    EXPECT_NE(st.status().message().find(r.erro), absl::string_view::npos) << st.status();
  }
  // Without an organisation the export channel is still the user's.
  auto sem_org =
      feeds.ResolveSubscriptions(Context(), {"job-export"}, false, "", "u1", {{"userId", "u1"}});
  ASSERT_TRUE(sem_org.ok()) << sem_org.status();
  EXPECT_EQ((*sem_org)[0].Channel, "export_u1");
}

}  // namespace
}  // namespace dv::notification
