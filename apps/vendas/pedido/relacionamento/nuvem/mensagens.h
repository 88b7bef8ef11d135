// The sales documents' customer messages in the send-type catalogue: the
// send types of the payment link, the quote messages, the repurchase
// reminder, the message to a customer who stopped buying, the plain
// sending of a document, its three notices and the review request, with their variables, default
// templates (the ".jet" files of templates/, built into the program) and preview samples; the data
// record the sending and the notices render with, and the check of the
// sending kind a request asks for. Cloud only: the terminal sends no message.
//
//   mensagens::Remetente r{&cfg, &orgs, token};
//   mensagens::RegisterMessageTemplates(catalogo, r);   // once, after start
//   auto dados = mensagens::BuildPedidoEnvioData(ctx, r, doc, "", link);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/app/config/config.h"
#include "apps/branding/branding.h"
#include "apps/message/catalogo_envios.h"
#include "apps/org/org.pb.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "google/protobuf/timestamp.pb.h"
#include "models/token_interno.h"
#include "tpl/value.h"

namespace dv::msgtemplate {
class Service;
}

namespace dv::pedido::mensagens {

inline constexpr char kEnvio[] = "vendas.pedido.envio";
inline constexpr char kAvisoPronto[] = "vendas.pedido.pronto";
inline constexpr char kAvisoNovoPrazo[] = "vendas.pedido.novo_prazo";
inline constexpr char kAvisoEtapa[] = "vendas.pedido.etapa";
inline constexpr char kAvaliacao[] = "vendas.pedido.avaliacao";
inline constexpr char kClienteSemComprar[] = "vendas.cliente.sem_comprar";
inline constexpr char kCobrancaLinkPagamento[] = "vendas.cobranca.link_pagamento";
inline constexpr char kOrcamentoEnvio[] = "vendas.orcamento.envio";
inline constexpr char kOrcamentoLembrete[] = "vendas.orcamento.lembrete";
inline constexpr char kOrcamentoVencido[] = "vendas.orcamento.vencido";
inline constexpr char kRecompra[] = "vendas.pedido.recompra";
inline constexpr char kCategoria[] = "Vendas";

// Where a message's sender and brand come from. orgs may be null (the
// request's organisation and the platform's brand are used then).
struct Remetente {
  const config::ConfigModel* cfg = nullptr;
  std::shared_ptr<const branding::Organizacoes> orgs = nullptr;
  models::TokenInterno token;
};

// The company fields every sales template may name.
struct DadosEmpresa {
  std::string EmpresaCnpj;
  std::string EmpresaTelefone;
  std::string EmpresaEmail;
  std::string EmpresaEndereco;
};

// The data of the document-sending and notice templates.
struct PedidoEnvioData : DadosEmpresa {
  ::org::Org Org;
  ::pedido::Pedido Pedido;
  int32_t Numero = 0;
  std::string TipoLabelSingular;
  std::string ClienteNome;
  std::string Link;
  std::string PrevisaoEntrega;
  std::string Etapa;
  std::string Saudacao;
  std::string Assinatura;
  std::string AssinaturaEmail;
  std::string Empresa;
  std::string EmpresaDocumento;
};

struct ReviewItem {
  std::string Nome;
  std::string URL;
};

// The data of the review request.
struct ReviewRequestData : DadosEmpresa {
  ::org::Org Org;
  std::string ClienteName;
  std::vector<ReviewItem> Itens;
  std::string AppName;
};

// The data of the message to a customer who stopped buying.
struct ClienteSemComprarMensagemData : DadosEmpresa {
  ::org::Org Org;
  std::string ClienteNome;
  int32_t Dias = 0;
  std::string DataCompra;
  int32_t Numero = 0;
  std::string Saudacao;
  std::string Assinatura;
  std::string AssinaturaEmail;
  std::string Empresa;
  std::string EmpresaDocumento;
};

// The data of a payment-link message: one or more documents of one payer.
struct PaymentLinkData : DadosEmpresa {
  ::org::Org Org;
  std::vector<::pedido::Pedido> Pedidos;
  std::optional<::person::Person> Cliente;
  std::string ClienteNome;
  std::string ClienteDocumento;
  std::map<std::string, std::string> BillingUrls;  // document id → "Já paguei" page
  std::map<std::string, std::string> TipoLabels;   // document id → its title name
  std::string TipoLabelSingular;
  std::string TipoLabelPlural;
  std::string TipoLabelTitle;
  std::string TipoLabelTitlePlural;
  bool Feminino = false;
  int32_t Quantidade = 0;
  double Total = 0;
  std::string Vencimento;
  std::string VencimentoCurto;
  std::string Prazo;
  std::map<std::string, std::string> Periodos;  // document id → instalment period
  std::string Resumo;
  std::string LinkPagamento;
  std::string LinkJaPaguei;
  bool Contrato = false;
  std::string Saudacao;
  std::string Assinatura;
  std::string Empresa;
  std::string EmpresaDocumento;
  std::string Sistema;
};

// The data of every quote message (sending, reminder, expiry notice).
struct OrcamentoMensagemData : DadosEmpresa {
  ::org::Org Org;
  ::pedido::Pedido Pedido;
  int32_t Numero = 0;
  std::string ClienteNome;
  std::string Valor;
  std::string Validade;
  std::string Link;
  std::string LinkAprovar;
  std::string LinkAjuste;
  std::string LinkConversa;
  std::string LinkPrazo;
  std::string Saudacao;
  std::string Assinatura;
  std::string AssinaturaEmail;
  std::string Empresa;
  std::string EmpresaDocumento;
};

// The data of the repurchase reminder of a sale's lines.
struct RecompraMensagemData : DadosEmpresa {
  ::org::Org Org;
  ::pedido::Pedido Pedido;
  int32_t Numero = 0;
  std::string ClienteNome;
  std::string Itens;
  std::string DataCompra;
  std::string Saudacao;
  std::string Assinatura;
  std::string AssinaturaEmail;
  std::string Empresa;
  std::string EmpresaDocumento;
};

void DescribeRecord(tpl::Record<PaymentLinkData>& r, const PaymentLinkData*);
void DescribeRecord(tpl::Record<OrcamentoMensagemData>& r, const OrcamentoMensagemData*);
void DescribeRecord(tpl::Record<RecompraMensagemData>& r, const RecompraMensagemData*);
void DescribeRecord(tpl::Record<ClienteSemComprarMensagemData>& r,
                    const ClienteSemComprarMensagemData*);
void DescribeRecord(tpl::Record<PedidoEnvioData>& r, const PedidoEnvioData*);
void DescribeRecord(tpl::Record<ReviewItem>& r, const ReviewItem*);
void DescribeRecord(tpl::Record<ReviewRequestData>& r, const ReviewRequestData*);

// The notice kinds a document sending may ask for: key and label, in the
// order the template screen shows them.
const std::vector<std::pair<std::string, std::string>>& TiposDeAviso();

// The send type of a sending kind: empty for the plain sending (an empty
// kind or kEnvio), the key of a notice, else INVALID_ARGUMENT
// "Tipo de envio inválido: <kind>.".
absl::StatusOr<std::string> AvisoDoEnvio(std::string_view tipo);

// A valid timestamp as dd/mm/yyyy in the business zone; anything else "".
std::string DataBrOuVazia(const google::protobuf::Timestamp* ts);

// The sending and notice data of a document; nome (trimmed) names the
// recipient, else the document's customer, else "Cliente". Never fails.
PedidoEnvioData BuildPedidoEnvioData(const Context& ctx, const Remetente& r,
                                     const ::pedido::Pedido& doc, std::string_view nome,
                                     std::string link);

// The message data of a customer's last sale after dias days without
// buying; the customer "Cliente" when the sale names none. Never fails.
ClienteSemComprarMensagemData BuildClienteSemComprarMensagemData(const Context& ctx,
                                                                 const Remetente& r,
                                                                 const ::pedido::Pedido& venda,
                                                                 int32_t dias);

// The review request of the items for the customer named clienteName: the
// company data from the request's organisation, the brand's application
// name through r's organisations. Never fails.
ReviewRequestData BuildReviewRequestData(const Context& ctx, const Remetente& r,
                                         std::string clienteName, std::vector<ReviewItem> itens);

// ---- payment links ----

// A document kind's names in billing texts: a contract's instalment is an
// invoice ("fatura"); every other kind keeps its own name.
struct NomeNaCobranca {
  std::string singular, plural, titulo, tituloPlural;
  bool feminino = false;
};
NomeNaCobranca NomeNaCobrancaDoTipo(std::string_view tipo);
// The names of a whole billing: the documents' common name, else
// "documento"/"documentos".
NomeNaCobranca NomesDaCobranca(const std::vector<::pedido::Pedido>& docs);

// The due date of the billing: the first document's with a valid contract
// due date, in the business zone; nullopt when none has one.
std::optional<absl::Time> VencimentoDaCobranca(const std::vector<::pedido::Pedido>& docs);
// The period a contract instalment covers ("16/09 a 15/10/2026"); empty
// for other kinds or without a recurrence due date.
std::string PeriodoDaParcela(const ::pedido::Pedido& doc);
// "faltam 5 dias", "vence amanhã", "vence hoje", "venceu ontem", "venceu há
// 3 dias" (business-zone calendar days); empty without a due date.
std::string PrazoAteVencimento(std::optional<absl::Time> vencimento, absl::Time agora);

// The payment-link data of docs for cliente (may be absent), with the
// billing links (may be empty) and the sender and brand given. Never fails.
PaymentLinkData PaymentLinkDataFrom(const branding::Mail& marca, const ::org::Org& org,
                                    const std::optional<::person::Person>& cliente,
                                    std::map<std::string, std::string> links,
                                    const branding::Sender& sender,
                                    std::vector<::pedido::Pedido> docs, absl::Time agora);
// The same with the request organisation's sender and brand, now.
PaymentLinkData BuildPaymentLinkData(const Context& ctx, const Remetente& r,
                                     std::vector<::pedido::Pedido> docs,
                                     const std::optional<::person::Person>& cliente,
                                     std::map<std::string, std::string> links);

// ---- quotes and repurchases ----

// The customer's name trimmed, else "Cliente".
std::string NomeDoCliente(const ::pedido::Pedido& doc);
// The validity as dd/mm/yyyy in the business zone; empty without one.
std::string ValidadeBr(const ::pedido::Pedido& doc);

// A quote's message data; nome (trimmed) names the recipient, else the
// quote's customer. The action links are base + "?acao=…". Never fails.
OrcamentoMensagemData BuildOrcamentoMensagemData(const Context& ctx, const Remetente& r,
                                                 const ::pedido::Pedido& orcamento,
                                                 std::string_view nome, std::string link,
                                                 std::string_view base);

// The sale's closing date as dd/mm/yyyy in the business zone.
std::string DataDaVenda(const ::pedido::Pedido& doc);
// The repurchase reminder's data of the lines named itens. Never fails.
RecompraMensagemData BuildRecompraMensagemData(const Context& ctx, const Remetente& r,
                                               const ::pedido::Pedido& venda,
                                               const std::vector<std::string>& itens);

// The preview samples of the send types.
PedidoEnvioData SamplePedidoEnvioData(const Context& ctx, const Remetente& r);
PedidoEnvioData SamplePedidoAvisoData(const Context& ctx, const Remetente& r);
ReviewRequestData SampleReviewRequestData(const Context& ctx, const Remetente& r);
ClienteSemComprarMensagemData SampleClienteSemComprarData(const Context& ctx, const Remetente& r);
PaymentLinkData SamplePaymentLinkData(const Context& ctx, const Remetente& r);
OrcamentoMensagemData SampleOrcamentoMensagemData(const Context& ctx, const Remetente& r);
RecompraMensagemData SampleRecompraMensagemData(const Context& ctx, const Remetente& r);

// The default text of a built-in template file ("envio.email.jet"), without
// its final line end; INTERNAL when the program lacks it.
absl::StatusOr<std::string> ModeloPadrao(std::string_view arquivo);

// The send types of the sales documents, in the order they are registered.
absl::StatusOr<std::vector<msgtemplate::EventType>> TiposDeEnvio(const Remetente& r);

// Registers every send type of the sales documents (once, after start); the
// built-in files also land in the shared template file set.
absl::Status RegisterMessageTemplates(msgtemplate::Catalogo& catalogo, const Remetente& r);

// The sending's templates from the company's template service (the given
// template, else its default for the send type and channel). The document
// sending and its notices render with `PedidoEnvioData` (the company data
// and ready texts filled from the sender), a quote sent with
// `OrcamentoMensagemData`; any other send type with the sending's data as a
// record, the company fields added.
class ModelosDoCatalogo : public ModelosDeMensagem {
 public:
  // servico answers the template service once it is built (null: none).
  ModelosDoCatalogo(std::function<const msgtemplate::Service*()> servico, Remetente r)
      : servico_(std::move(servico)), remetente_(std::move(r)) {}
  absl::StatusOr<MensagemRenderizada> Render(const Context& ctx, const std::string& chave,
                                             CanalDeMensagem canal, const std::string& template_id,
                                             const nlohmann::json& dados) override;

 private:
  std::function<const msgtemplate::Service*()> servico_;
  Remetente remetente_;
};

}  // namespace dv::pedido::mensagens
