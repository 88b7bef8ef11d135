#include "apps/person/service/service.h"

#include <algorithm>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "apps/person/ie.h"
#include "base/strings.h"
#include "dao/crud.h"
#include "filter/search.h"
#include "google/protobuf/util/time_util.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::person {
namespace {

constexpr char kColecao[] = "pessoa";

std::string Digitos(std::string_view s) {
  std::string out;
  for (char c : s)
    if (absl::ascii_isdigit(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

// Kept when 26 to 37 characters long (an id given by the system), else new.
bool MantemId(const std::string& id) { return id.size() >= 26 && id.size() <= 37; }

::condition Igual(std::string field, std::string value) {
  ::condition c;
  c.set_field_name(std::move(field));
  c.set_operator_(::EQUALS);
  c.set_value(std::move(value));
  return c;
}

}  // namespace

void CalculaCreditoDisponivel(::person::Person* p) {
  if (!p) return;
  bool cliente = false;
  for (const auto& t : p->tags()) cliente = cliente || t.value() == "customer";
  if (!cliente) return;
  auto* c = p->mutable_cliente();
  c->set_credito_disponivel(static_cast<float>(
      number::RoundFloat(static_cast<double>(c->limite_credito()) - c->saldo_devedor(), 2)));
}

std::vector<std::string> CodigosDoTipo(std::string_view tipo) {
  std::vector<std::string> codigos;
  for (absl::string_view parte : absl::StrSplit(ToAbsl(tipo), ',')) {
    std::string codigo = str::TrimSpace(ToStd(parte));
    if (codigo == "cliente") codigo = "customer";
    if (codigo == "fornecedor") codigo = "vendor";
    if (!codigo.empty()) codigos.push_back(std::move(codigo));
  }
  return codigos;
}

namespace {

::condition Em(std::string field, const std::vector<std::string>& valores) {
  ::condition c;
  c.set_field_name(std::move(field));
  c.set_operator_(::IN);
  c.set_value(str::QuoteList(",", str::Parts(valores.begin(), valores.end())));
  return c;
}

}  // namespace

absl::Status FiltrosDaLista(::person::ListRequest& req) {
  ::Filter* f = req.mutable_filter();
  auto lista = [](const auto& campo) {
    return std::vector<std::string>(campo.begin(), campo.end());
  };
  if (!req.cpf_cnpjs().empty()) *f->add_conditions() = Em("cpfCnpj", lista(req.cpf_cnpjs()));
  if (!req.names().empty()) *f->add_conditions() = Em("name", lista(req.names()));
  if (auto codigos = CodigosDoTipo(req.tipo()); !codigos.empty())
    *f->add_conditions() = Em("tags[*].value", codigos);
  if (!req.uf().empty()) *f->add_conditions() = Igual("address[*].state", req.uf());
  if (!req.cidade().empty()) *f->add_conditions() = Igual("address[*].city", req.cidade());
  // The people linked to system users (a seller's own documents start
  // here), and a person's code, as the terminal's registry reads them.
  if (!req.users_ids().empty()) {
    std::vector<std::string> usuarios;
    for (const auto& u : req.users_ids()) {
      if (std::string t = str::TrimSpace(u); !t.empty()) usuarios.push_back(std::move(t));
    }
    // Ids that are all blank name nobody.
    *f->add_conditions() = usuarios.empty() ? Igual("id", "") : Em("usuarioId", usuarios);
  }
  if (!req.codigo().empty()) *f->add_conditions() = Igual("codigo", req.codigo());
  return absl::OkStatus();
}

void InstalaFiltrosDaLista(PersonServer& server) {
  server.SetOnBeforeList([](Context&, ::person::ListRequest& req) { return FiltrosDaLista(req); });
}

Service::Service(PersonServer server, std::shared_ptr<const customfields::Definicoes> campos,
                 DependenciasDaNuvem nuvem)
    : server_(std::move(server)), campos_(std::move(campos)), nuvem_(std::move(nuvem)) {
  InstalaFiltrosDaLista(server_);
  server_.SetOnInputParse([this](const Context& ctx, ::person::Person& p) { InputParser(ctx, p); });
  server_.SetOnValidate([this](const Context& ctx, validation::Validation& v,
                               const ::person::Person& p) { return Validate(ctx, v, p, true); });
  server_.SetOnBeforeUpdate(
      [](const Context&, ::person::Person& stored, ::person::UpdateRequest& req)
          -> absl::StatusOr<std::unique_ptr<::person::UpdateResponse>> {
        const std::string id = stored.id();
        const auto fields = stored.fields();
        stored = req.person();
        stored.set_id(id);
        *stored.mutable_fields() = fields;
        return nullptr;
      });
}

void Service::InputParser(const Context& ctx, ::person::Person& p) const {
  *p.mutable_custom_fields() = customfields::Clean(p.custom_fields());
  if (p.status() == ::person::PERSON_STATUS_UNSPECIFIED)
    p.set_status(::person::PERSON_STATUS_ACTIVE);
  if (p.tags().empty()) p.add_tags()->set_value("customer");
  p.set_name(str::UpperNoSpaceNoAccent(p.name()));
  p.set_name2(str::UpperNoSpaceNoAccent(p.name2()));
  if (!p.cpf_cnpj().empty()) p.set_cpf_cnpj(str::OnlyCpfCnpj(p.cpf_cnpj()));
  if (validation::IsCnpjValid(p.cpf_cnpj()) && p.ident_free()) {
    p.set_ident(std::string(kIsento));
  } else {
    p.set_ident_free(false);
    std::string ident = str::NoSpaceNoAccent(p.ident());
    p.set_ident(ident.empty() ? ident : Digitos(ident));
  }
  p.set_obs(str::NoSpaceNoAccent(p.obs()));
  if (!p.specialties().empty()) {
    std::vector<std::string> names;
    for (const auto& s : p.specialties()) names.push_back(s.name());
    p.set_specialty(absl::StrJoin(names, ", "));
  }
  p.set_specialty(str::UpperNoSpaceNoAccent(p.specialty()));
  p.set_registration_number(str::UpperNoSpaceNoAccent(p.registration_number()));
  for (auto& a : *p.mutable_address()) {
    if (a.id().empty()) a.set_id(str::Uuid());
    a.set_address(str::UpperNoSpaceNoAccent(a.address()));
    a.set_city(str::UpperNoSpaceNoAccent(a.city()));
    a.set_neighborhood(str::UpperNoSpaceNoAccent(a.neighborhood()));
    a.set_number(str::UpperNoSpaceNoAccent(a.number()));
    a.set_state(str::UpperNoSpaceNoAccent(a.state()));
    a.set_city_code(Digitos(a.city_code()));
    a.set_zip_code(Digitos(a.zip_code()));
  }
  NormalizeIes(&p);
  if (p.has_vendedor()) {
    std::vector<std::string> ids;
    for (const auto& m : p.vendedor().maquininhas()) {
      std::string id = str::IdentificadorEquipamento(m);
      if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    p.mutable_vendedor()->clear_maquininhas();
    for (auto& id : ids) p.mutable_vendedor()->add_maquininhas(std::move(id));
  }
  for (auto& c : *p.mutable_contacts()) {
    c.set_name(str::UpperNoSpaceNoAccent(c.name()));
    c.set_email(str::LowerNoSpaceNoAccent(c.email()));
    c.set_phone(Digitos(c.phone()));
    if (MantemId(c.id())) continue;
    c.set_id(str::Uuid());
    if (c.phone().size() >= 10 && c.phone()[2] == '9') c.set_by_whats_app(true);
  }
  for (auto& d : *p.mutable_dependents()) {
    d.set_person_name(str::UpperNoSpaceNoAccent(d.person_name()));
    if (!MantemId(d.id())) d.set_id(str::Uuid());
  }
  CalculaCreditoDisponivel(&p);
}

absl::Status Service::Validate(const Context& ctx, validation::Validation& v,
                               const ::person::Person& p, bool duplicados) const {
  v.IsFilled("Nome", p.name(), 2, 120);
  v.IsByteLength("Nome2", p.name2(), 2, 120);
  v.IsIn("Status", ::person::PersonStatus_Name(p.status()),
         {"PERSON_STATUS_ACTIVE", "PERSON_STATUS_INACTIVE"});
  if (p.has_cliente() && !p.cliente().vendedor_id().empty() && p.cliente().vendedor_id() == p.id())
    v.AddMessage("O cliente não pode ser o seu próprio vendedor");
  v.IsByteLength("Obs", p.obs(), 2, 2000);
  v.InRangeInt("Prazo para pagar a autorização (minutos)", p.authorization_payment_minutes(), 0,
               43200);
  if (duplicados)
    if (auto st = Duplicados(ctx, v, p); !st.ok()) return st;
  for (const auto& a : p.address()) {
    v.IsByteLength("Endereco", a.address(), 2, 60);
    v.IsByteLength("Bairro", a.neighborhood(), 2, 60);
    v.IsByteLength("Cidade", a.city(), 2, 60);
    v.IsByteLength("Cidade Codigo", a.city_code(), 7, 7);
    v.IsByteLength("Estado", a.state(), 2, 2);
    v.IsByteLength("CEP", a.zip_code(), 3, 8);
    v.IsByteLength("Número", a.number(), 1, 60);
  }
  if (auto st = customfields::ValidateValues(campos_.get(), ctx, v, kColecao, p.custom_fields());
      !st.ok())
    return st;
  for (const auto& c : p.contacts()) {
    v.IsByteLength("Nome do contato", c.name(), 3, 120);
    if (!c.phone().empty()) v.IsByteLength("Telefone", c.phone(), 8, 15);
    if (!c.email().empty()) {
      v.IsValidEmailFormat("Email", c.email());
      if (validation::IsEmailFormat(c.email())) v.IsByteLength("Email", c.email(), 8, 60);
    }
    v.IsByteLength("Telefone", c.phone(), 6, 14);
  }
  return absl::OkStatus();
}

absl::StatusOr<std::vector<::person::Person>> Service::Procura(const Context& ctx,
                                                               const ::person::Person& p,
                                                               ::condition cond) const {
  ::Filter f;
  f.set_limit(kLimiteDuplicados);
  *f.add_conditions() = std::move(cond);
  if (!p.id().empty()) {
    auto* c = f.add_conditions();
    *c = Igual("id", p.id());
    c->set_not_(true);
  }
  auto found = server_.generic().dao().List(ctx, f);
  if (!found.ok()) return found.status();
  std::vector<::person::Person> out;
  for (const auto& m : *found) {
    const auto& other = static_cast<const ::person::Person&>(*m);
    if (!other.id().empty() && other.id() != p.id()) out.push_back(other);
  }
  return out;
}

absl::Status Service::Duplicados(const Context& ctx, validation::Validation& v,
                                 const ::person::Person& p) const {
  auto falha = [](const char* what, const absl::Status& st) {
    return absl::InternalError(absl::StrCat(what, st.message()));
  };
  if (!p.cpf_cnpj().empty() && v.IsCpfCnpjValid("Cpf/Cnpj", p.cpf_cnpj())) {
    auto found = Procura(ctx, p, Igual("cpfCnpj", p.cpf_cnpj()));
    if (!found.ok()) return falha("falha ao consultar pessoas por CPF/CNPJ: ", found.status());
    if (!found->empty())
      v.AddMessage("Registro com o CPF/CNPJ '%s' já está cadastrado para '%s'",
                   {p.cpf_cnpj(), found->front().name()});
  }
  if (!p.ident().empty() && v.IsByteLength("Identificacao", p.ident(), 5, 20) &&
      p.ident() != kIsento) {
    auto found = Procura(ctx, p, Igual("ident", p.ident()));
    if (!found.ok()) return falha("falha ao consultar pessoas por identificacao: ", found.status());
    if (!found->empty())
      v.AddMessage("Registro com Identificacao '%s' já está cadastrado para '%s'",
                   {p.ident(), found->front().name()});
  }
  std::map<std::string, std::string> ies(p.ies().begin(), p.ies().end());
  for (const auto& [uf, ie] : ies) {
    if (!EstadoValido(uf)) {
      v.AddMessage("UF inválida na inscrição estadual: %s", {uf});
    } else if (ie.empty()) {
      v.AddMessage("Inscrição estadual da UF %s não pode ser vazia", {uf});
    } else if (ie != kIsento) {
      v.IsByteLength("IE " + uf, ie, 2, 20);
    }
  }
  if (!p.codigo().empty() && v.IsByteLength("Codigo", p.codigo(), 1, 30)) {
    auto found = Procura(ctx, p, Igual("codigo", p.codigo()));
    if (!found.ok()) return falha("falha ao consultar pessoas por codigo: ", found.status());
    if (!found->empty())
      v.AddMessage("Registro com código '%s' já está cadastrado para '%s'",
                   {p.codigo(), found->front().name()});
  }
  if (p.has_vendedor() && !p.vendedor().maquininhas().empty()) {
    std::vector<std::string> mine;
    for (const auto& m : p.vendedor().maquininhas()) mine.push_back(str::TrimSpace(m));
    ::condition c;
    c.set_field_name("vendedor.maquininhas[*]");
    c.set_operator_(::IN);
    c.set_value(str::QuoteList(",", str::Parts(mine.begin(), mine.end())));
    auto found = Procura(ctx, p, c);
    if (!found.ok())
      return falha("falha ao consultar as maquininhas dos vendedores: ", found.status());
    for (const auto& other : *found)
      for (const auto& m : other.vendedor().maquininhas())
        if (std::find(mine.begin(), mine.end(), m) != mine.end())
          v.AddMessage("A maquininha %s já é de %s", {m, other.name()});
  }
  return absl::OkStatus();
}

absl::StatusOr<::person::BatchUpdateResponse> Service::BatchUpdate(
    const Context& ctx, const ::person::BatchUpdateRequest& req) const {
  if (req.filter().ids().empty())
    return absl::InvalidArgumentError("selecione ao menos uma pessoa");
  ::Filter f;
  f.set_limit(100000);
  for (const auto& id : req.filter().ids()) f.add_ids(id);
  auto found = server_.generic().dao().List(ctx, f);
  if (!found.ok())
    return absl::InternalError(absl::StrCat("falha ao buscar pessoas: ", found.status().message()));
  if (found->empty()) return absl::NotFoundError("nenhuma pessoa encontrada");
  std::vector<const dao::Message*> save;
  for (auto& m : *found) {
    auto& p = static_cast<::person::Person&>(*m);
    if (req.has_seller()) {
      p.mutable_cliente()->set_vendedor_id(req.seller().id());
      p.mutable_cliente()->set_vendedor_nome(req.seller().name());
    }
    *p.mutable_updated_at() = google::protobuf::util::TimeUtil::GetCurrentTime();
    save.push_back(m.get());
  }
  if (auto st = server_.generic().dao().Save(ctx, false, save); !st.ok())
    return absl::InternalError(absl::StrCat("falha ao salvar alterações: ", st.status().message()));
  ::person::BatchUpdateResponse resp;
  resp.set_updated_count(static_cast<int32_t>(found->size()));
  resp.set_status("OK");
  return resp;
}

absl::Status Service::ChecaPermissao(const Context& ctx, std::string_view chave) const {
  if (chave.empty()) return absl::OkStatus();
  if (!nuvem_.checaPermissao)
    return absl::PermissionDeniedError("usuário não tem permissão para essa operação");
  return nuvem_.checaPermissao(ctx, chave);
}

absl::Time Service::Agora() const { return nuvem_.agora ? nuvem_.agora() : absl::Now(); }

absl::StatusOr<std::vector<::person::Person>> Service::Lista(
    const Context& ctx, const ::person::ListRequest& req) const {
  auto resp = server_.List(ctx, req);
  if (!resp.ok()) return resp.status();
  return std::vector<::person::Person>(resp->person_list().begin(), resp->person_list().end());
}

std::vector<std::string> Service::Falhas(const Context& ctx, ::person::Person& p) const {
  InputParser(ctx, p);
  auto v = validation::Validation::NewWithContext(ctx);
  if (auto st = Validate(ctx, v, p, false); !st.ok()) return {std::string(st.message())};
  return v.GetErrors();
}

absl::Status Service::Grava(const Context& ctx, const std::vector<::person::Person>& criar,
                            const std::vector<::person::Person>& alterar) const {
  for (const auto* lote : {&criar, &alterar}) {
    if (lote->empty()) continue;
    std::vector<const dao::Message*> registros;
    for (const auto& p : *lote) registros.push_back(&p);
    // One transaction per batch: a file of thousands of persons is one write
    // to disk, and a batch that fails leaves none of its persons half saved.
    dao::Crud& store = server_.generic().dao();
    auto st = store.RunInTransaction(
        ctx, [&](const Context& tx) { return store.Save(tx, lote == &criar, registros).status(); });
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace dv::person
