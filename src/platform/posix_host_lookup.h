// The host's user database (getpwnam_r, getgrouplist), stat and readdir.
#pragma once

#include "platform/host_lookup.h"

namespace tarnwick::platform {

class PosixHostLookup : public HostLookup {
 public:
  Result<std::optional<Account>> Named(std::string_view name) override;
  Result<std::optional<Account>> OfUid(std::uint32_t uid) override;
  std::uint32_t CallerUid() override;
  Result<std::optional<Ownership>> OwnershipOf(const std::string& hostPath) override;
  std::vector<std::string> NamesIn(const std::string& hostDirectory) override;
};

}  // namespace tarnwick::platform
