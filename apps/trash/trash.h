// The trash registry ("lixeira"): each service whose deleted records may be
// listed and restored registers its record type once, at start-up, under its
// module key. The entry lists the module's deleted records as TrashItem
// entries and restores one by id, with defaults for what the service leaves
// out: the description of a record, a search by text and no extra checks.
// The registry is built at start-up and handed to the services that fill it;
// the trash service that reads it is the cloud's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/trash/trash.pb.h"
#include "base/context.h"
#include "base/errors.h"
#include "dao/crud.h"
#include "validation/validation.h"

namespace dv::trash {

inline constexpr Sentinel ErrSemModulo{"trash.sem_modulo", "lixeira: registro sem Module"};

// The JSON names, in order, that identify a record to a user.
const std::vector<std::string_view>& CandidatosDeIdentificacao();

// The fields of a record type among the candidates, in their order: plain
// fields only (no lists, maps, messages or enumerations); texts only when asked.
std::vector<const google::protobuf::FieldDescriptor*> CamposIdentificacao(
    const google::protobuf::Descriptor* tipo, bool soTexto);

// The first two identification fields set on the record, as text, joined by
// " · "; empty when none is set.
std::string DescricaoPadrao(const google::protobuf::Message& record);

// One CONTAINS or-condition per text identification field with the filter's
// search text (`main`); nothing when the text is empty.
void BuscaPadrao(const google::protobuf::Descriptor* tipo, ::Filter& f);

// What a module gives the trash: list and restore.
struct Entrada {
  std::function<absl::StatusOr<std::vector<::trash::TrashItem>>(const Context&, const ::Filter&)>
      list;
  std::function<absl::Status(const Context&, std::string_view id)> restore;
};

// The registration of one record type T (a schema message with an `id`).
template <typename T>
struct Resource {
  std::string Module = {};
  // The record store; it must also keep deleted records (dao::SoftDeleteCrud)
  // for listing and restoring to work.
  std::shared_ptr<dao::Crud> Dao = nullptr;
  std::function<std::string(const T&)> Describe = nullptr;
  // Applies the user's search text to the list filter; may give another context.
  std::function<absl::StatusOr<Context>(const Context&, ::Filter&)> Filter = nullptr;
  std::function<absl::Status(const Context&, validation::Validation&, const T&)> Validate = nullptr;
  std::function<absl::Status(const Context&, const T&)> BeforeRestore = nullptr;
};

// The registration over schema messages, which Resource<T> becomes.
struct Recurso {
  std::string Module;
  std::shared_ptr<dao::Crud> Dao;
  std::function<std::string(const google::protobuf::Message&)> Describe;
  std::function<absl::StatusOr<Context>(const Context&, ::Filter&)> Filter;
  std::function<absl::Status(const Context&, validation::Validation&,
                             const google::protobuf::Message&)>
      Validate;
  std::function<absl::Status(const Context&, const google::protobuf::Message&)> BeforeRestore;
};

class Registro {
 public:
  // ErrSemModulo without a module (a defect of the registering service: the
  // start-up stops). A second registration of a module replaces the first.
  template <typename T>
  absl::Status Register(Resource<T> r) {
    Recurso g;
    g.Module = std::move(r.Module);
    g.Dao = std::move(r.Dao);
    if (r.Describe)
      g.Describe = [f = std::move(r.Describe)](const google::protobuf::Message& m) {
        return f(static_cast<const T&>(m));
      };
    g.Filter = std::move(r.Filter);
    if (r.Validate)
      g.Validate = [f = std::move(r.Validate)](const Context& c, validation::Validation& v,
                                               const google::protobuf::Message& m) {
        return f(c, v, static_cast<const T&>(m));
      };
    if (r.BeforeRestore)
      g.BeforeRestore = [f = std::move(r.BeforeRestore)](const Context& c,
                                                         const google::protobuf::Message& m) {
        return f(c, static_cast<const T&>(m));
      };
    return Registra(T::descriptor(), std::move(g));
  }

  // The entry of a module, if registered.
  std::optional<Entrada> Find(std::string_view module) const;
  std::vector<std::string> Modules() const;

 private:
  absl::Status Registra(const google::protobuf::Descriptor* tipo, Recurso r);

  mutable std::shared_mutex mu_;
  std::map<std::string, Entrada, std::less<>> entradas_;
};

}  // namespace dv::trash
