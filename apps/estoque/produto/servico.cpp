/*
 * Posts stock entries and exits, adjusts, corrects and lists them, and builds the filter behind
 * the product list. In one transaction Posta locks and checks the products, changes their balances
 * and saves them, gathering batch and serial changes in Pendentes, which Conclui then writes along
 * with the movement records. The batch and serial stores may not share that transaction, so their
 * writes are remembered for Desfaz to reverse. Ordinary product updates pass through a store
 * wrapper that keeps the stored balances; saves marked by ComMovimentoDeSaldo go through
 * unchanged. After the commit, changed costs climb the technical sheets.
 */
#include "apps/estoque/produto/servico.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "api/member_handler.h"
#include "apps/estoque/produto/balanca_do_servidor.h"
#include "apps/estoque/produto/filtros.h"
#include "apps/estoque/produto/precos.h"
#include "apps/estoque/produto/regras.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/forwarding_crud.h"
#include "dao/trava.h"
#include "date/date.h"
#include "filter/builders.h"
#include "filter/dates.h"
#include "filter/search.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/plugins/service/mescla.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "validation/validation.h"

namespace dv::produto {

// The batch and serial-number writes of one posting, made only once every
// movement passed and the products are saved; `feitos` undoes them.
struct ServicoProduto::Pendentes {
  // Each batch moved, once, as read and as it ends.
  struct Lote {
    ::batch::Batch antes;
    ::batch::Batch depois;
  };
  // The map below sorts by id, so this list keeps the order of first use, which is the order Grava
  // writes in. An id enters it once, when the batch is first read.
  std::vector<std::string> ordem_dos_lotes;
  // `antes` stays as read while `depois` gathers the changes: exits of 3 and 2 from a batch of 10
  // leave 10 and 5 here, and one single update is written.
  std::map<std::string, Lote> lotes;
  // Products whose cost the posting changed, as saved: their sheets follow
  // once it commits.
  std::vector<::produto::Produto> custos;
  // Serial numbers to update: as read (for the undo) and as they end, with
  // the refusal of a failed write.
  struct Alteracao {
    ::serial::Serial antes;
    ::serial::Serial depois;
    std::string recusa;  // "Erro ao ... <number>: ", before the failure's text
  };
  // Order of the first change to a serial number, for the same reason as with the batches.
  std::vector<std::string> ordem_das_alteracoes;
  std::map<std::string, Alteracao> alteracoes;
  // Serial numbers to create.
  struct Novo {
    ::serial::Serial serial;
  };
  // A list and not a map, because a number to be created has no id until the store gives it one.
  // EntradaDeSeriais searches it by number and product to catch repeats.
  std::vector<Novo> novos;

  // Done so far, for the undo.
  std::vector<::batch::Batch> lotes_gravados;
  // Holds the records as they were before the posting, so writing them back is the undo.
  // SaidaDeSeriais also adds here the numbers it annotates at once, before Grava runs.
  std::vector<::serial::Serial> seriais_alterados;
  // The ids returned by Create, which the undo needs for its Delete.
  std::vector<std::string> seriais_criados;
};

namespace {

using google::protobuf::util::TimeUtil;
using ::movimentoestoque::MovimentoEstoque;
using ::produto::InputMovimentoEstoque;
using ::produto::Produto;

constexpr std::string_view kChaveMovimentoDeSaldo = "dv.produto.movimento_de_saldo";
// Carries no data: its presence in the context under the key above is the whole signal.
struct MarcaDeSaldo {};

constexpr char kMovimentoManual[] = "Movimento manual de estoque";
constexpr char kObsAjuste[] = "Ajuste manual de estoque";

// Shared by the adjustment and the correction routes, which both test their quantities with
// Limitado.
constexpr char kQuantidadeInvalida[] = "quantidade inválida";
// Quantities and values from outside: finite and within what a stock holds.
constexpr double kMaximo = 1e12;
// NaN and both infinities fail the first test; a value of exactly 1e12, positive or negative,
// still passes.
bool Limitado(double v) { return std::isfinite(v) && std::abs(v) <= kMaximo; }

// Six fixed decimals for the refusal texts: 2.5 is shown as 2.500000.
std::string F6(double v) { return absl::StrFormat("%f", v); }

// Five decimals keep binary residue out of the balances: 0.3 - 0.1 gives 0.19999999999999998 in a
// double and is stored as 0.2.
double R5(double v) { return number::RoundFloat(v, 5); }

// The whole units of a quantity, toward zero.
int64_t Inteiro(double q) { return static_cast<int64_t>(std::trunc(q)); }

std::string NomeDoLote(::batch::BatchStatus s) { return ::batch::BatchStatus_Name(s); }

// The words finish the sentence that SaidaDeSeriais writes in a number's notes. The five states
// listed are the ones it treats as divergent, so a state added to one switch needs its word in the
// other.
std::string RotuloDoSerial(::serial::SerialStatus s) {
  switch (s) {
    case ::serial::SERIAL_STATUS_SOLD:
      return "baixado";
    case ::serial::SERIAL_STATUS_LOANED:
      return "em comodato";
    case ::serial::SERIAL_STATUS_BLOCKED:
      return "bloqueado";
    case ::serial::SERIAL_STATUS_LOST:
      return "perdido";
    case ::serial::SERIAL_STATUS_DAMAGED:
      return "danificado";
    default:
      return "";
  }
}

google::protobuf::Timestamp Agora() {
  return TimeUtil::NanosecondsToTimestamp(absl::ToUnixNanos(absl::Now()));
}

google::protobuf::Timestamp DeTempo(absl::Time t) {
  return TimeUtil::NanosecondsToTimestamp(absl::ToUnixNanos(t));
}

absl::Time DeTimestamp(const google::protobuf::Timestamp& ts) {
  return absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
}

// 00:00:00 and 23:59:59 of t's date in the business zone.
absl::Time InicioDoDia(absl::Time t) {
  // The date is taken in the business zone and not in UTC, since an instant shortly after midnight
  // UTC can still belong to the previous day there.
  const absl::TimeZone z = filter::dates::BusinessZone();
  return absl::FromCivil(absl::ToCivilDay(t, z), z);
}
absl::Time FimDoDia(absl::Time t) { return InicioDoDia(t) + absl::Hours(24) - absl::Seconds(1); }

// The general message is left empty and the refusals travel as a list, so the caller can show them
// one by one.
absl::Status Recusas(const std::vector<std::string>& recusas) {
  return grpcutil::ErrorInvalidArgument("", recusas);
}

// Products by id, as read for the call.
using PorId = std::map<std::string, Produto*>;

// Ids that are not found are simply missing from the result, so callers index or compare by id.
// ComSaldosGravados and AtualizaPais skip the call when they have no ids, because the filter would
// then carry no id at all. Ownership of the records passes to the returned vector.
absl::StatusOr<std::vector<std::unique_ptr<Produto>>> LeProdutos(
    dao::Crud& store, const Context& ctx, const std::vector<std::string>& ids) {
  ::Filter f;
  // Repeated ids are passed on as they come; Posta, for one, may name a product several times and
  // indexes the result by id.
  for (const auto& id : ids) f.add_ids(id);
  auto lidos = store.List(ctx, f);
  if (!lidos.ok()) return lidos.status();
  std::vector<std::unique_ptr<Produto>> out;
  out.reserve(lidos->size());
  for (auto& r : *lidos) out.emplace_back(static_cast<Produto*>(r.release()));
  return out;
}

// The mark added to the context is what lets the new balances through: without it StoreDeProdutos
// would put the stored ones back before writing.
absl::Status SalvaProdutos(dao::Crud& store, const Context& ctx,
                           const std::vector<std::unique_ptr<Produto>>& produtos) {
  if (produtos.empty()) return absl::OkStatus();
  std::vector<const dao::Message*> registros;
  registros.reserve(produtos.size());
  for (const auto& p : produtos) registros.push_back(p.get());
  return store.Save(ComMovimentoDeSaldo(ctx), false, registros).status();
}

// The balance of a product in a stock, 0 without an entry.
double Saldo(const Produto& p, const std::string& estoque) {
  auto it = p.estoques().find(estoque);
  return it == p.estoques().end() ? 0 : it->second.quantidade();
}

// Replaces the entry of one stock and then sums them all again: with LOJA at 5, setting FUNDOS to
// -3 leaves a total of 2.
void DefineSaldo(Produto& p, const std::string& estoque, double quantidade) {
  ::produto::Estoque e;
  e.set_estoque_nome(estoque);
  e.set_quantidade(quantidade);
  (*p.mutable_estoques())[estoque] = std::move(e);
  // The total is stored with the balances, so that lists select by it (a
  // variation parent's is its children's, AplicaVariacoes).
  const bool pai = !p.variation().template_id().empty() && !p.variation().is_variation_child();
  // A variation parent has a template and is not itself a child. Its total is left alone here
  // because AplicaVariacoes sets it from the children.
  if (!pai) {
    double total = 0;
    for (const auto& [nome, saldo] : p.estoques()) total += saldo.quantidade();
    p.set_quantidadeestoquetotal(total);
  }
}

// Two forms of the same answer: the gRPC code from a remote service and the data layer's own
// error.
bool NaoEncontrado(const absl::Status& st) {
  return st.code() == absl::StatusCode::kNotFound || Is(st, dao::ErrRecordNotFound);
}

// Writes done for a posting, undone in reverse order; each failure only
// logs (the posting fails anyway).
void Desfaz(const Context& ctx, ClienteDeLotes& lotes, ClienteDeSeriais& seriais,
            ServicoProduto::Pendentes& p) {
  // Created numbers go first, then altered ones, then batches: the reverse of the order in which
  // Grava writes them.
  for (auto it = p.seriais_criados.rbegin(); it != p.seriais_criados.rend(); ++it) {
    // Already gone when its store shared the rolled-back transaction.
    if (auto st = seriais.Delete(ctx, *it); !st.ok() && !NaoEncontrado(st)) {
      log::Error("falha ao desfazer o número de série criado", {log::Err(st)});
    }
  }
  // Going backwards matters when one number was remembered twice, since the earliest remembered
  // state is then the last one written.
  for (auto it = p.seriais_alterados.rbegin(); it != p.seriais_alterados.rend(); ++it) {
    if (auto st = seriais.Update(ctx, *it); !st.ok()) {
      log::Error("falha ao desfazer a alteração do número de série", {log::Err(st)});
    }
  }
  for (auto it = p.lotes_gravados.rbegin(); it != p.lotes_gravados.rend(); ++it) {
    if (auto st = lotes.Update(ctx, *it); !st.ok()) {
      log::Error("falha ao desfazer a alteração do lote", {log::Err(st)});
    }
  }
  // Emptied so that a second call for the same posting finds nothing left to undo.
  p.seriais_criados.clear();
  p.seriais_alterados.clear();
  p.lotes_gravados.clear();
}

// Writes every pending change; the first failure undoes what was written
// and refuses with its text.
absl::Status Grava(const Context& ctx, ClienteDeLotes& lotes, ClienteDeSeriais& seriais,
                   ServicoProduto::Pendentes& p) {
  // Undoes the earlier writes before building the refusal, so on failure the caller of Grava has
  // nothing to reverse.
  auto falha = [&](std::string recusa) {
    Desfaz(ctx, lotes, seriais, p);
    return Recusas({std::move(recusa)});
  };
  // One update per batch, with the sum of all its movements, in the order the posting first
  // touched them.
  for (const auto& id : p.ordem_dos_lotes) {
    const auto& l = p.lotes.at(id);
    if (auto st = lotes.Update(ctx, l.depois); !st.ok()) {
      return falha(absl::StrFormat("Erro ao atualizar lote %s: %s", l.depois.batch_number(),
                                   grpcutil::ErrorMessage(st)));
    }
    // Remembered after the update succeeded: a write that failed must not be among those to undo.
    p.lotes_gravados.push_back(l.antes);
  }
  for (const auto& id : p.ordem_das_alteracoes) {
    const auto& a = p.alteracoes.at(id);
    if (auto st = seriais.Update(ctx, a.depois); !st.ok()) {
      return falha(absl::StrCat(a.recusa, grpcutil::ErrorMessage(st)));
    }
    // The state kept by the first change of this posting, so the undo returns to the record as it
    // was stored.
    p.seriais_alterados.push_back(a.antes);
  }
  for (const auto& n : p.novos) {
    auto criado = seriais.Create(ctx, n.serial);
    if (!criado.ok()) {
      return falha(absl::StrFormat("Erro ao criar número de série %s: %s", n.serial.serial_number(),
                                   grpcutil::ErrorMessage(criado.status())));
    }
    p.seriais_criados.push_back(criado->id());
  }
  return absl::OkStatus();
}

}  // namespace

// ---- the balance-movement mark ------------------------------------------------

Context ComMovimentoDeSaldo(const Context& ctx) {
  // Gives back a derived context and leaves the caller's unmarked, so just the writes made with
  // the result may change balances.
  return ctx.WithValue(std::string(kChaveMovimentoDeSaldo), MarcaDeSaldo{});
}

bool MovimentoDeSaldo(const Context& ctx) {
  return ctx.Value<MarcaDeSaldo>(kChaveMovimentoDeSaldo) != nullptr;
}

namespace {

// Writes without the balance-movement mark keep the stored balances.
class StoreDeProdutos final : public dao::ForwardingCrud, public dao::Locker {
 public:
  using ForwardingCrud::ForwardingCrud;

