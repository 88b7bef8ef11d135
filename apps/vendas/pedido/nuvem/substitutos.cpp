#include "apps/vendas/pedido/nuvem/substitutos.h"

#include <set>

#include "absl/strings/str_cat.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "apps/sequencial/sequencial.pb.h"

namespace dv::pedido {
namespace {

using Ops = std::set<std::string, std::less<>>;

struct Tabela {
  std::string semInstancia;
  Ops crud;     // to the instance's generated CRUD server
  Ops servico;  // to the service's own operation
};

const Ops kCrudCinco = {"Create", "Update", "Delete", "Get", "List"};
const Ops kCrudSemCreate = {"Update", "Delete", "Get", "List"};

const std::map<Alvo, Tabela>& Tabelas() {
  static const auto* t = new std::map<Alvo, Tabela>{
      {Alvo::kPessoa,
       {"person.ServiceInstance is nil",
        kCrudCinco,
        {"Import", "Report", "Export", "BatchUpdate", "SendContactVerification",
         "ConfirmContactVerification", "VouchContact"}}},
      {Alvo::kProduto,
       {"produto.ServiceInstance is nil",
        kCrudCinco,
        {"GetProductsAdditionalData", "AddMovimentacaoEstoque", "GetMovimentacaoEstoque",
         "CorrecaoMovimentacao", "GerarArquivoBalanca", "Report", "AjustarEstoque",
         "ExecutarAlteracoesConjuntas", "AddMedia", "UpdateMedia", "DeleteMedia", "GenerateSeoMeta",
         "SugereFiscalIa", "LeFotoIa", "ConsultaDadosPublicos", "Import", "Export", "Clone",
         "GetEstoqueGrupo"}}},
      {Alvo::kServico,
       {"servico.ServiceInstance is nil",
        kCrudCinco,
        {"Import", "ExecutarAlteracoesConjuntas", "Clone"}}},
      {Alvo::kFormaPagamento,
       {"formapagamento.ServiceInstance is nil", kCrudCinco, {"Import", "Clone"}}},
      {Alvo::kImportacao, {"importmapping.ServiceInstance is nil", kCrudCinco, {}}},
      {Alvo::kMarca, {"marca.ServiceInstance is nil", kCrudCinco, {}}},
      {Alvo::kTipoObjeto, {"tipoobjeto.ServiceInstance is nil", kCrudCinco, {}}},
      {Alvo::kContasReceber,
       {"contas.ServiceContaReceber is nil",
        kCrudSemCreate,
        {"Create",
         "Cancelar",
         "AddPagamento",
         "UpdatePagamento",
         "DeletePagamento",
         "AtualizaComprovante",
         "AlteracaoConjunta",
         "MesclaContas",
         "Dashboard",
         "Report",
         "Clone",
         "GetOutstandingBalance",
         "FaturamentoConjunto",
         "Import",
         "Duplicata",
         "Export",
         "ImprimirRecibo",
         "SendPaymentLink",
         "GeraBoleto",
         "Fatura",
         "SugerePlanoContaIa",
         "LeDocumentoIa"}}},
      {Alvo::kContasPagar,
       {"contasgrpc.ServiceContaPagar is nil",
        kCrudSemCreate,
        {"Create", "Cancelar", "AddPagamento", "UpdatePagamento", "DeletePagamento",
         "AtualizaComprovante", "AlteracaoConjunta", "MesclaContas", "Dashboard", "Report", "Clone",
         "GetOutstandingBalance", "FaturamentoConjunto", "Import", "Duplicata", "Export",
         "ImprimirRecibo", "SugerePlanoContaIa", "LeDocumentoIa"}}},
      {Alvo::kCartaCredito,
       {"cartacredito.ServiceInstance is nil", kCrudCinco, {"Print", "RegistraUtilizacao"}}},
      {Alvo::kMovimentoCaixa,
       {"movimentocaixa.ServiceInstance is nil",
        kCrudCinco,
        {"Report", "GetSaldo", "TransferenciaCaixa", "BatchUpdate", "Resumo", "Dashboard"}}},
      {Alvo::kSequencial, {"sequencial.ServiceInstance is nil", kCrudCinco, {}}},
      {Alvo::kDesconto,
       {"desconto.ServiceInstance is nil",
        kCrudCinco,
        {"GetDesconto", "UseCoupon", "ReleaseCoupon", "ValidateCoupon", "GetDescontosProdutos"}}},
      {Alvo::kTabelaPreco,
       {"tabelapreco.ServiceInstance is nil", kCrudCinco, {"ResolvePrecos", "GetTabelaDoCliente"}}},
      {Alvo::kAcompanhamento, {"acompanhamento.ServiceInstance is nil", kCrudCinco, {}}},
      {Alvo::kCobranca,
       {"billingsvc.ServiceInstance is nil",
        kCrudCinco,
        {"GetPublic", "Dashboard", "ClaimPayment"}}},
      // Only three operations of its client: the others answer Unimplemented
      // instead of reaching an empty client.
      {Alvo::kMensagem,
       {"message.ServiceInstance is nil", {}, {"SendMail", "SendWhatsApp", "SendSms"}}},
  };
  return *t;
}

absl::Status NaoImplementado(std::string_view op) {
  return absl::UnimplementedError(absl::StrCat("method ", std::string(op), " not implemented"));
}

// The target's answer as the narrow client's message type.
template <class Resposta>
absl::StatusOr<Resposta> Como(absl::StatusOr<MensagemPtr> r) {
  if (!r.ok()) return r.status();
  auto* m = dynamic_cast<Resposta*>(r->get());
  if (m == nullptr) {
    return absl::InternalError(absl::StrCat("resposta inesperada do substituto: ",
                                            (*r) ? (*r)->GetTypeName() : "nenhuma"));
  }
  return std::move(*m);
}

class PessoasSubstitutas : public PersonClient {
 public:
  explicit PessoasSubstitutas(std::shared_ptr<Substituto> s) : s_(std::move(s)) {}
  absl::StatusOr<::person::ListResponse> List(const Context& ctx,
                                              const ::person::ListRequest& req) override {
    return Como<::person::ListResponse>(s_->Chama(ctx, "List", req));
  }
  absl::StatusOr<::person::GetResponse> Get(const Context& ctx,
                                            const ::person::GetRequest& req) override {
    return Como<::person::GetResponse>(s_->Chama(ctx, "Get", req));
  }
  absl::StatusOr<::person::ImportResponse> Import(const Context& ctx,
                                                  const ::person::ImportRequest& req) override {
    return Como<::person::ImportResponse>(s_->Chama(ctx, "Import", req));
  }

