/*
 * Defines the messages that sales documents send to customers: the send types with their default
 * texts, variables and sample data, and the records the templates read. The Build functions
 * resolve the sender and brand from the context and fill a record; DescribeRecord gives its fields
 * the names used in templates. RegisterMessageTemplates adds the embedded files, builds all the
 * types and only then puts them in the catalogue. At send time ModelosDoCatalogo::Render turns the
 * caller's JSON into one of those records, or into a completed JSON record, and passes it to the
 * template service.
 */
#include "apps/vendas/pedido/mensagens.h"

#include <google/protobuf/util/json_util.h>

#include <initializer_list>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"
#include "absl/time/time.h"
#include "apps/app/enderecos.h"
#include "apps/message/modelos.h"
#include "apps/vendas/pedido/impressao_bobina.h"
#include "date/date.h"
#include "file/customfs.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "timezone/timezone.h"

// Declared at global scope, outside the namespace below, which is why its uses are written with a
// leading "::".
const dv::file::EmbeddedFS& ModelosDeMensagemDeVendas();

namespace dv::pedido::mensagens {

namespace {

namespace tplpb = msgtemplate::tplpb;
using msgtemplate::Channel;

// Relies on the order of Dados(): CNPJ, phone, e-mail, address. All four are strings, so a change
// of order there would compile and put the values in the wrong fields.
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
  // Reads d.ClienteNome, which therefore has to be final before this function is called; a name
  // set later would be missing from the greeting.
  d.Saudacao = sender.WhatsAppIntro(d.ClienteNome);
  d.Assinatura = sender.WhatsAppSignature(marca);
  d.AssinaturaEmail = sender.EmailSignature(marca);
  d.Empresa = sender.Name;
  d.EmpresaDocumento = sender.Label();
}

// The four company fields every record begins with.
template <typename T>
tpl::Record<T>& ComEmpresa(tpl::Record<T>& r) {
  // The casts are needed because the fields belong to the base DadosEmpresa: &T::EmpresaCnpj has
  // the type of a pointer to a member of the base, and the record of T is given one of T itself.
  return r.Field("EmpresaCnpj", static_cast<std::string T::*>(&T::EmpresaCnpj))
      .Field("EmpresaTelefone", static_cast<std::string T::*>(&T::EmpresaTelefone))
      .Field("EmpresaEmail", static_cast<std::string T::*>(&T::EmpresaEmail))
      .Field("EmpresaEndereco", static_cast<std::string T::*>(&T::EmpresaEndereco));
}

// Without a configuration the brand is resolved from an empty one. That one is static, so the
// reference passed on never points to a temporary.
branding::Mail MarcaDe(const Context& ctx, const Remetente& r) {
  static const config::ConfigModel kVazio;
  return branding::ResolveMail(ctx, r.cfg != nullptr ? *r.cfg : kVazio, r.orgs.get(),
                               models::GetOrgFromContext(ctx).id());
}

// Makes a link for the samples. A final slash is dropped from the base so that joining it with
// "/documento/exemplo" doesn't double it; with no configuration the result is just the path.
std::string Exemplo(const Remetente& r, std::string_view caminho) {
  std::string base;
  if (r.cfg != nullptr) base = app::EnderecosPublicos(*r.cfg).FrontendBaseURL();
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(caminho);
}

tplpb::TemplateVariable Variavel(std::string expressao, std::string descricao) {
  tplpb::TemplateVariable v;
  v.set_expression(std::move(expressao));
  v.set_description(std::move(descricao));
  return v;
}

// A default template for one channel, with its body read from the embedded files. The subject is
// trimmed, and callers pass an empty one for WhatsApp. A file that isn't found becomes this
// function's error.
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
  // The closure has its own copy of the sender's data and builds the sample at each call, so dates
  // relative to now are current when it is used, not when the type was registered.
  return [fazer, r = std::move(r)](const Context& ctx) -> absl::StatusOr<tpl::Value> {
    auto dados = std::make_shared<const T>(fazer(ctx, r));
    return tpl::ToValueOwned(*dados, dados);
  };
}

// The sender's five variables, closing a send type's own.
void ComRemetente(std::vector<tplpb::TemplateVariable>& v) {
  // The e-mail signature is listed with "raw:" because it is already HTML and has to go into the
  // message unescaped.
  v.push_back(Variavel("{{ .Empresa }}", "Nome da sua empresa"));
  v.push_back(Variavel("{{ .EmpresaDocumento }}", "Nome da sua empresa com o CNPJ"));
  v.push_back(Variavel("{{ .Saudacao }}", "Saudação pronta para WhatsApp"));
  v.push_back(Variavel("{{ .Assinatura }}", "Assinatura pronta para WhatsApp"));
  v.push_back(Variavel("{{ raw: .AssinaturaEmail }}", "Assinatura pronta para e-mail, em HTML"));
}

