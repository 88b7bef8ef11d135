// cloudhost: a test host that serves the cloud-only services for end-to-end
// tests, through the same API server, method table and gateway as the
// terminal, over a SQLite file of its own. Loopback only; not a product.
//
//   cloudhost --port 0 --data DIR [--org ID] [--config FILE]
//
// The first line of its output is the HTTP port. Each request's user comes
// from the headers X-Test-User ("<id> <name>") and X-Test-Perms (granted
// keys, comma-separated), with source "web"; config.Get answers the Config
// JSON in FILE.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "api/grpc/rpc_server.h"
#include "api/server.h"
#include "api/webadapter/web_adapter.h"
#include "apps/app/app.h"
#include "apps/config/config.pb.h"
#include "apps/user/user.pb.h"
#include "apps/vendas/acompanhamento/etapas.h"
#include "apps/vendas/desconto/service.h"
#include "apps/vendas/tabelapreco/service.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"

namespace {

using dv::Context;

constexpr char kPermissoesDoTeste[] = "dv.cloudhost.permissoes";

struct Argumentos {
  std::string porta = "0";
  std::string pasta;
  std::string org = "org1";
  std::string config;
};

bool LeArgumentos(int argc, char** argv, Argumentos* a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string chave = argv[i], valor = argv[i + 1];
    if (chave == "--port") {
      a->porta = valor;
    } else if (chave == "--data") {
      a->pasta = valor;
    } else if (chave == "--org") {
      a->org = valor;
    } else if (chave == "--config") {
      a->config = valor;
    } else {
      return false;
    }
  }
  return !a->pasta.empty() && argc % 2 == 1;
}

// The company configuration of the file (an empty one without a file).
absl::StatusOr<::config::Config> LeConfig(const std::string& caminho) {
  ::config::Config c;
  if (caminho.empty()) return c;
  std::ifstream in(caminho);
  if (!in) return absl::NotFoundError("arquivo de configuração não encontrado: " + caminho);
  std::stringstream ss;
  ss << in.rdbuf();
  if (auto st = dv::dao::sqlitejson::DecodeJson(ss.str(), &c); !st.ok()) return st;
  return c;
}

// The request's user from the test headers, in front of every route.
class Identidade final : public dv::app::Services {
 public:
  explicit Identidade(std::string org) : org_(std::move(org)) {}
  dv::app::App GetApp() override {
    dv::app::App a;
    a.Name = "Identidade de teste";
    a.Middlewares.push_back([org = org_](dv::api::HttpHandler next) -> dv::api::HttpHandler {
      return [org, next](dv::api::ResponseWriter& w, dv::api::HttpRequest& r) {
        dv::models::AppContext app;
        app.OrgId = org;
        app.OrgNamespace = org;
        app.Source.value = "web";
        app.Ctx = dv::Background().WithValue<std::string>("org", org);
        const std::string quem = r.Header("X-Test-User");
        if (!quem.empty()) {
          const auto espaco = quem.find(' ');
          app.UserId = quem.substr(0, espaco);
          if (espaco != std::string::npos) app.UserFullName = quem.substr(espaco + 1);
        }
        ::user::User u;
        u.set_id(app.UserId);
        u.set_name(app.UserFullName);
        r.ctx = r.ctx.WithValue<dv::models::AppContext>(dv::models::kAppContextKey, app)
                    .WithValue<std::string>("org", org)
                    .WithValue<std::string>("tenant", org)
                    .WithValue<::user::User>("user", u)
                    .WithValue<std::string>(kPermissoesDoTeste, r.Header("X-Test-Perms"));
        next(w, r);
      };
    });
    return a;
  }

 private:
  std::string org_;
};

// config.Get with the file's configuration; the rest is not served.
class ConfigDoArquivo final : public dv::app::Services {
 public:
  explicit ConfigDoArquivo(::config::Config c) : c_(std::move(c)) {}
  dv::app::App GetApp() override {
    dv::app::App a;
    a.Name = "Configuração do teste";
    a.Grpc.Server = [c = c_](dv::api::MethodTable& t, dv::api::Mux& mux) -> absl::Status {
      auto st = t.Handle<::config::GetRequest, ::config::GetResponse>(
          "/config.ConfigService/Get",
          [c](Context&, const ::config::GetRequest&) -> absl::StatusOr<::config::GetResponse> {
            ::config::GetResponse r;
            *r.mutable_config() = c;
            return r;
          });
      if (!st.ok()) return st;
      if (st = dv::api::RegisterUnimplemented(t, "config.ConfigService"); !st.ok()) return st;
      return mux.RegisterService(t, "config.ConfigService");
    };
    return a;
  }

