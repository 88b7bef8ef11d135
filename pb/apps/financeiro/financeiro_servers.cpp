#include "pb/apps/financeiro/financeiro_servers.h"

namespace dv::financeiro {

namespace {

crud::Options Transacional() {
  crud::Options o;
  o.transactional = true;
  return o;
}

}  // namespace

absl::StatusOr<CaixaServer> NewCaixaServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kCaixaService, std::move(dao), Transacional());
  if (!s.ok()) return s.status();
  return CaixaServer(*s);
}

absl::StatusOr<MovimentoCaixaServer> NewMovimentoCaixaServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kMovimentoCaixaService, std::move(dao), Transacional());
  if (!s.ok()) return s.status();
  return MovimentoCaixaServer(*s);
}

absl::StatusOr<FechamentoCaixaServer> NewFechamentoCaixaServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kFechamentoCaixaService, std::move(dao), Transacional());
  if (!s.ok()) return s.status();
  return FechamentoCaixaServer(*s);
}

}  // namespace dv::financeiro
