#include <set>
#include <string>

#include "dao/crud.h"
#include "db/sqlite.h"

namespace dv::dao {

const Value* RawRow::Get(std::string_view column) const {
  for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    if (columns[i] == column) return &values[i];
  }
  return nullptr;
}

Context WithoutTransaction(const Context& ctx) {
  // Every store keeps its transaction under its own typed key; hide them all.
  return db::WithoutTransaction(ctx).WithoutValue(std::string(kPgTransactionKey));
}

namespace {
constexpr std::string_view kTravasKey = "dv.dao.travas";
using Travas = std::set<std::string>;
std::string ChaveDaTrava(const Crud& crud, std::string_view key) {
  return crud.record_type()->full_name() + "|" + std::string(key);
}
}  // namespace

Context MarcaTravado(const Context& ctx, const Crud& crud, std::string_view key) {
  Travas t;
  if (const auto* antes = ctx.Value<Travas>(kTravasKey)) t = *antes;
  t.insert(ChaveDaTrava(crud, key));
  return ctx.WithValue(std::string(kTravasKey), std::move(t));
}

bool Travado(const Context& ctx, const Crud& crud, std::string_view key) {
  const auto* t = ctx.Value<Travas>(kTravasKey);
  return t != nullptr && t->count(ChaveDaTrava(crud, key)) > 0;
}

namespace {
constexpr std::string_view kForUpdateKey = "dv.dao.for_update";
struct ForUpdateFlag {
  bool on = true;
};
}  // namespace

Context ForUpdate(const Context& ctx) {
  return ctx.WithValue(std::string(kForUpdateKey), ForUpdateFlag{});
}

bool IsForUpdate(const Context& ctx) {
  const auto* f = ctx.Value<ForUpdateFlag>(kForUpdateKey);
  return f && f->on;
}

std::pair<std::string, bool> CutNegation(std::string_view s) {
  if (s.size() > 1 && s[0] == '!') return {std::string(s.substr(1)), true};
  return {std::string(s), false};
}

std::string WildcardLike(std::string_view pattern) {
  if (pattern.find('*') == std::string_view::npos) {
    return "%" + std::string(pattern) + "%";
  }
  std::string out(pattern);
  for (char& c : out) {
    if (c == '*') c = '%';
  }
  if (out.front() == '%' && out.back() != '%') out.push_back('%');
  return out;
}

namespace {

// Lower case for ASCII and the Latin-1 letters of Portuguese (À-Þ in UTF-8).
std::string Lower(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      auto n = static_cast<unsigned char>(out[i + 1]);
      if (n >= 0x80 && n <= 0x9E && n != 0x97) out[i + 1] = static_cast<char>(n + 0x20);
      ++i;
    }
  }
  return out;
}

std::vector<std::string_view> SplitStar(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find('*', start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

bool WildcardMatch(std::string_view text_in, std::string_view pattern_in) {
  std::string text = Lower(text_in);
  std::string pattern = Lower(pattern_in);
  if (pattern.find('*') == std::string::npos) return text.find(pattern) != std::string::npos;
  auto parts = SplitStar(pattern);
  std::string_view rest(text);
  if (rest.substr(0, parts.front().size()) != parts.front()) return false;
  rest.remove_prefix(parts.front().size());
  size_t last = parts.size();
  if (pattern.front() != '*') {
    std::string_view tail = parts.back();
    if (rest.size() < tail.size() || rest.substr(rest.size() - tail.size()) != tail) return false;
    rest.remove_suffix(tail.size());
    last = parts.size() - 1;
  }
  for (size_t i = 1; i < last; ++i) {
    if (parts[i].empty()) continue;
    size_t pos = rest.find(parts[i]);
    if (pos == std::string_view::npos) return false;
    rest.remove_prefix(pos + parts[i].size());
  }
  return true;
}

namespace {

bool Palavra(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

bool Membro(std::string_view s) {
  for (size_t inicio = 0;;) {
    const size_t ponto = s.find('.', inicio);
    if (!Palavra(s.substr(inicio, ponto == std::string_view::npos ? s.npos : ponto - inicio)))
      return false;
    if (ponto == std::string_view::npos) return true;
    inicio = ponto + 1;
  }
}

}  // namespace

absl::Status ConfereChaveUnica(const ChaveUnica& chave) {
  bool nome = !chave.nome.empty() && chave.nome.size() <= 40;
  for (char c : chave.nome)
    nome = nome && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (!nome) return absl::InvalidArgumentError("chave única com nome inválido: " + chave.nome);
  if (chave.campos.empty())
    return absl::InvalidArgumentError("chave única sem campos: " + chave.nome);
  for (const auto& c : chave.campos) {
    if (!Membro(c))
      return absl::InvalidArgumentError("chave única " + chave.nome + " com campo inválido: " + c);
  }
  for (const auto& i : chave.somente) {
    if (!Membro(i.campo)) {
      return absl::InvalidArgumentError("chave única " + chave.nome +
                                        " com campo inválido: " + i.campo);
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<bool> DeclaraChaveUnica(Crud& store, ChaveUnica chave) {
  auto* chaves = dynamic_cast<ChavesUnicas*>(&store);
  if (chaves == nullptr) return false;
  if (auto st = chaves->DeclaraChaveUnica(std::move(chave)); !st.ok()) return st;
  return true;
}

}  // namespace dv::dao
