// Users, owners and directory names given by a test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host_lookup.h"

namespace tarnwick::platform {

// Answers from tables the test fills and never asks the real host. An account or owner that was
// not given comes back as a successful result holding an empty optional, so no lookup here reports
// an error.
class FakeHostLookup : public HostLookup {
 public:
  // Accounts are searched in the order added, so with a repeated name or uid the first one wins.
  void AddAccount(const Account& account) { accounts_.push_back(account); }
  // A second call for the same path replaces the earlier ownership.
  void SetOwnership(const std::string& hostPath, const Ownership& ownership) { owners_[hostPath] = ownership; }
  void SetNames(const std::string& hostDirectory, std::vector<std::string> names) {
    names_[hostDirectory] = std::move(names);
  }
  void SetCaller(std::uint32_t uid) { caller_ = uid; }

  Result<std::optional<Account>> Named(std::string_view name) override {
    for (const Account& a : accounts_) {
      if (a.name == name) return std::optional<Account>(a);
    }
    return std::optional<Account>();
  }
  Result<std::optional<Account>> OfUid(std::uint32_t uid) override {
    for (const Account& a : accounts_) {
      if (a.uid == uid) return std::optional<Account>(a);
    }
    return std::optional<Account>();
  }
  std::uint32_t CallerUid() override { return caller_; }
  Result<std::optional<Ownership>> OwnershipOf(const std::string& hostPath) override {
    auto found = owners_.find(hostPath);
    if (found == owners_.end()) return std::optional<Ownership>();
    return std::optional<Ownership>(found->second);
  }
  // An unknown directory and one given no names both answer with an empty list.
  std::vector<std::string> NamesIn(const std::string& hostDirectory) override {
    auto found = names_.find(hostDirectory);
    return found == names_.end() ? std::vector<std::string>() : found->second;
  }

 private:
  std::vector<Account> accounts_;
  std::map<std::string, Ownership> owners_;
  std::map<std::string, std::vector<std::string>> names_;
  // Until SetCaller is called the caller is uid 0, which is root on Unix systems.
  std::uint32_t caller_ = 0;
};

}  // namespace tarnwick::platform
