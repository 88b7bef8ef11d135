#include "apps/dfe/nfe/importacao.h"

#include <map>
#include <utility>

#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/nfe/validation/importacao.h"
#include "apps/dfe/nfe/xml_para_nota.h"
#include "base/log.h"
#include "dao/crud.h"
#include "file/files.h"
#include "file/zip.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "str/ids.h"
#include "validation/validation.h"

namespace dv::nfe {

using ::nfe::Nfe;

namespace {

constexpr std::string_view kOutroEmitente = "O XML não foi emitido pelo CNPJ desta empresa";
constexpr std::string_view kSituacaoRecusada =
    "Nao e possível importar Nfe que não tenha sido AUTORIZADA, CANCELADA OU DENEGADA";

bool EhXml(std::string_view e) { return e == "xml" || e == ".xml"; }
bool EhZip(std::string_view e) { return e == "zip" || e == ".zip"; }
bool Ignorada(std::string_view e) { return e == "rar" || e == ".rar" || e == "base64"; }

absl::StatusOr<std::vector<Nfe>> DaChave(const Service& svc, const Context& ctx,
                                         std::string_view chave) {
  ::Filter f;
  filter::Builder(&f).Eq("chave", std::string(chave));
  f.set_limit(1);
  auto r = svc.dao().crud->List(ctx, f);
  if (!r.ok()) return r.status();
  std::vector<Nfe> out;
  for (const auto& m : *r) out.push_back(static_cast<const Nfe&>(*m));
  return out;
}

}  // namespace

const Service* InstanciasDeNotas::DoTipo(std::string_view tipo) const {
  if (tipo == "nfce") return nfce.get();
  if (tipo == "nfe") return nfe.get();
  return nullptr;
}

std::vector<::person::Person> PessoasDasNotas(const std::vector<Nfe>& notas) {
  std::map<std::string, ::person::Person> porDocumento;
  std::vector<std::string> ordem;
  for (const Nfe& n : notas) {
    const ::nfe::Pessoa& d = n.pessoa();
    auto [it, nova] = porDocumento.try_emplace(d.cpfcnpj());
    if (nova) ordem.push_back(d.cpfcnpj());
    ::person::Person& p = it->second;
    p.set_cpf_cnpj(d.cpfcnpj());
    p.set_name(d.nome());
    if (p.name2().empty()) p.set_name2(d.nome2());
    if (p.ident().empty()) p.set_ident(d.ie());
    const std::string tag = n.tipo() == "nfeentrada" ? "vendor" : "customer";
    bool temTag = false;
    for (const auto& t : p.tags()) temTag = temTag || t.value() == tag;
    if (!temTag) p.add_tags()->set_value(tag);
    if (p.address().empty()) {
      auto* e = p.add_address();
      e->set_address(d.endendereco());
      e->set_zip_code(d.endcep());
      e->set_number(d.endnumero());
      e->set_city(d.endcidade());
      e->set_city_code(d.endcidadecod());
      e->set_neighborhood(d.endbairro());
      e->set_state(d.enduf());
    }
    if (!d.telefone().empty() || (!d.email().empty() && p.contacts().empty())) {
      auto* c = p.add_contacts();
      c->set_name(d.nome());
      c->set_email(d.email());
      c->set_phone(d.telefone());
    }
  }
  std::vector<::person::Person> out;
  out.reserve(ordem.size());
  for (const auto& k : ordem) out.push_back(std::move(porDocumento[k]));
  return out;
}

ImportacaoDeNotas::ImportacaoDeNotas(::nfe::Tipo tipo, InstanciasDeNotas instancias,
                                     LeConfigDaEmpresa config,
                                     std::shared_ptr<TravasDeChave> travas,
                                     CadastrosDaImportacao cadastros)
    : tipo_(tipo),
      instancias_(std::move(instancias)),
      config_(std::move(config)),
      travas_(travas ? std::move(travas) : std::make_shared<TravasDeChave>()),
      cadastros_(std::move(cadastros)),
      vendas_(
          cadastros_.vendas, cadastros_.sincronizaProdutos,
          [nfce = instancias_.nfce, travas = travas_](const Context& ctx, std::string_view chave,
                                                      const std::function<absl::Status()>& fn) {
            return travas->Sob(ctx, nfce ? nfce->dao().crud.get() : nullptr, chave, fn);
          },
          cadastros_.tokenInterno) {}

absl::Status ImportacaoDeNotas::VizinhosDasOpcoes(OpcoesDaImportacao opcoes) const {
  if (opcoes.clientes && !cadastros_.importaPessoas)
    return grpcutil::ErrorFailedPrecondition("serviço de pessoas não iniciado");
  if (opcoes.produtos && !cadastros_.sincronizaProdutos)
    return grpcutil::ErrorFailedPrecondition("importação de produtos não iniciada");
  if (opcoes.vendas) return vendas_.Disponivel();
  return absl::OkStatus();
}

absl::Status ImportacaoDeNotas::Cadastros(const Context& ctx, std::vector<Nfe>& notas,
                                          OpcoesDaImportacao opcoes) const {
  if (opcoes.clientes && !notas.empty()) {
    if (auto st = cadastros_.importaPessoas(ctx, PessoasDasNotas(notas)); !st.ok()) return st;
  }
  // With the sales the products are synchronised once, by the sales step.
  if (opcoes.produtos && !opcoes.vendas && !notas.empty()) {
    std::vector<Nfe*> ponteiros;
    for (auto& n : notas) ponteiros.push_back(&n);
    if (auto st = cadastros_.sincronizaProdutos(ctx, ponteiros); !st.ok()) return st;
  }
  return absl::OkStatus();
}

absl::StatusOr<::config::Config> ImportacaoDeNotas::ConfigDaEmpresa(
    const Context& ctx, std::string_view semConfig) const {
  if (!config_) return grpcutil::ErrorNotFound(semConfig);
  auto cfg = config_(ctx);
  if (!cfg.ok()) return cfg.status();
  if (cfg->id().empty() && cfg->cpf_cnpj().empty()) return grpcutil::ErrorNotFound(semConfig);
  return cfg;
}

absl::StatusOr<::nfe::NfeImportaXmlResponse> ImportacaoDeNotas::NfeImportaXml(
    const Context& ctx, const ::nfe::NfeImportaXmlRequest& req) const {
  if (req.gera_pedidos() && tipo_ != ::nfe::TIPO_NFCE)
    return grpcutil::ErrorInvalidArgument(kVendasSoNfce);
  auto cfg = ConfigDaEmpresa(ctx, "Dados do emitente não encontrado");
  if (!cfg.ok()) return cfg.status();
  auto v = validation::Validation::NewWithContext(ctx);
  if (auto msgs = ValidateOrgCnpj(v, *cfg); !msgs.empty())
    return grpcutil::ErrorInvalidArgument("", msgs);
  const OpcoesDaImportacao opcoes{.clientes = req.importa_cliente(),
                                  .produtos = req.importa_produtos(),
                                  .vendas = req.gera_pedidos()};
  ::nfe::NfeImportaXmlResponse out;
  const std::string& ext = req.extensao();
  if (tipo_ == ::nfe::TIPO_NFE_ENTRADA) {
    // The suppliers' notes: each XML goes to the incoming-note import,
    // which answers for itself.
    if (!EhXml(ext) && !EhZip(ext) && !Ignorada(ext))
      return grpcutil::ErrorInvalidArgument(kExtensaoInvalida);
    if (Ignorada(ext)) return out;
    if (!cadastros_.importaEntrada)
      return grpcutil::ErrorFailedPrecondition(kEntradaNaoInicializada);
    if (EhXml(ext)) {
      auto nota = cadastros_.importaEntrada(ctx, req.file());
      if (!nota.ok()) return nota.status();
      *out.add_nfe() = *std::move(nota);
      return out;
    }
    if (auto st = ImportaZipEntrada(ctx, file::EncodeBase64(req.file())); !st.ok()) return st;
    return out;
  }
  // A flag whose neighbour is missing refuses the import before anything
  // is stored, rather than storing the notes without it.
  if (auto st = VizinhosDasOpcoes(opcoes); !st.ok()) return st;
  if (EhXml(ext)) {
    auto nota = ImportaXmlString(ctx, *cfg, req.file(), opcoes);
    if (!nota.ok()) return nota.status();
    *out.add_nfe() = *std::move(nota);
  } else if (EhZip(ext)) {
    auto notas = ImportaByZip(ctx, file::EncodeBase64(req.file()), /*salva=*/true, opcoes);
    if (!notas.ok()) return notas.status();
    for (auto& n : *notas) *out.add_nfe() = std::move(n);
  } else if (!Ignorada(ext)) {
    return grpcutil::ErrorInvalidArgument(kExtensaoInvalida);
  }
  std::vector<Nfe> notas(out.nfe().begin(), out.nfe().end());
  if (auto st = AtualizaSequencialImportadas(ctx, notas); !st.ok()) return st;
  return out;
}

absl::StatusOr<Nfe> ImportacaoDeNotas::GetNfeFromString(const Context& ctx,
                                                        const ::config::Config& cfg,
                                                        std::string_view xml) const {
  // A processed note has no document type: nothing of a DTD is read.
  if (xml.find("<!DOCTYPE") != xml.npos || xml.find("<!ENTITY") != xml.npos)
    return grpcutil::ErrorInvalidArgument("XML nao reconhecido corretamente");
  auto proc = dfecomponent::CarregaXml(xml);
  if (!proc.ok()) return proc.status();
  auto v = validation::Validation::NewWithContext(ctx);
  NotaProcessada p;
  p.EmitenteCnpj = proc->NFe.InfNFe.Emit.CNPJ;
  p.CStat = static_cast<int>(proc->ProtNFe.InfProt.CStat);
  if (auto msgs = ValidateImportacaoXml(v, cfg, p); !msgs.empty())
    return grpcutil::ErrorInvalidArgument("", msgs);
  Nfe nota = NfeProcToNfe(ctx, *proc);
  if (nota.chave().size() != 44)
    return grpcutil::ErrorInvalidArgument("XML nao reconhecido corretamente");
  return nota;
}

absl::StatusOr<Nfe> ImportacaoDeNotas::GravaPorChave(const Context& ctx, Nfe nota,
                                                     bool* novaNota) const {
  const Service* svc = instancias_.DoTipo(nota.tipo());
  if (svc == nullptr)
    return grpcutil::ErrorFailedPrecondition("Instancia do serviço solicitado não foi iniciada.");
  const std::string chave = nota.chave();
  auto st = travas_->Sob(ctx, svc->dao().crud.get(), chave, [&]() -> absl::Status {
    auto gravadas = DaChave(*svc, ctx, chave);
    if (!gravadas.ok()) return gravadas.status();
    bool nova = gravadas->empty();
    nota.set_id(nova ? str::Uuid() : gravadas->front().id());
    auto salvo = svc->dao().crud->Save(ctx, nova, {&nota});
    if (nova && !salvo.ok() && Is(salvo.status(), dao::ErrRecordExists)) {
      // A writer that held no lock stored the key first (the store's key
      // refused ours): its note is replaced, as a note found here would be.
      auto outra = DaChave(*svc, ctx, chave);
      if (!outra.ok()) return outra.status();
      if (!outra->empty()) {
        nova = false;
        nota.set_id(outra->front().id());
        salvo = svc->dao().crud->Save(ctx, false, {&nota});
      }
    }
    if (!salvo.ok()) return grpcutil::ErrorInternal(std::string(salvo.status().message()));
    if (novaNota != nullptr) *novaNota = nova;
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return nota;
}

absl::StatusOr<Nfe> ImportacaoDeNotas::ImportaXmlString(const Context& ctx,
                                                        const ::config::Config& cfg,
                                                        std::string_view xml,
                                                        OpcoesDaImportacao opcoes) const {
  auto lida = GetNfeFromString(ctx, cfg, xml);
  if (!lida.ok()) return lida.status();
  bool nova = false;
  auto gravada = GravaPorChave(ctx, *std::move(lida), &nova);
  if (!gravada.ok()) return gravada.status();
  std::vector<Nfe> notas{*std::move(gravada)};
  // A note replaced by a re-import keeps its people and products as they are.
  if (nova) {
    if (auto st = Cadastros(ctx, notas, opcoes); !st.ok()) return st;
  }
  if (opcoes.vendas) {
    if (auto st = vendas_.GeraVendas(ctx, notas); !st.ok()) return st;
  }
  return std::move(notas.front());
}

absl::StatusOr<std::vector<Nfe>> ImportacaoDeNotas::ImportaByZip(const Context& ctx,
                                                                 std::string_view base64,
                                                                 bool salva,
                                                                 OpcoesDaImportacao opcoes) const {
  auto cfg = ConfigDaEmpresa(ctx, "Configuração não encontrada");
  if (!cfg.ok()) return cfg.status();
  {
    auto v = validation::Validation::NewWithContext(ctx);
    if (auto msgs = ValidateOrgCnpj(v, *cfg); !msgs.empty())
      return grpcutil::ErrorInvalidArgument(msgs.front());
  }
  auto entradas = file::ZipBase64ToBytesArray(base64);
  if (!entradas.ok()) {
    return grpcutil::ErrorInvalidArgument(absl::StrFormat(
        "Arquivo parece não ser um arquivo ZIP valido: %s", entradas.status().message()));
  }
  log::Info("Iniciando a importacao do arquivo zip...");
  // By key, a later entry replacing an earlier one; keys in the order met.
  std::map<std::string, Nfe> porChave;
  std::vector<std::string> chaves;
  for (const std::string& texto : *entradas) {
    auto nota = GetNfeFromString(ctx, *cfg, texto);
    if (!nota.ok()) {
      const std::string falha(nota.status().message());
      const std::vector<log::Field> campos = {log::Err(nota.status()), log::Field("xml", texto)};
      if (falha.find(kOutroEmitente) != falha.npos) {
        log::Info(absl::StrFormat("O XML não foi emitido pelo CNPJ desta empresa: %s", texto),
                  campos);
      } else if (falha.find(kSituacaoRecusada) != falha.npos) {
        log::Warn("O XML parece estar errado ou nao está com um dos status aceitos", campos);
      } else {
        log::Warn("Erro ao obter NF.", campos);
      }
      continue;
    }
    if (!porChave.count(nota->chave())) chaves.push_back(nota->chave());
    porChave[nota->chave()] = *std::move(nota);
  }
  std::vector<Nfe> out;
  out.reserve(chaves.size());
  if (!salva) {
    for (const auto& k : chaves) out.push_back(porChave[k]);
  } else {
    log::Info("Importando notas...");
    for (const auto& k : chaves) {
      auto gravada = GravaPorChave(ctx, std::move(porChave[k]));
      if (!gravada.ok()) return gravada.status();
      out.push_back(*std::move(gravada));
    }
  }
  if (auto st = Cadastros(ctx, out, opcoes); !st.ok()) return st;
  if (opcoes.vendas && salva) {
    if (auto st = vendas_.GeraVendas(ctx, out); !st.ok()) return st;
  }
  return out;
}

absl::Status ImportacaoDeNotas::ImportaZipEntrada(const Context& ctx,
                                                  std::string_view base64) const {
  if (!cadastros_.importaEntrada) return grpcutil::ErrorFailedPrecondition(kEntradaNaoInicializada);
  auto entradas = file::ZipBase64ToBytesArray(base64);
  if (!entradas.ok()) {
    return grpcutil::ErrorInvalidArgument(absl::StrFormat(
        "Arquivo parece não ser um arquivo ZIP valido: %s", entradas.status().message()));
  }
  int importadas = 0;
  std::vector<std::string> recusas;
  for (const std::string& texto : *entradas) {
    if (texto.find("<infNFe") == std::string::npos) continue;
    const absl::Status st = cadastros_.importaEntrada(ctx, texto).status();
    if (st.ok()) {
      ++importadas;
    } else if (grpcutil::ErrorIsBusinessRule(st)) {
      recusas.push_back(grpcutil::ErrorMessage(st));
    } else {
      return st;
    }
  }
  if (importadas == 0 && recusas.empty()) return grpcutil::ErrorInvalidArgument(kZipSemNfe);
  if (recusas.empty()) return absl::OkStatus();
  return grpcutil::ErrorInvalidArgument(
      absl::StrFormat("%d nota(s) importada(s) e %d recusada(s)", importadas,
                      static_cast<int>(recusas.size())),
      recusas);
}

absl::Status ImportacaoDeNotas::AtualizaSequencialImportadas(const Context& ctx,
                                                             const std::vector<Nfe>& notas) const {
  struct Maior {
    std::string tipo, ambiente;
    int32_t serie = 0, numero = 0;
  };
  std::map<std::string, Maior> porSequencia;
  for (const Nfe& n : notas) {
    if (n.numero() <= 0) continue;
    const std::string k = absl::StrFormat("%s_%s_%d", n.tipo(), n.tipo_ambiente(), n.serie());
    auto [it, nova] = porSequencia.try_emplace(k, Maior{n.tipo(), n.tipo_ambiente(), n.serie(), 0});
    if (nova || n.numero() > it->second.numero) it->second.numero = n.numero();
  }
  for (const auto& [k, m] : porSequencia) {
    const Service* svc = instancias_.DoTipo(m.tipo);
    if (svc == nullptr) continue;
    auto proximo = svc->GetNextNumber(ctx, m.tipo, m.ambiente, m.serie);
    if (!proximo.ok()) return proximo.status();
    if (m.numero >= *proximo) {
      if (auto st = svc->UpdateNextNumber(ctx, m.tipo, m.ambiente, m.serie, m.numero); !st.ok())
        return st;
    }
  }
  return absl::OkStatus();
}

}  // namespace dv::nfe
