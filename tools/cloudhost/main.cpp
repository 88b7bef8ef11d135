// cloudhost: a test host that serves the cloud-only services for end-to-end
// tests, through the same API server, method table and gateway as the
// terminal, over a SQLite file of its own or over PostgreSQL under
// row-level security. Loopback only; not a product.
//
//   cloudhost --port 0 --data DIR [--org ID] [--config FILE] [--postgres DSN]
//             [--recording-sender URL] [--send-types FILE] [--billing-clock TIME]
//             [--rules-clock TIME] [--remote-subscriber NAME=EVENT[,EVENT...]]
//
// The first line of its output is the HTTP port. Settings: the YAML file
// CONFIG_FILE names (none: empty), each scalar key overridden by its
// upper-snake-case environment variable. Each request's organisation comes
// from X-Test-Org (default --org), its user from X-Test-User ("<id> <name>")
// and X-Test-Perms (granted keys, comma-separated; "admin": the
// organisation's administrator); a header Token equal to
// security.admin.token makes it internal; without a user only the public
// routes answer. --config seeds the organisation's company record with the
// Config JSON in FILE. --postgres names a superuser of a cluster: the host
// makes its database when missing and connects every store as a role that
// the row-level security binds. --send-types registers the send types of
// the JSON list in FILE (an invalid one stops the host). --billing-clock
// fixes the automatic billing's clock at an RFC 3339 instant (tests pick
// the hour of a run with it). --rules-clock fixes the stage rules' clock
// the same way (the send window and their due times).
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/grpc/rpc_server.h"
#include "api/server.h"
#include "api/webadapter/web_adapter.h"
#include "apps/app/config/config.h"
#include "base/log.h"
#include "crypt/keyring.h"
#include "dao/postgres/pgdatabase.h"
#include "db/sqlite.h"
#include "tools/cloudhost/barramento.h"
#include "tools/cloudhost/chaves.h"
#include "tools/cloudhost/hospedeiro.h"
#include "tools/cloudhost/postgres.h"
#include "tools/cloudhost/sqlite.h"

namespace {

struct Argumentos {
  std::string porta = "0";
  std::string pasta;
  std::string org = "org1";
  std::string config;
  std::string postgres;
  std::string gravador;
  std::string tipos_de_envio;
  std::string relogio_cobranca;
  std::string relogio_regras;
  std::string assinante_remoto;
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
    } else if (chave == "--postgres") {
      a->postgres = valor;
    } else if (chave == "--recording-sender") {
      a->gravador = valor;
    } else if (chave == "--send-types") {
      a->tipos_de_envio = valor;
    } else if (chave == "--billing-clock") {
      a->relogio_cobranca = valor;
    } else if (chave == "--rules-clock") {
      a->relogio_regras = valor;
    } else if (chave == "--remote-subscriber") {
      a->assinante_remoto = valor;
    } else {
      return false;
    }
  }
  return (!a->pasta.empty() || !a->postgres.empty()) && argc % 2 == 1;
}

