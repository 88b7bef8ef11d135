/*
 * Exercises the repurchase rules from the plain text builders up to the agenda a seller sees. The
 * record tests append reminder events to a document's event list as JSON details and let
 * LeRecompras derive the state of line "l1" from them. The date tests run AplicaRecompra on closed
 * sales, then add postponements and dismissals and run it again, because the dates come from the
 * closing time and the record together. The last test needs a store with saved sales and a service
 * with a visibility filter, built in that order.
 */
#include "apps/vendas/pedido/recompra.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "apps/vendas/pedido/lista/gancho.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "models/app_context.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using testing::Doc;

// A whole hour in UTC, so the expected instants don't depend on the time zone of the machine
// running the tests.
absl::Time InstanteUtc(int ano, int mes, int dia, int hora) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, hora, 0, 0), absl::UTCTimeZone());
}

// Appends the record as an event with its JSON and its description. The reader tests thus go
// through the text DetalheRecompraJson writes, which checks writer and reader together. Calls must
// follow the intended order of events, since later records override earlier ones.
void RegistraNoDocumento(::pedido::Pedido& doc, const DetalheRecompra& d, absl::Time quando) {
  auto* ev = doc.add_events();
  ev->set_type(::pedido::PEDIDO_EVENT_TYPE_REPURCHASE_REMINDER);
  types::SetTimestamp(quando, ev->mutable_created_at());
  ev->set_details(DetalheRecompraJson(d));
  ev->set_description(DescricaoRecompra(d));
}

TEST(Recompra, TextsOfTheRecord) {
  EXPECT_EQ(JuntaNomes({}), "");
  EXPECT_EQ(JuntaNomes({"Ração"}), "Ração");
  EXPECT_EQ(JuntaNomes({"Ração", "Areia", "Coleira"}), "Ração, Areia e Coleira");
  // Sale number 0 means no number is known: the text is empty even though a date was given.
  EXPECT_EQ(TextoCompraNova({"p9", 0, "2025-03-01T02:30:00Z"}), "");
  // The day in the shop's zone, three hours behind UTC.
  EXPECT_EQ(TextoCompraNova({"p9", 87, "2025-03-01T02:30:00Z"}), "Venda nº 87 em 28/02/2025");
  // A date that doesn't parse is dropped and the number is kept.
  EXPECT_EQ(TextoCompraNova({"p9", 87, "ontem"}), "Venda nº 87");
  // One record can hold several facts. Here a failed send for two items and a dismissal of a third
  // become separate sentences, with the user's name closing the text.
  DetalheRecompra d;
  d.itens = {"Ração", "Areia"};
  d.canal = "whatsapp";
  d.falha = "número inválido";
  d.dispensados = {"Coleira"};
  d.motivo = "cliente mudou";
  d.usuario = "Ana Lima";
  EXPECT_EQ(
      DescricaoRecompra(d),
      "Lembrete de recompra de Ração e Areia. O lembrete ao cliente por WhatsApp não saiu: "
      "número inválido. Lembrete de recompra de Coleira dispensado: cliente mudou (Ana Lima)");
  DetalheRecompra vazio;
  // Unset fields are left out, so an empty record is "{}". The next check compares the JSON as
  // text and so fixes the order of the keys as well.
  EXPECT_EQ(DetalheRecompraJson(vazio), "{}");
  DetalheRecompra adiado;
  adiado.adiadoIds = {"l1"};
  adiado.adiados = {"Ração"};
  adiado.adiadoDias = 10;
  EXPECT_EQ(DetalheRecompraJson(adiado),
            R"({"adiadoIds":["l1"],"adiados":["Ração"],"adiadoDias":10})");
}

