/*
 * Carries a product's new name into the notes still open when the product's update event arrives.
 * SubscribeEvents registers the handler built by RenomeiaProdutoNasNotas, which parses the event's
 * JSON, asks NomeProdutoAlterado whether a rename is due, and runs RenomeiaEm on the NF-e instance
 * and then on the NFC-e one when it exists. Each pass lists, edits and saves through its own
 * instance's crud. A listing error in the first pass ends the run before the second starts.
 */
#include "apps/dfe/nfe/eventos_produto.h"

#include <string>
#include <vector>

#include "apps/estoque/produto/produto.pb.h"
#include "base/log.h"
#include "filter/builders.h"
#include "google/protobuf/util/json_util.h"

namespace dv::nfe {

using ::nfe::Nfe;

namespace {

// Unknown JSON fields are skipped, so an event written with fields that Produto lacks still parses
// instead of being refused whole.
absl::Status LeProduto(std::string_view json, ::produto::Produto* p) {
  google::protobuf::util::JsonParseOptions o;
  o.ignore_unknown_fields = true;
  auto st = google::protobuf::util::JsonStringToMessage(std::string(json), p, o);
  return st.ok() ? absl::OkStatus() : absl::InvalidArgumentError(std::string(st.message()));
}

// Lists the open notes with the product and renames its items; the list's
// error is returned, the save's only logged (false).
absl::Status RenomeiaEm(const Service& svc, const Context& ctx, const ::produto::Produto& p,
                        bool* salvou) {
  ::Filter f;
  filter::Builder(&f)
      .InStrings("situacao", {"DIGITADA", "REJEITADA"})
      .Eq("produtos[*].produtoId", p.id());
  auto lidas = svc.dao().crud->List(ctx, f);
  if (!lidas.ok()) {
    log::Error("Erro ao buscar notas fiscais para atualizar produto", {log::Err(lidas.status())});
    return lidas.status();
  }
  // The notes are copied to be edited, and registros will point into this vector. It is therefore
  // filled completely before the first address is taken, because a later push_back could move the
  // notes and leave those pointers dangling.
  std::vector<Nfe> notas;
  for (const auto& m : *lidas) notas.push_back(static_cast<const Nfe&>(*m));
  std::vector<const google::protobuf::Message*> registros;
  for (auto& n : notas) {
    for (auto& item : *n.mutable_produtos()) {
      // The filter picks whole notes, so items of other products come along and must keep their
      // names. In a note with products A, B, A, renaming A touches the first and third items.
      if (item.produto_id() != p.id()) continue;
      item.set_produto_nome(p.nome());
      item.set_produto_nome_nfe(p.nome());
    }
    registros.push_back(&n);
  }
  *salvou = true;
  if (registros.empty()) return absl::OkStatus();
  auto salvo = svc.dao().crud->Save(ctx, false, registros);
  if (!salvo.ok()) {
    log::Error("Erro ao atualizar produto na nota fiscal", {log::Err(salvo.status())});
    *salvou = false;
  }
  return absl::OkStatus();
}

}  // namespace

bool NomeProdutoAlterado(const eventbus::Message& m, std::string_view novo) {
  const auto* attrs = m.Attrs();
  // Whatever cannot be compared counts as changed: a needless rename only writes the same name
  // again, while a skipped one would leave the old name in open notes.
  if (attrs == nullptr) return true;
  auto it = attrs->find("before_data");
  if (it == attrs->end() || it->second.empty()) return true;
  ::produto::Produto antes;
  if (!LeProduto(it->second, &antes).ok()) {
    log::Warn("estado anterior do produto inválido no evento");
    return true;
  }
  return antes.nome() != novo;
}

eventbus::Handler RenomeiaProdutoNasNotas(InstanciasDeNotas instancias) {
  return [instancias](const Context& ctx, const eventbus::Message& m) -> absl::Status {
    if (instancias.nfe == nullptr || instancias.nfe->dao().crud == nullptr) {
      log::Error("ServiceNfe não iniciado para atualizar produto");
      return absl::OkStatus();
    }
    ::produto::Produto p;
    if (auto st = LeProduto(m.Data, &p); !st.ok()) return st;
    if (p.id().empty()) {
      log::Error("Produto não encontrado para atualizar produto");
      return absl::OkStatus();
    }
    // An update that kept the name, such as a price change, is acknowledged here without listing a
    // single note.
    if (!NomeProdutoAlterado(m, p.nome())) {
      m.Ack();
      return absl::OkStatus();
    }
    // Only the NFC-e's failed save leaves the event unacknowledged.
    bool salvou = true, nfeSalva = true;
    if (auto st = RenomeiaEm(*instancias.nfe, ctx, p, &nfeSalva); !st.ok()) return st;
    if (instancias.nfce != nullptr) {
      if (auto st = RenomeiaEm(*instancias.nfce, ctx, p, &salvou); !st.ok()) return st;
    }
    if (salvou) m.Ack();
    return absl::OkStatus();
  };
}

absl::Status SubscribeEvents(eventbus::Service& bus, InstanciasDeNotas instancias) {
  return bus.Subscribe(kEventoProdutoAtualizado, "dfe",
                       RenomeiaProdutoNasNotas(std::move(instancias)));
}

}  // namespace dv::nfe