 private:
  std::shared_ptr<Substituto> s_;
};

class ProdutosSubstitutos : public ProductClient {
 public:
  explicit ProdutosSubstitutos(std::shared_ptr<Substituto> s) : s_(std::move(s)) {}
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context& ctx, const ::produto::ListProdutoRequest& req) override {
    return Como<::produto::ListProdutoResponse>(s_->Chama(ctx, "List", req));
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context& ctx, const ::produto::AddMovimentacaoEstoqueRequest& req) override {
    return Como<::produto::AddMovimentacaoEstoqueResponse>(
        s_->Chama(ctx, "AddMovimentacaoEstoque", req));
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context& ctx, const ::produto::GetProductsAdditionalDataRequest& req) override {
    return Como<::produto::GetProductsAdditionalDataResponse>(
        s_->Chama(ctx, "GetProductsAdditionalData", req));
  }
  absl::StatusOr<::produto::ImportProdutoResponse> Import(
      const Context& ctx, const ::produto::ImportProdutoRequest& req) override {
    return Como<::produto::ImportProdutoResponse>(s_->Chama(ctx, "Import", req));
  }

 private:
  std::shared_ptr<Substituto> s_;
};

class ServicosSubstitutos : public ServicoClient {
 public:
  explicit ServicosSubstitutos(std::shared_ptr<Substituto> s) : s_(std::move(s)) {}
  absl::StatusOr<::servico::ListServicoResponse> List(
      const Context& ctx, const ::servico::ListServicoRequest& req) override {
    return Como<::servico::ListServicoResponse>(s_->Chama(ctx, "List", req));
  }
  absl::StatusOr<::servico::GetServicoResponse> Get(
      const Context& ctx, const ::servico::GetServicoRequest& req) override {
    return Como<::servico::GetServicoResponse>(s_->Chama(ctx, "Get", req));
  }
  absl::StatusOr<::servico::ImportServicoResponse> Import(
      const Context& ctx, const ::servico::ImportServicoRequest& req) override {
    return Como<::servico::ImportServicoResponse>(s_->Chama(ctx, "Import", req));
  }

