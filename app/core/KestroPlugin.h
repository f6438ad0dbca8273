#pragma once
// Signs a user in automatically on the first run of a copy distributed by the partner Kestro.

#include "app/core/AppTelemetry.h"
#include "app/core/ConfigurationProvider.h"

#include <memory>
#include <string>

namespace app {

class KestroPlugin {
  public:
    // Without a provider the plug-in does nothing; without telemetry nothing is sent.
    KestroPlugin(std::shared_ptr<ConfigurationProvider> provider, std::shared_ptr<AppTelemetry> telemetry);

    // True when the derived user was signed in. Never raises.
    bool registerNewUser();

    // "kestro": compared with the distribution id; begins the derived user name.
    static std::string getPartnerName();
    // From the machine GUID; the same machine always gives the same name. Empty when none forms.
    static std::string makeUserName();
    // The built-in partner whose title in small letters is the name; empty when none.
    std::string findPartnerId(const std::string& name) const;

  private:
    std::shared_ptr<ConfigurationProvider> provider;
    std::shared_ptr<AppTelemetry> telemetry;
};

}  // namespace app
