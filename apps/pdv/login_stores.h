// In-memory stores of the local login: failed offline attempts per user name
// (lockout) and logins waiting for a device code (two-factor). Both start
// empty at each start of the program and lock themselves.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/time/time.h"

namespace dv::pdv {

class LoginFailures {
 public:
  // Zero when the attempt may go on to the password comparison (it is then
  // counted), else the time left until attempts are accepted again.
  absl::Duration Attempt(const std::string& user, absl::Time now);
  void Reset(const std::string& user);

 private:
  struct UserFailures {
    int consecutive = 0;
    absl::Time until = absl::InfinitePast();
  };
  std::mutex mu_;
  std::map<std::string, UserFailures> by_user_;
};

// "Muitas tentativas com senha errada neste computador. Tente de novo em N segundos|minutos".
std::string MsgTooManyAttempts(absl::Duration wait);

class PendingTwoFactor {
 public:
  struct PendingLogin {
    std::string password;  // memory only, never written or logged
    std::string org_id;
    absl::Time expires;
  };
  static constexpr absl::Duration kValidity = absl::Seconds(900);

  void Keep(const std::string& user, const std::string& password, const std::string& org_id,
            absl::Time now);
  // An expired entry is removed and reported as missing.
  std::optional<PendingLogin> Get(const std::string& user, absl::Time now);
  void Forget(const std::string& user);

 private:
  std::mutex mu_;
  std::map<std::string, PendingLogin> logins_;
};

// "TWOFA_REQUIRED_TOTP", "TWOFA_REQUIRED" or empty, from an error's text.
std::string TwoFactorCode(const absl::Status& err);

}  // namespace dv::pdv
