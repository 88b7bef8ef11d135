/*
 * Forwards the gateway's message checks to the shared object, filter and time zone helpers; the
 * outside-input check chains two of them, numbers before filters.
 */
#include "api/message_rules.h"

#include "filter/validate.h"
#include "obj/numeros.h"
#include "obj/obj.h"
#include "timezone/timezone.h"

namespace dv::api {

bool IsWriteRequest(const Message& m) { return obj::IsWriteRequest(m); }
void ClearOutputOnly(Message* m) { obj::ClearOutputOnly(m); }
const Message& WithoutInputOnly(const Message& m, MessagePtr* holder) {
  return *obj::WithoutInputOnly(&m, holder);
}
std::string IdDoCadastro(const Message& m) { return obj::IdDoCadastro(m); }
absl::Status ValidateExternalInput(const Message* m) {
  // A bad number returns here, so the filter check runs only on messages whose numbers passed.
  if (auto st = obj::ValidaNumerosDeFora(m); !st.ok()) return st;
  return filter::ValidateExternalInput(m);
}
std::string ConvertTimestamps(std::string json) { return timezone::ConvertTimestamps(json); }

}  // namespace dv::api