absl::StatusOr<std::string> LeArquivo(const std::string& caminho) {
  std::ifstream in(caminho);
  if (!in) return absl::NotFoundError("arquivo de configuração não encontrado: " + caminho);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program's settings as the terminal reads them, the document from the
// secret store when CONFIG_SECRET names a version; without CONFIG_FILE nor
// CONFIG_SECRET, the environment's overrides over an empty document, the key
// ring (security.encryption.*) installed from them as the file's would be.
// The source is empty for that empty document.
absl::StatusOr<dv::config::LoadResult> LeConfiguracao() {
  auto& env = dv::config::ProcessEnvironment();
  if (env.Lookup()("CONFIG_FILE").value_or("").empty() &&
      env.Lookup()("CONFIG_SECRET").value_or("").empty()) {
    dv::config::LoadResult r;
    dv::config::ApplyEnvOverrides(r.config, env.Lookup());
    if (auto st =
            dv::crypt::ConfigureSecretKeys(r.config.Text("security.encryption.key"),
                                           r.config.TextList("security.encryption.previous_keys"));
        !st.ok()) {
      return absl::InvalidArgumentError(absl::StrCat("security.encryption: ", st.message()));
    }
    return r;
  }
  return dv::config::LoadConfig(env, dv::cloudhost::LeitorDeSegredosDoHost());
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Argumentos a;
  if (!LeArgumentos(argc, argv, &a)) {
    std::cerr << "uso: cloudhost --port 0 (--data PASTA | --postgres DSN) [--org ID] "
                 "[--config ARQUIVO] [--recording-sender URL] [--send-types ARQUIVO]\n";
    return 2;
  }
  auto lida = LeConfiguracao();
  if (!lida.ok()) {
    std::cerr << lida.status().message() << "\n";
    return 1;
  }
  auto* cfg = &lida->config;
  dv::cloudhost::Opcoes o;
  o.org = a.org;
  o.cfg = cfg;
  o.enviador_gravador = a.gravador;
  o.relogio_cobranca = a.relogio_cobranca;
  o.relogio_regras = a.relogio_regras;
  o.assinante_remoto = a.assinante_remoto;
  if (!a.config.empty()) {
    auto texto = LeArquivo(a.config);
    if (!texto.ok()) {
      std::cerr << texto.status().message() << "\n";
      return 1;
    }
    o.config_json = *std::move(texto);
  }
  if (!a.tipos_de_envio.empty()) {
    auto texto = LeArquivo(a.tipos_de_envio);
    if (!texto.ok()) {
      std::cerr << texto.status().message() << "\n";
      return 1;
    }
    o.tipos_de_envio = *std::move(texto);
  }

  dv::webadapter::Options web_opcoes;
  // The imports of note files take a whole ZIP in the JSON body, and the
  // title imports a file of up to 50 MB as base64 (about 67 MB).
  web_opcoes.upload_route_suffixes = {"/importa-xml", "/api/contas-receber/importa",
                                      "/api/contas-pagar/importa"};
  // The AI reading of a bill carries a photo of at most 5 MiB as base64
  // (4/3 of it), with room for the text and the other fields.
  constexpr size_t kImagemDaLeituraEmBase64 = (5242880 + 2) / 3 * 4;
  web_opcoes.route_body_limits = {
      {"/api/contas-receber/ai/le-documento", kImagemDaLeituraEmBase64 + 1048576},
      {"/api/contas-pagar/ai/le-documento", kImagemDaLeituraEmBase64 + 1048576}};
  dv::webadapter::WebAdapter web(std::move(web_opcoes));
  if (auto st = web.Bind("127.0.0.1:" + a.porta); !st.ok()) {
    std::cerr << st.message() << "\n";
    return 1;
  }
  // The port goes out first, alone on its line, before any service is built
  // (and may log): the test reads it from there.
  std::printf("%d\n", web.port());
  std::fflush(stdout);
  if (!lida->source.empty()) {
    dv::log::Info(
        absl::StrFormat("Config %s carregada AMBIENTE %s", lida->source, lida->config.Env()));
  }

  o.porta_http = std::to_string(web.port());

  const dv::models::TokenInterno interno(cfg->Text("security.admin.token"));
  std::shared_ptr<dv::db::Sqlite> sqlite;
  if (!a.postgres.empty()) {
    auto banco = dv::cloudhost::AbrePostgres(a.postgres, interno);
    if (!banco.ok()) {
      std::cerr << banco.status().message() << "\n";
      return 1;
    }
    o.store = [b = *banco](const std::string& colecao,
                           const google::protobuf::Message& p) -> std::shared_ptr<dv::dao::Crud> {
      return dv::dao::postgres::NewPgDatabase(b, colecao, p);
    };
    o.postgres = *banco;
  } else {
    std::filesystem::create_directories(a.pasta);
    auto banco = dv::db::Sqlite::Open((std::filesystem::path(a.pasta) / "cloudhost.db").string());
    if (!banco.ok()) {
      std::cerr << banco.status().message() << "\n";
      return 1;
    }
    o.store = dv::cloudhost::FabricaNoSqlite(*banco);
  }
  // The keys the database keeps, on every store and, for a database made
  // before them, from this start.
  o.store = dv::cloudhost::ComChavesUnicas(std::move(o.store));
  if (auto st = dv::cloudhost::PreparaChavesUnicas(o.store); !st.ok()) {
    std::cerr << st.message() << "\n";
    return 1;
  }

  auto host = dv::cloudhost::Hospedeiro::Novo(std::move(o));
  if (!host.ok()) {
    std::cerr << host.status().message() << "\n";
    return 1;
  }

  dv::api::ApiServer servidor(dv::grpcutil::NewGrpcTransport(), [] { return false; });
  absl::Status st = servidor.Server("127.0.0.1:0", std::to_string(web.port()), &web,
                                    (*host)->Servicos(&servidor));
  if (!st.ok()) {
    std::cerr << st.message() << "\n";
    return 1;
  }
  return 0;
}
