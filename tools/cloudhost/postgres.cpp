/*
 * Prepares a PostgreSQL database for the host and opens it under a restricted login role.
 * AbrePostgres validates the name, creates the database and its role when missing, installs the
 * row-level security and only then connects as that role. Administrative steps use the connection
 * text's own user, which therefore needs the rights to create databases and roles. The same random
 * key goes to the installation of the policies and to the configuration of the returned Banco, so
 * the two must stay paired.
 */
#include "tools/cloudhost/postgres.h"

#include <libpq-fe.h>
#include <openssl/rand.h>

#include <map>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "base/errors.h"
#include "dao/postgres/pool.h"
#include "dao/postgres/rls.h"
#include "models/context_helpers.h"

namespace dv::cloudhost {
namespace {

namespace pg = dao::postgres;

// The key/value pairs libpq reads from a connection string.
absl::StatusOr<std::map<std::string, std::string>> Pares(const std::string& dsn) {
  // libpq allocates both the error text and the option array, and each has its own release
  // function. The text can be null even on failure, when memory runs out, hence the fallback
  // message.
  char* erro = nullptr;
  PQconninfoOption* opcoes = PQconninfoParse(dsn.c_str(), &erro);
  if (opcoes == nullptr) {
    std::string texto = erro != nullptr ? erro : "texto de conexão inválido";
    if (erro != nullptr) PQfreemem(erro);
    return Errorf("--postgres inválido: %s", texto);
  }
  std::map<std::string, std::string> out;
  for (PQconninfoOption* o = opcoes; o->keyword != nullptr; ++o) {
    // Options the text does not give have a null value and are left out, so a lookup can tell them
    // apart.
    if (o->val != nullptr) out[o->keyword] = o->val;
  }
  PQconninfoFree(opcoes);
  return out;
}

// A name PostgreSQL takes as it is, without quotes.
bool NomeDeBancoSimples(std::string_view s) {
  // The name goes unquoted into SQL, where a parameter cannot stand. "loja_1" passes, while
  // "1loja" and "Loja" do not. With 40 characters at most, the role name with "_app" reaches 44,
  // under PostgreSQL's 63-byte limit, so it is not truncated.
  if (s.empty() || s.size() > 40) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Hex digits of n random bytes.
absl::StatusOr<std::string> Aleatorio(size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    return Error("falha ao sortear a chave do RLS");
  }
  return absl::BytesToHexString(bytes);
}

}  // namespace

// For messages: shows host, port and database, and leaves out the user and the password. "host=db
// dbname=loja" gives "db:5432/loja".
std::string NomeDoBanco(const std::string& dsn) {
  auto p = Pares(dsn);
  if (!p.ok()) return "(texto de conexão inválido)";
  auto valor = [&](const char* k, const char* padrao) {
    auto it = p->find(k);
    return it == p->end() || it->second.empty() ? std::string(padrao) : it->second;
  };
  return absl::StrCat(valor("host", "localhost"), ":", valor("port", "5432"), "/",
                      valor("dbname", ""));
}

absl::StatusOr<std::shared_ptr<pg::Banco>> AbrePostgres(const std::string& dsn,
                                                        const models::TokenInterno& interno) {
  auto pares = Pares(dsn);
  if (!pares.ok()) return pares.status();
  // A missing dbname yields an empty string here, which the check below refuses.
  const std::string banco = (*pares)["dbname"];
  if (!NomeDeBancoSimples(banco)) {
    return Errorf("--postgres: dbname %s inválido (letras minúsculas, dígitos e _)", banco);
  }
  const std::string inalcancavel = absl::StrCat("banco de dados inalcançável ", NomeDoBanco(dsn));

  // The database, made when missing (on the cluster's own "postgres").
  {
    // In a key/value connection text the last occurrence of a keyword wins, so the appended dbname
    // overrides the one given.
    auto admin = pg::Pool::Novo(absl::StrCat(dsn, " dbname=postgres"));
    auto existe = admin->Exec(Context(), "SELECT count(*) FROM pg_database WHERE datname = $1",
                              {banco}, pg::Operacao::kRow);
    if (!existe.ok()) return Wrap(existe.status(), inalcancavel);
    if (existe->Primeiro() == "0") {
      // template0 accepts an encoding and locale different from template1's. The C collation
      // orders text by bytes, independent of the machine's locale.
      auto criou = admin->Exec(Context(), absl::StrCat("CREATE DATABASE ", banco,
                                                       " TEMPLATE template0 ENCODING 'UTF8' "
                                                       "LC_COLLATE 'C' LC_CTYPE 'C'"));
      // Another host made it meanwhile.
      if (!criou.ok() && pg::SqlState(criou.status()) != "42P04") {
        return Wrapf(criou.status(), "falha ao criar o banco %s", banco);
      }
    }
  }

  // The login role of this database: the policies bind it, and it owns the
  // database so the stores make their tables. A new password each start.
  const std::string papel = banco + "_app";
  // 24 random bytes become 48 hex digits, for the password and for the key alike.
  auto senha = Aleatorio(24);
  if (!senha.ok()) return senha.status();
  auto chave = Aleatorio(24);
  if (!chave.ok()) return chave.status();
  {
    auto super = pg::Pool::Novo(dsn);
    auto tem = super->Exec(Context(), "SELECT count(*) FROM pg_roles WHERE rolname = $1", {papel},
                           pg::Operacao::kRow);
    if (!tem.ok()) return Wrap(tem.status(), inalcancavel);
    if (tem->Primeiro() == "0") {
      auto criou = super->Exec(Context(), absl::StrCat("CREATE ROLE ", papel));
      // 42710 is PostgreSQL's code for an object that already exists: another host created the
      // role between the check and this command.
      if (!criou.ok() && pg::SqlState(criou.status()) != "42710") {
        return Wrapf(criou.status(), "falha ao criar o papel %s", papel);
      }
    }
    // The password is hex digits only: nothing of it can end the literal.
    for (const std::string& sql :
         {absl::StrCat("ALTER ROLE ", papel, " WITH LOGIN NOSUPERUSER NOBYPASSRLS PASSWORD '",
                       *senha, "'"),
          absl::StrCat("ALTER DATABASE ", banco, " OWNER TO ", papel)}) {
      // Runs for an existing role too, so its password and attributes are set again at each start.
      // NOSUPERUSER and NOBYPASSRLS matter because either privilege would let the role skip the
      // policies.
      auto r = super->Exec(Context(), sql);
      if (!r.ok()) return Wrapf(r.status(), "falha ao preparar o papel %s", papel);
    }
    if (auto st = pg::InstalaRls(super.get(), *chave); !st.ok()) return st;
  }

  // The appended user and password override those of the text, so the stores never work as the
  // administrative user.
  auto b = std::make_shared<pg::Banco>(
      pg::Pool::Novo(absl::StrCat(dsn, " user=", papel, " password=", *senha)));
  // The token is captured by value, so the test for internal calls remains valid after the
  // caller's reference is gone.
  b->DefineChamadaInterna(
      [interno](const Context& ctx) { return models::IsInternalRequest(ctx, interno); });
  if (auto st = pg::ConfiguraRLS(b.get(), *chave); !st.ok()) return Wrap(st, "db.rls_key");
  return b;
}

}  // namespace dv::cloudhost
