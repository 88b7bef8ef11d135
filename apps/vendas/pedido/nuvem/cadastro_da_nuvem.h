// The cloud's store of sales documents, over the organisation's table the
// generic PostgreSQL store keeps: the secrets a document carries (the card
// token of its automatic charge, its webhooks' signing secrets) are sealed
// with the key ring's active key on every write and opened on every read;
// the documents of a kind are numbered again in place; and the stored
// secrets are sealed anew with the active key after a key change.
//
// A sealed value reads "dvs1:<key id>:<base64 of nonce, ciphertext and
// tag>" (AES-256-GCM, 12-byte random nonce), bound to its organisation,
// document and field, so it opens nowhere else. With no active key, or for
// a document without an organisation, values are kept as they came; a value
// whose key is no longer in the ring stays sealed when read (logged).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/vendas/pedido/nuvem/nuvem.h"
#include "apps/vendas/pedido/renumeracao.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"

namespace dv::pedido {

inline constexpr char kPrefixoDoSelo[] = "dvs1:";

// One secret sealed with the active key for (org, documento, campo);
// FailedPrecondition without an active key or an organisation.
absl::StatusOr<std::string> SelaSegredo(std::string_view texto, std::string_view org,
                                        std::string_view documento, std::string_view campo);
// A sealed value opened; a value not sealed comes back as it is. NotFound
// when its key is not in the ring, DataLoss when it does not open.
absl::StatusOr<std::string> AbreSegredo(std::string_view valor, std::string_view org,
                                        std::string_view documento, std::string_view campo);
// The key id a value was sealed with; empty for a value not sealed.
std::string ChaveDoSelo(std::string_view valor);

class CadastroDePedidosDaNuvem final : public dao::ForwardingCrud,
                                       public dao::Locker,
                                       public dao::MetadataCrud,
                                       public dao::SoftDeleteCrud,
                                       public DaoDePedidos,
                                       public ResselaSegredos {
 public:
  // store: the PostgreSQL store of "venda_pedido" (record locks, metadata
  // and trash as it offers them).
  explicit CadastroDePedidosDaNuvem(std::shared_ptr<dao::Crud> store);

  absl::Status Create(const Context& ctx, const dao::Message& record) override;
  absl::StatusOr<dao::RecordPtr> Get(const Context& ctx, std::string_view id) override;
  absl::StatusOr<dao::Records> List(const Context& ctx, const ::Filter& f) override;
  absl::StatusOr<std::vector<const dao::Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const dao::Message*>& records) override;
  absl::Status Update(const Context& ctx, const dao::Message& record,
                      const dao::UpdateField& fields) override;

  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override;

  absl::StatusOr<dao::RecordWithMeta> GetWithMeta(const Context& ctx, std::string_view id) override;
  absl::StatusOr<std::vector<dao::RecordWithMeta>> ListWithMeta(const Context& ctx,
                                                                const ::Filter& f) override;
  absl::StatusOr<dao::RecordWithMeta> FindOneWithMeta(const Context& ctx,
                                                      const ::Filter& f) override;
  absl::StatusOr<std::vector<dao::RecordWithMeta>> ListDeleted(const Context& ctx,
                                                               const ::Filter& f) override;
  absl::Status Restore(const Context& ctx, std::string_view id) override;

  // The organisation's documents of the stored kind code numbered from
  // inicio, in the order of their numbers (then of their creation), in one
  // statement.
  absl::StatusOr<Renumerados> Renumera(const Context& ctx, const std::string& org_id,
                                       const std::string& tipo, int32_t inicio) override;

  // The documents of f in every organisation (ctx need not name one) read
  // and, where a secret is in clear or under another key, written again with
  // the active key in its organisation.
  absl::StatusOr<Contagem> Reseal(const Context& ctx, const ::Filter& f) override;

 private:
  // A copy of the document with its secrets sealed, for org.
  dao::RecordPtr Selado(const Context& ctx, const dao::Message& record) const;
  // The document with its secrets opened in place.
  void Abre(const std::string& org, dao::Message* record) const;
  void AbreTodos(const Context& ctx, dao::Records& records) const;
  template <typename I>
  I* Interface() const {
    return dynamic_cast<I*>(store().get());
  }
};

}  // namespace dv::pedido
