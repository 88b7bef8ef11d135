// The catalogue of connectable providers: 98 rows, fixed when the program is
// built, as data.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/integrations/hub.h"

namespace dv::hub {
namespace {

namespace pb = ::integrations;

// One catalogue row. The members are plain pointers and an int so that the whole table can be
// constexpr; anything else about a provider is looked up by key in the tables further down.
struct Linha {
  // The join key of the file: Monta looks this text up in each side table. A key misspelt in one
  // of them raises no error, it just matches nothing, so a renamed row must be renamed there too.
  const char* service;
  const char* name;
  // The number of a pb::Provider value, cast without a check in Monta. It is an identifier and not
  // a position: the rows do not run in its order.
  int kind;
  const char* description;
};

// Rows in catalogue order: key, display name, provider kind, description.
constexpr Linha kLinhas[] = {
    {"clearsale", "ClearSale", 76, "Análise antifraude de pedidos com cartão."},
    {"konduto", "Konduto", 77, "Antifraude para pagamentos com cartão e Pix."},
    {"riskified", "Riskified", 78, "Aprovação de pedidos com garantia contra fraude."},
    {"signifyd", "Signifyd", 79, "Proteção contra fraude e estornos em pedidos online."},
    {"pagarme", "Pagar.me", 1, "Pagamentos com cartão, Pix e boleto."},
    {"paghiper", "PagHiper", 2, "Boletos e Pix com baixa automática."},
    {"sicredi", "Sicredi", 3, "Cobrança por boleto e Pix da cooperativa."},
    {"mercadopago", "Mercado Pago", 4, "Pagamentos com cartão, Pix e boleto."},
    {"rede", "Rede", 94, "Cartões e boletos pelo gateway e.Rede."},
    {"infinitepay", "InfinitePay", 102, "Links de pagamento com cartão e Pix."},
    {"cielo", "Cielo", 5, "Pagamentos com cartão e terminais Cielo Smart."},
    {"gerencianet", "EfiPay", 6, "Pix, boletos e cobranças recorrentes."},
    {"asaas", "Asaas", 7, "Cobranças por boleto, Pix e cartão."},
    {"bradesco", "Bradesco", 8, "Boletos e Pix do Bradesco."},
    {"brazilpays", "BrazilPays", 9, "Pagamentos com cartão e Pix."},
    {"stripe", "Stripe", 11, "Pagamentos com cartão no checkout online."},
    {"nupay", "NuPay", 10, "Pagamentos pela conta Nubank."},
    {"inter", "Banco Inter", 12, "Boletos, Pix e extrato do Banco Inter."},
    {"bb", "Banco do Brasil", 13, "Boletos, Pix e extrato do Banco do Brasil."},
    {"itau", "Itaú", 103, "Boletos, Pix e extrato do Itaú."},
    {"bancocora", "Banco Cora", 14, "Boletos, Pix e extrato da Cora."},
    {"c6bank", "C6 Bank", 15, "Boletos e Pix do C6 Bank."},
    {"transfeera", "Transfeera", 16, "Pagamentos em lote e Pix."},
    {"shopify", "Shopify", 17, "Produtos, estoque e pedidos da loja Shopify."},
    {"vtex", "VTEX", 18, "Produtos, estoque e pedidos da loja VTEX."},
    {"magento", "Magento", 19, "Produtos, estoque e pedidos da loja Magento."},
    {"woocommerce", "WooCommerce", 20, "Produtos, estoque e pedidos da loja WooCommerce."},
    {"lojaintegrada", "Loja Integrada", 21, "Produtos, estoque e pedidos da Loja Integrada."},
    {"hubspot", "HubSpot", 22, "Contatos, empresas e negócios do HubSpot."},
    {"pipedrive", "Pipedrive", 23, "Negócios e contatos do Pipedrive."},
    {"rdcrm", "RD Station CRM", 96, "Negociações e contatos do RD Station CRM."},
    {"salesforce", "Salesforce", 97, "Contas, contatos e oportunidades da Salesforce."},
    {"smtp", "SMTP", 29, "Envio de e-mails pelo seu servidor SMTP."},
    {"mailgun", "Mailgun", 24, "Envio de e-mails transacionais."},
    {"resend", "Resend", 87, "Envio de e-mails transacionais."},
    {"sendgrid", "SendGrid", 25, "Envio de e-mails transacionais e campanhas."},
    {"whatsapp", "WhatsApp Business (API Oficial)", 26, "A API oficial do WhatsApp Business."},
    {"brelmont", "WhatsApp (QR Code)", 92, "Seu número de WhatsApp conectado por QR Code."},
    {"uazapi", "Uazapi (WhatsApp)", 86, "WhatsApp por instâncias de um servidor Uazapi."},
    {"slack", "Slack", 27, "Avisos do sistema nos canais do Slack."},
    {"twilio", "Twilio", 73, "Envio de SMS."},
    {"zenvia", "Zenvia (SMS)", 95, "Envio de SMS."},
    {"telegram", "Telegram", 28, "Mensagens por um bot do Telegram."},
    {"sip", "Telefone VoIP (SIP)", 98, "Chamadas por uma operadora VoIP."},
    {"mcp", "Servidor MCP", 99, "Ferramentas de outro sistema para os agentes de IA."},
    {"httpapi", "API HTTP (OpenAPI)", 100, "Operações de uma API HTTP para os agentes de IA."},
    {"nuvemfiscal", "Nuvem Fiscal", 30, "Emissão de documentos fiscais."},
    {"correios", "Correios", 31, "Fretes, etiquetas e rastreio."},
    {"bling", "Bling", 32, "Produtos, pedidos e notas do Bling."},
    {"contaazul", "ContaAzul", 33, "Lançamentos e clientes da ContaAzul."},
    {"fortes", "Fortes", 34, "Exportação contábil para a Fortes."},
    {"amazon", "Amazon", 35, "Anúncios e pedidos na Amazon."},
    {"mercadolivre", "Mercado Livre", 36, "Anúncios, perguntas e pedidos no Mercado Livre."},
    {"shopee", "Shopee", 88, "Anúncios e pedidos na Shopee."},
    {"magalu", "Magalu", 89, "Anúncios e pedidos no Magalu."},
    {"americanas", "Americanas", 90, "Anúncios e pedidos na Americanas."},
    {"casasbahia", "Casas Bahia", 91, "Anúncios e pedidos na Casas Bahia."},
    {"instagram", "Instagram", 37, "Publicações e mensagens do Instagram."},
    {"facebook", "Facebook", 43, "Publicações, mensagens e leads da página."},
    {"linkedin", "LinkedIn", 44, "Publicações da página da empresa."},
    {"tiktok", "TikTok", 45, "Publicação de vídeos no TikTok."},
    {"pinterest", "Pinterest", 46, "Publicação de pins."},
    {"youtube", "YouTube", 47, "Publicação de vídeos no YouTube."},
    {"threads", "Threads", 48, "Publicações no Threads."},
    {"twitterx", "X", 49, "Publicações no X."},
    {"metaads", "Meta Ads", 50, "Campanhas de anúncios da Meta."},
    {"googleads", "Google Ads", 51, "Campanhas do Google Ads."},
    {"googlecalendar", "Google Calendar", 93, "Agenda sincronizada com o Google Calendar."},
    {"linkedinad", "LinkedIn Ads", 52, "Campanhas do LinkedIn Ads."},
    {"tiktokads", "TikTok Ads", 53, "Campanhas do TikTok Ads."},
    {"rdstation", "RD Station", 54, "Leads e automação de marketing."},
    {"cloudflare", "Cloudflare", 56, "Domínios e DNS."},
    {"openai", "OpenAI", 57, "Modelos de IA da OpenAI."},
    {"anthropic", "Anthropic", 58, "Modelos de IA da Anthropic."},
    {"gemini", "Google Gemini", 59, "Modelos de IA do Google Gemini."},
    {"moonshot", "Moonshot (Kimi)", 60, "Modelos de IA da Moonshot."},
    {"xai", "xAI", 61, "Modelos de IA da xAI."},
    {"zai", "Z.AI", 62, "Modelos de IA da Z.AI."},
    {"deepseek", "DeepSeek", 63, "Modelos de IA da DeepSeek."},
    {"mistral", "Mistral AI", 64, "Modelos de IA da Mistral."},
    {"leonardo", "Leonardo AI", 65, "Geração de imagens."},
    {"minimax", "Minimax AI", 66, "Modelos de IA da Minimax."},
    {"kling", "Kling AI", 67, "Geração de vídeos."},
    {"udio", "Udio AI", 68, "Geração de músicas."},
    {"hqrental", "HQ Rental", 41, "Reservas e frota da locadora."},
    {"hikvision", "Hikvision", 42, "Câmeras e monitoramento."},
    {"sicoob", "Sicoob", 55, "Cobrança por boleto e Pix da cooperativa."},
    {"apollo", "Apollo.io", 70, "Prospecção de empresas e contatos."},
    {"cnpjws", "CNPJ.ws", 85, "Consulta de empresas pelo CNPJ."},
    {"googleplaces", "Google Places", 101, "Busca de empresas e endereços."},
    {"googledrive", "Google Drive", 71, "Cópia dos anexos do sistema no Drive."},
    {"onedrive", "Microsoft OneDrive", 72, "Arquivos no OneDrive."},
    {"canva", "Canva", 74, "Designs do Canva nas publicações."},
    {"pexels", "Pexels", 75, "Banco de imagens gratuitas."},
    {"unsplash", "Unsplash", 80, "Banco de imagens gratuitas."},
    {"pixabay", "Pixabay", 81, "Banco de imagens gratuitas."},
    {"google_analytics", "Google Analytics 4", 82, "Métricas de acesso do site."},
    {"meta_pixel", "Meta Pixel (Facebook/Instagram)", 83, "Eventos de conversão dos anúncios."},
};

// Turns a provider number into its category through a map built on the first call, which C++
// guarantees happens once even with several threads. The lists are written by category and turned
// round into number to category: 76 is in the antifraud list, so CategoriaDe(76) gives
// PROVIDER_CATEGORY_ANTIFRAUD.
pb::ProviderCategory CategoriaDe(int kind) {
  using C = pb::ProviderCategory;
  static const std::map<int, C> kCategorias = [] {
    std::map<int, C> m;
    // Assignment through m[k] means that a number put in two lists keeps the category of the later
    // one, with no warning. Keep each number in a single list.
    auto poe = [&m](C c, std::initializer_list<int> kinds) {
      for (int k : kinds) m[k] = c;
    };
    poe(pb::PROVIDER_CATEGORY_PAYMENT, {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 94, 102});
    // The category follows the number and not the place in kLinhas: "sicredi" (3) stands among the
    // payment rows there, yet counts as banking, as does "sicoob" (55) near the end of the table.
    poe(pb::PROVIDER_CATEGORY_BANKING, {3, 12, 13, 14, 15, 16, 55, 103});
    poe(pb::PROVIDER_CATEGORY_ECOMMERCE, {17, 18, 19, 20, 21});
    // The company search rows "apollo" (70), "cnpjws" (85) and "googleplaces" (101) are grouped
    // with the CRM systems.
    poe(pb::PROVIDER_CATEGORY_CRM, {22, 23, 70, 85, 96, 97, 101});
    poe(pb::PROVIDER_CATEGORY_COMMUNICATION, {24, 25, 26, 27, 28, 29, 73, 86, 87, 92, 95, 98});
    poe(pb::PROVIDER_CATEGORY_FISCAL, {30});
    poe(pb::PROVIDER_CATEGORY_LOGISTICS, {31});
    poe(pb::PROVIDER_CATEGORY_ACCOUNTING, {32, 33, 34});
    poe(pb::PROVIDER_CATEGORY_MARKETPLACE, {35, 36, 88, 89, 90, 91});
    poe(pb::PROVIDER_CATEGORY_SOCIAL, {37, 43, 44, 45, 46, 47, 48, 49, 54});
    poe(pb::PROVIDER_CATEGORY_ADS, {50, 51, 52, 53});
    poe(pb::PROVIDER_CATEGORY_CLOUD, {56});
    poe(pb::PROVIDER_CATEGORY_RENTAL, {41});
    poe(pb::PROVIDER_CATEGORY_MONITORING, {42});
    poe(pb::PROVIDER_CATEGORY_AI, {57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68});
    poe(pb::PROVIDER_CATEGORY_CLOUD_STORAGE, {71, 72});
    poe(pb::PROVIDER_CATEGORY_DESIGN, {74});
    poe(pb::PROVIDER_CATEGORY_STOCK_IMAGES, {75, 80, 81});
    poe(pb::PROVIDER_CATEGORY_ANTIFRAUD, {76, 77, 78, 79});
    poe(pb::PROVIDER_CATEGORY_ANALYTICS, {82, 83});
    poe(pb::PROVIDER_CATEGORY_PRODUCTIVITY, {93});
    poe(pb::PROVIDER_CATEGORY_AI_TOOLS, {99, 100});
    return m;
  }();
  // A number missing from the lists is not an error, it gives UNSPECIFIED. A new row in kLinhas
  // therefore needs its number added above as well, or it shows up without a category.
  auto it = kCategorias.find(kind);
  return it == kCategorias.end() ? pb::PROVIDER_CATEGORY_UNSPECIFIED : it->second;
}

using Keys = std::set<std::string>;

// These sets choose the authentication type in Monta. A key found in none of kBasic, kBearer and
// kOAuth2, such as "asaas" or "vtex", keeps the message's unset type. Like the other sets and maps
// at this level, they are filled during program start-up, so AvailableIntegrations must not be
// called from another file's static initialiser, which may run before them.
const Keys kBasic = {"clearsale", "konduto", "rede", "cielo", "smtp", "sip", "hqrental"};
// No key here is also in kBasic or kOAuth2. Keep it so: Monta tests the sets one after another and
// the last match would replace the earlier type.
const Keys kBearer = {
    "riskified",  "signifyd",   "pagarme",    "paghiper",     "infinitepay", "stripe",   "rdcrm",
    "mailgun",    "resend",     "uazapi",     "zenvia",       "telegram",    "mcp",      "httpapi",
    "americanas", "casasbahia", "cloudflare", "openai",       "anthropic",   "gemini",   "moonshot",
    "xai",        "zai",        "deepseek",   "mistral",      "leonardo",    "minimax",  "kling",
    "udio",       "apollo",     "cnpjws",     "googleplaces", "pexels",      "unsplash", "pixabay"};
// Each of these keys also has an entry in kEnderecos, from which its token address is taken. A key
// added here without one would be marked as OAuth2 with no address to go to.
const Keys kOAuth2 = {"sicredi",   "gerencianet",      "brazilpays",     "sicoob",
                      "bancocora", "hubspot",          "salesforce",     "whatsapp",
                      "amazon",    "mercadolivre",     "shopee",         "magalu",
                      "instagram", "facebook",         "linkedin",       "tiktok",
                      "pinterest", "youtube",          "threads",        "twitterx",
                      "metaads",   "googleads",        "googlecalendar", "linkedinad",
                      "tiktokads", "rdstation",        "googledrive",    "onedrive",
                      "canva",     "google_analytics", "meta_pixel"};
// Says which OAuth2 flow applies, not that the row is OAuth2. Four of the keys are in kOAuth2 as
// well; "paghiper" is in kBearer, and so ends up with bearer authentication and the client
// credentials flow together.
const Keys kClientCredentials = {"paghiper", "sicredi", "gerencianet", "brazilpays", "sicoob"};
// A list of exceptions: these rows stay in the catalogue with available set to false. A new row is
// available unless its key is added here.
const Keys kIndisponiveis = {"bradesco",  "nupay",     "nuvemfiscal", "linkedinad",
                             "tiktokads", "rdstation", "leonardo",    "minimax",
                             "kling",     "udio",      "hikvision"};
// Rows with both a production and a test environment. A key in neither this set nor kSoProducao,
// such as "stripe", gets an empty list of environments, which is not the same as production only.
const Keys kProducaoETeste = {"clearsale",  "konduto", "riskified", "signifyd",    "pagarme",
                              "sicredi",    "rede",    "cielo",     "gerencianet", "asaas",
                              "inter",      "bb",      "itau",      "bancocora",   "c6bank",
                              "casasbahia", "sicoob"};
const Keys kSoProducao = {"apollo",    "cnpjws", "googleplaces", "googledrive", "onedrive",
                          "canva",     "pexels", "unsplash",     "pixabay",     "google_analytics",
                          "meta_pixel"};

// Captions for the two credential inputs of a row. An empty secreto means that the row has a
// single credential: "pagarme" names only its primary field, while "rede" names both.
struct Rotulos {
  const char* primario;
  const char* secreto;
};
// Rows without an entry get neither caption set by Monta, so whoever reads the catalogue has to
// cope with empty labels.
const std::map<std::string, Rotulos> kRotulos = {
    {"pagarme", {"Secret Key", ""}},
    {"rede", {"Merchant ID", "Merchant Key"}},
    {"cielo", {"Merchant ID", "Merchant Key"}},
    {"infinitepay", {"Chave da API", ""}},
    {"rdcrm", {"Token da API", ""}},
    {"salesforce", {"Consumer Key", "Consumer Secret"}},
    {"smtp", {"Usuário", "Senha"}},
    {"mailgun", {"API Key", ""}},
    {"resend", {"API Key", ""}},
    {"telegram", {"Token do bot", ""}},
    {"sip", {"Usuário SIP (ramal)", "Senha SIP"}},
    {"americanas", {"Token de integração (X-Api-Key)", ""}},
    {"casasbahia", {"Access token da loja", ""}},
    {"twitterx", {"Client ID (OAuth 2.0)", "Client Secret (OAuth 2.0)"}},
};

// OAuth2 addresses: the provider's host and the paths.
struct Enderecos {
  // The three paths are appended to host as they stand, so host has no slash at the end and each
  // path that is given starts with one. Because the host is shared, a row cannot keep its
  // authorisation and token addresses on different hosts.
  const char* host;
  // An empty path means that the row has no such address; the URL is then left unset and does not
  // fall back to the bare host. "gerencianet" has only a token path. Use "" and not a null
  // pointer, since Monta reads the first character.
  const char* auth;
  const char* token;
  const char* revoke;
};
// An entry here does not make a row OAuth2: "stripe" and "paghiper" are bearer rows and "hqrental"
// is a basic one, yet all three get addresses. The rows "whatsapp", "instagram", "facebook",
// "metaads" and "meta_pixel" repeat the same host and versioned paths, with the version in both
// the authorisation and the token path, so a version change has to be made in ten places.
const std::map<std::string, Enderecos> kEnderecos = {
    {"paghiper", {"https://api.paghiper.com", "/oauth/authorize", "/oauth/token", ""}},
    {"sicredi", {"https://api-parceiro.sicredi.com.br", "/oauth/authorize", "/oauth/token", ""}},
    {"gerencianet", {"https://pix.api.efipay.com.br", "", "/oauth/token", ""}},
    {"brazilpays", {"https://api.brazilpays.com", "", "/api/v1/Merchant/External/Token", ""}},
    {"stripe", {"https://connect.stripe.com", "/oauth/authorize", "/oauth/token", ""}},
    {"bancocora", {"https://api.cora.com.br", "/oauth/authorize", "/oauth/token", "/oauth/revoke"}},
    {"hubspot",
     {"https://api.hubapi.com", "/oauth/authorize", "/oauth/v3/token", "/oauth/v1/refresh-tokens"}},
    {"salesforce",
     {"https://login.salesforce.com", "/services/oauth2/authorize", "/services/oauth2/token",
      "/services/oauth2/revoke"}},
    {"whatsapp",
     {"https://graph.facebook.com", "/v22.0/dialog/oauth", "/v22.0/oauth/access_token", ""}},
    {"amazon", {"https://api.amazon.com", "/ap/oa", "/auth/o2/token", ""}},
    {"mercadolivre", {"https://api.mercadolibre.com", "/authorization", "/oauth/token", "/users"}},
    {"shopee",
     {"https://partner.shopeemobile.com", "/api/v2/shop/auth_partner", "/api/v2/auth/token/get",
      ""}},
    {"magalu", {"https://id.magalu.com", "/login", "/oauth/token", ""}},
    {"instagram",
     {"https://graph.facebook.com", "/v22.0/dialog/oauth", "/v22.0/oauth/access_token", ""}},
    {"facebook",
     {"https://graph.facebook.com", "/v22.0/dialog/oauth", "/v22.0/oauth/access_token", ""}},
    {"linkedin",
     {"https://www.linkedin.com", "/oauth/v2/authorization", "/oauth/v2/accessToken",
      "/oauth/v2/revoke"}},
    {"tiktok",
     {"https://open.tiktokapis.com", "/v2/auth/authorize/", "/v2/oauth/token/",
      "/v2/oauth/revoke/"}},
    {"pinterest", {"https://api.pinterest.com", "/oauth/", "/v5/oauth/token", ""}},
    {"youtube", {"https://oauth2.googleapis.com", "/o/oauth2/v2/auth", "/token", "/revoke"}},
    {"threads", {"https://graph.threads.net", "/oauth/authorize", "/oauth/access_token", ""}},
    {"twitterx",
     {"https://api.x.com", "/i/oauth2/authorize", "/2/oauth2/token", "/2/oauth2/revoke"}},
    {"metaads",
     {"https://graph.facebook.com", "/v22.0/dialog/oauth", "/v22.0/oauth/access_token", ""}},
    {"googleads", {"https://oauth2.googleapis.com", "/o/oauth2/v2/auth", "/token", "/revoke"}},
    {"googlecalendar", {"https://oauth2.googleapis.com", "/o/oauth2/v2/auth", "/token", "/revoke"}},
    {"linkedinad",
     {"https://www.linkedin.com", "/oauth/v2/authorization", "/oauth/v2/accessToken",
      "/oauth/v2/revoke"}},
    {"tiktokads",
     {"https://business-api.tiktok.com", "/marketing_api/auth",
      "/open_api/v1.3/oauth2/access_token/", ""}},
    {"rdstation", {"https://api.rd.services", "/auth/dialog", "/auth/token", ""}},
    {"hqrental", {"https://api.hqrentals.app", "/api/", "/api/", ""}},
    {"sicoob",
     {"https://auth.sicoob.com.br", "/auth/realms/cooperado/protocol/openid-connect/authorize",
      "/auth/realms/cooperado/protocol/openid-connect/token", ""}},
    {"googledrive", {"https://oauth2.googleapis.com", "/o/oauth2/v2/auth", "/token", "/revoke"}},
    {"onedrive",
     {"https://login.microsoftonline.com", "/common/oauth2/v2.0/authorize",
      "/common/oauth2/v2.0/token", ""}},
    {"canva",
     {"https://api.canva.com", "/api/oauth/authorize", "/rest/v1/oauth/token",
      "/rest/v1/oauth/revoke"}},
    {"google_analytics",
     {"https://oauth2.googleapis.com", "/o/oauth2/v2/auth", "/token", "/revoke"}},
    {"meta_pixel",
     {"https://graph.facebook.com", "/v22.0/dialog/oauth", "/v22.0/oauth/access_token", ""}},
};

// Scopes a row asks for by default, copied into default_scopes in the order written. Some OAuth2
// rows, such as "amazon", "shopee" and "bancocora", have no entry and so list no scopes. The
// scopes "refresh_token", "offline.access" and "offline_access" are the ones that ask the provider
// for a refresh token; without them access ends when the first token expires.
const std::map<std::string, std::vector<std::string>> kEscopos = {
    {"paghiper", {"read", "write"}},
    {"sicredi",
     {"cobranca.boletos-info", "cobranca.boletos-requisicao", "cobranca.pix-info",
      "cobranca.pix-requisicao"}},
    {"gerencianet",
     {"cob.read", "cob.write", "cobv.read", "cobv.write", "pix.read", "pix.write", "pix.send",
      "gn.pix.send.read", "webhook.read", "webhook.write", "payloadlocation.read",
      "payloadlocation.write", "gn.opb.participants.read", "gn.opb.payment.pix.send",
      "gn.opb.payment.pix.read", "gn.opb.payment.pix.refund", "gn.barcode.read",
      "gn.barcode.pay.write", "gn.barcode.pay.read"}},
    {"hubspot",
     {"oauth", "crm.objects.contacts.read", "crm.objects.contacts.write",
      "crm.objects.companies.read", "crm.objects.companies.write", "crm.objects.deals.read",
      "crm.objects.deals.write", "crm.objects.owners.read", "crm.schemas.contacts.read",
      "crm.schemas.companies.read", "crm.schemas.deals.read"}},
    {"salesforce", {"api", "refresh_token"}},
    {"whatsapp", {"whatsapp_business_management", "whatsapp_business_messaging"}},
    {"magalu",
     {"open:portfolio-skus-seller:read", "open:portfolio-skus-seller:write",
      "open:portfolio-prices-seller:read", "open:portfolio-prices-seller:write",
      "open:portfolio-stocks-seller:read", "open:portfolio-stocks-seller:write",
      "open:portfolio-categories-seller:read", "open:order-order-seller:read",
      "open:order-delivery-seller:read", "open:order-delivery-seller:write",
      "open:order-invoice-seller:read"}},
    {"instagram",
     {"instagram_basic", "instagram_content_publish", "instagram_manage_insights",
      "instagram_manage_messages", "pages_show_list", "pages_read_engagement",
      "pages_manage_metadata", "business_management"}},
    {"facebook",
     {"public_profile", "pages_show_list", "pages_read_engagement", "pages_manage_posts",
      "pages_read_user_content", "read_insights", "leads_retrieval", "pages_manage_metadata",
      "pages_manage_ads", "ads_management", "pages_messaging"}},
    {"linkedin",
     {"w_member_social", "w_organization_social", "r_organization_social",
      "rw_organization_admin"}},
    {"tiktok", {"user.info.basic", "video.list", "video.upload", "video.publish"}},
    {"pinterest", {"boards:read", "pins:read", "pins:write"}},
    {"threads", {"threads_basic", "threads_content_publish", "threads_manage_insights"}},
    {"twitterx", {"tweet.read", "users.read", "tweet.write", "offline.access"}},
    {"metaads", {"ads_management", "ads_read"}},
    {"linkedinad", {"r_ads", "rw_ads"}},
    {"tiktokads", {"ads.management"}},
    {"rdstation", {"contacts.read", "contacts.write"}},
    {"sicoob",
     {"cobranca_boletos_incluir", "cobranca_boletos_consultar", "cob.write", "cob.read", "pix.read",
      "pix.write"}},
    {"onedrive", {"Files.ReadWrite.All", "User.Read", "offline_access"}},
    {"canva",
     {"design:content:read", "design:content:write", "design:meta:read", "asset:read",
      "asset:write"}},
    {"meta_pixel", {"public_profile", "business_management", "ads_read"}},
    {"youtube",
     {"https://www.googleapis.com/auth/youtube.readonly",
      "https://www.googleapis.com/auth/youtube.upload"}},
    {"googleads", {"https://www.googleapis.com/auth/adwords"}},
    {"googlecalendar", {"https://www.googleapis.com/auth/calendar"}},
    {"googledrive", {"https://www.googleapis.com/auth/drive.file"}},
    {"google_analytics",
     {"https://www.googleapis.com/auth/analytics.readonly",
      "https://www.googleapis.com/auth/userinfo.email"}},
};

// The numbers are cast directly to pb::IntegrationConnectionFieldType in CampoDoFormulario, so
// they have to stay equal to that enum's values and must not be renumbered here alone.
enum Tipo { kTexto = 1, kSegredo = 2, kEscolha = 3, kEndereco = 4 };

// One input of a connection form, filled in by position from the table below, so the order of the
// members must not change. A row may stop early and take the defaults for the rest: {"seller_id",
// kTexto, "ID do vendedor"} has no default value, no placeholder and no options, and is not
// required.
struct Campo {
  const char* key;
  Tipo tipo;
  const char* label;
  // Sent as the field's default_value, so it must be a value that works as it is. Sample text such
  // as "minhaloja.com.br" goes in placeholder. The two may coincide: the SMTP port has "587" in
  // both.
  const char* padrao = "";
  const char* placeholder = "";
  // This flag alone makes a field required; "(opcional)" in a label is just text. As it is the
  // sixth member, a row that sets it has to spell out padrao and placeholder first, even when they
  // are empty.
  bool required = false;
  // The label comes first and the value second. Both have the same type, so a swapped pair still
  // compiles and would send the caption as the value.
  std::vector<std::pair<const char*, const char*>> opcoes = {};  // label, value
};

// Connection fields of the AI rows: the address only for an own gateway,
// and the model that serves as the default.
std::vector<Campo> CamposDeIA(const char* base_label, const char* padrao_base, const char* modelo) {
  // The two arguments end up in different members: padrao_base becomes the default value of the
  // address, while modelo is only the placeholder of a field whose default is empty. "openai",
  // "anthropic" and "gemini" do not use this helper because there the address, too, is only a
  // placeholder.
  return {{"base_url", kEndereco, base_label, padrao_base, ""},
          {"model", kTexto, "Modelo padrão (opcional)", "", modelo}};
}

// Gives the form fields by service key. It returns the same map on each call, which Monta depends
// on: it compares an iterator from one call with end() from another. The reference stays valid
// until the program exits.
const std::map<std::string, std::vector<Campo>>& CamposPorServico() {
  // Built on the first call and never changed. The order inside a vector is the order of the
  // form's fields. For a choice, the default must be one of the option values and not a label: in
  // "rede" the card default "5" selects "e.Rede", while the default for the bank slip is empty,
  // matches no option and so selects nothing. Services without an entry, such as "pagarme", have
  // no extra fields.
  static const std::map<std::string, std::vector<Campo>> kCampos{
      {"clearsale", {{"api_key", kSegredo, "API Key", "", "Informe a API Key"}}},
      {"riskified", {{"shop_domain", kTexto, "Shop Domain", "", "minhaloja.com.br"}}},
      {"rede",
       {{"processor_id_cartao",
         kEscolha,
         "Adquirente do cartão",
         "5",
         "",
         false,
         {{"e.Rede", "5"},
          {"Rede", "2"},
          {"Cielo", "4"},
          {"GetNet", "3"},
          {"Stone", "9"},
          {"Elavon", "6"},
          {"ChasePaymentech", "8"},
          {"Simulador de teste", "1"}}},
        {"processor_id_boleto",
         kEscolha,
         "Banco emissor do boleto",
         "",
         "",
         false,
         {{"Itaú", "11"},
          {"Bradesco", "12"},
          {"Banco do Brasil", "13"},
          {"Santander", "15"},
          {"Caixa Econômica Federal", "16"},
          {"HSBC", "14"}}}}},
      {"infinitepay", {{"handle", kTexto, "InfiniteTag", "", "$minhaloja", true}}},
      {"cielo",
       {{"smart_client_id", kTexto, "Cielo Smart: Client-ID (opcional)"},
        {"smart_access_token", kSegredo, "Cielo Smart: Access Token (opcional)"},
        {"smart_merchant_id", kSegredo, "Cielo Smart: Merchant ID (opcional)"}}},
      {"stripe",
       {{"webhook_secret", kSegredo, "Segredo de assinatura do webhook (opcional)", "",
         "whsec_..."}}},
      {"shopify",
       {{"api_secret", kSegredo, "Chave secreta da API", "", "shpss_..."},
        {"location_id", kTexto, "Local de estoque"}}},
      {"vtex", {{"warehouse_id", kTexto, "Estoque (warehouse)"}}},
      {"salesforce",
       {{"instance_url", kEndereco, "Endereço da sua Salesforce", "",
         "https://suaempresa.my.salesforce.com"}}},
      {"smtp",
       {{"host", kTexto, "Servidor SMTP (host)", "", "smtp.seudominio.com.br"},
        {"port", kTexto, "Porta", "587", "587"},
        {"security",
         kEscolha,
         "Segurança",
         "starttls",
         "",
         true,
         {{"STARTTLS", "starttls"}, {"TLS/SSL", "tls"}, {"Nenhuma", "none"}}},
        {"from_email", kTexto, "E-mail do remetente", "", "contato@suaempresa.com.br"},
        {"from_name", kTexto, "Nome do remetente", "", "Sua Empresa"}}},
      {"mailgun",
       {{"domain", kTexto, "Domínio de envio (opcional)", "", "descoberto automaticamente"},
        {"from_email", kTexto, "E-mail do remetente", "", "contato@suaempresa.com.br"},
        {"from_name", kTexto, "Nome do remetente", "", "Sua Empresa"},
        {"webhook_secret", kSegredo, "Chave de assinatura dos webhooks (opcional)"}}},
      {"resend",
       {{"from_email", kTexto, "E-mail do remetente", "", "contato@suaempresa.com.br"},
        {"from_name", kTexto, "Nome do remetente", "", "Sua Empresa"},
        {"webhook_secret", kSegredo, "Segredo de assinatura do webhook (opcional)", "",
         "whsec_..."}}},
      {"sendgrid",
       {{"from_email", kTexto, "E-mail do remetente", "", "contato@suaempresa.com.br"},
        {"from_name", kTexto, "Nome do remetente", "", "Sua Empresa"},
        {"webhook_secret", kSegredo, "Chave de verificação do Event Webhook (opcional)"}}},
      {"uazapi",
       {{"server_url", kTexto, "URL do servidor", "https://free.uazapi.com",
         "https://free.uazapi.com"},
        {"instance_token", kSegredo, "Token da instância", "", "Informe o token da instância"},
        {"admin_token", kSegredo, "Admin token (opcional)", "",
         "Informe o admin token do servidor"}}},
      {"twilio",
       {{"account_sid", kTexto, "Account SID"},
        {"auth_token", kSegredo, "Auth Token"},
        {"from_number", kTexto, "Número remetente", "", "+5511999999999"}}},
      {"zenvia", {{"sender", kTexto, "Remetente", "", "Ex.: minhaempresa"}}},
      {"sip",
       {{"server", kTexto, "Servidor SIP", "", "sip.operadora.com.br"},
        {"port", kTexto, "Porta", "5060", "5060"},
        {"number", kTexto, "Número de telefone", "", "(11) 4000-0000"}}},
      {"mcp",
       {{"url", kEndereco, "Endereço do servidor MCP", "", "https://mcp.exemplo.com/mcp", true},
        {"token", kSegredo, "Token de acesso (opcional)", "", "Token enviado como Bearer"},
        {"instructions", kTexto, "Instruções para a IA (opcional)", "",
         "Use para consultar pedidos do sistema X"}}},
      {"httpapi",
       {{"base_url", kEndereco, "Endereço base da API", "", "https://api.exemplo.com", true},
        {"spec_url", kEndereco, "Endereço da descrição OpenAPI", "",
         "https://api.exemplo.com/openapi.json"},
        {"spec", kTexto, "Descrição OpenAPI (texto)", "",
         "Cole aqui o JSON ou YAML quando não houver endereço público"},
        {"auth_header", kTexto, "Cabeçalho de autenticação", "Authorization", "Authorization"},
        {"auth_value", kSegredo, "Valor do cabeçalho (opcional)", "",
         "Bearer ... ou a chave da API"},
        {"instructions", kTexto, "Instruções para a IA (opcional)", "",
         "Use para consultar o estoque do fornecedor"}}},
      {"amazon",
       {{"refresh_token", kSegredo, "Refresh Token (LWA)", "", "Atzr|..."},
        {"seller_id", kTexto, "Seller ID", "", "A1B2C3D4E5F6G7"},
        {"marketplace_id",
         kEscolha,
         "Marketplace",
         "A2Q3Y263D9QO0F",
         "",
         true,
         {{"Brasil (amazon.com.br)", "A2Q3Y263D9QO0F"}, {"EUA (amazon.com)", "ATVPDKIKX0DER"}}}}},
      {"mercadolivre", {{"seller_id", kTexto, "ID do vendedor"}}},
      {"shopee", {{"shop_id", kTexto, "ID da loja"}}},
      {"magalu",
       {{"tenant_id", kTexto, "Tenant (loja)"},
        {"channel_id", kTexto, "Canal de vendas"},
        {"branch_id", kTexto, "Estoque (CD)"}}},
      {"americanas",
       {{"user_email", kTexto, "E-mail do usuário", "", "usuario@suaempresa.com.br"}}},
      {"openai",
       {{"admin_api_key", kSegredo, "Chave Admin (opcional)", "", "sk-admin-..."},
        {"base_url", kEndereco, "Base URL (opcional)", "", "https://api.openai.com"},
        {"model", kTexto, "Modelo padrão (opcional)", "", "gpt-4.1-mini"}}},
      {"anthropic",
       {{"base_url", kEndereco, "Base URL (opcional)", "", "https://api.anthropic.com"},
        {"model", kTexto, "Modelo padrão (opcional)", "", "claude-haiku-4-5-20251001"}}},
      {"gemini",
       {{"base_url", kEndereco, "Base URL (opcional)", "",
         "https://generativelanguage.googleapis.com"},
        {"model", kTexto, "Modelo padrão (opcional)", "", "gemini-2.5-flash"}}},
      {"moonshot", CamposDeIA("Base URL", "https://api.moonshot.ai/v1", "moonshot-v1-8k")},
      {"xai", CamposDeIA("Base URL", "https://api.x.ai/v1", "grok-3-mini")},
      {"zai", CamposDeIA("Base URL", "https://api.z.ai/api/paas/v4", "glm-4.5")},
      {"deepseek", CamposDeIA("Base URL", "https://api.deepseek.com/v1", "deepseek-chat")},
      {"mistral", CamposDeIA("Base URL", "https://api.mistral.ai/v1", "mistral-small-latest")},
      {"leonardo", CamposDeIA("Base URL", "https://cloud.leonardo.ai/api/rest/v1", "phoenix")},
      {"minimax", CamposDeIA("Base URL", "https://api.minimax.io/v1", "minimax-text-01")},
      {"kling", CamposDeIA("Base URL (opcional)", "https://api.klingai.com", "kling-v1")},
      {"udio", CamposDeIA("Base URL (opcional)", "https://api.udio.com", "udio-v1")},
      {"hqrental",
       {{"base_url",
         kEscolha,
         "URL Base",
         "https://api-america.hqrentals.app",
         "",
         true,
         {{"America [https://api-america.hqrentals.app]", "https://api-america.hqrentals.app"},
          {"America 3 [https://api-america-3.hqrentals.app]",
           "https://api-america-3.hqrentals.app"},
          {"America West [https://api-america-west.hqrentals.app]",
           "https://api-america-west.hqrentals.app"},
          {"America Miami [https://api-america-miami.hqrentals.app]",
           "https://api-america-miami.hqrentals.app"},
          {"Europe [https://api-europe.hqrentals.app]", "https://api-europe.hqrentals.app"},
          {"Asia [https://api-asia.hqrentals.app]", "https://api-asia.hqrentals.app"}}}}},
      {"googledrive",
       {{"sync_enabled",
         kEscolha,
         "Sincronizar anexos do sistema",
         "false",
         "",
         false,
         {{"Não", "false"}, {"Sim", "true"}}},
        {"sync_root_folder", kTexto, "Pasta raiz no Drive", "orvantel", "orvantel"},
        {"sync_path_tables", kTexto, "Origens a sincronizar (path_table)",
         "ordem_servico,pedido,contract", "ordem_servico,pedido,contract"}}},
  };
  return kCampos;
}

// Copies one Campo into its protobuf message. The texts go to string setters that expect a valid
// pointer, which is why the optional members of Campo default to "" and not to null.
pb::IntegrationConnectionField CampoDoFormulario(const Campo& c) {
  pb::IntegrationConnectionField f;
  f.set_key(c.key);
  f.set_label(c.label);
  // A plain cast with no table between the two enums: kEscolha goes out as 3, whatever the
  // protobuf enum calls that number.
  f.set_type(static_cast<pb::IntegrationConnectionFieldType>(c.tipo));
  f.set_placeholder(c.placeholder);
  f.set_required(c.required);
  f.set_default_value(c.padrao);
  // Options keep the order of the table. A field without options skips the loop and sends an empty
  // list, whatever its type.
  for (const auto& [label, value] : c.opcoes) {
    auto* o = f.add_options();
    o->set_label(label);
    o->set_value(value);
  }
  return f;
}

// Builds one catalogue entry by taking the key of l through the side tables. Each lookup is
// independent and a miss leaves that part of the message unset, so a row in kLinhas alone already
// gives a valid, if bare, entry. The order matters only where the authentication type is chosen.
AvailableIntegration Monta(const Linha& l) {
  AvailableIntegration row;
  // An alias of the message inside row, so that what is set through i is part of the value
  // returned. The revocation address and the PKCE flag are set on row itself, outside the message,
  // so they are not included when only info is passed on.
  pb::AvailableIntegrationInfo& i = row.info;
  const std::string s = l.service;
  i.mutable_provider_info()->set_provider(static_cast<pb::Provider>(l.kind));
  // Goes through the same function as CategoryOf, so the catalogue and a direct query cannot
  // disagree on a provider's category.
  i.mutable_provider_info()->set_category(CategoriaDe(l.kind));
  i.set_name(l.name);
  i.set_description(l.description);
  // Linha has a single description, so the short and the long text are the same.
  i.set_long_description(l.description);
  i.set_service(s);
  // The logo's file name comes from the key: "stripe" gives "stripe.svg". Renaming a key therefore
  // also changes the image that is asked for.
  i.set_logo_url(s + ".svg");
  i.set_available(kIndisponiveis.count(s) == 0);
  // Three separate tests and not an else chain: each match overwrites the one before, so the
  // precedence is OAuth2, then bearer, then basic.
  if (kBasic.count(s)) i.set_authentication_type(pb::AUTHENTICATION_TYPE_BASIC);
  if (kBearer.count(s)) i.set_authentication_type(pb::AUTHENTICATION_TYPE_BEARER);
  if (kOAuth2.count(s)) {
    i.set_authentication_type(pb::AUTHENTICATION_TYPE_OAUTH2);
    // Inside OAuth2 the authorisation code flow is the default and client credentials the
    // exception. "hubspot" gets the first; "sicredi", which is also in kClientCredentials, gets
    // the second.
    i.set_oauth2_type(kClientCredentials.count(s) ? pb::OAUTH2_TYPE_CLIENT_CREDENTIALS
                                                  : pb::OAUTH2_TYPE_AUTHORIZATION_CODE);
  } else if (kClientCredentials.count(s)) {
    // Reached by a key that uses client credentials without being in kOAuth2, which today is
    // "paghiper". The type set above stays bearer; only the flow is added. "stripe" matches
    // neither branch and keeps oauth2_type unset although it has addresses.
    i.set_oauth2_type(pb::OAUTH2_TYPE_CLIENT_CREDENTIALS);
  }
  if (auto e = kEnderecos.find(s); e != kEnderecos.end()) {
    // Held as a std::string because two const char* values cannot be joined with +.
    const std::string host = e->second.host;
    // The star reads the first character of the path, which is zero for an empty string. An absent
    // path therefore leaves its URL unset and does not produce the host alone.
    if (*e->second.auth) i.set_auth_url(host + e->second.auth);
    if (*e->second.token) i.set_token_url(host + e->second.token);
    // "mercadolivre" fills this in with "/users" and "hubspot" with its refresh-tokens path, so
    // the address is not always a standard revocation endpoint, and the caller has to know how
    // each provider expects to be called.
    if (*e->second.revoke) row.revoke_url = host + e->second.revoke;
  }
  if (auto e = kEscopos.find(s); e != kEscopos.end()) {
    for (const auto& escopo : e->second) i.add_default_scopes(escopo);
  }
  // Production is added before test, so it comes first for readers who take the first entry. As
  // this is an else chain, a key put in both sets by mistake would get both environments.
  if (kProducaoETeste.count(s)) {
    i.add_environments(pb::ENVIRONMENT_PRODUCTION);
    i.add_environments(pb::ENVIRONMENT_TEST);
  } else if (kSoProducao.count(s)) {
    i.add_environments(pb::ENVIRONMENT_PRODUCTION);
  }
  // When an entry exists both labels are written, the secret one possibly as an empty text.
  if (auto r = kRotulos.find(s); r != kRotulos.end()) {
    i.set_primary_field_label(r->second.primario);
    i.set_secret_field_label(r->second.secreto);
  }
  if (auto c = CamposPorServico().find(s); c != CamposPorServico().end()) {
    // add_connection_fields() appends an empty element and returns a pointer to it, which the
    // assignment then fills; the fields thus come out in table order.
    for (const auto& campo : c->second) *i.add_connection_fields() = CampoDoFormulario(campo);
  }
  // Written for each row, true for these two keys. Both also have captions in kRotulos for a
  // client's key and secret, the credentials of the app that the customer has to bring.
  i.set_requires_own_app(s == "salesforce" || s == "twitterx");
  // PKCE extends the authorisation code flow, and these three keys are all in kOAuth2 and not in
  // kClientCredentials. Since the keys are compared here and not kept in a set, another provider
  // that needs PKCE must be added to this line.
  row.use_pkce = s == "tiktok" || s == "twitterx" || s == "canva";
  return row;
}

}  // namespace

// Answers for any number, including ones without a catalogue row, which give UNSPECIFIED. It uses
// just the category map, so it does not cause the catalogue to be built.
pb::ProviderCategory CategoryOf(pb::Provider kind) { return CategoriaDe(static_cast<int>(kind)); }

// Gives the whole catalogue in the order of kLinhas. The first call builds it, with other threads
// waiting until it is done; later calls return the same vector, so references to its rows stay
// valid while the program runs. Nothing in it depends on the caller or on an organisation, so each
// caller gets the same rows.
const std::vector<AvailableIntegration>& AvailableIntegrations() {
  static const std::vector<AvailableIntegration> kCatalogo = [] {
    std::vector<AvailableIntegration> v;
    // The number of rows is known from the array, so one allocation is enough and no finished
    // entry has to be moved while the vector grows.
    v.reserve(std::size(kLinhas));
    // Each row is built in full here, including its scopes and form fields, so later reads do no
    // lookups in the side tables.
    for (const auto& l : kLinhas) v.push_back(Monta(l));
    return v;
  }();
  return kCatalogo;
}

}  // namespace dv::hub