  // The record locks of the store it wraps: updates, media and joint
  // changes of one product wait for each other (a store without locks
  // refuses them).
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override {
    // The wrapper has no locks of its own; it finds out at run time whether the store inside
    // offers them.
    auto* locker = dynamic_cast<dao::Locker*>(store().get());
    if (locker == nullptr) return dao::ErrSemTravaDeRegistro.Err();
    // When the context already holds this key, the caller gets an unlock that does nothing. The
    // lock thus stays with whoever took it first, and a nested call does not wait for itself.
    if (dao::Travado(ctx, *this, key)) return dao::Unlock([] {});
    return locker->Lock(ctx, key);
  }

  absl::StatusOr<std::vector<const dao::Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const dao::Message*>& records) override {
    // Marked writes come from a posting or a correction, which has read the products for update
    // and set their balances itself.
    if (MovimentoDeSaldo(ctx)) return store()->Save(ctx, insert, records);
    if (insert) return SemSaldos(ctx, records);
    absl::Status st = ComSaldosGravados(ctx, records, [&](const Context& tx, const auto& copias) {
      return store()->Save(tx, false, copias).status();
    });
    if (!st.ok()) return st;
    // The caller's own pointers go back, because the copies that were written are freed when
    // ComSaldosGravados returns.
    return records;
  }

  absl::Status Create(const Context& ctx, const dao::Message& record) override {
    if (MovimentoDeSaldo(ctx)) return store()->Create(ctx, record);
    // Goes through the batch save with insert on, so one new product and many follow the same
    // rule.
    return SemSaldos(ctx, {&record}).status();
  }

  absl::Status Update(const Context& ctx, const dao::Message& record,
                      const dao::UpdateField& fields) override {
    if (MovimentoDeSaldo(ctx)) return store()->Update(ctx, record, fields);
    return ComSaldosGravados(ctx, {&record}, [&](const Context& tx, const auto& copias) {
      // One record went in, and the helper passes on either it or its copy, so the list holds
      // exactly one.
      return store()->Update(tx, *copias.front(), fields);
    });
  }

 private:
  // A new product starts without balances: they come only from movements.
  absl::StatusOr<std::vector<const dao::Message*>> SemSaldos(
      const Context& ctx, const std::vector<const dao::Message*>& records) {
    // Owns the copies while the list below holds bare pointers to a mix of copies and originals,
    // so it has to outlive the save.
    std::vector<std::unique_ptr<Produto>> copias;
    std::vector<const dao::Message*> escrever;
    for (const auto* r : records) {
      const auto* p = dynamic_cast<const Produto*>(r);
      // With no balances to strip, the record is written as it is and no copy is made.
      if (p == nullptr || p->estoques().empty()) {
        escrever.push_back(r);
        continue;
      }
      auto copia = std::make_unique<Produto>(*p);
      copia->clear_estoques();
      escrever.push_back(copia.get());
      copias.push_back(std::move(copia));
    }
    auto st = store()->Save(ctx, true, escrever);
    if (!st.ok()) return st.status();
    return records;
  }

  using Escrita =
      std::function<absl::Status(const Context&, const std::vector<const dao::Message*>&)>;

  // Copies of records with each one's stored balances, read for update in
  // one transaction with the write.
  absl::Status ComSaldosGravados(const Context& ctx,
                                 const std::vector<const dao::Message*>& records,
                                 const Escrita& escreve) {
    // Reading for update and writing in the same transaction keeps a posting from changing the
    // balances in between. Say a screen loaded a product at 5 and a sale then took it to 3: saving
    // a new name from that screen keeps the 3.
    return store()->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
      std::vector<std::string> ids;
      for (const auto* r : records) {
        const auto* p = dynamic_cast<const Produto*>(r);
        if (p != nullptr) ids.push_back(p->id());
      }
      std::map<std::string, std::unique_ptr<Produto>> gravados;
      if (!ids.empty()) {
        auto lidos = LeProdutos(*store(), dao::ForUpdate(tx), ids);
        if (!lidos.ok()) return lidos.status();
        for (auto& g : *lidos) {
          std::string id = g->id();
          gravados[id] = std::move(g);
        }
      }
      std::vector<std::unique_ptr<Produto>> copias;
      std::vector<const dao::Message*> escrever;
      for (const auto* r : records) {
        const auto* p = dynamic_cast<const Produto*>(r);
        auto it = p ? gravados.find(p->id()) : gravados.end();
        // A record that is not a product, or has nothing stored under its id, has no balances to
        // keep and is written unchanged.
        if (it == gravados.end()) {
          escrever.push_back(r);
          continue;
        }
        // The caller's record is const and stays as it was; the stored balances go into this copy.
        auto copia = std::make_unique<Produto>(*p);
        *copia->mutable_estoques() = it->second->estoques();
        // A parent's balances are its children's, as the last posting left
        // them.
        *copia->mutable_variations() = it->second->variations();
        // The total is stored apart from the balances, so it has to be carried over with them or
        // the two would disagree.
        copia->set_quantidadeestoquetotal(it->second->quantidadeestoquetotal());
        escrever.push_back(copia.get());
        copias.push_back(std::move(copia));
      }
      return escreve(tx, escrever);
    });
  }
};

}  // namespace

// The rule about balances holds for writes made through the returned store; whoever writes to the
// inner one directly goes round it.
std::shared_ptr<dao::Crud> NewStoreDeProdutos(std::shared_ptr<dao::Crud> store) {
  return std::make_shared<StoreDeProdutos>(std::move(store));
}

}  // namespace dv::produto

