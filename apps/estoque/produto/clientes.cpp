// The batch and serial-number services in process, over their CRUD servers.
#include "apps/estoque/produto/servico.h"

namespace dv::produto {
namespace {

// Lets the product code use batches through the client interface while calling the server object
// directly. Arguments are wrapped in request messages, and a failed status is returned as it came.
class LotesPeloServidor final : public ClienteDeLotes {
 public:
  explicit LotesPeloServidor(batch::BatchServer s) : s_(std::move(s)) {}
  absl::StatusOr<::batch::Batch> Get(const Context& ctx, const std::string& id) override {
    ::batch::GetBatchRequest req;
    req.set_id(id);
    auto r = s_.Get(ctx, req);
    if (!r.ok()) return r.status();
    return r->batch();
  }
  absl::Status Update(const Context& ctx, const ::batch::Batch& lote) override {
    ::batch::UpdateBatchRequest req;
    // The id comes from the batch itself, so the caller must pass a record that already has one.
    req.set_id(lote.id());
    *req.mutable_batch() = lote;
    return s_.Update(ctx, req).status();
  }

 private:
  batch::BatchServer s_;
};

class SeriaisPeloServidor final : public ClienteDeSeriais {
 public:
  explicit SeriaisPeloServidor(serial::SerialServer s) : s_(std::move(s)) {}
  absl::StatusOr<::serial::Serial> Get(const Context& ctx, const std::string& id) override {
    ::serial::GetSerialRequest req;
    req.set_id(id);
    auto r = s_.Get(ctx, req);
    if (!r.ok()) return r.status();
    return r->serial();
  }
  absl::StatusOr<std::vector<::serial::Serial>> List(
      const Context& ctx, const ::serial::ListSerialRequest& req) override {
    auto r = s_.List(ctx, req);
    if (!r.ok()) return r.status();
    // Copies the records out of this one response; no further page is asked for.
    return std::vector<::serial::Serial>(r->serial_list().begin(), r->serial_list().end());
  }
  absl::StatusOr<::serial::Serial> Create(const Context& ctx, const ::serial::Serial& s) override {
    ::serial::CreateSerialRequest req;
    *req.mutable_serial() = s;
    auto r = s_.Create(ctx, req);
    if (!r.ok()) return r.status();
    // Returns the record as the server answered it, which callers should use instead of the one
    // they passed in.
    return r->serial();
  }
  absl::Status Update(const Context& ctx, const ::serial::Serial& s) override {
    ::serial::UpdateSerialRequest req;
    req.set_id(s.id());
    *req.mutable_serial() = s;
    return s_.Update(ctx, req).status();
  }
  absl::Status Delete(const Context& ctx, const std::string& id) override {
    ::serial::DeleteSerialRequest req;
    req.set_id(id);
    // The hard flag is fixed here, so callers of this interface cannot ask for a soft delete.
    req.set_hard(true);
    return s_.Delete(ctx, req).status();
  }

 private:
  serial::SerialServer s_;
};

}  // namespace

// The server is moved into the client, and the shared pointer then keeps it alive for as long as
// someone holds it.
std::shared_ptr<ClienteDeLotes> LotesDoServidor(batch::BatchServer lotes) {
  return std::make_shared<LotesPeloServidor>(std::move(lotes));
}

std::shared_ptr<ClienteDeSeriais> SeriaisDoServidor(serial::SerialServer seriais) {
  return std::make_shared<SeriaisPeloServidor>(std::move(seriais));
}

}  // namespace dv::produto