 private:
  ::config::Config c_;
};

// A service that gives its own module, holding itself.
template <typename S>
class Modulo final : public dv::app::Services {
 public:
  explicit Modulo(std::shared_ptr<S> s) : s_(std::move(s)) {}
  dv::app::App GetApp() override { return s_->GetApp(s_); }

 private:
  std::shared_ptr<S> s_;
};

bool TemPermissao(const Context& ctx, std::string_view chave) {
  const auto* lista = ctx.Value<std::string>(kPermissoesDoTeste);
  if (lista == nullptr) return false;
  for (absl::string_view p : absl::StrSplit(*lista, ',')) {
    if (absl::StripAsciiWhitespace(p) == dv::ToAbsl(chave)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Argumentos a;
  if (!LeArgumentos(argc, argv, &a)) {
    std::cerr << "uso: cloudhost --port 0 --data PASTA [--org ID] [--config ARQUIVO]\n";
    return 2;
  }
  auto config = LeConfig(a.config);
  if (!config.ok()) {
    std::cerr << config.status() << "\n";
    return 1;
  }
  std::filesystem::create_directories(a.pasta);
  auto banco = dv::db::Sqlite::Open((std::filesystem::path(a.pasta) / "cloudhost.db").string());
  if (!banco.ok()) {
    std::cerr << banco.status() << "\n";
    return 1;
  }
  dv::desconto::Dependencias deps;
  deps.store = dv::dao::sqlitejson::NewSQLDataBase(*banco, "desconto",
                                                   ::desconto::Desconto::default_instance());
  deps.tetoDesconto = [teto = config->vendas().desconto_maximo()](
                          const Context&) -> absl::StatusOr<double> { return teto; };
  deps.temPermissao = TemPermissao;
  auto descontos = dv::desconto::Service::New(std::move(deps));
  if (!descontos.ok()) {
    std::cerr << descontos.status() << "\n";
    return 1;
  }

  auto acompanhamentos = dv::acompanhamento::Service::New(dv::dao::sqlitejson::NewSQLDataBase(
      *banco, "acompanhamento", ::acompanhamento::Acompanhamento::default_instance()));
  if (!acompanhamentos.ok()) {
    std::cerr << acompanhamentos.status() << "\n";
    return 1;
  }

  // Price tables read their customers' groups from the host's own people.
  auto pessoas =
      dv::dao::sqlitejson::NewSQLDataBase(*banco, "pessoa", ::person::Person::default_instance());
  auto tabelas = dv::tabelapreco::NewTabelaPrecoServer(dv::dao::sqlitejson::NewSQLDataBase(
      *banco, "tabelapreco", ::tabelapreco::TabelaPreco::default_instance()));
  if (!tabelas.ok()) {
    std::cerr << tabelas.status() << "\n";
    return 1;
  }
  auto precos = dv::tabelapreco::Service::New(
      *tabelas,
      [pessoas](const Context& ctx,
                const ::person::GetRequest& r) -> absl::StatusOr<::person::GetResponse> {
        auto lida = pessoas->Get(ctx, r.id());
        if (!lida.ok()) return lida.status();
        if (*lida == nullptr) return dv::grpcutil::ErrorNotFound("Pessoa não encontrada");
        ::person::GetResponse out;
        out.mutable_person()->CopyFrom(**lida);
        return out;
      });

  Identidade identidade(a.org);
  ConfigDoArquivo configuracao(*config);
  Modulo<dv::desconto::Service> servicoDeDescontos(*descontos);
  Modulo<dv::acompanhamento::Service> etapas(*acompanhamentos);
  Modulo<dv::tabelapreco::Service> tabelasDePreco(precos);
  std::vector<dv::app::Services*> servicos = {&identidade, &configuracao, &servicoDeDescontos,
                                              &etapas, &tabelasDePreco};

  dv::webadapter::WebAdapter web;
  if (auto st = web.Bind("127.0.0.1:" + a.porta); !st.ok()) {
    std::cerr << st << "\n";
    return 1;
  }
  // The port goes out first, alone on its line: the test reads it from there.
  std::printf("%d\n", web.port());
  std::fflush(stdout);
  dv::api::ApiServer servidor(dv::grpcutil::NewGrpcTransport(), [] { return false; });
  absl::Status st = servidor.Server("127.0.0.1:0", std::to_string(web.port()), &web, servicos);
  if (!st.ok()) {
    std::cerr << st << "\n";
    return 1;
  }
  return 0;
}
