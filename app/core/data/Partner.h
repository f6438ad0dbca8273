#pragma once

#include <string>

namespace app::data {

// A partner users sign in with; an unknown partner is the default record (empty Title, PointRate 0).
struct Partner {
    std::string Id;
    std::string Title;
    std::string LogoPath;
    std::string LoginRegexPattern;
    std::string LoginErrorMsg;
    std::string HtmlForm;
    std::string SignupUrl;
    std::string PostbackId;
    double PointRate = 0.0;
    bool IsActive = false;
    bool IsDefault = false;
};

}  // namespace app::data