namespace dv::produto {

// ---- the record ---------------------------------------------------------------

namespace {

// A condition of the list, by its parts.
::condition Condicao(std::string campo, ::Operator op, std::string valor, ::FieldType tipo) {
  ::condition c;
  c.set_field_name(std::move(campo));
  c.set_operator_(op);
  c.set_value(std::move(valor));
  c.set_field_type(tipo);
  return c;
}

// A flag a product holds only when set (false and missing alike): the
// products without it.
std::vector<::condition> SemAMarca(const std::string& campo) {
  // Meant for an OR group: joined by AND, the two conditions would match no product.
  return {Condicao(campo, ::EQUALS, "false", ::BOOLEAN), Condicao(campo, ::NULL_, "", ::STRING)};
}

std::string Rfc3339(const google::protobuf::Timestamp& ts) {
  return google::protobuf::util::TimeUtil::ToString(ts);
}

// An empty text gives false, so a list without a search text does not count as a barcode search.
bool SoDigitos(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Turns the request's typed fields into conditions on the filter it already carries, next to those
// the caller put there. Fields left empty add nothing. It runs in the before-list hook ahead of
// FiltroDosMovimentos and reads no store.
absl::Status FiltroDaLista(::produto::ListProdutoRequest& req) {
  ::Filter& f = *req.mutable_filter();
  filter::Builder b(&f);
  auto lista = [](const google::protobuf::RepeatedPtrField<std::string>& r) {
    return std::vector<std::string>(r.begin(), r.end());
  };
  // The request can name the same kind of code in two fields; both lists become one set of
  // accepted values.
  auto junta = [&](const auto& a, const auto& c) {
    std::vector<std::string> out = lista(a);
    for (const auto& x : c) out.push_back(x);
    return out;
  };
  // A product code or a barcode: either one finds the product.
  std::vector<::condition> codigos;
  for (const auto& [campo, valores] :
       {std::pair{"codigoProduto", junta(req.codigoproduto(), req.productcodes())},
        std::pair{"codigoBarra", junta(req.codigobarra(), req.eancodes())}}) {
    if (valores.empty()) continue;
    ::Filter c;
    // A scratch filter, used to have the builder make the condition so that it can be placed in a
    // group.
    filter::Builder(&c).InStrings(campo, valores);
    codigos.push_back(c.conditions(0));
  }
  // A single kind of code needs no group. With both kinds given, plain conditions would ask for a
  // product matching the code and the barcode at once.
  if (codigos.size() == 1) b.AddCondition(codigos.front());
  if (codigos.size() > 1) b.OrGroup(codigos);
  if (!req.names().empty()) b.InStrings("nome", lista(req.names()));

  // The selections by field, each when it is set.
  if (!req.codigoreferencia().empty()) b.Eq("codigoReferencia", req.codigoreferencia());
  if (!req.categoriaid().empty()) b.Eq("categoriaId", req.categoriaid());
  if (!req.categoriaids().empty()) b.InStrings("categoriaId", lista(req.categoriaids()));
  if (!req.categorianome().empty()) b.Contains("categoriaNome", req.categorianome());
  if (!req.fabricanteid().empty()) b.Eq("fabricanteId", req.fabricanteid());
  if (!req.fabricantenome().empty()) b.Contains("fabricanteNome", req.fabricantenome());
  // Present and not empty: NULL and "" both fail "> ''".
  if (req.temcategoria()) b.AddCondition(Condicao("categoriaId", ::GT, "", ::STRING));
  if (req.temfabricante()) b.AddCondition(Condicao("fabricanteId", ::GT, "", ::STRING));
  if (!req.unidade().empty()) b.InStrings("un", lista(req.unidade()));
  if (!req.situacao().empty()) b.Eq("situacao", req.situacao());
  if (!req.parent_product_id().empty()) b.Eq("parentProductId", req.parent_product_id());
  // `ts` refers to a field of the request, which outlives this table.
  struct Data {
    const char* campo;
    bool tem;
    const google::protobuf::Timestamp& ts;
    ::Operator op;
  };
  const Data datas[] = {
      {"createdAt", req.has_createdatgte(), req.createdatgte(), ::GTE},
      {"createdAt", req.has_createdatlte(), req.createdatlte(), ::LTE},
      {"updatedAt", req.has_updatedatgte(), req.updatedatgte(), ::GTE},
      {"updatedAt", req.has_updatedatlte(), req.updatedatlte(), ::LTE},
  };
  for (const Data& d : datas) {
    // A timestamp that is present but empty reads as 1 January 1970 and sets no bound, the same as
    // a missing one.
    if (d.tem && date::IsValidTimestamp(&d.ts) && (d.ts.seconds() != 0 || d.ts.nanos() != 0))
      b.AddCondition(Condicao(d.campo, d.op, Rfc3339(d.ts), ::DATE_TIME));
  }
  // Amounts: a bound of 0 is no bound; one that is no number is refused.
  struct Faixa {
    const char* campo;
    double valor;
    ::Operator op;
  };
  const Faixa faixas[] = {
      {"precoCusto", req.precocustogte(), ::GTE},
      {"precoCusto", req.precocustolte(), ::LTE},
      {"valorUnitario", req.precovendaavistagte(), ::GTE},
      {"valorUnitario", req.precovendaavistalte(), ::LTE},
      {"precoVendaAprazo", req.precovendaaprazogte(), ::GTE},
      {"precoVendaAprazo", req.precovendaaprazolte(), ::LTE},
      {"quantidadeEstoqueTotal", req.quantidadegte(), ::GTE},
      {"quantidadeEstoqueTotal", req.quantidadelte(), ::LTE},
  };
  for (const Faixa& x : faixas) {
    // Tested before the comparison with 0: NaN differs from 0 and would otherwise reach the filter
    // as text.
    if (!std::isfinite(x.valor)) {
      return grpcutil::ErrorInvalidArgument(
          absl::StrFormat("valor inválido no filtro de %s", x.campo));
    }
    if (x.valor != 0) {
      // A fixed six decimals gives the filter a plain number without exponent: 2.5 becomes
      // 2.500000.
      b.AddCondition(Condicao(x.campo, x.op, absl::StrFormat("%.6f", x.valor), ::FLOAT));
    }
  }
  // The balance criteria the product itself tells.
  switch (req.stock_movement()) {
    case ::produto::STOCK_MOVEMENT_IN_STOCK:
      b.AddCondition(Condicao("quantidadeEstoqueTotal", ::GT, "0", ::FLOAT));
      break;
    case ::produto::STOCK_MOVEMENT_OUT_OF_STOCK:
      // Zero or less, so a product at -3 appears both here and under the negative criterion.
      b.AddCondition(Condicao("quantidadeEstoqueTotal", ::LTE, "0", ::FLOAT));
      break;
    case ::produto::STOCK_MOVEMENT_NEGATIVE:
      b.AddCondition(Condicao("quantidadeEstoqueTotal", ::LT, "0", ::FLOAT));
      break;
    case ::produto::STOCK_MOVEMENT_NOT_ZERO: {
      ::condition c = Condicao("quantidadeEstoqueTotal", ::EQUALS, "0", ::FLOAT);
      c.set_not_(true);
      b.AddCondition(std::move(c));
      break;
    }
    // The criteria about movements and incoming notes need another store and are handled by
    // FiltroDosMovimentos.
    default:
      break;
  }
  if (req.exclude_insumos()) b.OrGroup(SemAMarca("insumo"));
  // Variations hidden from the product search stay out unless asked for, or
  // unless a barcode (a search text of digits only) looks for them.
  if (!req.include_variation_children() && !SoDigitos(str::TrimSpace(f.main()))) {
    b.OrGroup(SemAMarca("variation.hiddenFromProductSearch"));
  }
  // The search box over the main fields: "*" joins words that must all be
  // found, each in any of them; a plain text is where they start.
  if (!f.main().empty()) {
    // The searched fields come from the default filter's main fields, so changing that list
    // changes this search as well.
    const ::Filter padrao = DefaultFilters();
    std::vector<std::string> campos;
    for (const auto& c : padrao.main_fields()) campos.push_back(c.field_name());
    // A copy, because main() refers to the string that the next line clears. The digits-only test
    // above also has to come before that clearing.
    const std::string texto = f.main();
    f.clear_main();
    filter::FullSearch(&f, texto, campos);
  }
  return absl::OkStatus();
}

// Answers the criteria a product record cannot tell by itself: it collects the product ids named
// by movements and turns them into one condition on the id. Any other criterion returns at once
// without reading anything.
absl::Status ServicoProduto::FiltroDosMovimentos(const Context& ctx,
                                                 ::produto::ListProdutoRequest& req) const {
  const auto criterio = req.stock_movement();
  const bool por_movimento = criterio == ::produto::STOCK_MOVEMENT_HAS_MOVIMENT ||
                             criterio == ::produto::STOCK_MOVEMENT_HAS_NOT_MOVIMENT;
  const bool por_nota = criterio == ::produto::STOCK_MOVEMENT_HAS_NF_ENTRADA ||
                        criterio == ::produto::STOCK_MOVEMENT_HAS_NO_NF_ENTRADA;
  if (!por_movimento && !por_nota) return absl::OkStatus();
  // The products the movements name: any movement, or an entry of an
  // incoming note.
  std::set<std::string> ids;
  if (por_movimento) {
    // The latest movement of a product is enough to know that it has one, so the full history is
    // not read.
    auto ultimas = d_.ultimas->Ate(ctx, absl::Now());
    if (!ultimas.ok()) return ultimas.status();
    for (const auto& m : *ultimas) ids.insert(m.produtoid());
  } else {
    ::Filter f;
    filter::Builder(&f).Eq("origem", kOrigemNotaDeEntrada);
    f.set_limit(kLimiteDosLotes);
    auto lidos = d_.movimentos->List(ctx, f);
    if (!lidos.ok()) return lidos.status();
    for (const auto& m : *lidos) {
      ids.insert(static_cast<const ::movimentoestoque::MovimentoEstoque&>(*m).produtoid());
    }
  }
  // Movements without a product leave an empty id; it is dropped so that ids.empty() below really
  // means no product was named.
  ids.erase("");
  const bool com = criterio == ::produto::STOCK_MOVEMENT_HAS_MOVIMENT ||
                   criterio == ::produto::STOCK_MOVEMENT_HAS_NF_ENTRADA;
  ::Filter c;
  // None named: "with" matches nothing, "without" everything.
  filter::Builder(&c).InStrings("id", ids.empty()
                                          ? std::vector<std::string>{""}
                                          : std::vector<std::string>(ids.begin(), ids.end()));
  ::condition cond = c.conditions(0);
  // The "without" criteria use the same id list, negated.
  if (!com) {
    if (ids.empty()) return absl::OkStatus();
    cond.set_not_(true);
  }
  *req.mutable_filter()->add_conditions() = std::move(cond);
  return absl::OkStatus();
}

// Products, movements, batches, serial numbers and latest movements are required. The
// configuration and the companies may be missing: their absence turns the company-wide rules off
// or makes the group stock fail when it is asked for.
absl::StatusOr<std::shared_ptr<ServicoProduto>> ServicoProduto::New(Dependencias d) {
  if (!d.produtos || !d.movimentos || !d.lotes || !d.seriais || !d.ultimas) {
    return grpcutil::ErrorInternal(kSemServicoDeProdutos);
  }
  // The server and the service share this wrapped store, so an ordinary update made through the
  // server cannot overwrite balances.
  auto produtos = NewStoreDeProdutos(d.produtos);
  auto server = NewProdutoServer(produtos, d.opcoes);
  if (!server.ok()) return server.status();
  server->generic().OnBeforeUpdate = crud::MesclaPelaMascara();
  // Screens, imports and purchase notes all store and read a product alike.
  server->SetOnInputParse([](const Context& ctx, Produto& p) { InputParse(ctx, p); });
  // The capture copies the pointer, so the hook keeps its own hold on the object after `d` is
  // moved below.
  server->SetOnOutputParse(
      [fotos = d.fotos](const Context&, Produto& p) { OutputParse(fotos.get(), p); });
  server->SetOnValidate([](const Context&, validation::Validation& v, const Produto& p) {
    ValidateFields(v, p);
    return absl::OkStatus();
  });
  std::shared_ptr<ServicoProduto> s(
      new ServicoProduto(std::move(d), std::move(produtos), *std::move(server)));
  // The hook holds the service by a plain pointer: the service owns the
  // server it lives in.
  const ServicoProduto* self = s.get();
  s->server_.SetOnBeforeList([self](Context& ctx, ::produto::ListProdutoRequest& req) {
    // The cheap part goes first: an invalid amount is refused before any movement is read.
    if (auto st = FiltroDaLista(req); !st.ok()) return st;
    return self->FiltroDosMovimentos(ctx, req);
  });
  return s;
}

ServicoProduto::ServicoProduto(Dependencias d, std::shared_ptr<dao::Crud> produtos,
                               ProdutoServer server)
    : d_(std::move(d)), produtos_(std::move(produtos)), server_(std::move(server)) {}

// Tells synchronised calls apart, such as sales made offline and sent later. For them a missing
// product, an exit without its batch, a low balance or a divergent serial number is logged and
// accepted where an ordinary call is refused.
bool ServicoProduto::Sincronizado(const Context& ctx) const {
  return models::IsSyncRequest(ctx, d_.tokenInterno);
}

bool ServicoProduto::BloqueiaNegativoNaEmpresa(const Context& ctx) const {
  if (!d_.configuracao) return false;
  auto cfg = d_.configuracao(ctx);
  // A configuration that cannot be read counts as not blocking, the same as having none.
  return cfg.ok() && cfg->vendas().bloquear_estoque_negativo();
}

namespace {

// What the posting needs of one call besides the products.
struct Chamada {
  bool sincronizado = false;
  // The company's answer on negative stock, read once per call and used for products that set no
  // rule of their own.
  bool bloqueia_na_empresa = false;
  ::user::User usuario;
};

// The product's own rule wins in both directions; the company's setting decides when the product
// has neither.
bool BloqueiaNegativo(const Produto& regra, const Chamada& c) {
  switch (regra.negative_stok_rules()) {
    case ::produto::NEGATIVE_STOCK_RULE_ALLOW_NEGATIVE_MOVEMENT:
      return false;
    case ::produto::NEGATIVE_STOCK_RULE_BLOCK_NEGATIVE_MOVEMENT:
      return true;
    default:
      return c.bloqueia_na_empresa;
  }
}

}  // namespace

// Steps B1 to B3 on the posting's copy of the batch; refusals go to
// recusas and end the movement's work (false).
static bool MovimentaLote(ClienteDeLotes& lotes, const Context& ctx, const Chamada& c,
                          const InputMovimentoEstoque& m, ServicoProduto::Pendentes& p,
                          std::vector<std::string>& recusas) {
  // Works on the copy held by the posting and writes nothing to the batch store. A batch of 5 with
  // two exits of 3 in the same list has 2 left at the second, which is therefore refused.
  const std::string& id = m.batch().id();
  auto it = p.lotes.find(id);
  if (it == p.lotes.end()) {
    auto lido = lotes.Get(ctx, id);
    if (!lido.ok()) {
      recusas.push_back(
          absl::StrFormat("Lote %s não encontrado: %s", id, grpcutil::ErrorMessage(lido.status())));
      return false;
    }
    // Both halves start equal, from a single read; from here on just `depois` changes.
    it = p.lotes.emplace(id, ServicoProduto::Pendentes::Lote{*lido, *lido}).first;
    p.ordem_dos_lotes.push_back(id);
  }
  ::batch::Batch& lote = it->second.depois;
  // Batches count whole units, so a movement of 2.7 moves 2 here while the product's balance takes
  // the full 2.7.
  const int64_t q = Inteiro(m.quantidade());
  if (m.tipo() == "s") {
    const bool ativo = lote.status() == ::batch::BATCH_STATUS_ACTIVE;
    if (c.sincronizado) {
      // The exit already happened, so a closed or short batch is logged and does not stop the
      // posting.
      if (!ativo || lote.quantity() < q) {
        log::Warn(absl::StrFormat(
            "Venda sincronizada %s: lote %s baixado com saldo %d e situação %s", m.origemnumero(),
            lote.batch_number(), lote.quantity(), NomeDoLote(lote.status())));
      }
      // Floored at 0: a sale of 5 from a batch with 3 leaves 0. The batch's status stays as it was
      // on this path.
      lote.set_quantity(std::max<int64_t>(0, lote.quantity() - q));
      return true;
    }
    if (!ativo) {
      recusas.push_back(absl::StrFormat("Lote %s não está ativo (status: %s)", lote.batch_number(),
                                        NomeDoLote(lote.status())));
      return false;
    }
    if (lote.quantity() < q) {
      recusas.push_back(absl::StrFormat(
          "Lote %s não tem quantidade suficiente (disponível: %d, solicitado: %.0f)",
          lote.batch_number(), lote.quantity(), m.quantidade()));
      return false;
    }
    lote.set_quantity(lote.quantity() - q);
    // An exit that empties the batch closes it, and later exits in the same list then fail the
    // active test above.
    if (lote.quantity() <= 0) lote.set_status(::batch::BATCH_STATUS_DEPLETED);
    return true;
  }
  lote.set_quantity(lote.quantity() + q);
  // An entry reopens a batch that had run out; a batch in any other state gets the units and keeps
  // its state.
  if (lote.status() == ::batch::BATCH_STATUS_DEPLETED)
    lote.set_status(::batch::BATCH_STATUS_ACTIVE);
  return true;
}

namespace {

// A serial number as the posting sees it: its pending change when it has
// one, else as stored.
absl::StatusOr<::serial::Serial> SerialAtual(ClienteDeSeriais& seriais, const Context& ctx,
                                             const ServicoProduto::Pendentes& p,
                                             const std::string& id) {
  // Looking at pending changes first makes a number sold by an earlier movement of the list appear
  // as sold to the next one, though nothing has been written yet.
  if (auto it = p.alteracoes.find(id); it != p.alteracoes.end()) return it->second.depois;
  return seriais.Get(ctx, id);
}

// On a second change to the same number the first `antes` is kept and just the final state and the
// refusal text are replaced. Grava then writes the number once, and the undo goes back to the
// state before the posting.
void Altera(ServicoProduto::Pendentes& p, const ::serial::Serial& antes, ::serial::Serial depois,
            std::string recusa) {
  // Copied before `depois` is moved away below.
  const std::string id = depois.id();
  auto it = p.alteracoes.find(id);
  if (it == p.alteracoes.end()) {
    p.ordem_das_alteracoes.push_back(id);
    p.alteracoes.emplace(
        id, ServicoProduto::Pendentes::Alteracao{antes, std::move(depois), std::move(recusa)});
    return;
  }
  it->second.depois = std::move(depois);
  it->second.recusa = std::move(recusa);
}

// The stored form of a serial number before any change of this posting.
::serial::Serial Original(const ServicoProduto::Pendentes& p, const ::serial::Serial& s) {
  auto it = p.alteracoes.find(s.id());
  return it == p.alteracoes.end() ? s : it->second.antes;
}

}  // namespace

// Steps S1 to S3 and S6 for an exit of a serial-controlled product. A
// failure status ends the whole posting; refusals go to recusas.
static absl::Status SaidaDeSeriais(ClienteDeSeriais& seriais, const Context& ctx, const Chamada& c,
                                   const Produto& movido, const InputMovimentoEstoque& m,
                                   ServicoProduto::Pendentes& p, std::vector<std::string>& recusas,
                                   bool& segue) {
  // Set to false when this movement is refused: Posta then drops it but goes on checking the
  // others, so the caller gets the refusals together.
  segue = true;
  std::vector<std::string> mensagens;
  std::vector<::serial::Serial> usaveis, divergentes;
  std::set<std::string> vistos;
  const auto& ids = m.serial().ids();
  const auto& numeros = m.serial().serial_numbers();
  // The ids and the numbers run in parallel, but the numbers may be fewer or empty; the messages
  // then show the id instead.
  for (int i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    const std::string rotulo = i < numeros.size() && !numeros[i].empty() ? numeros[i] : id;
    // insert reports false for a value already in the set, which is how a repeated id is caught.
    if (!vistos.insert(id).second) {
      mensagens.push_back(absl::StrFormat("Número de série %s informado mais de uma vez", rotulo));
      continue;
    }
    auto s = SerialAtual(seriais, ctx, p, id);
    if (!s.ok()) {
      mensagens.push_back(absl::StrFormat("Número de série %s não encontrado", rotulo));
      continue;
    }
    // A number of another product gets no note even in a synchronised sale, since it is not added
    // to the divergent ones.
    if (s->product_id() != movido.id()) {
      mensagens.push_back(absl::StrFormat("Número de série %s pertence ao produto %s",
                                          s->serial_number(), s->product_name()));
      continue;
    }
    std::string msg;
    switch (s->status()) {
      case ::serial::SERIAL_STATUS_SOLD:
        msg = absl::StrFormat("Número de série %s já foi baixado", s->serial_number());
        break;
      case ::serial::SERIAL_STATUS_BLOCKED:
        msg = absl::StrFormat("Número de série %s está bloqueado: %s", s->serial_number(),
                              s->block_reason());
        break;
      case ::serial::SERIAL_STATUS_LOANED:
        msg = absl::StrFormat("Número de série %s está em comodato", s->serial_number());
        break;
      case ::serial::SERIAL_STATUS_LOST:
        msg = absl::StrFormat("Número de série %s está marcado como perdido", s->serial_number());
        break;
      case ::serial::SERIAL_STATUS_DAMAGED:
        msg =
            absl::StrFormat("Número de série %s está marcado como danificado", s->serial_number());
        break;
      // States not listed above leave the message empty, and the number can be used.
      default:
        break;
    }
    if (!msg.empty()) {
      mensagens.push_back(std::move(msg));
      // The numbers of this product whose state forbids the exit; in a synchronised sale they are
      // annotated below.
      divergentes.push_back(*s);
      continue;
    }
    usaveis.push_back(*s);
  }

  if (c.sincronizado) {
    // S2: posted anyway; each divergent number gets a note, its state kept.
    for (const auto& msg : mensagens) {
      log::Warn(absl::StrFormat("Venda sincronizada %s: %s", m.origemnumero(), msg));
    }
    for (const auto& s : divergentes) {
      ::serial::Serial anotado = s;
      const std::string linha =
          absl::StrFormat("Informado também na venda %s, feita sem conexão, quando já estava %s.",
                          m.origemnumero(), RotuloDoSerial(s.status()));
      // Trimming removes the leading line break when the notes were empty.
      anotado.set_notes(str::TrimSpace(absl::StrCat(s.notes(), "\n", linha)));
      auto st = seriais.Update(ctx, anotado);
      if (!st.ok()) {
        // Returned as a failure and not as a refusal, so it ends the whole posting even for a
        // synchronised sale.
        return grpcutil::ErrorInternal(absl::StrFormat("falha ao anotar o número de série %s: %s",
                                                       s.serial_number(),
                                                       grpcutil::ErrorMessage(st)));
      }
      // Written at once: a later failure of the posting restores it.
      p.seriais_alterados.push_back(Original(p, s));
    }
  } else {
    // One bad number refuses the movement, and the messages for all of its numbers are returned
    // together.
    if (!mensagens.empty()) {
      recusas.insert(recusas.end(), mensagens.begin(), mensagens.end());
      segue = false;
      return absl::OkStatus();
    }
    // S3: how many numbers the exit must name.
    const int64_t inteiro = Inteiro(m.quantidade());
    // Starts equal to the number of ids given, so the comparison below passes for adjustments and
    // for exits of less than one unit.
    int64_t exigidos = ids.size();
    if (inteiro > 0 && m.origem() != kOrigemAjuste) {
      ::serial::ListSerialRequest req;
      req.add_product_ids(movido.id());
      req.add_stock_ids(m.estoquenome());
      req.add_statuses(::serial::SERIAL_STATUS_AVAILABLE);
      // No more than the units leaving are needed to know the minimum of the two.
      req.mutable_filter()->set_limit(inteiro);
      auto disponiveis = seriais.List(ctx, req);
      if (!disponiveis.ok()) {
        return grpcutil::ErrorInternal(absl::StrCat("falha ao consultar números de série: ",
                                                    grpcutil::ErrorMessage(disponiveis.status())));
      }
      // An exit of 5 from a stock with 3 numbers available has to name 3; the other 2 units leave
      // without a number.
      exigidos = std::min<int64_t>(inteiro, static_cast<int64_t>(disponiveis->size()));
    }
    // The count must match exactly: naming too many is refused just like naming too few.
    if (exigidos != ids.size()) {
      recusas.push_back(
          absl::StrFormat("Produto %s: informar %d número(s) de série para saída (informados %d)",
                          movido.nome(), exigidos, ids.size()));
      segue = false;
      return absl::OkStatus();
    }
  }
  // S6, collected: written once the whole list passed.
  for (const auto& s : usaveis) {
    ::serial::Serial saiu = s;
    // A loan keeps the number apart from a sale; both states make a later exit of the same number
    // divergent until an entry brings it back.
    saiu.set_status(m.comodato() ? ::serial::SERIAL_STATUS_LOANED : ::serial::SERIAL_STATUS_SOLD);
    *saiu.mutable_exit_date() = Agora();
    saiu.set_origem(m.origem());
    saiu.set_origem_id(m.origemid());
    saiu.set_origem_numero(m.origemnumero());
    saiu.set_pessoa_id(m.pessoaid());
    saiu.set_pessoa_nome(m.pessoanome());
    // The change is just queued here, with the start of the message to use if its write fails.
    Altera(p, Original(p, s), std::move(saiu),
           absl::StrCat("Erro ao atualizar número de série ", s.serial_number(), ": "));
  }
  return absl::OkStatus();
}

// Step S5 for an entry: each number named comes (back) into stock.
static void EntradaDeSeriais(ClienteDeSeriais& seriais, const Context& ctx, const Produto& movido,
                             const InputMovimentoEstoque& m, ServicoProduto::Pendentes& p,
                             std::vector<std::string>& recusas) {
  // The numbers drive the entry; an id is used as a second way to find a record when the search by
  // number brings none.
  const auto& ids = m.serial().ids();
  const auto& numeros = m.serial().serial_numbers();
  for (int i = 0; i < numeros.size(); ++i) {
    const std::string& numero = numeros[i];
    bool novo_na_lista = false;
    // Numbers created earlier in this posting are not in the store yet, so the search below could
    // not find them.
    for (const auto& n : p.novos) {
      if (n.serial.serial_number() == numero && n.serial.product_id() == movido.id()) {
        novo_na_lista = true;
      }
    }
    if (novo_na_lista) {
      recusas.push_back(absl::StrFormat("Número de série %s já está em estoque", numero));
      continue;
    }
    std::optional<::serial::Serial> achado;
    ::serial::ListSerialRequest req;
    req.set_serial_number(numero);
    // The search is limited to the product moved, because the same number may exist under another
    // product.
    req.add_product_ids(movido.id());
    req.mutable_filter()->set_limit(1);
    if (auto lista = seriais.List(ctx, req); lista.ok() && !lista->empty()) {
      achado = lista->front();
    }
    if (!achado && i < ids.size() && !ids[i].empty()) {
      auto s = seriais.Get(ctx, ids[i]);
      if (s.ok()) {
        // A record found by id is accepted when it belongs to the moved product; otherwise the
        // number is created as new.
        if (!s->id().empty() && s->product_id() == movido.id()) achado = *s;
      } else if (!NaoEncontrado(s.status())) {
        recusas.push_back(absl::StrFormat("Erro ao buscar número de série %s: %s", numero,
                                          grpcutil::ErrorMessage(s.status())));
        continue;
      }
    }
    if (achado) {
      ::serial::Serial atual = *achado;
      // The pending state counts over the stored one, so an exit and a return of the same number
      // can go in one list.
      if (auto it = p.alteracoes.find(atual.id()); it != p.alteracoes.end()) {
        atual = it->second.depois;
      }
      if (atual.status() == ::serial::SERIAL_STATUS_AVAILABLE) {
        recusas.push_back(absl::StrFormat("Número de série %s já está em estoque", numero));
        continue;
      }
      ::serial::Serial volta = atual;
      volta.set_status(::serial::SERIAL_STATUS_AVAILABLE);
      // Back in stock, the number no longer has an exit or a customer. The origin fields now point
      // to this entry.
      volta.clear_exit_date();
      volta.set_stock_id(m.estoquenome());
      volta.set_stock_name(m.estoquenome());
      volta.set_origem(m.origem());
      volta.set_origem_id(m.origemid());
      volta.set_origem_numero(m.origemnumero());
      volta.clear_pessoa_id();
      volta.clear_pessoa_nome();
      Altera(p, Original(p, atual), std::move(volta),
             absl::StrCat("Erro ao reativar número de série ", numero, ": "));
      continue;
    }
    ::serial::Serial s;
    s.set_serial_number(numero);
    s.set_product_id(movido.id());
    s.set_product_name(movido.nome());
    s.set_stock_id(m.estoquenome());
    s.set_stock_name(m.estoquenome());
    // On an entry the movement's person is the one who supplied the goods.
    s.set_supplier_id(m.pessoaid());
    s.set_supplier_name(m.pessoanome());
    s.set_status(::serial::SERIAL_STATUS_AVAILABLE);
    s.set_origem(m.origem());
    s.set_origem_id(m.origemid());
    s.set_origem_numero(m.origemnumero());
    p.novos.push_back({std::move(s)});
  }
}

// Needs the caller's transaction, since it locks the products it reads. It saves products and
// parents itself, but the batch and serial changes stay in `pendentes` and the movement records
// are returned, both for Conclui to write. With `fracionavel` false the check for fractional
// quantities is left to the caller, as AjustarEstoque does.
absl::StatusOr<std::vector<MovimentoEstoque>> ServicoProduto::Posta(
    const Context& ctx, std::vector<InputMovimentoEstoque>& movs, bool fracionavel,
    Pendentes& pendentes) const {
  // 1. The kinds, before anything is read.
  for (size_t i = 0; i < movs.size(); ++i) {
    auto v = validation::Validation::NewWithContext(ctx);
    ValidateMovimentoTipo(v, movs[i].tipo());
    if (!v.Validated()) {
      return grpcutil::ErrorInvalidArgument(absl::StrFormat("movimento %d", i + 1), v.GetErrors());
    }
  }
  // 2-3. Every product named, read for update in the caller's transaction.
  std::vector<std::string> ids;
  for (const auto& m : movs) {
    ids.push_back(m.produtoid());
    // The variation is read and locked together with its parent; the checks below need both.
    if (!m.variation_product_id().empty()) ids.push_back(m.variation_product_id());
  }
  auto produtos = LeProdutos(*produtos_, dao::ForUpdate(ctx), ids);
  if (!produtos.ok()) return produtos.status();
  PorId por_id;
  // The pointers refer to records owned by `produtos`. Movements of the same product share one
  // record, so each starts from the balance the previous one left.
  for (auto& p : *produtos) por_id[p->id()] = p.get();

  Chamada c;
  c.sincronizado = Sincronizado(ctx);
  // 4. Nothing found.
  if (por_id.empty()) {
    // An empty result is a success: there is nothing to save and Conclui returns without writing a
    // movement.
    if (c.sincronizado) {
      log::Warn(absl::StrCat("Movimento sincronizado ignorado: nenhum dos produtos existe mais [",
                             absl::StrJoin(ids, " "), "]"));
      return std::vector<MovimentoEstoque>();
    }
    return grpcutil::ErrorInvalidArgument("Nenhum produto encontrado");
  }
  // 5. The user and the company's rule.
  c.usuario = models::GetUserFromContext(ctx);
  // Read once here, so the whole list is judged by the same setting.
  c.bloqueia_na_empresa = BloqueiaNegativoNaEmpresa(ctx);

  std::vector<std::string> recusas;
  std::vector<MovimentoEstoque> registros;
  // Parents of the variations moved; AtualizaPais recalculates them after the children are saved.
  std::set<std::string> pais;
  // Points into `produtos`, and is copied after the save so that the sheets use the final record.
  std::vector<Produto*> custos;
  // A refusal moves on to the next movement, so the caller learns of the problems in the whole
  // list at once. Balances may by then have changed in memory, which does no harm because step 7
  // returns before anything is saved.
  for (auto& m : movs) {
    // 6.1
    if (m.estoquenome().empty()) m.set_estoquenome(kEstoquePadrao);
    // 6.2
    auto achado = por_id.find(m.produtoid());
    if (achado == por_id.end()) {
      if (c.sincronizado) {
        log::Warn(absl::StrFormat(
            "Movimento sincronizado sem baixa: o produto '%s' não existe mais", m.produtoid()));
        continue;
      }
      log::Warn(absl::StrFormat("Produto com ID '%s' não encontrado", m.produtoid()));
      recusas.push_back(absl::StrFormat("Produto com ID '%s' não encontrado.", m.produtoid()));
      continue;
    }
    Produto* produto = achado->second;
    // 6.3
    if (fracionavel) {
      auto v = validation::Validation::NewWithContext(ctx);
      (void)ValidateMovimentoQuantidadeFracionavel(v, produto, m.quantidade());
      if (!v.Validated()) {
        auto erros = v.GetErrors();
        recusas.insert(recusas.end(), erros.begin(), erros.end());
        continue;
      }
    }
    // 6.4
    const bool saida = m.tipo() == "s";
    // Just exits are asked for a batch; an entry without one moves the product's balance alone.
    if (saida && m.batch().id().empty() && produto->has_batch_control()) {
      if (c.sincronizado) {
        log::Warn(absl::StrFormat("Venda sincronizada %s: produto %s saiu sem lote",
                                  m.origemnumero(), produto->nome()));
      } else {
        recusas.push_back(absl::StrFormat(
            "Produto %s requer seleção de lote para movimentação de saída", produto->nome()));
        continue;
      }
    }
    // 6.5
    Produto* movido = produto;
    // A parent keeps no stock of its own, so the movement has to name the variation it is for, and
    // that variation becomes the product moved.
    if (produto->has_variation() && !produto->variation().template_id().empty() &&
        !produto->variation().is_variation_child()) {
      if (m.variation_product_id().empty()) {
        recusas.push_back(absl::StrFormat(
            "Produto %s possui controle de grade. É obrigatório informar o produto da variação.",
            produto->nome()));
        continue;
      }
      auto filho = por_id.find(m.variation_product_id());
      if (filho == por_id.end()) {
        recusas.push_back(
            absl::StrFormat("Produto da variação '%s' não encontrado para o produto %s.",
                            m.variation_product_id(), produto->nome()));
        continue;
      }
      const Produto& f = *filho->second;
      // Guards against naming a product that exists but hangs under another parent, which would
      // move the wrong stock.
      if (f.parent_product_id() != produto->id() || !f.has_variation() ||
          !f.variation().is_variation_child()) {
        recusas.push_back(absl::StrFormat("Produto da variação '%s' não pertence ao produto %s.",
                                          f.nome(), produto->nome()));
        continue;
      }
      movido = filho->second;
    }
    // 6.6-6.7
    if (movido->has_serial_control()) {
      if (saida) {
        bool segue = true;
        auto st = SaidaDeSeriais(*d_.seriais, ctx, c, *movido, m, pendentes, recusas, segue);
        if (!st.ok()) return st;
        // The movement was refused and its messages are already in the list, so none of the later
        // steps run for it.
        if (!segue) continue;
      } else if (m.serial().serial_numbers_size() > Inteiro(m.quantidade())) {
        // An entry may name fewer numbers than units but not more: 2.5 units accept at most 2.
        recusas.push_back(
            absl::StrFormat("Informar no máximo %d número(s) de série (informados %d)",
                            Inteiro(m.quantidade()), m.serial().serial_numbers_size()));
        continue;
      }
    }
    // 6.8
    MovimentoEstoque r;
    r.set_id(str::Uuid());
    // A valid date sent with the movement is kept, so it can be recorded for a moment other than
    // now.
    if (m.has_data_movimento() && date::IsValidTimestamp(&m.data_movimento())) {
      *r.mutable_createdat() = m.data_movimento();
    } else {
      *r.mutable_createdat() = Agora();
    }
    if (!c.usuario.id().empty()) {
      r.set_userid(c.usuario.id());
      r.set_username(c.usuario.name());
    }
    r.set_estoquenome(m.estoquenome());
    // For a variation this is the child's id, so its history is found under the child and not
    // under the parent.
    r.set_produtoid(movido->id());
    r.set_produtonome(movido->nome());
    r.set_tipo(m.tipo());
    r.set_valorunitario(m.valorunitario());
    r.set_origem(m.origem());
    r.set_origemid(m.origemid());
    r.set_origemnumero(m.origemnumero());
    r.set_obs(m.obs());
    r.set_pessoaid(m.pessoaid());
    r.set_pessoanome(m.pessoanome());
    if (movido->has_variation() && movido->variation().is_variation_child()) {
      r.set_variation_id(movido->id());
      r.set_variation_sku(movido->variation().sku());
      r.set_variation_display_name(movido->variation().display_name());
      // A set, so a parent with several children moved is recalculated once.
      if (!movido->parent_product_id().empty()) pais.insert(movido->parent_product_id());
    }
    // 6.9
    const double anterior = R5(Saldo(*movido, m.estoquenome()));
    // Both operands and the result are rounded, so residue does not build up over many movements.
    const double q = R5(m.quantidade());
    r.set_quantidade(q);
    r.set_qanterior(anterior);
    const double novo = saida ? R5(anterior - q) : R5(anterior + q);
    // 6.10
    const Produto* regra = movido;
    // A variation follows its parent's rule on negative stock when the parent was read in this
    // posting; otherwise its own rule holds.
    if (movido != produto || !movido->parent_product_id().empty()) {
      if (auto pai = por_id.find(movido->parent_product_id()); pai != por_id.end()) {
        regra = pai->second;
      }
    }
    // Just exits are tested, so an entry that leaves a balance still below zero passes. An exit
    // down to exactly 0 passes too.
    if (saida && novo < 0 && !c.sincronizado && BloqueiaNegativo(*regra, c)) {
      recusas.push_back(absl::StrFormat(
          "Produto %s não permite estoque negativo. %s", movido->nome(),
          anterior < 0 ? absl::StrCat("Quantidade atual é ", F6(anterior), ".")
                       : absl::StrCat("Quantidade disponível é ", F6(anterior), ".")));
      continue;
    }
    // 6.11
    r.set_qatual(novo);
    // Set in memory at once, so the next movement of the same product in the list sees it: two
    // exits of 4 from 10 record 10 to 6 and then 6 to 2.
    DefineSaldo(*movido, m.estoquenome(), novo);
    // 6.12
    if (m.atualiza_custo() && m.valorunitario() > 0 && !movido->customanual()) {
      movido->set_precocusto(m.valorunitario());
      movido->set_customedio(m.valorunitario());
      custos.push_back(movido);
    }
    // 6.13
    if (!m.batch().id().empty()) {
      // The balance has already changed by now, but a batch refusal stops the whole list at step
      // 7, before the save.
      if (!MovimentaLote(*d_.lotes, ctx, c, m, pendentes, recusas)) continue;
    }
    // 6.14
    if (movido->has_serial_control() && !saida) {
      EntradaDeSeriais(*d_.seriais, ctx, *movido, m, pendentes, recusas);
    }
    // 6.15
    if (saida && r.quantidade() > 0) r.set_quantidade(R5(-r.quantidade()));
    registros.push_back(std::move(r));
  }
  // 7. All or nothing.
  if (!recusas.empty()) return Recusas(recusas);
  // 8.
  if (auto st = SalvaProdutos(*produtos_, ctx, *produtos); !st.ok()) return st;
  // 9.
  if (auto st = AtualizaPais(ctx, pais); !st.ok()) return st;
  // 10. The sheets that use them follow after the commit.
  for (const Produto* p : custos) pendentes.custos.push_back(*p);
  // By now products and parents are saved inside the transaction; the caller still has to pass
  // these records to Conclui.
  return registros;
}

// The whole path of a posting: check and save, write the neighbours and the records, commit, then
// carry the changed costs to the sheets. The list comes by value because Posta fills in missing
// stock names.
absl::StatusOr<std::vector<MovimentoEstoque>> ServicoProduto::PostaEGrava(
    const Context& ctx, std::vector<InputMovimentoEstoque> movs, bool fracionavel) const {
  // Lives outside the transaction body, because a failed commit and the cost propagation both need
  // it afterwards.
  Pendentes pendentes;
  std::vector<MovimentoEstoque> registros;
  // Tells a failed commit from a failed body. The body undoes its own writes before it returns an
  // error, so the extra undo below is for the commit alone.
  bool corpo_ok = false;
  absl::Status st = produtos_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    auto postados = Posta(tx, movs, fracionavel, pendentes);
    if (!postados.ok()) return Desfeito(tx, pendentes, postados.status());
    registros = *std::move(postados);
    if (auto c = Conclui(tx, pendentes, registros); !c.ok()) return c;
    corpo_ok = true;
    return absl::OkStatus();
  });
  // The commit failed after the writes.
  if (!st.ok() && corpo_ok) Desfaz(ctx, *d_.lotes, *d_.seriais, pendentes);
  if (!st.ok()) return st;
  // Outside the caller's transaction too: a failed statement there would
  // poison it, and the posting stands whatever the sheets do.
  const Context fora = dao::WithoutTransaction(ctx);
  // Runs after the commit and returns nothing, so trouble with a sheet cannot turn a posted
  // movement into an error.
  for (const auto& p : pendentes.custos) PropagaCustoNasFichas(fora, p);
  return registros;
}

// Second half of a posting, in the same transaction as Posta. When Grava fails it has already
// undone its writes; when saving the records fails, they are undone here.
absl::Status ServicoProduto::Conclui(const Context& tx, Pendentes& pendentes,
                                     const std::vector<MovimentoEstoque>& registros) const {
  // The batches and serial numbers only now that every movement passed and
  // the products are saved.
  if (auto g = Grava(tx, *d_.lotes, *d_.seriais, pendentes); !g.ok()) return g;
  // Happens when a synchronised call named just products that no longer exist.
  if (registros.empty()) return absl::OkStatus();
  std::vector<const dao::Message*> gravar;
  for (const auto& r : registros) gravar.push_back(&r);
  if (auto s = d_.movimentos->Save(tx, true, gravar); !s.ok()) {
    return Desfeito(tx, pendentes, s.status());
  }
  return absl::OkStatus();
}

absl::Status ServicoProduto::Desfeito(const Context& tx, Pendentes& pendentes,
                                      absl::Status falha) const {
  // Inside the transaction: a neighbour whose store shares it has its
  // writes rolled back with it, and this undo with them.
  Desfaz(tx, *d_.lotes, *d_.seriais, pendentes);
  // Hands the failure back, so that a caller can undo and return in one statement.
  return falha;
}

// ---- the technical sheets -------------------------------------------------------------

bool ServicoProduto::PropagaCustoLigado(const Context& ctx) const {
  // Without a configuration the propagation is off.
  if (!d_.configuracao) return false;
  auto cfg = d_.configuracao(ctx);
  if (!cfg.ok()) {
    log::Warn("erro ao buscar a configuração para propagar o custo na ficha técnica",
              {log::Err(cfg.status())});
    // Counts as off and not as an error, because the posting that led here is already committed.
    return false;
  }
  return cfg->vendas().propaga_custo_ficha_tecnica();
}

void ServicoProduto::PropagaCustoNasFichas(const Context& ctx, const Produto& p) const {
  // The configuration is asked for last, so a product without an id or a cost does not cause it to
  // be read.
  if (p.id().empty() || CustoParaFicha(&p) <= 0 || !PropagaCustoLigado(ctx)) return;
  PropagaCusto(ctx, p.id(), 1, CustoParaFicha(&p));
}

// Climbs from a component to the products whose sheet uses it, then to the ones that use those.
// With A in B, B in C, C in D and D in E, a new cost for A reaches B, C and D, and the fourth
// level stops before E. The limit also ends a chain of sheets that leads back to itself.
void ServicoProduto::PropagaCusto(const Context& ctx, const std::string& componente,
                                  int profundidade, double custo) const {
  // Three levels of sheets at most.
  if (profundidade > kNiveisDeFicha) return;
  ::Filter f;
  // Matches a product when any line of its composition names the component.
  filter::Builder(&f).Eq("composicao[*].itemId", componente);
  f.set_limit(kFichasPorInsumo);
  auto lidos = produtos_->List(ctx, f);
  if (!lidos.ok()) {
    log::Warn("erro ao buscar os produtos que usam este insumo na ficha técnica",
              {log::Err(lidos.status()), {"produtoId", componente}});
    return;
  }
  std::vector<std::unique_ptr<Produto>> mudados;
  for (auto& r : *lidos) {
    auto* p = static_cast<Produto*>(r.get());
    // A product listing itself is skipped, and so is one for which AplicaCustoNaFicha gives false;
    // neither is saved nor carried further up.
    if (p->id() == componente || !AplicaCustoNaFicha(*p, componente, custo)) continue;
    AplicaCustoDaFicha(*p, /*entrada=*/false);
    // Ownership moves from the list just read to `mudados`, so the record lives until the next
    // level is done.
    mudados.emplace_back(static_cast<Produto*>(r.release()));
  }
  if (mudados.empty()) return;
  // Saved without the balance mark: the store keeps each one's balances.
  std::vector<const dao::Message*> gravar;
  for (const auto& p : mudados) gravar.push_back(p.get());
  // A failed save is logged and ends this branch: the levels above would otherwise be calculated
  // from a cost that was not stored.
  if (auto st = produtos_->Save(ctx, false, gravar); !st.ok()) {
    log::Warn("erro ao atualizar o custo nas fichas técnicas",
              {log::Err(st.status()), {"produtoId", componente}});
    return;
  }
  log::Info("custo propagado para as fichas técnicas",
            {{"produtoId", componente}, {"fichas", std::to_string(mudados.size())}});
  for (const auto& p : mudados) {
    // The recalculated cost of this product is the component cost for the next level; at zero or
    // below there is nothing to pass on.
    if (const double c = CustoParaFicha(p.get()); c > 0) {
      PropagaCusto(ctx, p->id(), profundidade + 1, c);
    }
  }
}

// ---- the stock routes -----------------------------------------------------------------

absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> ServicoProduto::AddMovimentacaoEstoque(
    const Context& ctx, const ::produto::AddMovimentacaoEstoqueRequest& req) const {
  if (req.inputmovimento().empty()) {
    return grpcutil::ErrorInvalidArgument("Nenhuma movimentação informada");
  }
  for (int i = 0; i < req.inputmovimento_size(); ++i) {
    const auto& m = req.inputmovimento(i);
    // Checked over the whole list before a transaction is opened, so one bad value costs no locks.
    if (!Limitado(m.quantidade()) || !Limitado(m.valorunitario())) {
      return grpcutil::ErrorInvalidArgument(
          absl::StrFormat("movimento %d: quantidade ou valor unitário inválido", i + 1));
    }
  }
  std::vector<InputMovimentoEstoque> movs(req.inputmovimento().begin(), req.inputmovimento().end());
  for (auto& m : movs) {
    // The default text marks movements typed by a user without a remark, as opposed to those of a
    // stock count.
    if (m.obs().empty()) m.set_obs(kMovimentoManual);
    if (m.estoquenome().empty()) m.set_estoquenome(kEstoquePadrao);
  }
  // The last argument turns on the check of fractional quantities in Posta.
  auto registros = PostaEGrava(ctx, std::move(movs), true);
  if (!registros.ok()) return registros.status();
  ::produto::AddMovimentacaoEstoqueResponse out;
  for (auto& r : *registros) {
    r.clear_fields();
    *out.add_movimentolist() = std::move(r);
  }
  return out;
}

// Takes counted quantities and posts the difference to the current balance, so a count leaves a
// movement behind like any other change.
absl::StatusOr<::produto::AjustarEstoqueResponse> ServicoProduto::AjustarEstoque(
    const Context& ctx, const ::produto::AjustarEstoqueRequest& req) const {
  if (req.ajusteestoque().empty()) {
    return grpcutil::ErrorInvalidArgument("Nenhum ajuste de estoque informado");
  }
  std::vector<std::string> chaves;
  std::map<std::string, const ::produto::AjusteEstoque*> por_chave;
  for (const auto& a : req.ajusteestoque()) {
    if (a.produtoid().empty()) return grpcutil::ErrorInvalidArgument("ID do produto é obrigatório");
    // Written as a negation so that NaN, for which every comparison is false, is refused as well.
    if (!(a.quantidade() >= 0)) {
      return grpcutil::ErrorInvalidArgument("Quantidade deve ser maior ou igual a zero");
    }
    if (!Limitado(a.quantidade())) return grpcutil::ErrorInvalidArgument(kQuantidadeInvalida);
    // The count belongs to the variation when one is named, since the variation holds the balance.
    const std::string chave =
        a.variation_product_id().empty() ? a.produtoid() : a.variation_product_id();
    chaves.push_back(chave);
    // Points into the request, which outlives this call.
    por_chave[chave] = &a;
  }
  if (req.estoqueid().empty()) return grpcutil::ErrorInvalidArgument("ID do estoque é obrigatório");

  // The count is posted even when the caller goes away.
  const Context sem_cancelamento = ctx.WithoutCancel();
  Pendentes pendentes;
  bool corpo_ok = false;
  absl::Status st =
      produtos_->RunInTransaction(sem_cancelamento, [&](const Context& tx) -> absl::Status {
        // Locked before the difference is taken, so the balance compared is still the balance when
        // Posta applies the movement in this same transaction.
        auto lidos = LeProdutos(*produtos_, dao::ForUpdate(tx), chaves);
        if (!lidos.ok()) return lidos.status();
        if (lidos->empty()) {
          return grpcutil::ErrorInvalidArgument("Produto(s) do ajuste não encontrado(s)");
        }
        std::vector<InputMovimentoEstoque> movs;
        for (const auto& p : *lidos) {
          auto it = por_chave.find(p->id());
          if (it == por_chave.end()) {
            return grpcutil::ErrorInvalidArgument(
                absl::StrCat("Ajuste de estoque não encontrado para o produto ", p->nome()));
          }
          const auto& a = *it->second;
          // A count of 8 against a balance of 10 gives -2 and becomes an exit of 2; a count of 12
          // becomes an entry of 2.
          const double diferenca = a.quantidade() - Saldo(*p, req.estoqueid());
          // A count that agrees with the balance leaves no movement.
          if (diferenca == 0) continue;
          // The counted amount is checked, not the difference, which is why Posta is called below
          // with that check turned off.
          auto v = validation::Validation::NewWithContext(tx);
          (void)ValidateMovimentoQuantidadeFracionavel(v, p.get(), a.quantidade());
          if (!v.Validated()) return grpcutil::ErrorInvalidArgument("", v.GetErrors());
          InputMovimentoEstoque m;
          m.set_estoquenome(req.estoqueid());
          m.set_produtoid(a.produtoid());
          m.set_variation_product_id(a.variation_product_id());
          // This origin also frees the exit from naming a set number of serial numbers in
          // SaidaDeSeriais.
          m.set_origem(kOrigemAjuste);
          m.set_origemid(req.origemid());
          m.set_origemnumero(req.origemnumero());
          m.set_pessoaid(req.pessoaid());
          m.set_pessoanome(req.pessoanome());
          m.set_obs(kObsAjuste);
          m.set_tipo(diferenca > 0 ? "e" : "s");
          m.set_quantidade(std::abs(diferenca));
          movs.push_back(std::move(m));
        }
        // The counts all agreed, which is a success with nothing to write.
        if (movs.empty()) return absl::OkStatus();
        auto registros = Posta(tx, movs, false, pendentes);
        if (!registros.ok()) return Desfeito(tx, pendentes, registros.status());
        if (auto c = Conclui(tx, pendentes, *registros); !c.ok()) return c;
        corpo_ok = true;
        return absl::OkStatus();
      });
  // As in PostaEGrava, this covers a commit that failed after the batch and serial writes were
  // made.
  if (!st.ok() && corpo_ok) Desfaz(sem_cancelamento, *d_.lotes, *d_.seriais, pendentes);
  if (!st.ok()) return st;
  ::produto::AjustarEstoqueResponse out;
  out.set_status(kEstoqueAjustado);
  return out;
}

// Stores corrected movement records and the two balances exactly as the caller sends them; nothing
// is recalculated. It does not go through Posta, so batches, serial numbers and the negative-stock
// rule play no part here.
absl::StatusOr<::produto::CorrecaoMovimentacaoResponse> ServicoProduto::CorrecaoMovimentacao(
    const Context& ctx, const ::produto::CorrecaoMovimentacaoRequest& req) const {
  if (req.movimentolist().empty()) {
    return grpcutil::ErrorInvalidArgument("Nenhuma movimentação corrigida informada");
  }
  if (req.estoque_origem_id().empty()) {
    return grpcutil::ErrorInvalidArgument("ID do estoque de origem é obrigatório");
  }
  if (req.estoque_destino_id().empty()) {
    return grpcutil::ErrorInvalidArgument("ID do estoque de destino é obrigatório");
  }
  if (!Limitado(req.produto_origem_quantidade()) || !Limitado(req.produto_destino_quantidade())) {
    return grpcutil::ErrorInvalidArgument(kQuantidadeInvalida);
  }
  // A set, because the same id sent twice must count once when compared with the number of records
  // found.
  std::set<std::string> distintos;
  for (const auto& m : req.movimentolist()) {
    if (m.id().empty()) {
      return grpcutil::ErrorInvalidArgument("Informe o id de cada movimentação corrigida");
    }
    distintos.insert(m.id());
  }
  // Records and balances together: a failure between the two leaves neither.
  absl::Status st = produtos_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    ::Filter f;
    filter::Builder(&f).InStrings("id", {distintos.begin(), distintos.end()});
    // As many as the ids asked for, so the page size cannot cut the answer short and make a record
    // look missing.
    f.set_limit(static_cast<int64_t>(distintos.size()));
    auto existentes = d_.movimentos->List(tx, f);
    if (!existentes.ok()) {
      return grpcutil::ErrorInternal(absl::StrCat("Erro ao buscar as movimentações corrigidas: ",
                                                  grpcutil::ErrorMessage(existentes.status())));
    }
    // Decided before the save, so a list with one unknown id changes nothing.
    if (existentes->size() < distintos.size()) {
      return grpcutil::ErrorNotFound("Movimentação corrigida não encontrada");
    }
    std::vector<const dao::Message*> registros;
    for (const auto& m : req.movimentolist()) registros.push_back(&m);
    if (auto salvo = d_.movimentos->Save(tx, false, registros); !salvo.ok()) {
      return grpcutil::ErrorInternal(absl::StrCat("Erro ao salvar movimentações corrigidas: ",
                                                  grpcutil::ErrorMessage(salvo.status())));
    }
    auto produtos = LeProdutos(*produtos_, dao::ForUpdate(tx),
                               {req.produto_origem_id(), req.produto_destino_id()});
    if (!produtos.ok()) return produtos.status();
    std::set<std::string> pais;
    // Two separate tests and not an either-or: when origin and destination are the same product,
    // one record gets both balances.
    for (auto& p : *produtos) {
      if (p->id() == req.produto_origem_id()) {
        DefineSaldo(*p, req.estoque_origem_id(), req.produto_origem_quantidade());
      }
      if (p->id() == req.produto_destino_id()) {
        DefineSaldo(*p, req.estoque_destino_id(), req.produto_destino_quantidade());
      }
      if (p->has_variation() && p->variation().is_variation_child() &&
          !p->parent_product_id().empty()) {
        pais.insert(p->parent_product_id());
      }
    }
    // The children are saved first, because AtualizaPais reads them back from the store.
    if (auto salvo = SalvaProdutos(*produtos_, tx, *produtos); !salvo.ok()) return salvo;
    return AtualizaPais(tx, pais);
  });
  if (!st.ok()) return st;
  return ::produto::CorrecaoMovimentacaoResponse();
}