TEST(Recompra, TheReaderDerivesEachLinesStateFromTheRecord) {
  const absl::Time t0 = InstanteUtc(2025, 3, 1, 12);
  struct Caso {
    const char* nome;
    std::vector<DetalheRecompra> registros;
    ::pedido::RepurchaseStatus situacao;  // of line "l1"
    std::string detalhe;                  // of the treatment
    std::string historico;                // detail of the last history entry
    int32_t adiados;
  };
  // Builds a send record. A filled falha makes it a failure, a filled usuario a manual send, and
  // an empty channel with semEnvio a notice to the team alone.
  auto itens = [](std::string canal, std::string falha, std::string usuario, bool app = false,
                  std::string semEnvio = "") {
    DetalheRecompra d;
    d.itemIds = {"l1"};
    d.itens = {"Ração"};
    d.canal = std::move(canal);
    d.falha = std::move(falha);
    d.usuario = std::move(usuario);
    d.peloApp = app;
    d.semEnvio = std::move(semEnvio);
    return d;
  };
  auto dispensa = [] {
    DetalheRecompra d;
    d.dispensadoIds = {"l1"};
    d.dispensados = {"Ração"};
    return d;
  };
  auto reativa = [] {
    DetalheRecompra d;
    d.reativadoIds = {"l1"};
    d.reativados = {"Ração"};
    return d;
  };
  // A postponement holds the days it adds, not a new date. That is why two of them have to be
  // summed by the reader.
  auto adia = [](int dias) {
    DetalheRecompra d;
    d.adiadoIds = {"l1"};
    d.adiados = {"Ração"};
    d.adiadoDias = dias;
    return d;
  };
  auto comprou = [](int numero) {
    DetalheRecompra d;
    d.jaComprouIds = {"l1"};
    d.jaComprou = {"Ração"};
    // The sale's time is 02:30 UTC on March 1, which is 23:30 on February 28 in the shop's zone;
    // the expected texts say 28/02/2025. With number 0 the sale isn't named at all.
    d.jaComprouNovas["l1"] = {"p9", numero, "2025-03-01T02:30:00Z"};
    return d;
  };
  const std::vector<Caso> casos = {
      {"falha pelo WhatsApp",
       {itens("whatsapp", "F", "")},
       ::pedido::REPURCHASE_STATUS_FAILED,
       "F",
       "Por WhatsApp: F",
       0},
      {"envio manual por e-mail",
       {itens("email", "", "U")},
       ::pedido::REPURCHASE_STATUS_SENT,
       "",
       "Por e-mail, envio manual (U)",
       0},
      {"pelo aplicativo",
       {itens("whatsapp", "", "U", true)},
       ::pedido::REPURCHASE_STATUS_SENT,
       "",
       "Por WhatsApp, pelo aplicativo de quem enviou (U)",
       0},
      {"só a equipe",
       {itens("", "", "", false, "Cliente sem celular e e-mail")},
       ::pedido::REPURCHASE_STATUS_TEAM_ONLY,
       "Cliente sem celular e e-mail",
       "Cliente sem celular e e-mail",
       0},
      {"comprou de novo sem número",
       {comprou(0)},
       ::pedido::REPURCHASE_STATUS_BOUGHT_AGAIN,
       "",
       "Lembrete cancelado",
       0},
      {"comprou de novo",
       {comprou(87)},
       ::pedido::REPURCHASE_STATUS_BOUGHT_AGAIN,
       "Venda nº 87 em 28/02/2025",
       "Venda nº 87 em 28/02/2025. Lembrete cancelado",
       0},
      {"adiado duas vezes e reativado",
       {adia(10), adia(5), reativa()},
       ::pedido::REPURCHASE_STATUS_PENDING,
       "",
       "",
       15},
      {"dispensado e reativado",
       {dispensa(), reativa()},
       ::pedido::REPURCHASE_STATUS_PENDING,
       "",
       "",
       0},
      {"enviado e dispensado",
       {itens("email", "", ""), dispensa()},
       ::pedido::REPURCHASE_STATUS_DISMISSED,
       "",
       "",
       0},
      {"dispensado e enviado à mão",
       {dispensa(), itens("email", "", "U")},
       ::pedido::REPURCHASE_STATUS_SENT,
       "",
       "Por e-mail, envio manual (U)",
       0},
  };
  for (const auto& c : casos) {
    ::pedido::Pedido doc;
    absl::Time t = t0;
    // Advances the clock one minute per record, giving the events increasing times in the order of
    // the list.
    for (const auto& r : c.registros) RegistraNoDocumento(doc, r, t += absl::Minutes(1));
    const LeituraDeRecompras l = LeRecompras(doc);
    auto it = l.tratamentos.find("l1");
    // A line without a treatment is pending. Reading it this way lets the reactivation cases pass
    // whether the reader removes the treatment or marks it pending.
    const auto situacao =
        it == l.tratamentos.end() ? ::pedido::REPURCHASE_STATUS_PENDING : it->second.situacao;
    EXPECT_EQ(situacao, c.situacao) << c.nome;
    if (it != l.tratamentos.end()) EXPECT_EQ(it->second.detalhe, c.detalhe) << c.nome;
    // One history entry per record is expected, including those a later record overrides. It is an
    // ASSERT because back() on the next line needs a non-empty list.
    ASSERT_EQ(l.historico.at("l1").size(), c.registros.size()) << c.nome;
    EXPECT_EQ(l.historico.at("l1").back().detail(), c.historico) << c.nome;
    // Postponed days survive a reactivation: 10 and 5 days followed by a reactivation still give
    // 15. A line that was not postponed has no entry and counts as 0.
    const int32_t adiados = l.adiados.count("l1") ? l.adiados.at("l1") : 0;
    EXPECT_EQ(adiados, c.adiados) << c.nome;
  }

  // Details that do not read change nothing.
  ::pedido::Pedido doc;
  RegistraNoDocumento(doc, dispensa(), t0);
  auto* quebrado = doc.add_events();
  quebrado->set_type(::pedido::PEDIDO_EVENT_TYPE_REPURCHASE_REMINDER);
  quebrado->set_details("{não é json");
  const LeituraDeRecompras l = LeRecompras(doc);
  // The dismissal written before the unreadable event still stands, and that event adds no history
  // entry.
  EXPECT_EQ(l.tratamentos.at("l1").situacao, ::pedido::REPURCHASE_STATUS_DISMISSED);
  EXPECT_EQ(l.historico.at("l1").size(), 1u);
}