// Each name here has to be a field given to the record in DescribeRecord: {{ .Numero }} works
// because PedidoEnvioData registers "Numero". Adding a variable means changing both places.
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

// The sender's variables aren't added here, since ReviewRequestData registers no greeting or
// signature. The customer's field is also spelled ClienteName in this record, unlike ClienteNome
// in the others.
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

// Leaves Templates and SampleData for the caller to fill before the type is registered.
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
  // For the base "envio" this reads envio.email.jet, and below it envio.whatsapp.jet.
  auto email = Modelo(Channel::CHANNEL_EMAIL, std::move(assunto), std::string(base) + ".email.jet");
  if (!email.ok()) return email.status();
  auto whatsapp = Modelo(Channel::CHANNEL_WHATSAPP, "", std::string(base) + ".whatsapp.jet");
  if (!whatsapp.ok()) return whatsapp.status();
  // Both are added only after both were read, so a failure leaves the type without a half-filled
  // list.
  t.Templates.emplace_back(*std::move(email));
  t.Templates.emplace_back(*std::move(whatsapp));
  return absl::OkStatus();
}

// A notice sent as the order moves on. arquivo is the base name of its template files, without
// channel or extension.
struct Aviso {
  const char* chave;
  const char* nome;
  const char* assunto;
  const char* arquivo;
};

// The keys are repeated in TiposDeAviso with other labels, and a new notice has to go into both
// lists. If it is only here, AvisoDoEnvio refuses it and Render doesn't treat it as a document
// message.
constexpr Aviso kAvisos[] = {
    {kAvisoPronto, "Pedido pronto para retirar",
     "Pronto para retirar: {{ .TipoLabelSingular }} nº {{ .Numero }}", "pronto"},
    {kAvisoNovoPrazo, "Pedido com nova previsão de entrega",
     "Nova previsão de entrega: {{ .TipoLabelSingular }} nº {{ .Numero }}", "novo_prazo"},
    {kAvisoEtapa, "Pedido mudou de etapa",
     "Novidade no andamento: {{ .TipoLabelSingular }} nº {{ .Numero }}", "etapa"},
};

}  // namespace

// The names given here are what templates write after the dot, so renaming one breaks the texts
// that use it. Pedido is exposed whole, which lets a template reach .Pedido.ValorTotal. The
// pointer argument is never read.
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

// Has no Pedido: a template of this type sees only the number and date of the sale, not the
// document.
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

// Described apart because ReviewRequestData holds a list of these, and a template's range reads
// item.Nome and item.URL.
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

// Pairs of key and label. The list is static, so the reference stays valid for as long as the
// program runs.
const std::vector<std::pair<std::string, std::string>>& TiposDeAviso() {
  static const std::vector<std::pair<std::string, std::string>> kTipos = {
      {kAvisoPronto, "Aviso de pronto para retirar"},
      {kAvisoNovoPrazo, "Aviso de novo prazo"},
      {kAvisoEtapa, "Aviso de etapa"},
  };
  return kTipos;
}

// Gives the notice a send type stands for. An empty type and kEnvio both succeed with an empty
// string, meaning the plain sending of the document; a notice's key comes back unchanged, and
// anything else is an invalid argument.
absl::StatusOr<std::string> AvisoDoEnvio(std::string_view tipo) {
  if (tipo.empty() || tipo == kEnvio) return std::string();
  for (const auto& [chave, rotulo] : TiposDeAviso()) {
    if (tipo == chave) return chave;
  }
  return absl::InvalidArgumentError(absl::StrFormat("Tipo de envio inválido: %s.", tipo));
}

// The day is taken in the business time zone, not in UTC. In a zone three hours behind, 01:00 UTC
// on 2 March prints as 01/03.
std::string DataBrOuVazia(const google::protobuf::Timestamp* ts) {
  if (!date::IsValidTimestamp(ts)) return "";
  const absl::Time t = absl::FromUnixSeconds(ts->seconds()) + absl::Nanoseconds(ts->nanos());
  return absl::FormatTime("%d/%m/%Y", t, timezone::BusinessZone());
}

