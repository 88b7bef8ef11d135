// The test service of the API server's tests and benchmark: one handler per
// method of gwtest.ItemService, answering from what it was given so tests can
// see what reached it.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "base/errors.h"
#include "gwtest.pb.h"

namespace dv::apitest {

class ItemService : public app::Services {
 public:
  app::App GetApp() override {
    app::App a;
    a.Name = "Itens de teste";
    a.Grpc.Server = [this](api::MethodTable& t, api::Mux& mux) { return Register(t, mux); };
    return a;
  }

  // What the last CreateItem saw.
  gwtest::Item LastCreated() {
    std::lock_guard lock(mu_);
    return last_created_;
  }

  absl::Status Register(api::MethodTable& t, api::Mux& mux) {
    absl::Status st;
    auto add = [&](absl::Status s) {
      if (st.ok()) st = s;
    };
    add(t.Handle<gwtest::CreateItemRequest, gwtest::Item>(
        "/gwtest.ItemService/CreateItem", [this](Context&, const gwtest::CreateItemRequest& req) {
          {
            std::lock_guard lock(mu_);
            last_created_ = req.item();
          }
          gwtest::Item out = req.item();
          out.mutable_auditoria()->set_criado_por("servidor");
          out.set_senha("segredo-do-servidor");
          return absl::StatusOr<gwtest::Item>(out);
        }));
    add(t.Handle<gwtest::UpdateItemRequest, gwtest::Item>(
        "/gwtest.ItemService/UpdateItem", [](Context&, const gwtest::UpdateItemRequest& req) {
          gwtest::Item out = req.item();
          out.set_nome_item(req.item().nome_item() + "|" + req.motivo());
          return absl::StatusOr<gwtest::Item>(out);
        }));
    add(t.Handle<gwtest::GetItemRequest, gwtest::Item>(
        "/gwtest.ItemService/GetItem", [](Context&, const gwtest::GetItemRequest& req) {
          gwtest::Item out;
          out.set_id(req.id());
          out.set_nome_item(req.texto() + "|" + req.sub().nome());
          out.set_quantidade(req.limite());
          for (const auto& m : req.marcas()) out.add_tags(m);
          out.set_cor(req.cor());
          out.set_ativo(req.ativo());
          if (!req.org_id().empty()) (*out.mutable_extras())["org"] = req.org_id();
          out.mutable_quando()->set_seconds(1714564800);  // 2024-05-01T12:00:00Z
          out.mutable_quando()->set_nanos(250000000);
          return absl::StatusOr<gwtest::Item>(out);
        }));
    add(t.Handle<gwtest::GetItemRequest, gwtest::Item>("/gwtest.ItemService/GetEspecial",
                                                       [](Context&, const gwtest::GetItemRequest&) {
                                                         gwtest::Item out;
                                                         out.set_id("especial");
                                                         return absl::StatusOr<gwtest::Item>(out);
                                                       }));
    add(t.Handle<gwtest::ListItemRequest, gwtest::ListItemResponse>(
        "/gwtest.ItemService/ListItem", [](Context&, const gwtest::ListItemRequest& req) {
          gwtest::ListItemResponse out;
          out.set_vista(req.filter().main() + "|" + req.texto());
          out.add_items()->set_id("1");
          return absl::StatusOr<gwtest::ListItemResponse>(out);
        }));
    add(t.Handle<gwtest::FailRequest, gwtest::Item>(
        "/gwtest.ItemService/Fail",
        [](Context&, const gwtest::FailRequest& req) -> absl::StatusOr<gwtest::Item> {
          if (req.panic()) throw std::runtime_error("falha inesperada: " + req.message());
          if (req.plain()) return Error(req.message());
          if (req.code() == 0) return gwtest::Item();
          return absl::Status(static_cast<absl::StatusCode>(req.code()), req.message());
        }));
    add(t.Handle<gwtest::EchoRequest, gwtest::EchoResponse>(
        "/gwtest.ItemService/Echo", [](Context& ctx, const gwtest::EchoRequest& req) {
          gwtest::EchoResponse out;
          out.set_texto(req.texto());
          if (!req.metadata_key().empty()) {
            // Values that passed the internal interceptor are context values;
            // over HTTP the handler reads incoming metadata.
            std::string v = ctx.Text(req.metadata_key());
            if (v.empty()) v = ctx.incoming().First(req.metadata_key());
            out.set_metadata_value(v);
          }
          switch (ctx.peer_kind()) {
            case PeerKind::kTcp:
              out.set_peer("tcp");
              break;
            case PeerKind::kInProcess:
              out.set_peer("inproc");
              break;
            case PeerKind::kHttp:
              out.set_peer("http");
              break;
            default:
              out.set_peer("none");
          }
          out.set_external(api::Requested(ctx, "/gwtest.ItemService/Echo"));
          return absl::StatusOr<gwtest::EchoResponse>(out);
        }));
    if (!st.ok()) return st;
    return mux.RegisterService(t, "gwtest.ItemService");
  }

 private:
  std::mutex mu_;
  gwtest::Item last_created_;
};

}  // namespace dv::apitest