absl::StatusOr<::produto::GetMovimentacaoEstoqueResponse> ServicoProduto::GetMovimentacaoEstoque(
    const Context& ctx, const ::produto::GetMovimentacaoEstoqueRequest& req) const {
  ::Filter f = req.filter();
  // A limit of 0 means the caller set none.
  if (f.limit() == 0) f.set_limit(kLimiteDaListagem);
  filter::Builder b(&f);
  // A list of products wins over the single id when both are given.
  if (!req.produtoids().empty()) {
    b.InStrings("produtoId", {req.produtoids().begin(), req.produtoids().end()});
  } else if (!req.produtoid().empty()) {
    b.Eq("produtoId", req.produtoid());
  }
  if (!req.tipomovimento().empty()) b.Eq("tipo", req.tipomovimento());
  if (!req.origem().empty()) b.Eq("origem", req.origem());
  if (req.has_created_at_gte()) {
    // Both bounds widen to whole days in the business zone, so the time of day sent by the caller
    // does not matter.
    b.Gte("createdAt", DeTempo(InicioDoDia(DeTimestamp(req.created_at_gte()))));
  }
  if (req.has_created_at_lte()) {
    b.Lte("createdAt", DeTempo(FimDoDia(DeTimestamp(req.created_at_lte()))));
  }
  // Records without a date are left out, since they have no place in a newest-first list.
  b.NotNull("createdAt");
  b.OrderByDesc("createdAt");
  auto lidos = d_.movimentos->List(ctx, f);
  if (!lidos.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("Erro ao buscar movimentações: ", grpcutil::ErrorMessage(lidos.status())));
  }
  ::produto::GetMovimentacaoEstoqueResponse out;
  for (auto& r : *lidos) *out.add_movimentolist() = static_cast<const MovimentoEstoque&>(*r);
  return out;
}