// Fills the record shared by the plain sending and the notices. The order of the steps matters at
// the end: greeting and signatures come last because they use the name chosen here.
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
  // The name given by the caller wins, then the one in the document, then "Cliente". Each is
  // trimmed before the test, so a name made of spaces falls through to the next.
  d.ClienteNome = str::TrimSpace(nome);
  if (d.ClienteNome.empty()) d.ClienteNome = str::TrimSpace(doc.pessoa().nome());
  if (d.ClienteNome.empty()) d.ClienteNome = "Cliente";
  d.Link = std::move(link);
  // The presence test matters because an unset message field reads as a default one with zero
  // seconds, which is a date in itself.
  d.PrevisaoEntrega = doc.has_previsaoentrega() ? DataBrOuVazia(&doc.previsaoentrega()) : "";
  d.Etapa = doc.acompanhamento().name();
  PoeRemetente(d, sender, marca);
  return d;
}

// venda is the sale the message refers to, and supplies name, number and date. dias is copied as
// given, not worked out from the sale's date.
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
  // 90 days back, the same figure passed as dias below, so the sample's date and its day count
  // agree.
  const absl::Time criada = absl::Now() - absl::Hours(24 * 90);
  venda.mutable_createdat()->set_seconds(absl::ToUnixSeconds(criada));
  venda.mutable_pessoa()->set_nome("Davur de Zadez");
  return BuildClienteSemComprarMensagemData(ctx, r, venda, 90);
}

// Sets no forecast, stage or amounts, so those fields come out blank or zero in this sample.
PedidoEnvioData SamplePedidoEnvioData(const Context& ctx, const Remetente& r) {
  ::pedido::Pedido doc;
  doc.set_id("exemplo-1");
  doc.set_numero(1024);
  doc.set_tipo("pedido");
  doc.mutable_pessoa()->set_nome("Davur de Zadez");
  return BuildPedidoEnvioData(ctx, r, doc, "Davur de Zadez", Exemplo(r, "/documento/exemplo"));
}

// Unlike the sample above, it fills what the notices talk about: a forecast five days ahead, a
// stage, and a total with part of it paid so that the balance isn't zero.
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

ReviewRequestData SampleReviewRequestData(const Context& ctx, const Remetente& r) {
  ReviewRequestData d;
  d.Org = models::GetOrgFromContext(ctx);
  // Takes the company's data straight from the organisation, without the sender's token, so d.Org
  // has to be set first.
  PoeEmpresa(d, branding::SenderFromOrg(d.Org));
  d.ClienteName = "Davur de Zadez";
  d.Itens.push_back({"Produto de exemplo", Exemplo(r, "/p/exemplo?review_token=exemplo")});
  d.AppName = MarcaDe(ctx, r).AppName;
  return d;
}

// Looks a file up under "templates/" and reports an absent one as an internal error, since the
// texts come with the program and not from the user.
absl::StatusOr<std::string> ModeloPadrao(std::string_view arquivo) {
  const file::EmbeddedFile* f =
      ::ModelosDeMensagemDeVendas().Find("templates/" + std::string(arquivo));
  if (f == nullptr) {
    return grpcutil::ErrorInternal("modelo de mensagem ausente: " + std::string(arquivo));
  }
  std::string texto(f->data);
  // Removes one final line end only: a text ending in two keeps the first.
  if (!texto.empty() && texto.back() == '\n') texto.pop_back();
  return texto;
}

// Builds six types: the inactive customer, the document sent, the three notices and the review
// invitation. It is all or nothing, as the first template that fails to load ends it with that
// error.
absl::StatusOr<std::vector<msgtemplate::EventType>> TiposDeEnvio(const Remetente& r) {
  std::vector<msgtemplate::EventType> tipos;

  auto sem_comprar = Tipo(kClienteSemComprar, "Cliente sem comprar", VariaveisSemComprar());
  if (auto st = ComEmailEWhatsApp(sem_comprar, "Faz tempo que você não aparece, {{ .ClienteNome }}",
                                  "sem_comprar");
      !st.ok()) {
    return st;
  }
  // Both end with a line end, as a company's copy of them would.
  for (auto& m : sem_comprar.Templates) m->mutable_content()->push_back('\n');
  // Added after the loop above, so this template is the one of the three that keeps no final line
  // end.
  auto oficial = Modelo(Channel::CHANNEL_WHATSAPP_OFFICIAL, "", "sem_comprar.oficial.jet");
  if (!oficial.ok()) return oficial.status();
  // An official WhatsApp template is known to the platform by its name and language, so these must
  // match the one registered there.
  oficial->mutable_whatsapp_official()->set_name("cliente_sem_comprar");
  oficial->mutable_whatsapp_official()->set_language("pt_BR");
  oficial->mutable_whatsapp_official()->set_category("MARKETING");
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

  // The notices differ in key, name, subject and files; variables and sample are common to all
  // three.
  for (const Aviso& a : kAvisos) {
    auto t = Tipo(a.chave, a.nome, VariaveisDoAviso());
    if (auto st = ComEmailEWhatsApp(t, a.assunto, a.arquivo); !st.ok()) return st;
    t.SampleData = AmostraDe(&SamplePedidoAvisoData, r);
    tipos.push_back(std::move(t));
  }

  // Has an e-mail default only, so it loads its single template directly instead of through
  // ComEmailEWhatsApp.
  auto avaliacao = Tipo(kAvaliacao, "Convite para avaliar a compra", VariaveisDaAvaliacao());
  auto email = Modelo(Channel::CHANNEL_EMAIL, "Avalie sua compra", "avaliacao.email.jet");
  if (!email.ok()) return email.status();
  avaliacao.Templates.emplace_back(*std::move(email));
  avaliacao.SampleData = AmostraDe(&SampleReviewRequestData, r);
  tipos.push_back(std::move(avaliacao));
  return tipos;
}

