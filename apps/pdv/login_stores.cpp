#include "apps/pdv/login_stores.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_format.h"

namespace dv::pdv {

namespace {

constexpr int kFirstLockedAttempt = 5;
constexpr absl::Duration kFirstLock = absl::Seconds(30);
constexpr absl::Duration kMaxLock = absl::Seconds(900);

absl::Duration LockFor(int consecutive) {
  absl::Duration d = kFirstLock;
  for (int i = kFirstLockedAttempt; i < consecutive && d < kMaxLock; ++i) d *= 2;
  return std::min(d, kMaxLock);
}

}  // namespace

absl::Duration LoginFailures::Attempt(const std::string& user, absl::Time now) {
  std::lock_guard<std::mutex> lock(mu_);
  UserFailures& f = by_user_[user];
  if (now < f.until) return f.until - now;
  ++f.consecutive;
  if (f.consecutive >= kFirstLockedAttempt) f.until = now + LockFor(f.consecutive);
  return absl::ZeroDuration();
}

void LoginFailures::Reset(const std::string& user) {
  std::lock_guard<std::mutex> lock(mu_);
  by_user_.erase(user);
}

std::string MsgTooManyAttempts(absl::Duration wait) {
  constexpr char kBase[] = "Muitas tentativas com senha errada neste computador. Tente de novo em ";
  if (wait < absl::Seconds(120)) {
    return absl::StrFormat("%s%d segundos", kBase, absl::ToInt64Seconds(wait) + 1);
  }
  return absl::StrFormat("%s%d minutos", kBase, absl::ToInt64Minutes(wait) + 1);
}

void PendingTwoFactor::Keep(const std::string& user, const std::string& password,
                            const std::string& org_id, absl::Time now) {
  std::lock_guard<std::mutex> lock(mu_);
  logins_[user] = PendingLogin{password, org_id, now + kValidity};
}

std::optional<PendingTwoFactor::PendingLogin> PendingTwoFactor::Get(const std::string& user,
                                                                    absl::Time now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = logins_.find(user);
  if (it == logins_.end()) return std::nullopt;
  if (now > it->second.expires) {
    logins_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void PendingTwoFactor::Forget(const std::string& user) {
  std::lock_guard<std::mutex> lock(mu_);
  logins_.erase(user);
}

std::string TwoFactorCode(const absl::Status& err) {
  std::string_view text(err.message().data(), err.message().size());
  if (text.find("TWOFA_REQUIRED_TOTP") != std::string_view::npos) return "TWOFA_REQUIRED_TOTP";
  if (text.find("TWOFA_REQUIRED") != std::string_view::npos) return "TWOFA_REQUIRED";
  return {};
}

}  // namespace dv::pdv
