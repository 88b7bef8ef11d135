/*
 * Wraps a document store so that secrets are sealed on the way in and opened on the way out, with
 * callers seeing clear text on both sides. Writes go through Selado, which works on a copy; reads
 * go through Abre, which changes the fetched record in place. Both visit the secrets with
 * CadaSegredo and must arrive at the same organisation, document id and field name, or the value
 * will not open. Renumera and the listing in Reseal go straight to the underlying store, so they
 * meet secrets in their stored form.
 */
#include "apps/vendas/pedido/nuvem/cadastro_da_nuvem.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/log.h"
#include "base/strings.h"
#include "crypt/keyring.h"
#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

// These sizes fix the layout of the sealed bytes: nonce, then ciphertext, then tag. Sealing and
// opening both compute offsets from them, so a change makes stored values unreadable.
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
// The field names are authenticated with each secret. Renaming one stops every value already
// sealed under it from opening.
constexpr char kCampoCartao[] = "billing.autoCharge.cardToken";
constexpr char kCampoWebhook[] = "webhooks.secret";

using Cifra = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The associated data is authenticated but not stored, so it must be rebuilt identically to open a
// value. The line breaks keep the parts apart: org "ab" with document "c" differs from org "a"
// with document "bc".
std::string Associados(std::string_view org, std::string_view documento, std::string_view campo) {
  return absl::StrCat("venda_pedido\n", ToAbsl(org), "\n", ToAbsl(documento), "\n", ToAbsl(campo));
}

// The organisation a request writes or reads in: its own, else (a walk over
// every organisation) the one the document names.
std::string OrgDe(const Context& ctx, const ::pedido::Pedido* doc) {
  // The context wins over the document. With doc null and neither key in the context the result is
  // empty, which Abre takes as a cue to use each document's account_id.
  std::string org = ctx.Text("org");
  if (org.empty()) org = ctx.Text("tenant");
  if (org.empty() && doc != nullptr) org = doc->account_id();
  return org;
}

// Each secret of the document with its field's name.
template <typename Fn>
void CadaSegredo(::pedido::Pedido& doc, Fn fn) {
  // The has_ tests come first because the mutable_ accessors would create empty billing messages
  // in a document that has none. Empty secrets are skipped, so they are neither sealed nor opened.
  if (doc.has_billing() && doc.billing().has_auto_charge() &&
      !doc.billing().auto_charge().card_token().empty()) {
    fn(kCampoCartao, doc.mutable_billing()->mutable_auto_charge()->mutable_card_token());
  }
  for (auto& w : *doc.mutable_webhooks()) {
    if (!w.secret().empty()) fn(kCampoWebhook, w.mutable_secret());
  }
}

}  // namespace

// The buffer holds all three parts at once: a 10-byte secret takes 12 + 10 + 16 = 38 bytes, which
// becomes 52 base64 characters after the prefix and key id.
absl::StatusOr<std::string> SelaSegredo(std::string_view texto, std::string_view org,
                                        std::string_view documento, std::string_view campo) {
  if (org.empty()) return absl::FailedPreconditionError("segredo sem organização não é cifrado");
  const auto chave = crypt::ActiveSecretKey();
  if (!chave) return absl::FailedPreconditionError("nenhuma chave de criptografia ativa");
  const std::string aad = Associados(org, documento, campo);
  std::string saida(kNonce + texto.size() + kTag, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(saida.data());
  // The nonce is drawn anew for each call, since GCM loses its protection when one repeats under
  // the same key. Sealing the same text twice therefore gives different values, and sealed values
  // cannot be compared for equality.
  if (RAND_bytes(bytes, kNonce) != 1) return absl::InternalError("falha ao sortear o nonce");
  Cifra c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. The update with a null output feeds the associated data and must precede the
  // text. The tag exists only after the final step and is written right behind the ciphertext. The
  // first call that fails ends the chain.
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, chave->key.data(), bytes) != 1 ||
      EVP_EncryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(c.get(), bytes + kNonce, &n,
                        reinterpret_cast<const unsigned char*>(texto.data()),
                        static_cast<int>(texto.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), bytes + kNonce + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTag, bytes + kNonce + texto.size()) !=
          1) {
    return absl::InternalError("falha ao cifrar o segredo");
  }
  // The key id is written in clear so the right key can be found later. It must not contain a
  // colon, because ChaveDoSelo stops at the first one.
  return absl::StrCat(kPrefixoDoSelo, chave->id, ":", absl::Base64Escape(saida));
}

