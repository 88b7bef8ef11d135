#include "apps/message/rotulos.h"

#include "apps/message/message.pb.h"

namespace dv::message {
namespace {

namespace msg = ::apps::message;

template <typename Enum>
Rotulos Lista(const std::string& (*nome)(Enum),
              std::initializer_list<std::pair<Enum, const char*>> entradas) {
  Rotulos out;
  for (const auto& [valor, rotulo] : entradas) out.emplace_back(nome(valor), rotulo);
  return out;
}

RotulosDaMensagem Monta() {
  RotulosDaMensagem r;
  r.status =
      Lista<msg::Status>(&msg::Status_Name<msg::Status>, {{msg::STATUS_SENT, "Enviada"},
                                                          {msg::STATUS_DELIVERED, "Entregue"},
                                                          {msg::STATUS_READ, "Lida"},
                                                          {msg::STATUS_CLICKED, "Clicou"},
                                                          {msg::STATUS_FAILED, "Falha"},
                                                          {msg::STATUS_PENDING, "Pendente"},
                                                          {msg::STATUS_OPEN, "Aberta"},
                                                          {msg::STATUS_RESOLVED, "Resolvida"},
                                                          {msg::STATUS_CLOSED, "Fechada"},
                                                          {msg::STATUS_DRAFT, "Rascunho"},
                                                          {msg::STATUS_PUBLISHED, "Publicada"},
                                                          {msg::STATUS_ARCHIVED, "Arquivada"}});
  r.canais =
      Lista<msg::Channel>(&msg::Channel_Name<msg::Channel>, {{msg::CHANNEL_EMAIL, "E-mail"},
                                                             {msg::CHANNEL_WHATSAPP, "WhatsApp"},
                                                             {msg::CHANNEL_SMS, "SMS"},
                                                             {msg::CHANNEL_TELEGRAM, "Telegram"},
                                                             {msg::CHANNEL_WEB, "Web"},
                                                             {msg::CHANNEL_PHONE, "Telefone"},
                                                             {msg::CHANNEL_FACEBOOK, "Facebook"},
                                                             {msg::CHANNEL_INSTAGRAM, "Instagram"},
                                                             {msg::CHANNEL_X, "X"},
                                                             {msg::CHANNEL_SYSTEM, "Sistema"}});
  r.tipos = Lista<msg::MessageType>(&msg::MessageType_Name<msg::MessageType>,
                                    {{msg::MESSAGE_TYPE_TRANSACTIONAL, "Transacional"},
                                     {msg::MESSAGE_TYPE_NOTIFICATION, "Notificação"},
                                     {msg::MESSAGE_TYPE_CAMPAIGN, "Campanha"},
                                     {msg::MESSAGE_TYPE_BILLING, "Cobrança"},
                                     {msg::MESSAGE_TYPE_TICKET, "Ticket"},
                                     {msg::MESSAGE_TYPE_ARTICLE, "Artigo"},
                                     {msg::MESSAGE_TYPE_KNOWLEDGE_BASE, "Base de Conhecimento"},
                                     {msg::MESSAGE_TYPE_DEAL, "Negócio"}});
  r.prioridades =
      Lista<msg::Priority>(&msg::Priority_Name<msg::Priority>, {{msg::PRIORITY_LOW, "Baixa"},
                                                                {msg::PRIORITY_MEDIUM, "Média"},
                                                                {msg::PRIORITY_HIGH, "Alta"},
                                                                {msg::PRIORITY_URGENT, "Urgente"}});
  r.rastreio =
      Lista<msg::TrackingEventType>(&msg::TrackingEventType_Name<msg::TrackingEventType>,
                                    {{msg::TRACKING_EVENT_TYPE_OPENED, "Abriu"},
                                     {msg::TRACKING_EVENT_TYPE_CLICKED, "Clicou"},
                                     {msg::TRACKING_EVENT_TYPE_BOUNCED, "Devolvida"},
                                     {msg::TRACKING_EVENT_TYPE_COMPLAINED, "Marcada como spam"},
                                     {msg::TRACKING_EVENT_TYPE_FAILED, "Falhou"}});
  return r;
}

}  // namespace

const RotulosDaMensagem& RotulosDasMensagens() {
  static const RotulosDaMensagem* r = new RotulosDaMensagem(Monta());
  return *r;
}

}  // namespace dv::message
