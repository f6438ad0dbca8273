#pragma once

#include "app/core/data/Partner.h"

#include <string>
#include <vector>

namespace app {

// The Id of the first built-in partner: the default partner when the remote configuration names none.
std::string firstBuiltInPartnerId();

// The two built-in partners, first partner first; IsDefault is set on the one whose Id equals
// defaultPartnerId (on neither when it matches none).
std::vector<data::Partner> builtInPartners(const std::string& defaultPartnerId);

}  // namespace app
