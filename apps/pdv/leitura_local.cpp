#include "apps/pdv/leitura_local.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "dao/sqlite/json/doc_codec.h"
#include "str/strings.h"

namespace dv::pdv {
namespace {

constexpr char kLeituraPorCampo[] = "pdv.leitura_por_campo";

struct LeituraPorCampo {
  std::string field;
  std::vector<std::string> values;
  std::string prefixo;
};

absl::Status SoLeitura() {
  return absl::FailedPreconditionError(
      "os cadastros do dispositivo são só de leitura: altere-os na nuvem");
}

class LeituraLocal final : public dao::Crud, public dao::Locker {
 public:
  LeituraLocal(std::shared_ptr<sync::MasterDataSync> cadastros, std::string kind,
               const google::protobuf::Message& record, FalhasDaLeitura falhas,
               DepoisDaLeitura depois)
      : cadastros_(std::move(cadastros)),
        kind_(std::move(kind)),
        prototype_(&record),
        falhas_(std::move(falhas)),
        depois_(std::move(depois)) {}

  const google::protobuf::Descriptor* record_type() const override {
    return prototype_->GetDescriptor();
  }

  absl::StatusOr<dao::RecordPtr> Get(const Context& ctx, std::string_view id) override {
    auto docs = cadastros_->FindEntities(ctx, kind_, "id", {std::string(id)});
    if (!docs.ok()) return absl::InternalError(absl::StrCat(falhas_.get, docs.status().message()));
    auto records = Decode(*docs);
    if (!records.ok()) return records.status();
    if (records->empty()) return dao::RecordPtr();
    return std::move(records->front());
  }

  absl::StatusOr<dao::Records> List(const Context& ctx, const ::Filter& f) override {
    absl::StatusOr<std::vector<std::string>> docs;
    std::string prefixo = falhas_.list;
    if (const auto* by = ctx.Value<LeituraPorCampo>(kLeituraPorCampo)) {
      docs = cadastros_->FindEntities(ctx, kind_, by->field, by->values);
      if (!by->prefixo.empty()) prefixo = by->prefixo;
    } else {
      docs = cadastros_->Consulta(ctx, kind_, f);
    }
    if (!docs.ok()) return absl::InternalError(absl::StrCat(prefixo, docs.status().message()));
    auto records = Decode(*docs);
    if (!records.ok() || !depois_) return records;
    if (auto st = depois_(ctx, *records); !st.ok()) return st;
    return records;
  }

  // ---- everything else: nothing is written here ----
  // A write never gets as far as the record lock: it is refused there.
  absl::StatusOr<dao::Unlock> Lock(const Context&, std::string_view) override {
    return SoLeitura();
  }
  absl::Status CommitTransactionContext(const Context&) override { return absl::OkStatus(); }
  absl::Status RollbackTransactionContext(const Context&) override { return absl::OkStatus(); }
  absl::StatusOr<int64_t> Count(const Context&, const ::Filter&) override { return SoLeitura(); }
  absl::StatusOr<std::vector<dao::FacetCount>> CountBy(const Context&, const ::Filter&,
                                                       std::string_view,
                                                       std::string_view) override {
    return SoLeitura();
  }
  absl::Status Create(const Context&, const dao::Message&) override { return SoLeitura(); }
  absl::Status Delete(const Context&, std::string_view) override { return SoLeitura(); }
  absl::Status DeleteHard(const Context&, std::string_view) override { return SoLeitura(); }
  absl::StatusOr<int64_t> DeleteWhere(const Context&, const ::Filter&) override {
    return SoLeitura();
  }
  std::shared_ptr<void> GetTransactionFromContext(const Context&) override { return nullptr; }
  bool HasTransaction(const Context&) override { return false; }
  absl::Status Raw(const Context&, std::string_view, dao::RawRows*, bool,
                   const std::vector<dao::Value>&) override {
    return SoLeitura();
  }
  absl::Status RunInTransaction(const Context& ctx, const dao::TxFunc& fn) override {
    return fn(ctx);
  }
  absl::StatusOr<std::vector<const dao::Message*>> Save(
      const Context&, bool, const std::vector<const dao::Message*>&) override {
    return SoLeitura();
  }
  absl::StatusOr<std::vector<dao::SumRow>> SumBy(const Context&, const ::Filter&, std::string_view,
                                                 const std::vector<std::string>&) override {
    return SoLeitura();
  }
  absl::Status Update(const Context&, const dao::Message&, const dao::UpdateField&) override {
    return SoLeitura();
  }
  absl::StatusOr<Context> WithTransaction(const Context&) override { return SoLeitura(); }

 private:
  // Every document in order; the first that does not decode fails the read.
  absl::StatusOr<dao::Records> Decode(const std::vector<std::string>& docs) const {
    dao::Records out;
    out.reserve(docs.size());
    for (const auto& doc : docs) {
      dao::RecordPtr r(prototype_->New());
      auto st = dao::sqlitejson::DecodeJson(doc, r.get());
      if (!st.ok()) {
        return absl::InternalError(
            absl::StrCat(std::string(kCadastroIlegivel), std::string(st.message())));
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  std::shared_ptr<sync::MasterDataSync> cadastros_;
  std::string kind_;
  const google::protobuf::Message* prototype_;
  FalhasDaLeitura falhas_;
  DepoisDaLeitura depois_;
};

}  // namespace

Context ComLeituraPorCampo(const Context& ctx, std::string field, std::vector<std::string> values,
                           std::string prefixo) {
  return ctx.WithValue<LeituraPorCampo>(
      kLeituraPorCampo, LeituraPorCampo{std::move(field), std::move(values), std::move(prefixo)});
}

::Filter FiltroDaTela(const ::Filter* caller) {
  ::Filter f;
  if (caller) f = *caller;
  f.clear_main();
  if (f.limit() < 1) f.set_limit(50);
  return f;
}

absl::StatusOr<std::string> CondicaoDeListaSemCaixa(std::string_view list_field,
                                                    std::string_view member,
                                                    const std::vector<std::string>& values) {
  for (std::string_view f : {list_field, member}) {
    if (!sync::CampoSeguro(f)) {
      return absl::InvalidArgumentError(
          absl::StrCat("campo inválido na consulta de cadastro: \"", std::string(f), "\""));
    }
  }
  // Both sides lower-case ASCII letters only (as SQLite's LOWER does), so the
  // two sides always go through the same change.
  std::vector<std::string> quoted;
  for (const auto& v : values) {
    quoted.push_back(
        absl::StrCat("'", absl::StrReplaceAll(absl::AsciiStrToLower(v), {{"'", "''"}}), "'"));
  }
  return absl::StrCat("EXISTS (SELECT 1 FROM json_each(doc, '$.", std::string(list_field),
                      "') je WHERE LOWER(COALESCE(json_extract(je.value, '$.", std::string(member),
                      "'), '')) IN (", absl::StrJoin(quoted, ","), "))");
}

std::shared_ptr<dao::Crud> NovaLeituraLocal(std::shared_ptr<sync::MasterDataSync> cadastros,
                                            std::string kind,
                                            const google::protobuf::Message& record,
                                            FalhasDaLeitura falhas, DepoisDaLeitura depois) {
  return std::make_shared<LeituraLocal>(std::move(cadastros), std::move(kind), record,
                                        std::move(falhas), std::move(depois));
}

}  // namespace dv::pdv