// For "dvs1:k7:AAAA" this gives "k7". A value with the prefix but no second colon also gives an
// empty id.
std::string ChaveDoSelo(std::string_view valor) {
  if (!absl::StartsWith(ToAbsl(valor), kPrefixoDoSelo)) return std::string();
  // sizeof counts the terminating null, hence the minus one: 5 characters are removed.
  valor.remove_prefix(sizeof(kPrefixoDoSelo) - 1);
  const auto fim = valor.find(':');
  return fim == std::string_view::npos ? std::string() : std::string(valor.substr(0, fim));
}

absl::StatusOr<std::string> AbreSegredo(std::string_view valor, std::string_view org,
                                        std::string_view documento, std::string_view campo) {
  // Clear values pass through, so documents stored before sealing, or without an active key, can
  // still be read.
  if (!absl::StartsWith(ToAbsl(valor), kPrefixoDoSelo)) return std::string(valor);
  const std::string id = ChaveDoSelo(valor);
  const auto chave = crypt::SecretKeyById(id);
  if (!chave) return absl::NotFoundError(absl::StrCat("chave ", id, " fora do chaveiro"));
  std::string dados;
  // Skips the prefix, the id and the colon after it: for "dvs1:k7:AAAA" that is 5 + 2 + 1 = 8
  // characters.
  const std::string_view corpo = valor.substr(sizeof(kPrefixoDoSelo) - 1 + id.size() + 1);
  // The length check also protects the subtraction below: with fewer than 28 bytes the unsigned
  // size would wrap to a huge number.
  if (!absl::Base64Unescape(ToAbsl(corpo), &dados) || dados.size() < kNonce + kTag)
    return absl::DataLossError("segredo cifrado ilegível");
  const std::string aad = Associados(org, documento, campo);
  auto* bytes = reinterpret_cast<unsigned char*>(dados.data());
  const size_t tamanho = dados.size() - kNonce - kTag;
  std::string texto(tamanho, '\0');
  Cifra c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  // Mirrors the sealing order, with the stored tag set before the final step. That last call
  // verifies the tag over text and associated data; until it succeeds the decrypted bytes are
  // unverified, so texto is returned only after it.
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, chave->key.data(), bytes) != 1 ||
      EVP_DecryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(texto.data()), &n, bytes + kNonce,
                        static_cast<int>(tamanho)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTag, bytes + kNonce + tamanho) != 1 ||
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(texto.data()) + n, &n) != 1) {
    return absl::DataLossError("segredo cifrado não abre");
  }
  return texto;
}

CadastroDePedidosDaNuvem::CadastroDePedidosDaNuvem(std::shared_ptr<dao::Crud> store)
    : dao::ForwardingCrud(std::move(store)) {}

// Works on a copy so that the caller's record keeps its clear secrets after a write. A message of
// another type is copied and passed on unchanged.
dao::RecordPtr CadastroDePedidosDaNuvem::Selado(const Context& ctx,
                                                const dao::Message& record) const {
  dao::RecordPtr copia(record.New());
  copia->CopyFrom(record);
  auto* doc = dynamic_cast<::pedido::Pedido*>(copia.get());
  if (doc == nullptr) return copia;
  const std::string org = OrgDe(ctx, doc);
  CadaSegredo(*doc, [&](const char* campo, std::string* valor) {
    // A value that could not be opened on read comes back here still sealed. Sealing it again
    // would wrap it twice, and a later read removes only one layer.
    if (absl::StartsWith(*valor, kPrefixoDoSelo)) return;  // sealed as it was read
    auto selado = SelaSegredo(*valor, org, doc->id(), campo);
    if (selado.ok()) *valor = *std::move(selado);
  });
  return copia;
}

void CadastroDePedidosDaNuvem::Abre(const std::string& org, dao::Message* record) const {
  auto* doc = dynamic_cast<::pedido::Pedido*>(record);
  if (doc == nullptr) return;
  const std::string dono = org.empty() ? doc->account_id() : org;
  CadaSegredo(*doc, [&](const char* campo, std::string* valor) {
    // A secret that does not open stays as stored and the visit goes on to the next one, so one
    // lost key does not fail the whole read.
    auto aberto = AbreSegredo(*valor, dono, doc->id(), campo);
    if (aberto.ok()) {
      *valor = *std::move(aberto);
      return;
    }
    log::Warn("segredo do pedido não aberto",
              {log::Err(aberto.status()), {"pedidoId", doc->id()}, {"campo", campo}});
  });
}

void CadastroDePedidosDaNuvem::AbreTodos(const Context& ctx, dao::Records& records) const {
  // Resolved once for the list. In a walk over every organisation it is empty, and Abre then falls
  // back to each record's own account_id.
  const std::string org = OrgDe(ctx, nullptr);
  for (auto& r : records) Abre(org, r.get());
}

absl::Status CadastroDePedidosDaNuvem::Create(const Context& ctx, const dao::Message& record) {
  return store()->Create(ctx, *Selado(ctx, record));
}

