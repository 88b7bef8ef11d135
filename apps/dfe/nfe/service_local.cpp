#include "apps/dfe/nfe/service_local.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/danfe.h"
#include "apps/dfe/nfe/model.h"
#include "apps/dfe/nfe/validation/validation.h"
#include "dao/trava.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "str/ids.h"
#include "validation/validation.h"

namespace dv::nfe {

// ---------------------------------------------------------------- the queueing store

absl::Status DaoComFila::Create(const Context& ctx, const google::protobuf::Message& record) {
  if (!fila_) return store_->Create(ctx, record);
  // Encoded once, before the transaction: the same bytes are stored and
  // queued.
  auto* escritor = dynamic_cast<dao::EncodedWriter*>(store_.get());
  std::string doc;
  if (escritor != nullptr) {
    auto codificado = escritor->EncodeRecord(record);
    if (!codificado.ok()) return codificado.status();
    doc = *std::move(codificado);
  }
  // Note and queue row commit together: a row that cannot be written takes
  // the note back with it, so nothing is left stored that never uploads.
  return store_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    absl::Status st = escritor != nullptr ? escritor->SaveEncoded(tx, true, record, doc)
                                          : store_->Create(tx, record);
    if (!st.ok()) return st;
    return fila_(tx, static_cast<const ::nfe::Nfe&>(record), doc);
  });
}

absl::StatusOr<dao::Unlock> DaoComFila::Lock(const Context& ctx, std::string_view key) {
  auto trava = dao::TravaRegistro(*store_, ctx, key);
  if (!trava.ok()) return trava.status();
  return std::move(trava->second);
}

// ---------------------------------------------------------------- emission

namespace {

// The terminal never talks to the authority: no exchange settings, no AI,
// no configuration service, and its emission is not counted.
DependenciasNuvem SemNuvem(const DependenciasLocais& d) {
  DependenciasNuvem n;
  n.config = d.deps.Config;
  n.contaEmissoes = false;
  return n;
}

absl::Status ErroDeValidacao(const std::vector<std::string>& msgs) {
  return grpcutil::ErrorInvalidArgument("VALIDATION_ERROR", msgs);
}

}  // namespace

LocalService::LocalService(std::shared_ptr<Service> svc, DependenciasLocais d)
    : svc_(std::move(svc)),
      d_(std::move(d)),
      certificados_(std::make_shared<dfeutil::CertificadosLidos>()),
      nuvem_(std::make_unique<ServicoNuvem>(svc_, SemNuvem(d_))) {}

absl::StatusOr<::nfe::EmitirNfeResponse> LocalService::EmitirNfe(
    const Context& ctx, const ::nfe::EmitirNfeRequest& req) const {
  if (!req.has_nota()) return absl::InvalidArgumentError("Informe a nota a emitir");
  // Before the series is read or a number taken: such a note is never valid.
  if (req.nota().produtos_size() > kMaxItensDaNota) {
    return absl::InvalidArgumentError(
        absl::StrFormat("A NFC-e tem %d itens e o leiaute aceita no máximo %d: divida a venda "
                        "em mais de uma nota",
                        req.nota().produtos_size(), kMaxItensDaNota));
  }

  absl::StatusOr<int32_t> serie =
      d_.serieDoTerminal ? d_.serieDoTerminal(ctx) : absl::StatusOr<int32_t>(0);
  if (!serie.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao acertar a numeração da série da NFC-e: ", serie.status().message()));
  }
  if (*serie == 0) {
    return absl::FailedPreconditionError(
        "Série da NFC-e deste terminal ainda não definida. Defina em Vendas > Caixas instalados.");
  }

  absl::StatusOr<::config::Config> cfg =
      d_.deps.Config ? d_.deps.Config(ctx)
                     : absl::StatusOr<::config::Config>(absl::UnavailableError("sem configuração"));
  if (!cfg.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao ler a configuração da empresa: ", cfg.status().message()));
  }

  auto montada = NotaDaEmissao(ctx, *svc_, d_.deps.Cadastros.ListaProdutos, req.nota());
  if (!montada.ok()) return montada.status();
  ::nfe::Nfe nota = *std::move(montada);
  nota.set_serie(*serie);

  const std::string env = d_.ambientePrograma ? d_.ambientePrograma() : std::string();
  if (nota.tipo_ambiente() == "p" && env != "prod") {
    return absl::FailedPreconditionError(
        "Este ambiente não é o de produção e não pode se comunicar com o ambiente de produção do "
        "órgão "
        "autorizador. Altere o ambiente da empresa para homologação nas configurações do DF-e.");
  }

  const google::protobuf::Timestamp agora = google::protobuf::util::TimeUtil::GetCurrentTime();
  nota.set_situacao("PENDENTE");
  nota.set_forma_emissao("cont");
  nota.set_contingencia_motivo(std::string(kMotivoContingenciaDoCaixa));
  *nota.mutable_contingencia_data_hora() = agora;
  *nota.mutable_data_hora_emissao() = agora;
  *nota.mutable_data_hora_saida() = agora;

  if (auto st = svc_->SetDadosParaEnvio(ctx, nota); !st.ok()) return st;
  if (auto st = svc_->InputParser(ctx, nota, true); !st.ok()) return st;
  if (auto st = CalculaNotaNaEmissao(nota); !st.ok()) return st;
  GeraVolumePeloPesoDaNota(nota);

  auto regras = validation::Validation::NewWithContext(ctx);
  if (auto msgs = Validate(regras, &*cfg, nota, true); !msgs.empty()) return ErroDeValidacao(msgs);
  auto envio = validation::Validation::NewWithContext(ctx);
  if (auto msgs = ValidateEnvioNota(ctx, envio, &*cfg, nota); !msgs.empty())
    return ErroDeValidacao(msgs);

  // Number, note and queue row commit together: a failure after the number
  // is taken gives it back, and the next emission takes it.
  absl::Status gravacao = notas()->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    auto numero = svc_->GenerateNextNumber(tx, nota.tipo(), nota.tipo_ambiente(), nota.serie());
    if (!numero.ok()) return numero.status();
    nota.set_numero(*numero);
    model::NFe lote;
    if (auto st = GetNfeLote(*cfg, nota, lote); !st.ok()) return st;
    nota.set_chave(lote.InfNFe.Ide.ChNFe);
    nota.set_id(str::Uuid());
    svc_->OutputParser(tx, nota);
    if (auto st = notas()->Create(tx, nota); !st.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao gravar a NFC-e no dispositivo: ", st.message()));
    }
    return absl::OkStatus();
  });
  if (!gravacao.ok()) return gravacao;
  return RespostaDaEmissao(ctx, *svc_, nota);
}