TEST(Recompra, DatesOfAClosedSaleOfAnIdentifiedCustomer) {
  // Three kinds of line: a product with an id and 30 days, a product with 0 days that must get no
  // date, and a service without an id and 7 days. The closing is on March 1 at 10:00 UTC.
  const std::string linhas =
      R"("produtos":[{"id":"l1","nome":"Ração","recompraDias":30},{"nome":"Areia","recompraDias":0}],)"
      R"("servicos":[{"servicoNome":"Banho","recompraDias":7}],)"
      R"("dataHoraFechamento":"2025-03-01T10:00:00Z")";
  struct Caso {
    const char* nome;
    std::string json;
    bool datado;
  };
  const std::vector<Caso> casos = {
      {"venda fechada com cliente",
       R"({"tipo":"ped","situacao":"FECHADO","pessoa":{"id":"c1"},)" + linhas + "}", true},
      {"OS fechada com CPF",
       R"({"tipo":"os","situacao":"FECHADO","pessoa":{"cpfCnpj":"1"},)" + linhas + "}", true},
      {"cliente sem id, documento nem nome",
       R"({"tipo":"ped","situacao":"FECHADO","pessoa":{"nome":"  "},)" + linhas + "}", false},
      {"sem cliente", R"({"tipo":"ped","situacao":"FECHADO",)" + linhas + "}", false},
      {"venda em aberto",
       R"({"tipo":"ped","situacao":"PENDENTE","pessoa":{"id":"c1"},)" + linhas + "}", false},
      {"orçamento", R"({"tipo":"orc","situacao":"FECHADO","pessoa":{"id":"c1"},)" + linhas + "}",
       false},
  };
  for (const auto& c : casos) {
    ::pedido::Pedido doc = Doc(c.json);
    // Dates left from an earlier closing go as well.
    types::SetTimestamp(InstanteUtc(2020, 1, 1, 0), doc.mutable_recompra_em());
    AplicaRecompra(doc);
    if (!c.datado) {
      EXPECT_FALSE(doc.has_recompra_em()) << c.nome;
      EXPECT_FALSE(doc.has_recompra_ate()) << c.nome;
      for (const auto& p : doc.produtos()) EXPECT_FALSE(p.has_recompra_em()) << c.nome;
      continue;
    }
    // 30 days after March 1 is March 31, at the same hour as the closing.
    EXPECT_EQ(types::Instante(doc.produtos(0).recompra_em()), InstanteUtc(2025, 3, 31, 10))
        << c.nome;
    // An existing id is kept, since the record refers to lines by it; the service further down had
    // none and receives one.
    EXPECT_EQ(doc.produtos(0).id(), "l1") << c.nome;
    EXPECT_FALSE(doc.produtos(1).has_recompra_em()) << c.nome;
    EXPECT_EQ(types::Instante(doc.servicos(0).recompra_em()), InstanteUtc(2025, 3, 8, 10))
        << c.nome;
    EXPECT_FALSE(doc.servicos(0).id().empty()) << "a dated line gets an id: " << c.nome;
    // The document holds the earliest and the latest of its lines' dates: March 8 from the service
    // and March 31 from the product.
    EXPECT_EQ(types::Instante(doc.recompra_em()), InstanteUtc(2025, 3, 8, 10)) << c.nome;
    EXPECT_EQ(types::Instante(doc.recompra_ate()), InstanteUtc(2025, 3, 31, 10)) << c.nome;
  }

  // Postponements move the line; a treated line leaves the next date.
  ::pedido::Pedido doc =
      Doc(R"({"tipo":"ped","situacao":"FECHADO","pessoa":{"id":"c1"},)" + linhas + "}");
  // The first run gives the service line its id, which the dismissal below needs.
  AplicaRecompra(doc);
  DetalheRecompra adia;
  adia.adiadoIds = {"l1"};
  adia.adiadoDias = 10;
  RegistraNoDocumento(doc, adia, InstanteUtc(2025, 3, 2, 0));
  adia.adiadoDias = 5;
  RegistraNoDocumento(doc, adia, InstanteUtc(2025, 3, 3, 0));
  AplicaRecompra(doc);
  // The postponements add up: March 31 plus 10 and 5 days is April 15.
  EXPECT_EQ(types::Instante(doc.produtos(0).recompra_em()), InstanteUtc(2025, 4, 15, 10));
  DetalheRecompra dispensa;
  dispensa.dispensadoIds = {doc.servicos(0).id(), "l1"};
  RegistraNoDocumento(doc, dispensa, InstanteUtc(2025, 3, 4, 0));
  AplicaRecompra(doc);
  // With both dated lines dismissed no next date remains, yet the last date stays at April 15.
  EXPECT_FALSE(doc.has_recompra_em());
  EXPECT_EQ(types::Instante(doc.recompra_ate()), InstanteUtc(2025, 4, 15, 10));
}