absl::StatusOr<dao::RecordPtr> CadastroDePedidosDaNuvem::Get(const Context& ctx,
                                                             std::string_view id) {
  auto r = store()->Get(ctx, id);
  // An ok result may still hold a null record, which is passed on as it is.
  if (r.ok() && *r) Abre(OrgDe(ctx, nullptr), r->get());
  return r;
}

absl::StatusOr<dao::Records> CadastroDePedidosDaNuvem::List(const Context& ctx, const ::Filter& f) {
  auto r = store()->List(ctx, f);
  if (r.ok()) AbreTodos(ctx, *r);
  return r;
}

absl::StatusOr<std::vector<const dao::Message*>> CadastroDePedidosDaNuvem::Save(
    const Context& ctx, bool insert, const std::vector<const dao::Message*>& records) {
  // selados owns the sealed copies while envio holds plain pointers to them, so selados must
  // outlive the call to the store.
  std::vector<dao::RecordPtr> selados;
  std::vector<const dao::Message*> envio;
  for (const auto* r : records) {
    if (r == nullptr) {
      // Nulls keep their place, so positions in envio match those in records.
      envio.push_back(nullptr);
      continue;
    }
    selados.push_back(Selado(ctx, *r));
    envio.push_back(selados.back().get());
  }
  auto r = store()->Save(ctx, insert, envio);
  if (!r.ok()) return r.status();
  // Returns the caller's own records, not the store's result: that could point at the sealed
  // copies, which are destroyed when this method returns.
  return records;
}

absl::Status CadastroDePedidosDaNuvem::Update(const Context& ctx, const dao::Message& record,
                                              const dao::UpdateField& fields) {
  return store()->Update(ctx, *Selado(ctx, record), fields);
}

absl::StatusOr<dao::Unlock> CadastroDePedidosDaNuvem::Lock(const Context& ctx,
                                                           std::string_view key) {
  // Locking is an optional interface of the wrapped store, found by a dynamic cast; a store
  // without it gives an error instead of running unlocked.
  auto* locker = Interface<dao::Locker>();
  if (locker == nullptr)
    return absl::FailedPreconditionError("o banco do pedido não trava registro");
  return locker->Lock(ctx, key);
}

absl::StatusOr<dao::RecordWithMeta> CadastroDePedidosDaNuvem::GetWithMeta(const Context& ctx,
                                                                          std::string_view id) {
  auto* meta = Interface<dao::MetadataCrud>();
  if (meta == nullptr) return absl::FailedPreconditionError("o banco do pedido não tem metadados");
  auto r = meta->GetWithMeta(ctx, id);
  // Uses the organisation stored with the record rather than the one in the context, so a search
  // across organisations opens each secret under its own owner.
  if (r.ok() && r->record) Abre(r->tenant_id, r->record.get());
  return r;
}

absl::StatusOr<std::vector<dao::RecordWithMeta>> CadastroDePedidosDaNuvem::ListWithMeta(
    const Context& ctx, const ::Filter& f) {
  auto* meta = Interface<dao::MetadataCrud>();
  if (meta == nullptr) return absl::FailedPreconditionError("o banco do pedido não tem metadados");
  auto r = meta->ListWithMeta(ctx, f);
  if (r.ok()) {
    for (auto& m : *r) Abre(m.tenant_id, m.record.get());
  }
  return r;
}

absl::StatusOr<dao::RecordWithMeta> CadastroDePedidosDaNuvem::FindOneWithMeta(const Context& ctx,
                                                                              const ::Filter& f) {
  auto* meta = Interface<dao::MetadataCrud>();
  if (meta == nullptr) return absl::FailedPreconditionError("o banco do pedido não tem metadados");
  auto r = meta->FindOneWithMeta(ctx, f);
  if (r.ok() && r->record) Abre(r->tenant_id, r->record.get());
  return r;
}

absl::StatusOr<std::vector<dao::RecordWithMeta>> CadastroDePedidosDaNuvem::ListDeleted(
    const Context& ctx, const ::Filter& f) {
  auto* lixeira = Interface<dao::SoftDeleteCrud>();
  if (lixeira == nullptr) return absl::FailedPreconditionError("o banco do pedido não tem lixeira");
  auto r = lixeira->ListDeleted(ctx, f);
  if (r.ok()) {
    for (auto& m : *r) Abre(m.tenant_id, m.record.get());
  }
  return r;
}

absl::Status CadastroDePedidosDaNuvem::Restore(const Context& ctx, std::string_view id) {
  auto* lixeira = Interface<dao::SoftDeleteCrud>();
  if (lixeira == nullptr) return absl::FailedPreconditionError("o banco do pedido não tem lixeira");
  return lixeira->Restore(ctx, id);
}

