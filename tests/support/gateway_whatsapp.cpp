#include "tests/support/gateway_whatsapp.h"

namespace dv::testing {

GatewayDoWhatsApp::GatewayDoWhatsApp()
    : vendedor_([this](const PedidoAoVendedor& p) { return Atende(p); }) {}

std::string GatewayDoWhatsApp::Base() const { return vendedor_.Url(); }

void GatewayDoWhatsApp::Responde(const std::string& metodo, const std::string& alvo, int status,
                                 const std::string& corpo) {
  std::lock_guard<std::mutex> l(mu_);
  respostas_[metodo + " " + alvo] = {status, corpo};
}

RespostaDoVendedor GatewayDoWhatsApp::Atende(const PedidoAoVendedor& p) {
  RespostaDoVendedor r;
  r.content_type = "application/json";
  std::lock_guard<std::mutex> l(mu_);
  auto it = respostas_.find(p.method + " " + p.target);
  r.status = it == respostas_.end() ? 200 : it->second.first;
  r.pedacos = {it == respostas_.end() ? std::string("{}") : it->second.second};
  return r;
}

}  // namespace dv::testing
