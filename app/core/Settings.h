#pragma once
// The product's settings: the base keys plus the last version, the last daily report, the cached
// remote configuration and the partner sign-up flag.

#include "common/AppSettings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace app {

class Settings : public common::AppSettings {
  public:
    explicit Settings(const std::wstring& settingsPath);
    ~Settings() override;

    void reset() override;

    std::string getVersion() const;
    void setVersion(const std::string& version);
    std::int64_t getLastDailyReport() const;
    void setLastDailyReport(std::int64_t unixSeconds);
    nlohmann::json getConfig() const;
    void setConfig(nlohmann::json config);
    bool isKestroSignupDone() const;
    void setKestroSignupDone(bool done);
    bool isGraphicsCardInstalled() const;

  protected:
    void deserialize(const nlohmann::json& value) override;
    void serialize(nlohmann::json& value) const override;

  private:
    std::string version = "0.0.0";
    std::int64_t lastDailyReport = 0;
    nlohmann::json config;
    bool kestroSignupDone = false;
};

}  // namespace app