absl::StatusOr<std::vector<MovimentoEstoque>> ServicoProduto::UltimaMovimentacaoPorProduto(
    const Context& ctx, absl::Time dia) const {
  // Any moment of the day works as argument: movements count up to its last second in the business
  // zone.
  auto r = d_.ultimas->Ate(ctx, FimDoDia(dia));
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("Erro ao buscar movimentações: ", grpcutil::ErrorMessage(r.status())));
  }
  return r;
}

// ---- variation parents --------------------------------------------------------------

void AplicaVariacoes(Produto& pai, const std::vector<const Produto*>& filhos) {
  // Built anew from the children and then put in place of the parent's old variations, so one that
  // is gone leaves no trace. Just the parent in memory changes; the caller saves it.
  google::protobuf::Map<std::string, Produto::ProductVariation> variacoes;
  for (const Produto* f : filhos) {
    if (!f->has_variation() || !f->variation().is_variation_child()) continue;
    const auto& meta = f->variation();
    // The key identifies the variation within the parent, so a child without one cannot be listed.
    if (meta.variation_key().empty()) continue;
    // Both conditions are needed: a hidden child still active, or an inactive one still visible,
    // stays in the list.
    if (meta.hidden_from_product_search() && f->situacao() == "INATIVO") continue;
    Produto::ProductVariation v;
    v.set_id(f->id());
    v.set_sku(meta.sku());
    v.set_code(meta.code());
    *v.mutable_attributes() = meta.attributes();
    v.set_display_name(meta.display_name());
    // Summed from the child's balances here, not taken from its stored total.
    double total = 0;
    for (const auto& [nome, e] : f->estoques()) {
      total += e.quantidade();
      (*v.mutable_stock_quantities())[nome] = e.quantidade();
    }
    v.set_quantity(total);
    v.set_active(f->situacao() == "ATIVO");
    v.set_valor_unitario(f->valorunitario());
    v.set_preco_venda_aprazo(f->precovendaaprazo());
    v.set_preco_venda_atacado(f->precovendaatacado());
    v.set_barcode(f->codigobarra());
    variacoes[meta.variation_key()] = std::move(v);
  }
  double total = 0;
  // Summed over the variations kept, so a child skipped above adds nothing. Children holding 4 and
  // 6 give the parent 10.
  for (const auto& [k, v] : variacoes) total += v.quantity();
  *pai.mutable_variations() = std::move(variacoes);
  pai.set_quantidadeestoquetotal(total);
}

