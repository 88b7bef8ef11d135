/*
 * Keeps one certificate loader for the whole process behind a mutex; readers get a copy and call
 * it outside the lock.
 */
#include "apps/dfe/dfecomponent/certificado.h"

#include <mutex>

namespace dv::dfecomponent {
namespace {
std::mutex mu;
CarregaCertificadoFn& Instalado() {
  static CarregaCertificadoFn fn;
  return fn;
}
}  // namespace

void DefineCarregaCertificado(CarregaCertificadoFn fn) {
  std::lock_guard l(mu);
  Instalado() = std::move(fn);
}

CarregaCertificadoFn CarregaCertificado() {
  std::lock_guard l(mu);
  return Instalado();
}

}  // namespace dv::dfecomponent