// The catalogue receives nothing unless every type was built, so a missing file can't leave it
// with part of the list.
absl::Status RegisterMessageTemplates(msgtemplate::Catalogo& catalogo, const Remetente& r) {
  file::TemplateFS().AddFiles(::ModelosDeMensagemDeVendas());
  auto tipos = TiposDeEnvio(r);
  if (!tipos.ok()) return tipos.status();
  for (auto& t : *tipos) catalogo.Register(std::move(t));
  return absl::OkStatus();
}

// Two kinds of key take different paths. For a document message the template sees a
// PedidoEnvioData rebuilt from "Pedido", "ClienteNome" and "Link"; for the others it sees the
// caller's JSON completed with the sender's fields.
absl::StatusOr<MensagemRenderizada> ModelosDoCatalogo::Render(const Context& ctx,
                                                              const std::string& chave,
                                                              CanalDeMensagem canal,
                                                              const std::string& template_id,
                                                              const nlohmann::json& dados) {
  // The service is asked for at each call, so it may come into being after this object. An empty
  // function and a null service give the same error.
  const msgtemplate::Service* servico = servico_ ? servico_() : nullptr;
  if (servico == nullptr) return absl::InternalError(msgtemplate::kNaoInicializados);
  ::pedido::Pedido doc;
  // Without a "Pedido" object the document stays empty and the message is still built. Unknown
  // fields are ignored, so JSON with extra keys can be read.
  if (auto it = dados.find("Pedido"); it != dados.end() && it->is_object()) {
    google::protobuf::util::JsonParseOptions o;
    o.ignore_unknown_fields = true;
    (void)google::protobuf::util::JsonStringToMessage(it->dump(), &doc, o);
  }
  // A key that is absent or isn't a string counts as empty; for "ClienteNome" this hands the
  // choice to the document's own name.
  const auto texto = [&dados](const char* chave) {
    auto it = dados.find(chave);
    return it != dados.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Built for every key, since the other path takes the company, greeting and signatures from it.
  // It is shared so that the template value can keep it alive.
  auto envio = std::make_shared<const PedidoEnvioData>(
      BuildPedidoEnvioData(ctx, remetente_, doc, texto("ClienteNome"), texto("Link")));
  tpl::Value valor;
  // True for kEnvio and for each key in TiposDeAviso.
  bool doDocumento = chave == kEnvio;
  for (const auto& [k, rotulo] : TiposDeAviso()) doDocumento = doDocumento || chave == k;
  if (doDocumento) {
    // Only the typed record goes on from here: other keys of the JSON are not seen by the
    // template, and Numero is the document's number even if the caller sent another.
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
      // What the caller sent wins, even an empty string; only absent keys are filled. A caller
      // with its own "Saudacao" keeps it and still receives "Assinatura".
      if (!j.contains(campo)) j[campo] = *v;
    }
    valor = msgtemplate::RegistroDeJson(std::move(j));
  }
  // Any channel other than e-mail is rendered as WhatsApp.
  const msgtemplate::Channel c = canal == CanalDeMensagem::kEmail
                                     ? ::apps::message::CHANNEL_EMAIL
                                     : ::apps::message::CHANNEL_WHATSAPP;
  auto r = msgtemplate::Render(servico, ctx, chave, c, template_id, valor);
  if (!r.ok()) return r.status();
  return MensagemRenderizada{
      .assunto = r->assunto, .conteudo = r->conteudo, .integracaoId = r->integracao};
}

}  // namespace dv::pedido::mensagens