// Has to run after the children are saved and in the same transaction, since it reads their
// balances back from the store.
absl::Status ServicoProduto::AtualizaPais(const Context& ctx,
                                          const std::set<std::string>& ids) const {
  if (ids.empty()) return absl::OkStatus();
  // Held until the transaction ends: a posting that moves another child of
  // the same parent waits, then reads this one's balances.
  auto pais = LeProdutos(*produtos_, dao::ForUpdate(ctx), {ids.begin(), ids.end()});
  if (!pais.ok()) return pais.status();
  if (pais->empty()) return absl::OkStatus();
  // Every child of every parent, a page at a time, in a stable order.
  std::vector<std::unique_ptr<Produto>> filhos;
  // Pages count from 1. Ordering by id keeps a child from being skipped or read twice between
  // pages.
  for (int64_t pagina = 1;; ++pagina) {
    ::Filter f;
    filter::Builder(&f).InStrings("parentProductId", {ids.begin(), ids.end()}).OrderByAsc("id");
    f.set_limit(kFilhosPorPagina);
    f.set_page(pagina);
    auto lidos = produtos_->List(ctx, f);
    if (!lidos.ok()) return lidos.status();
    const size_t n = lidos->size();
    for (auto& r : *lidos) filhos.emplace_back(static_cast<Produto*>(r.release()));
    // A page that is not full is the last one; when the last page is exactly full, one more empty
    // read ends the loop.
    if (n < static_cast<size_t>(kFilhosPorPagina)) break;
  }
  std::map<std::string, std::vector<const Produto*>> por_pai;
  for (const auto& f : filhos) por_pai[f->parent_product_id()].push_back(f.get());
  // A parent without children gets an empty list here, which clears its variations and sets its
  // total to 0.
  for (auto& p : *pais) AplicaVariacoes(*p, por_pai[p->id()]);
  return SalvaProdutos(*produtos_, ctx, *pais);
}