// Rows are ranked by current number, with creation time and id breaking ties, and get inicio - 1 +
// rank. With inicio 100, documents numbered 3, 7 and 7 become 100, 101 and 102. A missing or empty
// number counts as 0 and so sorts ahead of positive ones; deleted documents are neither ranked nor
// changed.
absl::StatusOr<DaoDePedidos::Renumerados> CadastroDePedidosDaNuvem::Renumera(
    const Context& ctx, const std::string& org_id, const std::string& tipo, int32_t inicio) {
  dao::RawRows linhas;
  // jsonb_set replaces only the number inside the stored document, so sealed secrets stay
  // untouched and need no opening.
  const std::string sql =
      "UPDATE venda_pedido AS p SET doc = jsonb_set(p.doc, '{numero}', to_jsonb(n.novo)) "
      "FROM (SELECT id, ($3::bigint - 1 + ROW_NUMBER() OVER (ORDER BY "
      "COALESCE(NULLIF(doc->>'numero', '')::bigint, 0), created_at, id))::bigint AS novo "
      "FROM venda_pedido WHERE tenant_id = $1 AND deleted_at IS NULL AND doc->>'tipo' = $2) n "
      "WHERE p.id = n.id AND p.tenant_id = $1 RETURNING n.novo AS novo";
  if (auto st = store()->Raw(ctx, sql, &linhas, true, {org_id, tipo, static_cast<int64_t>(inicio)});
      !st.ok()) {
    return st;
  }
  Renumerados out;
  for (const auto& l : linhas) {
    const dao::Value* v = l.Get("novo");
    if (v == nullptr || !std::holds_alternative<int64_t>(*v)) continue;
    ++out.quantidade;
    // RETURNING promises no row order, so the last number is found as a maximum, not taken from
    // the final row.
    out.ultimo = std::max(out.ultimo, static_cast<int32_t>(std::get<int64_t>(*v)));
  }
  return out;
}

// Secrets already under the active key are left alone, so running this again after an interruption
// takes up only the documents still to be done.
absl::StatusOr<ResselaSegredos::Contagem> CadastroDePedidosDaNuvem::Reseal(const Context& ctx,
                                                                           const ::Filter& f) {
  auto* meta = Interface<dao::MetadataCrud>();
  if (meta == nullptr) return absl::FailedPreconditionError("o banco do pedido não tem metadados");
  const auto ativa = crypt::ActiveSecretKey();
  if (!ativa) return absl::FailedPreconditionError("nenhuma chave de criptografia ativa");
  // Reads through the wrapped store, not this class's own ListWithMeta, which would open the
  // secrets and hide the key id that decides whether a document needs rewriting.
  auto lidos = meta->ListWithMeta(models::TodasAsOrganizacoes(ctx), f);
  if (!lidos.ok()) return lidos.status();
  Contagem n;
  for (auto& m : *lidos) {
    ++n.lidos;
    auto* doc = dynamic_cast<::pedido::Pedido*>(m.record.get());
    if (doc == nullptr) continue;
    // The seal is bound to an organisation, so a document without one is counted and left as it
    // is.
    if (m.tenant_id.empty()) {
      ++n.semOrganizacao;
      continue;
    }
    // Whether a secret is in clear or under another key.
    bool velho = false;
    CadaSegredo(*doc, [&](const char*, std::string* valor) {
      // A clear value yields an empty id and so counts as old. One old secret marks the whole
      // document; a document without secrets is never marked.
      velho = velho || ChaveDoSelo(*valor) != ativa->id;
    });
    if (!velho) continue;
    // Opens every secret, including those already under the active key, because Update seals the
    // whole document again.
    Abre(m.tenant_id, doc);
    // A secret whose key left the ring cannot be sealed anew: it stays.
    bool fechado = false;
    CadaSegredo(*doc, [&](const char*, std::string* valor) {
      fechado = fechado || absl::StartsWith(*valor, kPrefixoDoSelo);
    });
    // One secret that stays closed leaves the whole document unwritten: it counts in lidos but not
    // in regravados.
    if (fechado) continue;
    // Both names are set because OrgDe looks at "org" first and then "tenant". The new seal is
    // thus bound to the organisation the secret was just opened with, whatever the incoming
    // context named.
    const Context naOrg = ctx.WithValue(std::string("org"), m.tenant_id)
                              .WithValue(std::string("tenant"), m.tenant_id);
    // The first failed write ends the run with its status, and the counts so far are not returned.
    if (auto st = Update(naOrg, *doc, {}); !st.ok()) return st;
    ++n.regravados;
  }
  return n;
}

}  // namespace dv::pedido
