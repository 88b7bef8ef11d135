#include "apps/vendas/pedido/serial_numero.h"

#include "apps/vendas/pedido/travas.h"
#include "filter/builders.h"

namespace dv::pedido {

std::vector<::pedido::Pedido*> TrocaNumeroSerial(const std::vector<::pedido::Pedido*>& docs,
                                                 const std::string& serialId,
                                                 const std::string& numero) {
  std::vector<::pedido::Pedido*> mudados;
  for (auto* doc : docs) {
    bool mudou = false;
    for (auto& linha : *doc->mutable_produtos()) {
      if (!linha.has_serial()) continue;
      auto* serial = linha.mutable_serial();
      for (int k = 0; k < serial->ids_size(); ++k) {
        if (serial->ids(k) != serialId || k >= serial->serial_numbers_size() ||
            serial->serial_numbers(k) == numero) {
          continue;
        }
        serial->set_serial_numbers(k, numero);
        mudou = true;
      }
    }
    if (mudou) mudados.push_back(doc);
  }
  return mudados;
}

absl::Status AtualizaNumeroSerialPedidosPendentes(Service& s, const Context& in,
                                                  const std::string& serialId,
                                                  const std::string& numero) {
  ::pedido::ListPedidoRequest req;
  req.add_types("TIPO_ALL");
  // The store reads one level of list: the line's ids as JSON text, where the
  // quoted id is one whole element. The exact match is the replacement's.
  filter::Builder(req.mutable_filter())
      .Contains("produtos[*].serial.ids", "\"" + serialId + "\"")
      .Eq("situacao", "PENDENTE");
  auto lista = s.PedidoServer->List(in, req);
  if (!lista.ok()) return lista.status();
  std::vector<std::string> ids;
  for (const auto& d : static_cast<const ::pedido::ListPedidoResponse&>(**lista).pedidolist())
    ids.push_back(d.id());
  if (ids.empty()) return absl::OkStatus();
  // Held from the read to the save: a line added meanwhile is kept.
  Context ctx = in;
  DocumentosTravados travas;
  if (auto st = travas.Trava(s.PedidoServer->dao(), ctx, ids); !st.ok()) return st;
  std::vector<::pedido::Pedido> lidos;
  lidos.reserve(ids.size());
  for (const auto& id : ids) {
    auto lido = s.PedidoServer->dao().Get(ctx, id);
    if (!lido.ok()) {
      if (dv::Is(lido.status(), dao::ErrRecordNotFound)) continue;  // gone since the list
      return lido.status();
    }
    if (*lido == nullptr) continue;
    ::pedido::Pedido doc;
    doc.CopyFrom(**lido);
    // Closed or cancelled since the list: it keeps the number it was sold with.
    if (doc.situacao() != "PENDENTE") continue;
    lidos.push_back(std::move(doc));
  }
  std::vector<::pedido::Pedido*> docs;
  for (auto& d : lidos) docs.push_back(&d);
  auto mudados = TrocaNumeroSerial(docs, serialId, numero);
  if (mudados.empty()) return absl::OkStatus();
  std::vector<const dao::Message*> registros(mudados.begin(), mudados.end());
  auto salvo = s.PedidoServer->dao().Save(ctx, false, registros);
  return salvo.ok() ? absl::OkStatus() : salvo.status();
}

}  // namespace dv::pedido