// ---- group stock -----------------------------------------------------------------

absl::StatusOr<::produto::GetEstoqueGrupoResponse> ServicoProduto::GetEstoqueGrupo(
    const Context& ctx, const ::produto::GetEstoqueGrupoRequest& req) const {
  // Shows the stock of one product in the other active companies of the caller's group. It returns
  // what it finds by company and changes nothing.
  if (req.id().empty()) return grpcutil::ErrorInvalidArgument("Id é obrigatório");
  ::produto::GetEstoqueGrupoResponse out;
  const ::org::Org atual = models::GetOrgFromContext(ctx);
  // A company outside any group gets an empty answer and not an error.
  if (atual.group_id().empty()) return out;
  if (!d_.orgs) return grpcutil::ErrorInternal(kSemServicoDeOrgs);
  auto grupo = d_.orgs->GroupById(ctx, atual.group_id());
  if (!grupo.ok()) return grupo.status();
  std::vector<std::string> candidatas;
  for (const auto& id : grupo->org_ids()) {
    // The caller's own company is left out, so the answer covers just the others.
    if (id != atual.id()) candidatas.push_back(id);
  }
  auto membros = grupoempresas::OrgsMembroAtivo(
      ctx, candidatas,
      [&](const std::vector<std::string>& ids, const std::string&)
          -> absl::StatusOr<std::vector<::org::Org>> { return d_.orgs->OrgsByIds(ctx, ids); });
  if (!membros.ok()) return membros.status();
  for (const auto& org : membros->ativas) {
    // The company object and the "org" and "tenant" values are switched together, so that the read
    // below is made as that company and not as the caller's.
    const Context na_empresa = models::SetOrgInContext(ctx, &org)
                                   .WithValue<std::string>("org", org.id())
                                   .WithValue<std::string>("tenant", org.id());
    auto lido = produtos_->Get(na_empresa, req.id());
    // One company that cannot be read fails the whole answer, so a partial total is not taken for
    // a complete one.
    if (!lido.ok()) {
      return grpcutil::ErrorInternal(absl::StrCat("falha ao consultar o estoque em ", org.name(),
                                                  ": ", grpcutil::ErrorMessage(lido.status())));
    }
    // A null record and a record without an id both mean that this company does not have the
    // product.
    if (*lido == nullptr) continue;
    const auto& p = static_cast<const Produto&>(**lido);
    if (p.id().empty()) continue;
    auto* e = out.add_empresas();
    e->set_org_id(org.id());
    e->set_org_nome(org.name());
    double total = 0;
    for (const auto& [nome, saldo] : p.estoques()) {
      *e->add_estoques() = saldo;
      total += saldo.quantidade();
    }
    // A parent shows its children's stock.
    e->set_quantidade_total(p.variations().empty() ? total : p.quantidadeestoquetotal());
  }
  return out;
}

