#pragma once
// The remote layer of the configuration: the record fetched from the backend at every start,
// overlaid on the built-in values, with the distribution's tracking data and the cached form
// that the settings keep.

#include "common/ConfigApi.h"
#include "common/DefaultConfigAdapter.h"
#include "common/DistributionMatchResult.h"
#include "common/TrackingParams.h"
#include "platform/log/Log.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace common {

template <typename AppConfig, typename Config>
class RemoteConfigurationProvider : public DefaultConfigAdapter<Config> {
  public:
    std::string getBaseUrl() const override { return remoteOr(&AppConfig::baseUrl, Config::getBaseUrl()); }
    std::string getApiKey() const override { return remoteOr(&AppConfig::apiKey, Config::getApiKey()); }
    std::string getSdkKey() const override {
        return remoteOr(&AppConfig::tolvaneSdkKey, Config::getSdkKey());
    }
    std::string getTrackingId() const override { return trackingId; }
    std::string getAppcastUrl() const override {
        return remoteOr(&AppConfig::appCastUrl, Config::getAppcastUrl());
    }
    std::string getCrashReportDsn() const override {
        return remoteOr(&AppConfig::sentryDsn, Config::getCrashReportDsn());
    }
    std::string getCrashReportSourceName() const override {
        return remoteOr(&AppConfig::sentrySourceName, Config::getCrashReportSourceName());
    }
    std::string getDistId() const override { return remoteOr(&AppConfig::distId, Config::getDistId()); }

    // A non-empty override drops every cached value: only the distribution id goes to the fetch.
    void setConfigApi(std::shared_ptr<ConfigApi> api, const std::string& distIdOverride) {
        configApi = std::move(api);
        if (!distIdOverride.empty()) {
            AppConfig fresh;
            fresh.distId = distIdOverride;
            config = std::move(fresh);
        }
    }

    // Replaces the remote record whole and loads the partners; every failure of the request
    // reaches the caller with record and partners unchanged.
    void fetch(const std::string& productId, const std::string& distId) {
        apply(fetchRequest(productId, distId)());
    }
    // fetch in two steps, so that the request can run on another thread: the request (with the ids
    // resolved now; it touches nothing of the provider) and the record it answered.
    std::function<AppConfig()> fetchRequest(const std::string& productId, const std::string& distId) const {
        if (!configApi) throw std::logic_error("Not initialized");
        return [api = configApi, product = productId.empty() ? this->getProductId() : productId,
                dist = distId.empty() ? getDistId() : distId] {
            return api->template getAppConfig<AppConfig>(product, dist);
        };
    }
    void apply(AppConfig record) {
        screen(record);
        config = std::move(record);
        this->loadPartners();
    }

    void applyDistributionMatch(const DistributionMatchResult& result) override {
        trackingId = result.trackingId;
        trackingParams = result.params;
    }

    nlohmann::json serialize() const override {
        nlohmann::json value;
        if (config) value = *config;
        if (!trackingId.empty()) value["trackingId"] = trackingId;
        nlohmann::json params = trackingParams;
        if (!params.empty()) value["trackingParams"] = std::move(params);
        return value;
    }

    void deserialize(const nlohmann::json& value) override {
        if (value.is_null() || value.empty()) return;
        try {
            AppConfig fresh;
            from_json(value, fresh);
            screen(fresh);
            config = std::move(fresh);
        } catch (const std::exception&) {
            // The cached record carries keys: never its text or the parser's view of it.
            LOG_ERROR << "Failed to load config";
        }
        if (!value.is_object()) return;
        try {
            if (value.contains("trackingId")) trackingId = value.at("trackingId").template get<std::string>();
            // Earlier versions kept the publisher under this key.
            if (value.contains("partnerId"))
                trackingParams.publisherId = value.at("partnerId").template get<std::string>();
            if (value.contains("trackingParams")) {
                const nlohmann::json& params = value.at("trackingParams");
                if (!params.is_null() && !params.empty()) {
                    TrackingParams read;
                    from_json(params, read);
                    trackingParams = std::move(read);
                }
            }
        } catch (const std::exception&) {
            LOG_ERROR << "Failed to load config params";
        }
    }

  protected:
    // Every record read from the backend or the cached copy passes here before it is kept; a value
    // cleared here gives way to the built-in one.
    virtual void screen(AppConfig&) const {}

    // The remote record, when one is held.
    const std::optional<AppConfig>& remoteConfig() const { return config; }
    const TrackingParams& trackingParameters() const { return trackingParams; }

    // A remote text counts only when a record is held and the text is not empty.
    std::string remoteOr(std::string AppConfig::*field, std::string builtIn) const {
        if (config && !((*config).*field).empty()) return (*config).*field;
        return builtIn;
    }

  private:
    std::shared_ptr<ConfigApi> configApi;
    std::optional<AppConfig> config;
    std::string trackingId = Config::getTrackingId();
    TrackingParams trackingParams;
};

}  // namespace common