 private:
  std::shared_ptr<Substituto> s_;
};

class DescontosSubstitutos : public DescontoClient {
 public:
  explicit DescontosSubstitutos(std::shared_ptr<Substituto> s) : s_(std::move(s)) {}
  absl::StatusOr<::desconto::GetDescontoResponse> GetDesconto(
      const Context& ctx, const ::desconto::GetDescontoRequest& req) const override {
    return Como<::desconto::GetDescontoResponse>(s_->Chama(ctx, "GetDesconto", req));
  }
  absl::StatusOr<::desconto::ValidateCouponResponse> ValidateCoupon(
      const Context& ctx, const ::desconto::ValidateCouponRequest& req) const override {
    return Como<::desconto::ValidateCouponResponse>(s_->Chama(ctx, "ValidateCoupon", req));
  }
  absl::StatusOr<::desconto::UseCouponResponse> UseCoupon(
      const Context& ctx, const ::desconto::UseCouponRequest& req) const override {
    return Como<::desconto::UseCouponResponse>(s_->Chama(ctx, "UseCoupon", req));
  }
  absl::StatusOr<::desconto::ReleaseCouponResponse> ReleaseCoupon(
      const Context& ctx, const ::desconto::ReleaseCouponRequest& req) const override {
    return Como<::desconto::ReleaseCouponResponse>(s_->Chama(ctx, "ReleaseCoupon", req));
  }

 private:
  std::shared_ptr<Substituto> s_;
};

class FormasSubstitutas : public PaymentMethodClient {
 public:
  explicit FormasSubstitutas(std::shared_ptr<Substituto> s) : s_(std::move(s)) {}
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context& ctx, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    return Como<::PaymentMethod::ListPaymentMethodResponse>(s_->Chama(ctx, "List", req));
  }
  absl::StatusOr<::PaymentMethod::ImportPaymentMethodResponse> Import(
      const Context& ctx, const ::PaymentMethod::ImportPaymentMethodRequest& req) override {
    return Como<::PaymentMethod::ImportPaymentMethodResponse>(s_->Chama(ctx, "Import", req));
  }

 private:
  std::shared_ptr<Substituto> s_;
};

class SequenciasSubstitutas : public SequencialClient {
 public:
  explicit SequenciasSubstitutas(std::shared_ptr<Substituto> s) : s_(std::move(s)) {}
  absl::StatusOr<int32_t> GetNext(const Context& ctx, const std::string& key) override {
    ::sequencial::GetNextRequest req;
    req.set_id(key);
    auto r = Como<::sequencial::GetNextResponse>(s_->Chama(ctx, "GetNext", req));
    if (!r.ok()) return r.status();
    return r->number();
  }
  absl::Status Update(const Context& ctx, const ::sequencial::Sequencial& seq) override {
    ::sequencial::UpdateRequest req;
    req.set_id(seq.id());
    *req.mutable_sequencial() = seq;
    return s_->Chama(ctx, "Update", req).status();
  }
  absl::Status Create(const Context& ctx, const ::sequencial::Sequencial& seq) override {
    ::sequencial::CreateRequest req;
    *req.mutable_sequencial() = seq;
    return s_->Chama(ctx, "Create", req).status();
  }

 private:
  std::shared_ptr<Substituto> s_;
};

class ReceberSubstituto : public contas::ContasReceberServiceClient {
 public:
  explicit ReceberSubstituto(std::shared_ptr<Substituto> s) : s_(std::move(s)) {}
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context& ctx, const ::contas::CreateContasRequest& req) override {
    return Como<::contas::CreateContasResponse>(s_->Chama(ctx, "Create", req));
  }
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context& ctx, const ::contas::UpdateContasRequest& req) override {
    return Como<::contas::UpdateContasResponse>(s_->Chama(ctx, "Update", req));
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context& ctx, const ::contas::CancelarRequest& req) override {
    return Como<::contas::CancelarResponse>(s_->Chama(ctx, "Cancelar", req));
  }
  absl::StatusOr<::contas::ListContasResponse> List(
      const Context& ctx, const ::contas::ListContasRequest& req) override {
    return Como<::contas::ListContasResponse>(s_->Chama(ctx, "List", req));
  }
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context& ctx, const ::contas::GeraBoletoRequest& req) override {
    return Como<::contas::GeraBoletoResponse>(s_->Chama(ctx, "GeraBoleto", req));
  }

 private:
  std::shared_ptr<Substituto> s_;
};

class PagarSubstituto : public contas::ContasPagarServiceClient {
 public:
  explicit PagarSubstituto(std::shared_ptr<Substituto> s) : s_(std::move(s)) {}
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context& ctx, const ::contas::CreateContasRequest& req) override {
    return Como<::contas::CreateContasResponse>(s_->Chama(ctx, "Create", req));
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context& ctx, const ::contas::CancelarRequest& req) override {
    return Como<::contas::CancelarResponse>(s_->Chama(ctx, "Cancelar", req));
  }
  absl::StatusOr<::contas::ListContasResponse> List(
      const Context& ctx, const ::contas::ListContasRequest& req) override {
    return Como<::contas::ListContasResponse>(s_->Chama(ctx, "List", req));
  }

 private:
  std::shared_ptr<Substituto> s_;
};

}  // namespace