absl::StatusOr<::produto::GerarArquivoBalancaResponse> ServicoProduto::GerarArquivoBalanca(
    const Context& ctx, const ::produto::GerarArquivoBalancaRequest& req) const {
  // The namespace is needed: inside this method the bare name would find the method itself and not
  // the free function.
  return produto::GerarArquivoBalanca(ctx, req, server_, d_.checaPermissao);
}

// ---- the module ------------------------------------------------------------------

app::App ServicoProduto::GetApp(std::shared_ptr<ServicoProduto> self) const {
  // Takes a shared pointer to the service although it is a member, because the closure below
  // outlives this call and has to keep the service alive.
  app::App a;
  a.Name = "Produtos";
  a.Grpc.Server = [self](api::MethodTable& table, api::Mux& mux) -> absl::Status {
    // The standard record methods go in first, followed by the service's own.
    if (auto st = self->server_.generic().Register(table); !st.ok()) return st;
    const std::string base = absl::StrCat("/", kProdutoService, "/");
    using S = ServicoProduto;
    // The braces evaluate their whole list before the loop starts, so all these methods are
    // registered before the first status is looked at.
    for (auto st : {
             api::HandleMember(table, base + "AddMovimentacaoEstoque", self,
                               &S::AddMovimentacaoEstoque),
             api::HandleMember(table, base + "AjustarEstoque", self, &S::AjustarEstoque),
             api::HandleMember(table, base + "CorrecaoMovimentacao", self,
                               &S::CorrecaoMovimentacao),
             api::HandleMember(table, base + "GetMovimentacaoEstoque", self,
                               &S::GetMovimentacaoEstoque),
             api::HandleMember(table, base + "GetEstoqueGrupo", self, &S::GetEstoqueGrupo),
             api::HandleMember(table, base + "GerarArquivoBalanca", self, &S::GerarArquivoBalanca),
             api::HandleMember(table, base + "ExecutarAlteracoesConjuntas", self,
                               &S::ExecutarAlteracoesConjuntas),
             api::HandleMember(table, base + "Clone", self, &S::Clone),
             api::HandleMember(table, base + "GetProductsAdditionalData", self,
                               &S::GetProductsAdditionalData),
             api::HandleMember(table, base + "AddMedia", self, &S::AddMedia),
             api::HandleMember(table, base + "UpdateMedia", self, &S::UpdateMedia),
             api::HandleMember(table, base + "DeleteMedia", self, &S::DeleteMedia),
         }) {
      if (!st.ok()) return st;
    }
    // Has to follow the registrations above, as it deals with the methods still without a handler.
    if (auto st = api::RegisterUnimplemented(table, kProdutoService); !st.ok()) return st;
    return mux.RegisterService(table, kProdutoService);
  };
  return a;
}

}  // namespace dv::produto
