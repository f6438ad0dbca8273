#pragma once
// The JSON forms of the records that the page handlers and the daily report send.

#include "app/core/data/EntriesRate.h"
#include "app/core/data/Partner.h"
#include "app/core/data/PowerUpRecord.h"
#include "app/core/data/PowerUpsInfo.h"
#include "app/core/data/Session.h"
#include "app/core/data/Sweepstake.h"
#include "app/core/data/UserData.h"
#include "app/core/data/UserEntries.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <utility>

namespace app::data {

void to_json(nlohmann::json& value, const PowerUpRecord& powerUp);
void to_json(nlohmann::json& value, const PowerUpsInfo& powerUps);
void to_json(nlohmann::json& value, const EntriesRate& rate);
void to_json(nlohmann::json& value, const UserEntries& entries);
void to_json(nlohmann::json& value, const Partner& partner);
// One known user with the partner they signed in with.
void to_json(nlohmann::json& value, const std::pair<UserData, Partner>& user);
void to_json(nlohmann::json& value, const Session& session);
// The summary of the running sweepstake.
void to_json(nlohmann::json& value, const Sweepstake& sweepstake);

// "%Y-%m-%d %H:%M:%S" as "%m/%d/%Y"; empty and "N/A" stay as they are, a text the date parser
// refuses shows empty.
std::string accomplishedAtForPage(const std::string& stored);

}  // namespace app::data