TEST(Recompra, DefaultValidityOfAQuote) {
  struct Caso {
    const char* nome;
    std::string json;
    int dias;
    bool validade;
  };
  const std::vector<Caso> casos = {
      {"orçamento novo", R"({"tipo":"orc","dataHoraRegistro":"2026-03-01T22:30:00Z"})", 15, true},
      {"zero dias", R"({"tipo":"orc","dataHoraRegistro":"2026-03-01T22:30:00Z"})", 0, false},
      {"dias negativos", R"({"tipo":"orc","dataHoraRegistro":"2026-03-01T22:30:00Z"})", -3, false},
      {"pedido", R"({"tipo":"ped","dataHoraRegistro":"2026-03-01T22:30:00Z"})", 15, false},
  };
  for (const auto& c : casos) {
    ::pedido::Pedido doc = Doc(c.json);
    // The validity counts from the registration and keeps its time: March 1 at 22:30 plus 15 days
    // is March 16 at 22:30. Zero or negative days, and documents other than quotes, get none.
    AplicaValidadePadrao(doc, c.dias);
    EXPECT_EQ(doc.has_validade(), c.validade) << c.nome;
    if (c.validade) {
      EXPECT_EQ(types::Instante(doc.validade()), InstanteUtc(2026, 3, 16, 22) + absl::Minutes(30))
          << c.nome;
    }
  }
  ::pedido::Pedido digitada = Doc(
      R"({"tipo":"orc","dataHoraRegistro":"2026-03-01T22:30:00Z","validade":"2026-03-05T00:00:00Z"})");
  // A validity already typed in is left as it is.
  AplicaValidadePadrao(digitada, 15);
  EXPECT_EQ(types::Instante(digitada.validade()), InstanteUtc(2026, 3, 5, 0));
}