InstanciasAlvo& InstanciasAlvo::DoProcesso() {
  static auto* alvos = new InstanciasAlvo();
  return *alvos;
}

void InstanciasAlvo::Set(Alvo alvo, std::shared_ptr<InstanciaAlvo> instancia) {
  std::lock_guard l(mu_);
  instancias_[alvo] = std::move(instancia);
}

std::shared_ptr<InstanciaAlvo> InstanciasAlvo::Get(Alvo alvo) const {
  std::lock_guard l(mu_);
  auto it = instancias_.find(alvo);
  return it == instancias_.end() ? nullptr : it->second;
}

Substituto::Substituto(Alvo alvo, InstanciasAlvo& alvos) : alvo_(alvo), alvos_(alvos) {}

const std::string& Substituto::SemInstancia() const { return Tabelas().at(alvo_).semInstancia; }

Destino Substituto::DestinoDe(std::string_view op) const {
  if (alvo_ == Alvo::kServico && op == "Report") return Destino::kProprio;
  if (alvo_ == Alvo::kSequencial && op == "GetNext") return Destino::kProprio;
  if (alvo_ == Alvo::kAcompanhamento && op == "ResetDefaults") return Destino::kProprio;
  const Tabela& t = Tabelas().at(alvo_);
  if (t.crud.count(op)) return Destino::kCrud;
  if (t.servico.count(op)) return Destino::kServico;
  return Destino::kNenhum;
}

absl::StatusOr<std::shared_ptr<InstanciaAlvo>> Substituto::Instancia() const {
  auto i = alvos_.Get(alvo_);
  if (i == nullptr) return absl::FailedPreconditionError(SemInstancia());
  return i;
}

absl::StatusOr<MensagemPtr> Substituto::Chama(const Context& ctx, std::string_view op,
                                              const google::protobuf::Message& req) {
  const Destino destino = DestinoDe(op);
  if (destino == Destino::kNenhum) return NaoImplementado(op);
  if (alvo_ == Alvo::kServico && op == "Report") {
    return absl::UnimplementedError("Report not implemented in mock");
  }
  auto instancia = Instancia();
  if (!instancia.ok()) return instancia.status();
  // The follow-up stages' defaults: the service's own reset, whatever the request holds.
  if (alvo_ == Alvo::kAcompanhamento && op == "ResetDefaults") {
    return (*instancia)->Servico(ctx, "resetDefaults", req);
  }
  if (destino == Destino::kCrud) return (*instancia)->Crud(ctx, op, req);
  return (*instancia)->Servico(ctx, op, req);
}

absl::StatusOr<MensagemPtr> SubstitutoSequencial::Chama(const Context& ctx, std::string_view op,
                                                        const google::protobuf::Message& req) {
  if (op != "GetNext") return Substituto::Chama(ctx, op, req);
  if (auto i = Instancia(); !i.ok()) return i.status();
  auto out = std::make_unique<::sequencial::GetNextResponse>();
  {
    std::lock_guard l(mu_);
    ++sequencial_;
    out->set_number(static_cast<int32_t>(sequencial_));
  }
  return MensagemPtr(std::move(out));
}

Substitutos UseMockClients(Dependencias& d, InstanciasAlvo& alvos) {
  Substitutos s;
  for (const auto& [alvo, tabela] : Tabelas()) {
    (void)tabela;
    s.porAlvo[alvo] = alvo == Alvo::kSequencial ? std::make_shared<SubstitutoSequencial>(alvos)
                                                : std::make_shared<Substituto>(alvo, alvos);
  }
  d.personClient = std::make_shared<PessoasSubstitutas>(s.porAlvo.at(Alvo::kPessoa));
  d.productClient = std::make_shared<ProdutosSubstitutos>(s.porAlvo.at(Alvo::kProduto));
  d.servicoClient = std::make_shared<ServicosSubstitutos>(s.porAlvo.at(Alvo::kServico));
  d.paymentMethodClient = std::make_shared<FormasSubstitutas>(s.porAlvo.at(Alvo::kFormaPagamento));
  d.sequencialClient = std::make_shared<SequenciasSubstitutas>(s.porAlvo.at(Alvo::kSequencial));
  d.contasReceberClient = std::make_shared<ReceberSubstituto>(s.porAlvo.at(Alvo::kContasReceber));
  d.contasPagarClient = std::make_shared<PagarSubstituto>(s.porAlvo.at(Alvo::kContasPagar));
  return s;
}

std::shared_ptr<const DescontoClient> DescontosPelosSubstitutos(const Substitutos& s) {
  return std::make_shared<DescontosSubstitutos>(s.porAlvo.at(Alvo::kDesconto));
}

}  // namespace dv::pedido
