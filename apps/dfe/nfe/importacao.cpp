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

absl::Status TravasDeChave::Sob(const Context& ctx, dao::Crud* store, std::string_view chave,
                                const std::function<absl::Status()>& fn) {
  const std::string k = models::GetAppContext(ctx).OrgId + "|" + std::string(chave);
  std::lock_guard l(faixas_[std::hash<std::string>{}(k) % faixas_.size()]);
  if (auto* locker = dynamic_cast<dao::Locker*>(store)) {
    auto destrava = locker->Lock(ctx, "chave|" + std::string(chave));
    if (!destrava.ok()) return destrava.status();
    struct Solta {
      dao::Unlock& u;
      ~Solta() { u(); }
    } solta{*destrava};
    return fn();
  }
  return fn();
}

ImportacaoDeNotas::ImportacaoDeNotas(::nfe::Tipo tipo, InstanciasDeNotas instancias,
                                     LeConfigDaEmpresa config,
                                     std::shared_ptr<TravasDeChave> travas)
    : tipo_(tipo),
      instancias_(std::move(instancias)),
      config_(std::move(config)),
      travas_(travas ? std::move(travas) : std::make_shared<TravasDeChave>()) {}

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
  // Sales, people and products are not made by this import yet: asked
  // for, the import is refused rather than done without them.
  if (req.gera_pedidos() || req.importa_cliente() || req.importa_produtos())
    return grpcutil::ErrorFailedPrecondition(std::string(kSoNotasPorEnquanto));
  ::nfe::NfeImportaXmlResponse out;
  const std::string& ext = req.extensao();
  if (EhXml(ext)) {
    auto nota = ImportaXmlString(ctx, *cfg, req.file());
    if (!nota.ok()) return nota.status();
    *out.add_nfe() = *std::move(nota);
  } else if (EhZip(ext)) {
    auto notas = ImportaByZip(ctx, file::EncodeBase64(req.file()), /*salva=*/true);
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

absl::StatusOr<Nfe> ImportacaoDeNotas::GravaPorChave(const Context& ctx, Nfe nota) const {
  const Service* svc = instancias_.DoTipo(nota.tipo());
  if (svc == nullptr)
    return grpcutil::ErrorFailedPrecondition("Instancia do serviço solicitado não foi iniciada.");
  const std::string chave = nota.chave();
  auto st = travas_->Sob(ctx, svc->dao().crud.get(), chave, [&]() -> absl::Status {
    auto gravadas = DaChave(*svc, ctx, chave);
    if (!gravadas.ok()) return gravadas.status();
    const bool nova = gravadas->empty();
    nota.set_id(nova ? str::Uuid() : gravadas->front().id());
    auto salvo = svc->dao().crud->Save(ctx, nova, {&nota});
    if (!salvo.ok()) return grpcutil::ErrorInternal(std::string(salvo.status().message()));
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return nota;
}

absl::StatusOr<Nfe> ImportacaoDeNotas::ImportaXmlString(const Context& ctx,
                                                        const ::config::Config& cfg,
                                                        std::string_view xml) const {
  auto nota = GetNfeFromString(ctx, cfg, xml);
  if (!nota.ok()) return nota.status();
  return GravaPorChave(ctx, *std::move(nota));
}

absl::StatusOr<std::vector<Nfe>> ImportacaoDeNotas::ImportaByZip(const Context& ctx,
                                                                 std::string_view base64,
                                                                 bool salva) const {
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
    return out;
  }
  log::Info("Importando notas...");
  for (const auto& k : chaves) {
    auto gravada = GravaPorChave(ctx, std::move(porChave[k]));
    if (!gravada.ok()) return gravada.status();
    out.push_back(*std::move(gravada));
  }
  return out;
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