absl::StatusOr<::nfe::DanfeResponse> LocalService::Danfe(const Context& ctx,
                                                         const ::nfe::DanfeRequest& req) const {
  DependenciasDanfe d;
  d.config = d_.deps.Config;
  d.layout = d_.layout;
  d.ambientePrograma = d_.ambientePrograma;
  d.certificado = d_.certificado;
  d.certificados = certificados_;
  d.responsavelTecnico = d_.responsavelTecnico;
  d.xmls = d_.xmls;
  return nfe::Danfe(ctx, *svc_, d, req);
}

absl::StatusOr<::nfe::GetDownloadLinkXmlResponse> LocalService::GetDownloadLinkXml(
    const Context&, const ::nfe::GetDownloadLinkXmlRequest&) const {
  return absl::FailedPreconditionError(std::string(kDownloadXmlSoNaNuvem));
}

absl::Status LocalService::Register(api::MethodTable& table, api::Mux& mux) const {
  const std::string metodo = "/" + svc_->server().generic().service() + "/EmitirNfe";
  auto st = table.Handle<::nfe::EmitirNfeRequest, ::nfe::EmitirNfeResponse>(
      metodo, [this](Context& ctx, const ::nfe::EmitirNfeRequest& r) { return EmitirNfe(ctx, r); });
  if (!st.ok()) return st;
  st = table.Handle<::nfe::DanfeRequest, ::nfe::DanfeResponse>(
      "/" + svc_->server().generic().service() + "/Danfe",
      [this](Context& ctx, const ::nfe::DanfeRequest& r) { return Danfe(ctx, r); });
  if (!st.ok()) return st;
  st = table.Handle<::nfe::GetDownloadLinkXmlRequest, ::nfe::GetDownloadLinkXmlResponse>(
      "/" + svc_->server().generic().service() + "/GetDownloadLinkXml",
      [this](Context& ctx, const ::nfe::GetDownloadLinkXmlRequest& r) {
        return GetDownloadLinkXml(ctx, r);
      });
  if (!st.ok()) return st;
  // The customer send and the period's files go out from the cloud only.
  st = table.Handle<::nfe::NfeEnviaXmlRequest, ::nfe::NfeEnviaXmlResponse>(
      "/" + svc_->server().generic().service() + "/NfeEnviaXml",
      [](Context&, const ::nfe::NfeEnviaXmlRequest&) -> absl::StatusOr<::nfe::NfeEnviaXmlResponse> {
        return absl::FailedPreconditionError(std::string(kSoNaNuvem));
      });
  if (!st.ok()) return st;
  st = table.Handle<::nfe::EnviaXmlsPeriodoRequest, ::nfe::EnviaXmlsPeriodoResponse>(
      "/" + svc_->server().generic().service() + "/EnviaXmlsPeriodo",
      [](Context&,
         const ::nfe::EnviaXmlsPeriodoRequest&) -> absl::StatusOr<::nfe::EnviaXmlsPeriodoResponse> {
        return absl::FailedPreconditionError(std::string(kSoNaNuvem));
      });
  if (!st.ok()) return st;
  if (st = nuvem_->Register(table, /*emissao=*/false); !st.ok()) return st;
  return svc_->Register(table, mux);
}

// ---------------------------------------------------------------- building

absl::StatusOr<std::shared_ptr<LocalService>> NewServiceLocal(std::shared_ptr<dao::Crud> store,
                                                              DependenciasLocais d) {
  std::shared_ptr<dao::Crud> notas = store;
  if (d.fila) notas = std::make_shared<DaoComFila>(std::move(store), d.fila);
  // The CRUD server writes through the same store, so notes created through
  // the CRUD API are queued too.
  auto server = NewNfeServer(kNfceService, notas);
  if (!server.ok()) return server.status();
  Dao2 dao = d.dao;
  dao.crud = notas;
  auto svc = std::make_shared<Service>(::nfe::TIPO_NFCE, *server, std::move(dao), d.deps,
                                       /*terminal=*/true);
  svc->InstalaGanchos();
  return std::make_shared<LocalService>(std::move(svc), std::move(d));
}

namespace {

class LocalServices : public app::Services {
 public:
  explicit LocalServices(std::shared_ptr<LocalService> svc) : svc_(std::move(svc)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "NFC-e (Dorvesta)";
    a.Grpc.Server = [svc = svc_](api::MethodTable& table, api::Mux& mux) {
      return svc->Register(table, mux);
    };
    return a;
  }

 private:
  std::shared_ptr<LocalService> svc_;
};

}  // namespace

std::unique_ptr<app::Services> NewLocalServices(std::shared_ptr<LocalService> svc) {
  return std::make_unique<LocalServices>(std::move(svc));
}

}  // namespace dv::nfe
