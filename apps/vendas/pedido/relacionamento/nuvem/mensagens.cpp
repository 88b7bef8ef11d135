#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"

#include <google/protobuf/util/json_util.h>

#include <initializer_list>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"
#include "absl/time/time.h"
#include "apps/app/enderecos.h"
#include "apps/message/modelos.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/recompra.h"
#include "apps/vendas/pedido/relatorios/impressao_bobina.h"
#include "date/date.h"
#include "file/customfs.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

const dv::file::EmbeddedFS& ModelosDeMensagemDeVendas();

namespace dv::pedido::mensagens {

namespace {

namespace tplpb = msgtemplate::tplpb;
using msgtemplate::Channel;

void PoeEmpresa(DadosEmpresa& d, const branding::Sender& s) {
  auto dados = s.Dados();
  d.EmpresaCnpj = std::move(dados[0]);
  d.EmpresaTelefone = std::move(dados[1]);
  d.EmpresaEmail = std::move(dados[2]);
  d.EmpresaEndereco = std::move(dados[3]);
}

// The greeting, signatures and names of the sender, for the recipient
// d.ClienteNome.
template <typename T>
void PoeRemetente(T& d, const branding::Sender& sender, const branding::Mail& marca) {
  d.Saudacao = sender.WhatsAppIntro(d.ClienteNome);
  d.Assinatura = sender.WhatsAppSignature(marca);
  d.AssinaturaEmail = sender.EmailSignature(marca);
  d.Empresa = sender.Name;
  d.EmpresaDocumento = sender.Label();
}

// The four company fields every record begins with.
template <typename T>
tpl::Record<T>& ComEmpresa(tpl::Record<T>& r) {
  return r.Field("EmpresaCnpj", static_cast<std::string T::*>(&T::EmpresaCnpj))
      .Field("EmpresaTelefone", static_cast<std::string T::*>(&T::EmpresaTelefone))
      .Field("EmpresaEmail", static_cast<std::string T::*>(&T::EmpresaEmail))
      .Field("EmpresaEndereco", static_cast<std::string T::*>(&T::EmpresaEndereco));
}

branding::Mail MarcaDe(const Context& ctx, const Remetente& r) {
  static const config::ConfigModel kVazio;
  return branding::ResolveMail(ctx, r.cfg != nullptr ? *r.cfg : kVazio, r.orgs.get(),
                               models::GetOrgFromContext(ctx).id());
}

std::string Exemplo(const Remetente& r, std::string_view caminho) {
  std::string base;
  if (r.cfg != nullptr) base = app::EnderecosPublicos(*r.cfg).FrontendBaseURL();
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(caminho);
}

using msgtemplate::Variavel;

absl::StatusOr<tplpb::MessageTemplate> Modelo(Channel canal, std::string assunto,
                                              std::string_view arquivo) {
  auto conteudo = ModeloPadrao(arquivo);
  if (!conteudo.ok()) return conteudo.status();
  tplpb::MessageTemplate m;
  m.set_channel(canal);
  m.set_subject(str::TrimSpace(assunto));
  m.set_content(*std::move(conteudo));
  return m;
}

// The sample's value keeps its record alive for as long as the render reads it.
template <typename T>
msgtemplate::Sample AmostraDe(T (*fazer)(const Context&, const Remetente&), Remetente r) {
  return [fazer, r = std::move(r)](const Context& ctx) -> absl::StatusOr<tpl::Value> {
    auto dados = std::make_shared<const T>(fazer(ctx, r));
    return tpl::ToValueOwned(*dados, dados);
  };
}

// The sender's five variables, closing a send type's own.
void ComRemetente(std::vector<tplpb::TemplateVariable>& v) {
  v.push_back(Variavel("{{ .Empresa }}", "Nome da sua empresa"));
  v.push_back(Variavel("{{ .EmpresaDocumento }}", "Nome da sua empresa com o CNPJ"));
  v.push_back(Variavel("{{ .Saudacao }}", "Saudação pronta para WhatsApp"));
  v.push_back(Variavel("{{ .Assinatura }}", "Assinatura pronta para WhatsApp"));
  v.push_back(Variavel("{{ raw: .AssinaturaEmail }}", "Assinatura pronta para e-mail, em HTML"));
}

std::vector<tplpb::TemplateVariable> VariaveisDoEnvio() {
  std::vector<tplpb::TemplateVariable> v = {
      Variavel("{{ .ClienteNome }}", "Nome de quem recebe o documento"),
      Variavel("{{ .Numero }}", "Número do documento"),
      Variavel("{{ .TipoLabelSingular }}",
               "Nome do documento (pedido, orçamento, ordem de serviço)"),
      Variavel("{{ .Link }}", "Link de download do documento, válido por 7 dias"),
  };
  ComRemetente(v);
  return v;
}

std::vector<tplpb::TemplateVariable> VariaveisDoAviso() {
  std::vector<tplpb::TemplateVariable> v = {
      Variavel("{{ .ClienteNome }}", "Nome de quem recebe o aviso"),
      Variavel("{{ .Numero }}", "Número do documento"),
      Variavel("{{ .TipoLabelSingular }}", "Nome do documento (pedido, ordem de serviço)"),
      Variavel("{{ .PrevisaoEntrega }}", "Previsão de entrega do documento"),
      Variavel("{{ .Etapa }}", "Etapa em que o documento está"),
      Variavel("{{ .Link }}", "Link em que o cliente acompanha o andamento"),
      Variavel("{{ formatDinheiro(.Pedido.ValorTotal - .Pedido.ValorTotalPago, 2) }}",
               "Saldo a pagar"),
  };
  ComRemetente(v);
  return v;
}

std::vector<tplpb::TemplateVariable> VariaveisDaAvaliacao() {
  return {
      Variavel("{{ .ClienteName }}", "Nome do cliente"),
      Variavel("{{ .AppName }}", "Nome do sistema na sua marca"),
      Variavel("{{ range _, item := .Itens }}", "Percorre os produtos a avaliar"),
      Variavel("{{ item.Nome }}", "Nome do produto (dentro do range)"),
      Variavel("{{ item.URL }}", "Link da avaliação do produto"),
  };
}

std::vector<tplpb::TemplateVariable> VariaveisSemComprar() {
  std::vector<tplpb::TemplateVariable> v = {
      Variavel("{{ .ClienteNome }}", "Nome do cliente"),
      Variavel("{{ .DataCompra }}", "Data da última venda"),
      Variavel("{{ .Numero }}", "Número da última venda"),
      Variavel("{{ .Dias }}", "Dias sem comprar definidos na regra"),
  };
  ComRemetente(v);
  return v;
}

msgtemplate::EventType Tipo(std::string chave, std::string nome,
                            std::vector<tplpb::TemplateVariable> variaveis) {
  msgtemplate::EventType t;
  t.Key = std::move(chave);
  t.Name = std::move(nome);
  t.Category = kCategoria;
  t.CategoryPriority = 1;
  t.Variables = std::move(variaveis);
  return t;
}

// A send type with an e-mail and a WhatsApp default, from the files
// <base>.email.jet and <base>.whatsapp.jet.
absl::Status ComEmailEWhatsApp(msgtemplate::EventType& t, std::string assunto,
                               std::string_view base) {
  auto email = Modelo(Channel::CHANNEL_EMAIL, std::move(assunto), std::string(base) + ".email.jet");
  if (!email.ok()) return email.status();
  auto whatsapp = Modelo(Channel::CHANNEL_WHATSAPP, "", std::string(base) + ".whatsapp.jet");
  if (!whatsapp.ok()) return whatsapp.status();
  t.Templates.emplace_back(*std::move(email));
  t.Templates.emplace_back(*std::move(whatsapp));
  return absl::OkStatus();
}

struct Aviso {
  const char* chave;
  const char* nome;
  const char* assunto;
  const char* arquivo;
};

constexpr Aviso kAvisos[] = {
    {kAvisoPronto, "Pedido pronto para retirar",
     "Pronto para retirar: {{ .TipoLabelSingular }} nº {{ .Numero }}", "pronto"},
    {kAvisoNovoPrazo, "Pedido com nova previsão de entrega",
     "Nova previsão de entrega: {{ .TipoLabelSingular }} nº {{ .Numero }}", "novo_prazo"},
    {kAvisoEtapa, "Pedido mudou de etapa",
     "Novidade no andamento: {{ .TipoLabelSingular }} nº {{ .Numero }}", "etapa"},
};

std::string DiaBr(absl::Time t, const char* formato) {
  return absl::FormatTime(formato, t, timezone::BusinessZone());
}

std::string Dinheiro(double valor) { return number::FormatMoney(valor, "BRL", 2); }

std::vector<tplpb::TemplateVariable> VariaveisDaCobranca() {
  return {
      Variavel("{{ .ClienteNome }}", "Nome do cliente que recebe a cobrança"),
      Variavel("{{ .ClienteDocumento }}",
               "CPF ou CNPJ do cliente, com o nome do documento (\"CPF 000.000.000-00\")"),
      Variavel("{{ .Empresa }}", "Nome da sua empresa"),
      Variavel("{{ .EmpresaDocumento }}", "Nome da sua empresa com o CNPJ"),
      Variavel("{{ .Saudacao }}", "Saudação pronta: \"Olá *Fulano*, aqui é a *Sua Empresa*.\""),
      Variavel("{{ .Assinatura }}", "Assinatura pronta do rodapé da mensagem"),
      Variavel("{{ .Quantidade }}", "Quantidade de documentos na cobrança"),
      Variavel("{{ .TipoLabelSingular }}",
               "Nome do documento no singular (pedido, fatura, ordem de serviço)"),
      Variavel("{{ .TipoLabelPlural }}", "Nome do documento no plural"),
      Variavel("{{ .Feminino }}",
               "Verdadeiro quando o nome do documento é feminino (fatura, ordem de serviço), para "
               "escrever \"da\" no lugar de \"do\""),
      Variavel("{{ formatDinheiro(.Total, 2) }}", "Valor em aberto somado de todos os documentos"),
      Variavel("{{ .Vencimento }}", "Data de vencimento, quando a cobrança é de contrato"),
      Variavel("{{ .VencimentoCurto }}", "Vencimento sem o ano (16/10)"),
      Variavel("{{ .Prazo }}",
               "Quanto falta para o vencimento (faltam 10 dias, vence hoje, venceu há 2 dias)"),
      Variavel("{{ .Contrato }}", "Verdadeiro quando toda a cobrança é de contrato"),
      Variavel("{{ range _, pedido := .Pedidos }}", "Percorre os documentos da cobrança"),
      Variavel("{{ pedido.Numero }}", "Número do documento (dentro do range)"),
      Variavel("{{ formatDinheiro(pedido.ValorTotal - pedido.ValorTotalPago, 2) }}",
               "Valor em aberto do documento"),
      Variavel("{{ pedido.TransactionsOnline.CheckoutUrl }}", "Link de pagamento do documento"),
      Variavel("{{ .BillingUrls[pedido.Id] }}", "Link \"Já paguei\" do documento"),
      Variavel("{{ .Periodos[pedido.Id] }}",
               "Período que a parcela do contrato cobre (dentro do range)"),
      Variavel("{{ .Resumo }}",
               "O documento numa linha: Fatura 5353 de R$ 130,00, vencimento 16/10/2026"),
      Variavel("{{ .LinkPagamento }}", "Link de pagamento (do primeiro documento)"),
      Variavel("{{ .LinkJaPaguei }}", "Link \"Já paguei\" (do primeiro documento)"),
      Variavel("{{ .Sistema }}", "Nome do sistema que envia a mensagem"),
  };
}

// The e-mail subject of a billing: one document or several, contract or not.
constexpr char kAssuntoDaCobranca[] =
    "{{ if .Quantidade == 1 }}{{ if .Contrato }}Renovação: {{ .TipoLabelSingular }} "
    "#{{ .Pedidos[0].Numero }} de {{ formatDinheiro(.Total, 2) }}{{ else }}{{ .TipoLabelTitle }} "
    "#{{ .Pedidos[0].Numero }}: {{ formatDinheiro(.Total, 2) }}{{ end }}{{ if .VencimentoCurto }} "
    "vence em {{ .VencimentoCurto }}{{ else }} em aberto{{ end }}{{ else }}{{ if .Contrato }}"
    "Renovação: {{ .Quantidade }} {{ .TipoLabelPlural }}, total de {{ formatDinheiro(.Total, 2) "
    "}}{{ else }}{{ .Quantidade }} {{ .TipoLabelPlural }} em aberto: {{ formatDinheiro(.Total, 2) "
    "}}{{ end }}{{ if .VencimentoCurto }}, vence em {{ .VencimentoCurto }}{{ end }}{{ end }}";

std::vector<tplpb::TemplateVariable> VariaveisDoOrcamento() {
  std::vector<tplpb::TemplateVariable> v = {
      Variavel("{{ .ClienteNome }}", "Nome de quem recebe o orçamento"),
      Variavel("{{ .Numero }}", "Número do orçamento"),
      Variavel("{{ .Valor }}", "Valor total do orçamento"),
      Variavel("{{ .Validade }}", "Data até quando o orçamento vale (vazia sem validade)"),
      Variavel("{{ .Link }}", "Link da página em que o cliente vê e responde o orçamento"),
      Variavel("{{ .LinkAprovar }}", "Link que abre a página já na aprovação"),
      Variavel("{{ .LinkAjuste }}", "Link que abre a página já no pedido de ajuste"),
      Variavel("{{ .LinkConversa }}", "Link que abre a página já no pedido de conversa"),
      Variavel("{{ .LinkPrazo }}",
               "Link que abre a página já no pedido de mais prazo ou renovação"),
  };
  ComRemetente(v);
  return v;
}

std::vector<tplpb::TemplateVariable> VariaveisDaRecompra() {
  std::vector<tplpb::TemplateVariable> v = {
      Variavel("{{ .ClienteNome }}", "Nome do cliente"),
      Variavel("{{ .Itens }}", "Produtos e serviços que chegaram na data de recompra"),
      Variavel("{{ .DataCompra }}", "Data da venda"),
      Variavel("{{ .Numero }}", "Número da venda"),
  };
  ComRemetente(v);
  return v;
}

struct TipoDeOrcamento {
  const char* chave;
  const char* nome;
  const char* assunto;
  const char* arquivo;
};

constexpr TipoDeOrcamento kOrcamentos[] = {
    {kOrcamentoEnvio, "Orçamento enviado ao cliente",
     "Orçamento nº {{ .Numero }} de {{ .Empresa }}", "orcamento_envio"},
    {kOrcamentoLembrete, "Orçamento — lembrete antes de vencer",
     "Seu orçamento nº {{ .Numero }} vale até {{ .Validade }}", "orcamento_lembrete"},
    {kOrcamentoVencido, "Orçamento — aviso de vencido",
     "Seu orçamento nº {{ .Numero }} venceu em {{ .Validade }}", "orcamento_vencido"},
};

absl::StatusOr<tplpb::MessageTemplate> Oficial(std::string_view arquivo, std::string nome,
                                               std::string categoria) {
  auto m = Modelo(Channel::CHANNEL_WHATSAPP_OFFICIAL, "", arquivo);
  if (!m.ok()) return m.status();
  m->mutable_whatsapp_official()->set_name(std::move(nome));
  m->mutable_whatsapp_official()->set_language("pt_BR");
  m->mutable_whatsapp_official()->set_category(std::move(categoria));
  return m;
}

absl::StatusOr<msgtemplate::EventType> TipoDaCobranca(const Remetente& r) {
  auto t = Tipo(kCobrancaLinkPagamento, "Cobrança — link de pagamento", VariaveisDaCobranca());
  auto email = Modelo(Channel::CHANNEL_EMAIL, kAssuntoDaCobranca, "cobranca.email.jet");
  if (!email.ok()) return email.status();
  auto whatsapp = Modelo(Channel::CHANNEL_WHATSAPP, "", "cobranca.whatsapp.jet");
  if (!whatsapp.ok()) return whatsapp.status();
  auto sms = Modelo(Channel::CHANNEL_SMS, "", "cobranca.sms.jet");
  if (!sms.ok()) return sms.status();
  auto oficial = Oficial("cobranca.oficial.jet", "cobranca_link_pagamento", "UTILITY");
  if (!oficial.ok()) return oficial.status();
  auto* w = oficial->mutable_whatsapp_official();
  w->set_footer("Mensagem automática da cobrança");
  for (const auto& [texto, url] : {std::pair{"Pagar agora", "{{ .LinkPagamento }}"},
                                   std::pair{"Já paguei", "{{ .LinkJaPaguei }}"}}) {
    auto* b = w->add_buttons();
    b->set_type("URL");
    b->set_text(texto);
    b->set_url(url);
  }
  t.Templates.emplace_back(*std::move(email));
  t.Templates.emplace_back(*std::move(whatsapp));
  t.Templates.emplace_back(*std::move(sms));
  t.Templates.emplace_back(*std::move(oficial));
  t.SampleData = AmostraDe(&SamplePaymentLinkData, r);
  return t;
}

absl::StatusOr<msgtemplate::EventType> TipoDaRecompra(const Remetente& r) {
  auto t = Tipo(kRecompra, "Lembrete de recompra", VariaveisDaRecompra());
  if (auto st = ComEmailEWhatsApp(t, "Lembrete: {{ .Itens }}", "recompra"); !st.ok()) return st;
  // Both end with a line end, as the texts are written.
  for (auto& m : t.Templates) m->mutable_content()->push_back('\n');
  auto sms = Modelo(Channel::CHANNEL_SMS, "", "recompra.sms.jet");
  if (!sms.ok()) return sms.status();
  auto oficial = Oficial("recompra.oficial.jet", "lembrete_recompra", "MARKETING");
  if (!oficial.ok()) return oficial.status();
  t.Templates.emplace_back(*std::move(sms));
  t.Templates.emplace_back(*std::move(oficial));
  t.SampleData = AmostraDe(&SampleRecompraMensagemData, r);
  return t;
}

}  // namespace

void DescribeRecord(tpl::Record<PaymentLinkData>& r, const PaymentLinkData*) {
  using T = PaymentLinkData;
  ComEmpresa(r.Name("PaymentLinkData"))
      .Field("Org", &T::Org)
      .Field("Pedidos", &T::Pedidos)
      .Field("Cliente", &T::Cliente)
      .Field("ClienteNome", &T::ClienteNome)
      .Field("ClienteDocumento", &T::ClienteDocumento)
      .Field("BillingUrls", &T::BillingUrls)
      .Field("TipoLabels", &T::TipoLabels)
      .Field("TipoLabelSingular", &T::TipoLabelSingular)
      .Field("TipoLabelPlural", &T::TipoLabelPlural)
      .Field("TipoLabelTitle", &T::TipoLabelTitle)
      .Field("TipoLabelTitlePlural", &T::TipoLabelTitlePlural)
      .Field("Feminino", &T::Feminino)
      .Field("Quantidade", &T::Quantidade)
      .Field("Total", &T::Total)
      .Field("Vencimento", &T::Vencimento)
      .Field("VencimentoCurto", &T::VencimentoCurto)
      .Field("Prazo", &T::Prazo)
      .Field("Periodos", &T::Periodos)
      .Field("Resumo", &T::Resumo)
      .Field("LinkPagamento", &T::LinkPagamento)
      .Field("LinkJaPaguei", &T::LinkJaPaguei)
      .Field("Contrato", &T::Contrato)
      .Field("Saudacao", &T::Saudacao)
      .Field("Assinatura", &T::Assinatura)
      .Field("Empresa", &T::Empresa)
      .Field("EmpresaDocumento", &T::EmpresaDocumento)
      .Field("Sistema", &T::Sistema);
}

void DescribeRecord(tpl::Record<OrcamentoMensagemData>& r, const OrcamentoMensagemData*) {
  using T = OrcamentoMensagemData;
  ComEmpresa(r.Name("OrcamentoMensagemData"))
      .Field("Org", &T::Org)
      .Field("Pedido", &T::Pedido)
      .Field("Numero", &T::Numero)
      .Field("ClienteNome", &T::ClienteNome)
      .Field("Valor", &T::Valor)
      .Field("Validade", &T::Validade)
      .Field("Link", &T::Link)
      .Field("LinkAprovar", &T::LinkAprovar)
      .Field("LinkAjuste", &T::LinkAjuste)
      .Field("LinkConversa", &T::LinkConversa)
      .Field("LinkPrazo", &T::LinkPrazo)
      .Field("Saudacao", &T::Saudacao)
      .Field("Assinatura", &T::Assinatura)
      .Field("AssinaturaEmail", &T::AssinaturaEmail)
      .Field("Empresa", &T::Empresa)
      .Field("EmpresaDocumento", &T::EmpresaDocumento);
}

void DescribeRecord(tpl::Record<RecompraMensagemData>& r, const RecompraMensagemData*) {
  using T = RecompraMensagemData;
  ComEmpresa(r.Name("RecompraMensagemData"))
      .Field("Org", &T::Org)
      .Field("Pedido", &T::Pedido)
      .Field("Numero", &T::Numero)
      .Field("ClienteNome", &T::ClienteNome)
      .Field("Itens", &T::Itens)
      .Field("DataCompra", &T::DataCompra)
      .Field("Saudacao", &T::Saudacao)
      .Field("Assinatura", &T::Assinatura)
      .Field("AssinaturaEmail", &T::AssinaturaEmail)
      .Field("Empresa", &T::Empresa)
      .Field("EmpresaDocumento", &T::EmpresaDocumento);
}

void DescribeRecord(tpl::Record<PedidoEnvioData>& r, const PedidoEnvioData*) {
  using T = PedidoEnvioData;
  ComEmpresa(r.Name("PedidoEnvioData"))
      .Field("Org", &T::Org)
      .Field("Pedido", &T::Pedido)
      .Field("Numero", &T::Numero)
      .Field("TipoLabelSingular", &T::TipoLabelSingular)
      .Field("ClienteNome", &T::ClienteNome)
      .Field("Link", &T::Link)
      .Field("PrevisaoEntrega", &T::PrevisaoEntrega)
      .Field("Etapa", &T::Etapa)
      .Field("Saudacao", &T::Saudacao)
      .Field("Assinatura", &T::Assinatura)
      .Field("AssinaturaEmail", &T::AssinaturaEmail)
      .Field("Empresa", &T::Empresa)
      .Field("EmpresaDocumento", &T::EmpresaDocumento);
}

void DescribeRecord(tpl::Record<ClienteSemComprarMensagemData>& r,
                    const ClienteSemComprarMensagemData*) {
  using T = ClienteSemComprarMensagemData;
  ComEmpresa(r.Name("ClienteSemComprarMensagemData"))
      .Field("Org", &T::Org)
      .Field("ClienteNome", &T::ClienteNome)
      .Field("Dias", &T::Dias)
      .Field("DataCompra", &T::DataCompra)
      .Field("Numero", &T::Numero)
      .Field("Saudacao", &T::Saudacao)
      .Field("Assinatura", &T::Assinatura)
      .Field("AssinaturaEmail", &T::AssinaturaEmail)
      .Field("Empresa", &T::Empresa)
      .Field("EmpresaDocumento", &T::EmpresaDocumento);
}

void DescribeRecord(tpl::Record<ReviewItem>& r, const ReviewItem*) {
  r.Name("ReviewItem").Field("Nome", &ReviewItem::Nome).Field("URL", &ReviewItem::URL);
}

void DescribeRecord(tpl::Record<ReviewRequestData>& r, const ReviewRequestData*) {
  using T = ReviewRequestData;
  ComEmpresa(r.Name("ReviewRequestData"))
      .Field("Org", &T::Org)
      .Field("ClienteName", &T::ClienteName)
      .Field("Itens", &T::Itens)
      .Field("AppName", &T::AppName);
}

const std::vector<std::pair<std::string, std::string>>& TiposDeAviso() {
  static const std::vector<std::pair<std::string, std::string>> kTipos = {
      {kAvisoPronto, "Aviso de pronto para retirar"},
      {kAvisoNovoPrazo, "Aviso de novo prazo"},
      {kAvisoEtapa, "Aviso de etapa"},
  };
  return kTipos;
}

absl::StatusOr<std::string> AvisoDoEnvio(std::string_view tipo) {
  if (tipo.empty() || tipo == kEnvio) return std::string();
  for (const auto& [chave, rotulo] : TiposDeAviso()) {
    if (tipo == chave) return chave;
  }
  return absl::InvalidArgumentError(absl::StrFormat("Tipo de envio inválido: %s.", tipo));
}

std::string DataBrOuVazia(const google::protobuf::Timestamp* ts) {
  if (!date::IsValidTimestamp(ts)) return "";
  const absl::Time t = absl::FromUnixSeconds(ts->seconds()) + absl::Nanoseconds(ts->nanos());
  return absl::FormatTime("%d/%m/%Y", t, timezone::BusinessZone());
}

NomeNaCobranca NomeNaCobrancaDoTipo(std::string_view tipo) {
  const std::string t = str::ToLower(tipo);
  if (t == "ct" || t == "contract" || t == "tipo_contract") {
    return {"fatura", "faturas", "Fatura", "Faturas", true};
  }
  const std::string chave = str::ToLower(str::TrimSpace(tipo));
  NomeDoTipoDocumento n = TipoDocumentoNomeFromTipo(chave);
  const bool feminino = chave == "os" || chave == "tipo_os" || chave == "aut" ||
                        chave == "tipo_authorization" || chave == "rentcar" ||
                        chave == "tipo_rent_car" || chave == "contareceber";
  return {n.singular, n.plural, n.singularMaiusculo, n.pluralMaiusculo, feminino};
}

NomeNaCobranca NomesDaCobranca(const std::vector<::pedido::Pedido>& docs) {
  const NomeNaCobranca padrao{"documento", "documentos", "Documento", "Documentos", false};
  if (docs.empty()) return padrao;
  const NomeNaCobranca candidato = NomeNaCobrancaDoTipo(docs.front().tipo());
  for (const auto& d : docs) {
    if (NomeNaCobrancaDoTipo(d.tipo()).singular != candidato.singular) return padrao;
  }
  return candidato;
}

std::optional<absl::Time> VencimentoDaCobranca(const std::vector<::pedido::Pedido>& docs) {
  for (const auto& d : docs) {
    auto v = VencimentoDoContrato(d);
    if (v && date::IsValidTimestamp(&*v)) return types::Instante(*v);
  }
  return std::nullopt;
}

std::string PeriodoDaParcela(const ::pedido::Pedido& doc) {
  const auto& c = doc.contract();
  if (!TipoContrato(doc) || !c.has_recurrence_due_date() ||
      !date::IsValidTimestamp(&c.recurrence_due_date())) {
    return "";
  }
  const absl::Time vence = types::Instante(c.recurrence_due_date());
  const absl::Time inicio =
      c.has_previous_due_date() && date::IsValidTimestamp(&c.previous_due_date())
          ? types::Instante(c.previous_due_date())
          : AvancaPeriodo(vence, c.recurrence_type(), c.recurrence_increment(), -1);
  return DiaBr(inicio, "%d/%m") + " a " + DiaBr(vence - absl::Hours(24), "%d/%m/%Y");
}

std::string PrazoAteVencimento(std::optional<absl::Time> vencimento, absl::Time agora) {
  if (!vencimento) return "";
  const int64_t dias = date::GetDaysBetweenDates(types::Time(agora), types::Time(*vencimento));
  if (dias >= 2) return absl::StrFormat("faltam %d dias", dias);
  if (dias == 1) return "vence amanhã";
  if (dias == 0) return "vence hoje";
  if (dias == -1) return "venceu ontem";
  return absl::StrFormat("venceu há %d dias", -dias);
}

PaymentLinkData PaymentLinkDataFrom(const branding::Mail& marca, const ::org::Org& org,
                                    const std::optional<::person::Person>& cliente,
                                    std::map<std::string, std::string> links,
                                    const branding::Sender& sender,
                                    std::vector<::pedido::Pedido> docs, absl::Time agora) {
  // The templates read a contract's due date from its block.
  for (auto& d : docs) {
    if (!d.has_contract()) continue;
    auto vence = VencimentoDoContrato(d);
    if (vence) {
      *d.mutable_contract()->mutable_due_date() = *vence;
    } else {
      d.mutable_contract()->clear_due_date();
    }
  }
  PaymentLinkData p;
  PoeEmpresa(p, sender);
  p.Org = org;
  p.Cliente = cliente;
  if (cliente) p.ClienteNome = str::TrimSpace(cliente->name());
  if (p.ClienteNome.empty() && !docs.empty())
    p.ClienteNome = str::TrimSpace(docs[0].pessoa().nome());
  if (p.ClienteNome.empty()) p.ClienteNome = "Cliente";
  std::string documento = cliente ? cliente->cpf_cnpj() : "";
  if (documento.empty() && !docs.empty()) documento = docs[0].pessoa().cpfcnpj();
  p.ClienteDocumento = str::CpfCnpjLabel(documento);
  for (const auto& d : docs) {
    if (!d.id().empty()) p.TipoLabels[d.id()] = NomeNaCobrancaDoTipo(d.tipo()).titulo;
    if (auto periodo = PeriodoDaParcela(d); !periodo.empty()) p.Periodos[d.id()] = periodo;
    const double aberto = d.valortotal() - d.valortotalpago();
    if (aberto > 0) p.Total += aberto;
  }
  const NomeNaCobranca grupo = NomesDaCobranca(docs);
  p.TipoLabelSingular = grupo.singular;
  p.TipoLabelPlural = grupo.plural;
  p.TipoLabelTitle = grupo.titulo;
  p.TipoLabelTitlePlural = grupo.tituloPlural;
  p.Feminino = grupo.feminino;
  p.Quantidade = static_cast<int32_t>(docs.size());
  const std::optional<absl::Time> vence = VencimentoDaCobranca(docs);
  if (vence) {
    p.Vencimento = DiaBr(*vence, "%d/%m/%Y");
    p.VencimentoCurto = DiaBr(*vence, "%d/%m");
  }
  p.Prazo = PrazoAteVencimento(vence, agora);
  p.Resumo = docs.size() == 1
                 ? absl::StrFormat("%s %d de %s", NomeNaCobrancaDoTipo(docs[0].tipo()).titulo,
                                   docs[0].numero(), Dinheiro(p.Total))
                 : absl::StrFormat("%d %s, total de %s", docs.size(), p.TipoLabelPlural,
                                   Dinheiro(p.Total));
  if (!p.Vencimento.empty()) absl::StrAppend(&p.Resumo, ", vencimento ", p.Vencimento);
  if (!docs.empty()) {
    p.LinkPagamento = docs[0].transactions_online().checkout_url();
    if (auto it = links.find(docs[0].id()); it != links.end()) p.LinkJaPaguei = it->second;
  }
  p.Contrato = !docs.empty() && std::all_of(docs.begin(), docs.end(),
                                            [](const auto& d) { return d.has_contract(); });
  p.BillingUrls = std::move(links);
  p.Pedidos = std::move(docs);
  p.Saudacao = sender.WhatsAppIntro(p.ClienteNome);
  p.Assinatura = sender.WhatsAppSignature(marca);
  p.Empresa = sender.Name;
  p.EmpresaDocumento = sender.Label();
  p.Sistema = marca.AppName;
  return p;
}

PaymentLinkData BuildPaymentLinkData(const Context& ctx, const Remetente& r,
                                     std::vector<::pedido::Pedido> docs,
                                     const std::optional<::person::Person>& cliente,
                                     std::map<std::string, std::string> links) {
  return PaymentLinkDataFrom(MarcaDe(ctx, r), models::GetOrgFromContext(ctx), cliente,
                             std::move(links), branding::ResolveSender(ctx, r.orgs.get(), r.token),
                             std::move(docs), absl::Now());
}

std::string NomeDoCliente(const ::pedido::Pedido& doc) {
  std::string nome = str::TrimSpace(doc.pessoa().nome());
  return nome.empty() ? "Cliente" : nome;
}

std::string ValidadeBr(const ::pedido::Pedido& doc) {
  return doc.has_validade() ? DataBrOuVazia(&doc.validade()) : "";
}

OrcamentoMensagemData BuildOrcamentoMensagemData(const Context& ctx, const Remetente& r,
                                                 const ::pedido::Pedido& orcamento,
                                                 std::string_view nome, std::string link,
                                                 std::string_view base) {
  const branding::Sender sender = branding::ResolveSender(ctx, r.orgs.get(), r.token);
  const branding::Mail marca = MarcaDe(ctx, r);
  OrcamentoMensagemData d;
  PoeEmpresa(d, sender);
  d.Org = models::GetOrgFromContext(ctx);
  d.Pedido = orcamento;
  d.Numero = orcamento.numero();
  d.ClienteNome = str::TrimSpace(nome);
  if (d.ClienteNome.empty()) d.ClienteNome = NomeDoCliente(orcamento);
  d.Valor = Dinheiro(orcamento.valortotal());
  d.Validade = ValidadeBr(orcamento);
  d.Link = std::move(link);
  d.LinkAprovar = std::string(base) + "?acao=aprovar";
  d.LinkAjuste = std::string(base) + "?acao=ajuste";
  d.LinkConversa = std::string(base) + "?acao=conversa";
  d.LinkPrazo = std::string(base) + "?acao=prazo";
  PoeRemetente(d, sender, marca);
  return d;
}

std::string DataDaVenda(const ::pedido::Pedido& doc) {
  return doc.has_datahorafechamento() ? DataBrOuVazia(&doc.datahorafechamento()) : "";
}

RecompraMensagemData BuildRecompraMensagemData(const Context& ctx, const Remetente& r,
                                               const ::pedido::Pedido& venda,
                                               const std::vector<std::string>& itens) {
  const branding::Sender sender = branding::ResolveSender(ctx, r.orgs.get(), r.token);
  const branding::Mail marca = MarcaDe(ctx, r);
  RecompraMensagemData d;
  PoeEmpresa(d, sender);
  d.Org = models::GetOrgFromContext(ctx);
  d.Pedido = venda;
  d.Numero = venda.numero();
  d.ClienteNome = NomeDoCliente(venda);
  d.Itens = JuntaNomes(itens);
  d.DataCompra = DataDaVenda(venda);
  PoeRemetente(d, sender, marca);
  return d;
}

PedidoEnvioData BuildPedidoEnvioData(const Context& ctx, const Remetente& r,
                                     const ::pedido::Pedido& doc, std::string_view nome,
                                     std::string link) {
  const branding::Sender sender = branding::ResolveSender(ctx, r.orgs.get(), r.token);
  const branding::Mail marca = MarcaDe(ctx, r);
  PedidoEnvioData d;
  PoeEmpresa(d, sender);
  d.Org = models::GetOrgFromContext(ctx);
  d.Pedido = doc;
  d.Numero = doc.numero();
  d.TipoLabelSingular = TipoDocumentoNomeFromTipo(doc.tipo()).singular;
  d.ClienteNome = str::TrimSpace(nome);
  if (d.ClienteNome.empty()) d.ClienteNome = str::TrimSpace(doc.pessoa().nome());
  if (d.ClienteNome.empty()) d.ClienteNome = "Cliente";
  d.Link = std::move(link);
  d.PrevisaoEntrega = doc.has_previsaoentrega() ? DataBrOuVazia(&doc.previsaoentrega()) : "";
  d.Etapa = doc.acompanhamento().name();
  PoeRemetente(d, sender, marca);
  return d;
}

ClienteSemComprarMensagemData BuildClienteSemComprarMensagemData(const Context& ctx,
                                                                 const Remetente& r,
                                                                 const ::pedido::Pedido& venda,
                                                                 int32_t dias) {
  const branding::Sender sender = branding::ResolveSender(ctx, r.orgs.get(), r.token);
  const branding::Mail marca = MarcaDe(ctx, r);
  ClienteSemComprarMensagemData d;
  PoeEmpresa(d, sender);
  d.Org = models::GetOrgFromContext(ctx);
  d.ClienteNome = str::TrimSpace(venda.pessoa().nome());
  if (d.ClienteNome.empty()) d.ClienteNome = "Cliente";
  d.Dias = dias;
  d.DataCompra = venda.has_createdat() ? DataBrOuVazia(&venda.createdat()) : "";
  d.Numero = venda.numero();
  PoeRemetente(d, sender, marca);
  return d;
}

ClienteSemComprarMensagemData SampleClienteSemComprarData(const Context& ctx, const Remetente& r) {
  ::pedido::Pedido venda;
  venda.set_numero(512);
  const absl::Time criada = absl::Now() - absl::Hours(24 * 90);
  venda.mutable_createdat()->set_seconds(absl::ToUnixSeconds(criada));
  venda.mutable_pessoa()->set_nome("Davur de Zadez");
  return BuildClienteSemComprarMensagemData(ctx, r, venda, 90);
}

PaymentLinkData SamplePaymentLinkData(const Context& ctx, const Remetente& r) {
  const absl::Time agora = absl::Now();
  ::pedido::Pedido doc;
  doc.set_id("exemplo-1");
  doc.set_numero(1024);
  doc.set_tipo("contract");
  doc.set_valortotal(1250.9);
  types::SetTimestamp(agora, doc.mutable_datahoraregistro());
  doc.mutable_transactions_online()->set_checkout_url(Exemplo(r, "/exemplo/checkout/1024"));
  doc.add_servicos()->set_serviconome("Plano mensal");
  doc.mutable_pessoa()->set_nome("Davur de Zadez");
  types::SetTimestamp(agora + absl::Hours(24 * 5), doc.mutable_contract()->mutable_due_date());
  ::person::Person pessoa;
  pessoa.set_name("Davur de Zadez");
  pessoa.set_cpf_cnpj("12345678909");
  return BuildPaymentLinkData(ctx, r, {doc}, pessoa,
                              {{"exemplo-1", Exemplo(r, "/exemplo/cobranca/exemplo-1")}});
}

OrcamentoMensagemData SampleOrcamentoMensagemData(const Context& ctx, const Remetente& r) {
  ::pedido::Pedido orcamento;
  orcamento.set_id("exemplo-1");
  orcamento.set_numero(128);
  orcamento.set_tipo("orc");
  orcamento.set_valortotal(4350.00);
  types::SetTimestamp(absl::Now() + absl::Hours(24 * 7), orcamento.mutable_validade());
  orcamento.mutable_pessoa()->set_nome("Davur de Zadez");
  const std::string link = Exemplo(r, "/documento/exemplo");
  return BuildOrcamentoMensagemData(ctx, r, orcamento, "Davur de Zadez", link, link);
}

RecompraMensagemData SampleRecompraMensagemData(const Context& ctx, const Remetente& r) {
  ::pedido::Pedido venda;
  venda.set_id("exemplo-1");
  venda.set_numero(512);
  venda.set_tipo("ped");
  types::SetTimestamp(absl::Now() - absl::Hours(24 * 30), venda.mutable_datahorafechamento());
  venda.mutable_pessoa()->set_nome("Davur de Zadez");
  return BuildRecompraMensagemData(ctx, r, venda, {"GÁS P13"});
}

PedidoEnvioData SamplePedidoEnvioData(const Context& ctx, const Remetente& r) {
  ::pedido::Pedido doc;
  doc.set_id("exemplo-1");
  doc.set_numero(1024);
  doc.set_tipo("pedido");
  doc.mutable_pessoa()->set_nome("Davur de Zadez");
  return BuildPedidoEnvioData(ctx, r, doc, "Davur de Zadez", Exemplo(r, "/documento/exemplo"));
}

PedidoEnvioData SamplePedidoAvisoData(const Context& ctx, const Remetente& r) {
  ::pedido::Pedido doc;
  doc.set_id("exemplo-1");
  doc.set_numero(1024);
  doc.set_tipo("ped");
  doc.set_valortotal(626.88);
  doc.set_valortotalpago(200.0);
  const absl::Time previsao = absl::Now() + absl::Hours(24 * 5);
  doc.mutable_previsaoentrega()->set_seconds(absl::ToUnixSeconds(previsao));
  doc.mutable_pessoa()->set_nome("Davur de Zadez");
  doc.mutable_acompanhamento()->set_name("Em separação");
  return BuildPedidoEnvioData(ctx, r, doc, "Davur de Zadez",
                              Exemplo(r, "/pedidos/acompanhamento/exemplo"));
}

ReviewRequestData BuildReviewRequestData(const Context& ctx, const Remetente& r,
                                         std::string clienteName, std::vector<ReviewItem> itens) {
  ReviewRequestData d;
  d.Org = models::GetOrgFromContext(ctx);
  PoeEmpresa(d, branding::SenderFromOrg(d.Org));
  d.ClienteName = std::move(clienteName);
  d.Itens = std::move(itens);
  d.AppName = MarcaDe(ctx, r).AppName;
  return d;
}

ReviewRequestData SampleReviewRequestData(const Context& ctx, const Remetente& r) {
  return BuildReviewRequestData(
      ctx, r, "Davur de Zadez",
      {{"Produto de exemplo", Exemplo(r, "/p/exemplo?review_token=exemplo")}});
}

absl::StatusOr<std::string> ModeloPadrao(std::string_view arquivo) {
  const file::EmbeddedFile* f =
      ::ModelosDeMensagemDeVendas().Find("templates/" + std::string(arquivo));
  if (f == nullptr) {
    return grpcutil::ErrorInternal("modelo de mensagem ausente: " + std::string(arquivo));
  }
  std::string texto(f->data);
  if (!texto.empty() && texto.back() == '\n') texto.pop_back();
  return texto;
}

absl::StatusOr<std::vector<msgtemplate::EventType>> TiposDeEnvio(const Remetente& r) {
  std::vector<msgtemplate::EventType> tipos;

  auto cobranca = TipoDaCobranca(r);
  if (!cobranca.ok()) return cobranca.status();
  tipos.push_back(*std::move(cobranca));

  for (const TipoDeOrcamento& o : kOrcamentos) {
    auto t = Tipo(o.chave, o.nome, VariaveisDoOrcamento());
    if (auto st = ComEmailEWhatsApp(t, o.assunto, o.arquivo); !st.ok()) return st;
    // The WhatsApp text ends with a line end.
    t.Templates.back()->mutable_content()->push_back('\n');
    t.SampleData = AmostraDe(&SampleOrcamentoMensagemData, r);
    tipos.push_back(std::move(t));
  }

  auto recompra = TipoDaRecompra(r);
  if (!recompra.ok()) return recompra.status();
  tipos.push_back(*std::move(recompra));

  auto sem_comprar = Tipo(kClienteSemComprar, "Cliente sem comprar", VariaveisSemComprar());
  if (auto st = ComEmailEWhatsApp(sem_comprar, "Faz tempo que você não aparece, {{ .ClienteNome }}",
                                  "sem_comprar");
      !st.ok()) {
    return st;
  }
  // Both end with a line end, as a company's copy of them would.
  for (auto& m : sem_comprar.Templates) m->mutable_content()->push_back('\n');
  auto oficial = Oficial("sem_comprar.oficial.jet", "cliente_sem_comprar", "MARKETING");
  if (!oficial.ok()) return oficial.status();
  sem_comprar.Templates.emplace_back(*std::move(oficial));
  sem_comprar.SampleData = AmostraDe(&SampleClienteSemComprarData, r);
  tipos.push_back(std::move(sem_comprar));

  auto envio = Tipo(kEnvio, "Pedido enviado ao cliente", VariaveisDoEnvio());
  if (auto st = ComEmailEWhatsApp(
          envio, "Segue em anexo {{ .TipoLabelSingular }} número {{ .Numero }}", "envio");
      !st.ok()) {
    return st;
  }
  envio.SampleData = AmostraDe(&SamplePedidoEnvioData, r);
  tipos.push_back(std::move(envio));

  for (const Aviso& a : kAvisos) {
    auto t = Tipo(a.chave, a.nome, VariaveisDoAviso());
    if (auto st = ComEmailEWhatsApp(t, a.assunto, a.arquivo); !st.ok()) return st;
    t.SampleData = AmostraDe(&SamplePedidoAvisoData, r);
    tipos.push_back(std::move(t));
  }

  auto avaliacao = Tipo(kAvaliacao, "Convite para avaliar a compra", VariaveisDaAvaliacao());
  auto email = Modelo(Channel::CHANNEL_EMAIL, "Avalie sua compra", "avaliacao.email.jet");
  if (!email.ok()) return email.status();
  avaliacao.Templates.emplace_back(*std::move(email));
  avaliacao.SampleData = AmostraDe(&SampleReviewRequestData, r);
  tipos.push_back(std::move(avaliacao));
  return tipos;
}

absl::Status RegisterMessageTemplates(msgtemplate::Catalogo& catalogo, const Remetente& r) {
  file::TemplateFS().AddFiles(::ModelosDeMensagemDeVendas());
  auto tipos = TiposDeEnvio(r);
  if (!tipos.ok()) return tipos.status();
  for (auto& t : *tipos) catalogo.Register(std::move(t));
  return absl::OkStatus();
}

absl::StatusOr<MensagemRenderizada> ModelosDoCatalogo::Render(const Context& ctx,
                                                              const std::string& chave,
                                                              CanalDeMensagem canal,
                                                              const std::string& template_id,
                                                              const nlohmann::json& dados) {
  const msgtemplate::Service* servico = servico_ ? servico_() : nullptr;
  if (servico == nullptr) return absl::InternalError(msgtemplate::kNaoInicializados);
  ::pedido::Pedido doc;
  if (auto it = dados.find(kDadoPedido); it != dados.end() && it->is_object()) {
    google::protobuf::util::JsonParseOptions o;
    o.ignore_unknown_fields = true;
    (void)google::protobuf::util::JsonStringToMessage(it->dump(), &doc, o);
  }
  const auto texto = [&dados](const char* chave) {
    auto it = dados.find(chave);
    return it != dados.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto envio = std::make_shared<const PedidoEnvioData>(
      BuildPedidoEnvioData(ctx, remetente_, doc, texto(kDadoClienteNome), texto(kDadoLink)));
  tpl::Value valor;
  bool doDocumento = chave == kEnvio;
  for (const auto& [k, rotulo] : TiposDeAviso()) doDocumento = doDocumento || chave == k;
  if (chave == kOrcamentoEnvio) {
    // The answer links open the page of the full link; the link shown may
    // be the shortened one.
    std::string base = texto(kDadoLinkCompleto);
    if (base.empty()) base = texto(kDadoLink);
    auto orcamento = std::make_shared<const OrcamentoMensagemData>(BuildOrcamentoMensagemData(
        ctx, remetente_, doc, texto(kDadoClienteNome), texto(kDadoLink), base));
    valor = tpl::ToValueOwned(*orcamento, orcamento);
  } else if (doDocumento) {
    valor = tpl::ToValueOwned(*envio, envio);
  } else {
    nlohmann::json j = dados;
    for (const auto& [campo, v] : std::initializer_list<std::pair<const char*, const std::string*>>{
             {"EmpresaCnpj", &envio->EmpresaCnpj},
             {"EmpresaTelefone", &envio->EmpresaTelefone},
             {"EmpresaEmail", &envio->EmpresaEmail},
             {"EmpresaEndereco", &envio->EmpresaEndereco},
             {"TipoLabelSingular", &envio->TipoLabelSingular},
             {"Saudacao", &envio->Saudacao},
             {"Assinatura", &envio->Assinatura},
             {"AssinaturaEmail", &envio->AssinaturaEmail},
             {"Empresa", &envio->Empresa},
             {"EmpresaDocumento", &envio->EmpresaDocumento}}) {
      if (!j.contains(campo)) j[campo] = *v;
    }
    valor = msgtemplate::RegistroDeJson(std::move(j));
  }
  const msgtemplate::Channel c = canal == CanalDeMensagem::kEmail
                                     ? ::apps::message::CHANNEL_EMAIL
                                     : ::apps::message::CHANNEL_WHATSAPP;
  auto r = msgtemplate::Render(servico, ctx, chave, c, template_id, valor);
  if (!r.ok()) return r.status();
  return MensagemRenderizada{
      .assunto = r->assunto, .conteudo = r->conteudo, .integracaoId = r->integracao};
}

}  // namespace dv::pedido::mensagens
