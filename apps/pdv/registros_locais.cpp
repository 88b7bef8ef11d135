// The forecourt's and stock control's registries on the terminal, over the
// synced master data: nozzles, tanks and attendants, batches and serial
// numbers.
#include <map>
#include <set>

#include "apps/estoque/batch/batch.pb.h"
#include "apps/estoque/batch/status.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/estoque/serial/serial.pb.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/posto/bico/bico.pb.h"
#include "apps/posto/frentista/frentista.pb.h"
#include "filter/builders.h"
#include "types/time.h"

namespace dv::pdv {
namespace {

constexpr char kStatusPedidos[] = "pdv.lotes.status_pedidos";
// Only this exact text selects the term price.
constexpr char kTabelaAPrazo[] = "aprazo";

const ::Filter* FiltroDe(const google::protobuf::Message& req) {
  const auto* f = req.GetDescriptor()->FindFieldByName("filter");
  if (!f || !req.GetReflection()->HasField(req, f)) return nullptr;
  return static_cast<const ::Filter*>(&req.GetReflection()->GetMessage(req, f));
}

std::vector<std::string> Textos(const google::protobuf::RepeatedPtrField<std::string>& v) {
  return {v.begin(), v.end()};
}

// The lists of the request as conditions: ids, products and stocks.
void CondicoesDasListas(::Filter& f, const google::protobuf::RepeatedPtrField<std::string>& ids,
                        const google::protobuf::RepeatedPtrField<std::string>& produtos,
                        const google::protobuf::RepeatedPtrField<std::string>& estoques) {
  filter::Builder b(&f);
  if (!ids.empty()) b.InStrings("id", Textos(ids));
  if (!produtos.empty()) b.InStrings("productId", Textos(produtos));
  if (!estoques.empty()) b.InStrings("stockId", Textos(estoques));
}

}  // namespace

void RegrasDaListaPorIds(crud::CrudServer& s) {
  s.OnBeforeList = [](Context& ctx, crud::Message& m) -> absl::Status {
    const auto* d = m.GetDescriptor();
    const auto* r = m.GetReflection();
    const auto* ids = d->FindFieldByName("ids");
    std::vector<std::string> pedidos;
    for (int i = 0; i < r->FieldSize(m, ids); ++i)
      pedidos.push_back(r->GetRepeatedString(m, ids, i));
    if (!pedidos.empty()) {
      // The ids win: the filter is not used.
      ctx = ComLeituraPorCampo(ctx, "id", std::move(pedidos));
      return absl::OkStatus();
    }
    ::Filter f = FiltroDaTela(FiltroDe(m));
    r->MutableMessage(&m, d->FindFieldByName("filter"))->CopyFrom(f);
    return absl::OkStatus();
  };
}

DepoisDaLeitura PrecosDosProdutos(std::shared_ptr<crud::CrudServer> produtos) {
  return [produtos](const Context& ctx, dao::Records& bicos) -> absl::Status {
    std::vector<std::string> ids;
    for (const auto& m : bicos) {
      const auto& b = static_cast<const ::bico::Bico&>(*m);
      if (!b.produto_id().empty()) ids.push_back(b.produto_id());
    }
    if (ids.empty() || !produtos) return absl::OkStatus();
    // By id only: no status or variation rule, no limit.
    auto lidos = produtos->dao().List(ComLeituraPorCampo(ctx, "id", std::move(ids)), ::Filter());
    if (!lidos.ok()) return lidos.status();
    std::map<std::string, const ::produto::Produto*> por_id;
    for (const auto& m : *lidos) {
      const auto* p = static_cast<const ::produto::Produto*>(m.get());
      por_id.emplace(p->id(), p);
    }
    for (auto& m : bicos) {
      auto& b = static_cast<::bico::Bico&>(*m);
      auto it = por_id.find(b.produto_id());
      // A nozzle whose product is not synced keeps its stored prices.
      if (b.produto_id().empty() || it == por_id.end()) continue;
      b.set_preco_avista(it->second->valorunitario());
      b.set_preco_aprazo(it->second->precovendaaprazo());
      const bool a_prazo = b.tipo_preco() == kTabelaAPrazo && b.preco_aprazo() != 0;
      b.set_preco(a_prazo ? b.preco_aprazo() : b.preco_avista());
    }
    return absl::OkStatus();
  };
}

void RegrasDeFrentistas(crud::CrudServer& s) {
  RegrasDaListaPorIds(s);
  // PIN and card hashes of a few digits fall to brute force at once: no
  // screen gets them, nor any clear value the master data might carry. The
  // flags say whether the attendant has them.
  s.OnOutputParse = [](const Context&, crud::Message& m) {
    auto& f = static_cast<::frentista::Frentista&>(m);
    f.clear_pin();
    f.clear_cartao();
    f.clear_pin_hash();
    f.clear_cartao_hash();
  };
}

void RegrasDeLotes(crud::CrudServer& s) {
  s.OnBeforeList = [](Context& ctx, crud::Message& m) -> absl::Status {
    auto& req = static_cast<::batch::ListBatchRequest&>(m);
    ::Filter f = FiltroDaTela(req.has_filter() ? &req.filter() : nullptr);
    // The status is worked out at read time; the stored one may be stale.
    auto sem_status = [](google::protobuf::RepeatedPtrField<::condition>* cs) {
      for (int i = cs->size() - 1; i >= 0; --i)
        if (cs->Get(i).field_name() == "status") cs->DeleteSubrange(i, 1);
    };
    sem_status(f.mutable_conditions());
    sem_status(f.mutable_or_conditions());
    CondicoesDasListas(f, req.ids(), req.product_ids(), req.stock_ids());
    *req.mutable_filter() = std::move(f);
    std::set<int> pedidos(req.statuses().begin(), req.statuses().end());
    ctx = ctx.WithValue<std::set<int>>(kStatusPedidos, std::move(pedidos));
    return absl::OkStatus();
  };
}

DepoisDaLeitura StatusDosLotes() {
  return [](const Context& ctx, dao::Records& lotes) -> absl::Status {
    const auto agora = types::Time::Now();
    const auto* pedidos = ctx.Value<std::set<int>>(kStatusPedidos);
    dao::Records ficam;
    for (auto& m : lotes) {
      auto& lote = static_cast<::batch::Batch&>(*m);
      batch::ResolveStatus(lote, agora);
      if (pedidos && !pedidos->empty() && !pedidos->count(lote.status())) continue;
      ficam.push_back(std::move(m));
    }
    lotes = std::move(ficam);
    return absl::OkStatus();
  };
}

void RegrasDeSeriais(crud::CrudServer& s) {
  s.OnBeforeList = [](Context&, crud::Message& m) -> absl::Status {
    auto& req = static_cast<::serial::ListSerialRequest&>(m);
    ::Filter f = FiltroDaTela(req.has_filter() ? &req.filter() : nullptr);
    CondicoesDasListas(f, req.ids(), req.product_ids(), req.stock_ids());
    filter::Builder b(&f);
    if (!req.statuses().empty()) {
      std::vector<std::string> nomes;
      for (int st : req.statuses()) nomes.push_back(::serial::SerialStatus_Name(st));
      b.InStrings("status", nomes);
    }
    if (!req.serial_number().empty()) b.Eq("serialNumber", req.serial_number());
    *req.mutable_filter() = std::move(f);
    return absl::OkStatus();
  };
}

}  // namespace dv::pdv
