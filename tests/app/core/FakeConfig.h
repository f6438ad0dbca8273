/*
 * Supplies the built-in configuration values with an API key chosen by the test, and turns
 * distribution matching, partner loading, serialization and deserialization into no-ops, so
 * nothing is read from or written to outside state.
 */
#pragma once

#include "common/DefaultConfigAdapter.h"
#include "common/config/DefaultConfig.h"

#include <nlohmann/json.hpp>

#include <string>

namespace client_testing {

// The built-in values with an API key of the test's choosing.
class FakeConfig : public common::DefaultConfigAdapter<config::DefaultConfig> {
  public:
    // A fixed default key lets a test that does not care about the key still get one.
    explicit FakeConfig(std::string key = "secret-key") : apiKey(std::move(key)) {}

    std::string getApiKey() const override { return apiKey; }
    void applyDistributionMatch(const common::DistributionMatchResult&) override {}
    nlohmann::json serialize() const override { return nullptr; }
    void deserialize(const nlohmann::json&) override {}
    void loadPartners() override {}

    // Public, so a test can change the key after construction and later getApiKey calls answer the
    // new value.
    std::string apiKey;
};

}  // namespace client_testing