// The agenda reads closed sales for itself: a seller without the right to
// every sale sees only the lines of their own, one without a linked person
// none, as the sales list shows them.
TEST(Recompra, TheAgendaShowsASellerOnlyTheirOwnSales) {
  testing::BancoDePedidos banco("agenda_vendedor");
  // Two sales that differ in id and seller alone, so what a user gets back depends on the
  // visibility filter.
  for (const auto& [id, vendedor] :
       std::vector<std::pair<std::string, std::string>>{{"v-bia", "pv2"}, {"v-outro", "pv9"}}) {
    auto doc =
        Doc(R"({"tipo":"ped","situacao":"FECHADO","vendedor":{"id":")" + vendedor +
            R"("},"pessoa":{"id":"c1","nome":"CLIENTE"},"recompraAte":"2027-02-10T15:00:00Z",)"
            R"("produtos":[{"id":"l1","produtoId":"p1","nome":"RACAO","quantidade":1,)"
            R"("recompraDias":30,"recompraEm":"2027-02-10T15:00:00Z"}]})");
    doc.set_id(id);
    ASSERT_TRUE(banco.store->Create(testing::Ctx(), doc).ok());
  }
  auto server = NewPedidoServer(banco.store);
  ASSERT_TRUE(server.ok()) << server.status();
  lista::Lista l;
  // Only "gerente" may see every sale. "bia" is linked to seller pv2, and other users to no one.
  l.tem_permissao = [](const Context& ctx, std::string_view) {
    return models::GetAppContext(ctx).UserId == "gerente";
  };
  l.pessoa_do_usuario = [](const Context&, std::string_view user) -> absl::StatusOr<std::string> {
    return user == "bia" ? "pv2" : "";
  };
  auto s = Service::New({.PedidoServer = server->shared(),
                         .visibilidadeDoVendedor = [l](const Context& ctx, ::Filter* f) {
                           return lista::FiltraVisibilidade(l, ctx, f);
                         }});
  ::pedido::ListRepurchasesRequest req;
  // Both limits are noon while the lines fall due at 15:00 of that day. They are still expected,
  // so the range has to work by day and not by instant.
  types::SetTimestamp(InstanteUtc(2027, 2, 10, 12), req.mutable_from());
  types::SetTimestamp(InstanteUtc(2027, 2, 10, 12), req.mutable_to());
  auto vendas = [&](const std::string& user) {
    models::AppContext app;
    app.OrgId = "1";
    app.UserId = user;
    auto r = ListRepurchases(*s, testing::Ctx().WithValue(std::string(models::kAppContextKey), app),
                             req);
    // EXPECT doesn't stop the lambda on a failure, hence the second look at ok() before the
    // response is read.
    EXPECT_TRUE(r.ok()) << r.status();
    std::set<std::string> ids;
    if (r.ok())
      for (const auto& x : r->repurchases()) ids.insert(x.order_id());
    return ids;
  };
  EXPECT_EQ(vendas("gerente"), (std::set<std::string>{"v-bia", "v-outro"}));
  EXPECT_EQ(vendas("bia"), std::set<std::string>{"v-bia"});
  // A user linked to no one gets an empty agenda, not an unfiltered one.
  EXPECT_EQ(vendas("caio"), std::set<std::string>{});
}

}  // namespace
}  // namespace dv::pedido
