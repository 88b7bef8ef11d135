// The in-process substitutes of the sales service's clients: where each
// operation goes, the failures without a target, the sequence's own count
// and the message operations the substitute does not define.
#include "apps/vendas/pedido/nuvem/substitutos.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "apps/financeiro/contas/contas.pb.h"
#include "apps/person/person.pb.h"
#include "apps/sequencial/sequencial.pb.h"
#include "apps/vendas/pedido/testing/apoio.h"

namespace dv::pedido {
namespace {

// A target that answers each call with a copy of the request and records
// where it arrived.
struct AlvoGravador : InstanciaAlvo {
  std::vector<std::string> chamadas;  // "crud Op" / "servico Op"
  std::vector<const google::protobuf::Message*> pedidos;
  MensagemPtr resposta;  // answered when set, else a copy of the request
  absl::StatusOr<MensagemPtr> Responde(std::string onde, std::string_view op,
                                       const google::protobuf::Message& req) {
    chamadas.push_back(onde + " " + std::string(op));
    pedidos.push_back(&req);
    if (op == "Delete") return absl::NotFoundError("erro do alvo");
    const google::protobuf::Message& modelo = resposta ? *resposta : req;
    MensagemPtr m(modelo.New());
    m->CopyFrom(modelo);
    return m;
  }
  absl::StatusOr<MensagemPtr> Crud(const Context&, std::string_view op,
                                   const google::protobuf::Message& req) override {
    return Responde("crud", op, req);
  }
  absl::StatusOr<MensagemPtr> Servico(const Context&, std::string_view op,
                                      const google::protobuf::Message& req) override {
    return Responde("servico", op, req);
  }
};

TEST(Substitutos, SendEachOperationWhereItsTableSays) {
  InstanciasAlvo alvos;
  Dependencias d;
  Substitutos s = UseMockClients(d, alvos);
  ASSERT_EQ(s.porAlvo.size(), 17u);
  struct Caso {
    Alvo alvo;
    const char* op;
    const char* destino;  // what the target sees; "" when the substitute answers itself
  };
  const Caso casos[] = {
      {Alvo::kPessoa, "Get", "crud Get"},
      {Alvo::kPessoa, "VouchContact", "servico VouchContact"},
      {Alvo::kProduto, "List", "crud List"},
      {Alvo::kProduto, "GetEstoqueGrupo", "servico GetEstoqueGrupo"},
      {Alvo::kServico, "Clone", "servico Clone"},
      {Alvo::kFormaPagamento, "Import", "servico Import"},
      {Alvo::kImportacao, "Update", "crud Update"},
      {Alvo::kMarca, "Create", "crud Create"},
      {Alvo::kTipoObjeto, "List", "crud List"},
      // Titles: Create is the service's own, the other four the server's.
      {Alvo::kContasReceber, "Create", "servico Create"},
      {Alvo::kContasReceber, "Update", "crud Update"},
      {Alvo::kContasReceber, "SendPaymentLink", "servico SendPaymentLink"},
      {Alvo::kContasPagar, "Create", "servico Create"},
      {Alvo::kContasPagar, "Get", "crud Get"},
      {Alvo::kCartaCredito, "RegistraUtilizacao", "servico RegistraUtilizacao"},
      {Alvo::kMovimentoCaixa, "GetSaldo", "servico GetSaldo"},
      {Alvo::kSequencial, "Update", "crud Update"},
      {Alvo::kDesconto, "ValidateCoupon", "servico ValidateCoupon"},
      {Alvo::kTabelaPreco, "ResolvePrecos", "servico ResolvePrecos"},
      {Alvo::kAcompanhamento, "ResetDefaults", "servico resetDefaults"},
      {Alvo::kCobranca, "ClaimPayment", "servico ClaimPayment"},
      {Alvo::kMensagem, "SendSms", "servico SendSms"},
  };
  std::map<Alvo, std::shared_ptr<AlvoGravador>> gravadores;
  for (const auto& [alvo, _] : s.porAlvo) {
    gravadores[alvo] = std::make_shared<AlvoGravador>();
    alvos.Set(alvo, gravadores[alvo]);  // after the substitutes: read at each call
  }
  for (const Caso& c : casos) {
    SCOPED_TRACE(s[c.alvo].SemInstancia() + " " + c.op);
    ::person::GetRequest req;
    req.set_id("x1");
    auto r = s[c.alvo].Chama(testing::Ctx(), c.op, req);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(static_cast<const ::person::GetRequest&>(**r).id(), "x1");
    auto& g = *gravadores[c.alvo];
    ASSERT_FALSE(g.chamadas.empty());
    EXPECT_EQ(g.chamadas.back(), c.destino);
    EXPECT_EQ(g.pedidos.back(), &req) << "the request goes as it came";
  }
  // The target's errors come back unchanged.
  auto erro = s[Alvo::kPessoa].Chama(testing::Ctx(), "Delete", ::person::GetRequest());
  EXPECT_EQ(erro.status(), absl::NotFoundError("erro do alvo"));
  // The service's own clients go through the substitutes.
  auto pessoa = std::make_unique<::person::GetResponse>();
  pessoa->mutable_person()->set_id("p9");
  gravadores[Alvo::kPessoa]->resposta = std::move(pessoa);
  ::person::GetRequest get;
  get.set_id("p9");
  auto lida = d.personClient->Get(testing::Ctx(), get);
  ASSERT_TRUE(lida.ok()) << lida.status();
  EXPECT_EQ(lida->person().id(), "p9");
  EXPECT_EQ(gravadores[Alvo::kPessoa]->chamadas.back(), "crud Get");
  // So do the title clients: a receivable and a fee payable are created by
  // their services, a listing read from the server.
  ::contas::CreateContasRequest titulo;
  titulo.mutable_contas()->set_origem_id("parc-1");
  gravadores[Alvo::kContasReceber]->resposta = std::make_unique<::contas::CreateContasResponse>();
  ASSERT_TRUE(d.contasReceberClient->Create(testing::Ctx(), titulo).ok());
  EXPECT_EQ(gravadores[Alvo::kContasReceber]->chamadas.back(), "servico Create");
  gravadores[Alvo::kContasPagar]->resposta = std::make_unique<::contas::ListContasResponse>();
  ASSERT_TRUE(d.contasPagarClient->List(testing::Ctx(), ::contas::ListContasRequest()).ok());
  EXPECT_EQ(gravadores[Alvo::kContasPagar]->chamadas.back(), "crud List");
  // An answer of another type is an internal error, never a bad cast.
  gravadores[Alvo::kContasPagar]->resposta = std::make_unique<::person::GetResponse>();
  EXPECT_EQ(d.contasPagarClient->Create(testing::Ctx(), titulo).status().code(),
            absl::StatusCode::kInternal);
}

TEST(Substitutos, WithoutTheirTargetsEveryOperationFailsNamingIt) {
  InstanciasAlvo alvos;
  Dependencias d;
  Substitutos s = UseMockClients(d, alvos);
  const std::map<Alvo, std::pair<const char*, const char*>> casos = {
      {Alvo::kPessoa, {"Create", "person.ServiceInstance is nil"}},
      {Alvo::kProduto, {"AddMedia", "produto.ServiceInstance is nil"}},
      {Alvo::kServico, {"Get", "servico.ServiceInstance is nil"}},
      {Alvo::kFormaPagamento, {"Clone", "formapagamento.ServiceInstance is nil"}},
      {Alvo::kImportacao, {"List", "importmapping.ServiceInstance is nil"}},
      {Alvo::kMarca, {"Get", "marca.ServiceInstance is nil"}},
      {Alvo::kTipoObjeto, {"Delete", "tipoobjeto.ServiceInstance is nil"}},
      {Alvo::kContasReceber, {"Create", "contas.ServiceContaReceber is nil"}},
      {Alvo::kContasPagar, {"Duplicata", "contasgrpc.ServiceContaPagar is nil"}},
      {Alvo::kCartaCredito, {"Print", "cartacredito.ServiceInstance is nil"}},
      {Alvo::kMovimentoCaixa, {"Resumo", "movimentocaixa.ServiceInstance is nil"}},
      {Alvo::kSequencial, {"GetNext", "sequencial.ServiceInstance is nil"}},
      {Alvo::kDesconto, {"GetDesconto", "desconto.ServiceInstance is nil"}},
      {Alvo::kTabelaPreco, {"GetTabelaDoCliente", "tabelapreco.ServiceInstance is nil"}},
      {Alvo::kAcompanhamento, {"ResetDefaults", "acompanhamento.ServiceInstance is nil"}},
      {Alvo::kCobranca, {"GetPublic", "billingsvc.ServiceInstance is nil"}},
      {Alvo::kMensagem, {"SendMail", "message.ServiceInstance is nil"}},
  };
  ASSERT_EQ(casos.size(), s.porAlvo.size());
  for (const auto& [alvo, caso] : casos) {
    const auto& [op, mensagem] = caso;
    SCOPED_TRACE(mensagem);
    auto r = s[alvo].Chama(testing::Ctx(), op, ::person::GetRequest());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), mensagem);
  }
  EXPECT_EQ(d.personClient->List(testing::Ctx(), ::person::ListRequest()).status().message(),
            "person.ServiceInstance is nil");
  // The catalogue's Report never reaches its target, set or not.
  for (bool com_alvo : {false, true}) {
    if (com_alvo) alvos.Set(Alvo::kServico, std::make_shared<AlvoGravador>());
    auto r = s[Alvo::kServico].Chama(testing::Ctx(), "Report", ::person::GetRequest());
    EXPECT_EQ(r.status().message(), "Report not implemented in mock");
  }
}

