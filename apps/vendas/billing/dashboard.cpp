#include <algorithm>
#include <map>
#include <string>

#include "apps/vendas/billing/service.h"
#include "number/number.h"

namespace dv::billing {

namespace {

const std::map<std::string, std::string>& RotulosDeStatus() {
  static const std::map<std::string, std::string> m = {
      {"BILLING_STATUS_SENT", "Enviada"},
      {"BILLING_STATUS_DELIVERED", "Entregue"},
      {"BILLING_STATUS_READ", "Lida"},
      {"BILLING_STATUS_FAILED", "Falha"},
      {"BILLING_STATUS_CANCELLED", "Cancelada"},
      {"BILLING_STATUS_PAYMENT_CLAIMED", "Cliente alegou pagamento"},
      {"BILLING_STATUS_PENDING", "Aguardando"},
  };
  return m;
}

const std::map<std::string, std::string>& RotulosDeCanal() {
  static const std::map<std::string, std::string> m = {
      {"BILLING_CHANNEL_EMAIL", "E-mail"},
      {"BILLING_CHANNEL_WHATSAPP", "WhatsApp"},
      {"BILLING_CHANNEL_SMS", "SMS"},
  };
  return m;
}

const std::map<std::string, std::string>& RotulosDeOrigem() {
  static const std::map<std::string, std::string> m = {
      {"BILLING_ORIGIN_TYPE_PEDIDO", "Pedido"},
      {"BILLING_ORIGIN_TYPE_ORCAMENTO", "Orçamento"},
      {"BILLING_ORIGIN_TYPE_OS", "Ordem de serviço"},
      {"BILLING_ORIGIN_TYPE_CONTRACT", "Contrato"},
      {"BILLING_ORIGIN_TYPE_CONTRACTSALES", "Contrato de venda"},
      {"BILLING_ORIGIN_TYPE_AUTHORIZATION", "Autorização"},
      {"BILLING_ORIGIN_TYPE_CART", "Carrinho"},
      {"BILLING_ORIGIN_TYPE_RENT_CAR", "Locação"},
      {"BILLING_ORIGIN_TYPE_CONTA_RECEBER", "Conta a receber"},
  };
  return m;
}

std::string Rotulo(const std::map<std::string, std::string>& m, const std::string& chave,
                   const std::string& padrao) {
  auto it = m.find(chave);
  return it == m.end() ? padrao : it->second;
}

void AdicionaGrupo(google::protobuf::RepeatedPtrField<::billing::DashboardGroup>* grupos,
                   const LinhaDashboard& l, std::string rotulo) {
  auto* g = grupos->Add();
  g->set_key(l.Chave);
  g->set_label(std::move(rotulo));
  g->set_envios(l.Envios);
  g->set_documentos(l.Documentos);
  g->set_valor(number::RoundFloat(l.Valor, 2));
  g->set_falhas(l.Falhas);
  g->set_lidas(l.Lidas);
}

void Ordena(google::protobuf::RepeatedPtrField<::billing::DashboardGroup>* grupos) {
  std::stable_sort(grupos->begin(), grupos->end(), [](const auto& a, const auto& b) {
    if (a.envios() != b.envios()) return a.envios() > b.envios();
    return a.label() < b.label();
  });
}

}  // namespace

::billing::DashboardResponse MontaDashboard(const std::vector<LinhaDashboard>& linhas) {
  ::billing::DashboardResponse out;
  out.mutable_totals();
  for (const LinhaDashboard& l : linhas) {
    if (l.Bloco == "total") {
      auto* t = out.mutable_totals();
      t->Clear();
      t->set_envios(l.Envios);
      t->set_documentos(l.Documentos);
      t->set_clientes(l.Clientes);
      t->set_valor_cobrado(number::RoundFloat(l.Valor, 2));
      t->set_falhas(l.Falhas);
      t->set_lidas(l.Lidas);
      t->set_alegou_pagamento(l.Alegou);
      t->set_automaticas(l.Automaticas);
      t->set_manuais(l.Envios - l.Automaticas);
      t->set_media_envios_documento(
          l.Documentos > 0 ? number::RoundFloat(static_cast<double>(l.Envios) / l.Documentos, 2)
                           : 0);
    } else if (l.Bloco == "canal") {
      AdicionaGrupo(out.mutable_canais(), l, Rotulo(RotulosDeCanal(), l.Chave, "Sem canal"));
    } else if (l.Bloco == "status") {
      AdicionaGrupo(out.mutable_status(), l, Rotulo(RotulosDeStatus(), l.Chave, "Sem status"));
    } else if (l.Bloco == "plano") {
      AdicionaGrupo(out.mutable_planos(), l, l.Chave.empty() ? "Envio manual" : l.Rotulo);
    } else if (l.Bloco == "origem") {
      AdicionaGrupo(out.mutable_documentos(), l, Rotulo(RotulosDeOrigem(), l.Chave, "Outro"));
    } else if (l.Bloco == "cliente") {
      AdicionaGrupo(out.mutable_clientes(), l, l.Rotulo.empty() ? "Sem nome" : l.Rotulo);
    } else if (l.Bloco == "dia") {
      auto* d = out.add_dias();
      d->set_day(l.Chave);
      d->set_envios(l.Envios);
      d->set_falhas(l.Falhas);
      d->set_valor(number::RoundFloat(l.Valor, 2));
    }
  }
  for (auto* grupos : {out.mutable_canais(), out.mutable_status(), out.mutable_planos(),
                       out.mutable_documentos(), out.mutable_clientes()})
    Ordena(grupos);
  std::stable_sort(out.mutable_dias()->begin(), out.mutable_dias()->end(),
                   [](const auto& a, const auto& b) { return a.day() < b.day(); });
  return out;
}

}  // namespace dv::billing