TEST(Substitutos, MessageOperationsItDoesNotDefineAreUnimplemented) {
  InstanciasAlvo alvos;
  auto alvo = std::make_shared<AlvoGravador>();
  alvos.Set(Alvo::kMensagem, alvo);
  Dependencias d;
  Substitutos s = UseMockClients(d, alvos);
  for (const char* op :
       {"Create", "Update", "Delete", "Get", "List", "Send", "SendFacebook", "SendInstagram",
        "SendTelegram", "SendX", "AddInteraction", "DeleteInteraction", "ListInteractions"}) {
    SCOPED_TRACE(op);
    auto r = s[Alvo::kMensagem].Chama(testing::Ctx(), op, ::person::GetRequest());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kUnimplemented);
    EXPECT_EQ(r.status().message(), std::string("method ") + op + " not implemented");
  }
  EXPECT_TRUE(alvo->chamadas.empty());
  EXPECT_TRUE(
      s[Alvo::kMensagem].Chama(testing::Ctx(), "SendWhatsApp", ::person::GetRequest()).ok());
  EXPECT_EQ(alvo->chamadas, std::vector<std::string>{"servico SendWhatsApp"});
}

TEST(Substitutos, TheSequenceCountsItselfFromEachInstall) {
  InstanciasAlvo alvos;
  Dependencias d;
  Substitutos primeiro = UseMockClients(d, alvos);
  EXPECT_EQ(d.sequencialClient->GetNext(testing::Ctx(), "sales_TIPO_PEDIDO").status().message(),
            "sequencial.ServiceInstance is nil");
  auto alvo = std::make_shared<AlvoGravador>();
  alvos.Set(Alvo::kSequencial, alvo);
  auto proximo = [](Substituto& s, const std::string& id) {
    ::sequencial::GetNextRequest req;
    req.set_id(id);
    req.set_quantity(5);
    auto r = s.Chama(testing::Ctx(), "GetNext", req);
    EXPECT_TRUE(r.ok()) << r.status();
    const auto& resp = static_cast<const ::sequencial::GetNextResponse&>(**r);
    EXPECT_EQ(resp.formatted(), "");
    return resp.number();
  };
  EXPECT_EQ(proximo(primeiro[Alvo::kSequencial], "a"), 1);
  EXPECT_EQ(proximo(primeiro[Alvo::kSequencial], "b"), 2) << "whatever the request names";
  EXPECT_EQ(*d.sequencialClient->GetNext(testing::Ctx(), "c"), 3);
  EXPECT_TRUE(alvo->chamadas.empty()) << "the instance is required, never called";

  // A second install starts again: numbers repeat.
  Dependencias outra;
  Substitutos segundo = UseMockClients(outra, alvos);
  EXPECT_EQ(proximo(segundo[Alvo::kSequencial], "a"), 1);
  EXPECT_EQ(proximo(primeiro[Alvo::kSequencial], "a"), 4);

  // Concurrent calls get distinct, consecutive numbers.
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<int32_t> vistos;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        int32_t n = *outra.sequencialClient->GetNext(testing::Ctx(), "x");
        std::lock_guard l(mu);
        vistos.insert(n);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(vistos.size(), 200u);
  EXPECT_EQ(*vistos.begin(), 2);
  EXPECT_EQ(*vistos.rbegin(), 201);
}

}  // namespace
}  // namespace dv::pedido
