/*
 * Keeps the process's current user as a shared record, loaded from the repository and swapped on
 * sign-in and sign-out. setRepository loads the last active user; switchUser first does everything
 * that can refuse the sign-in, then signs the current user out through logout, and then activates
 * a known record or registers a new one, putting a previously signed-in user back when that later
 * store write fails. setRepository, a completed logout, a successful switchUser and
 * restoreSignedIn all end in notify. shutdown drops the repository and user but keeps the
 * callback.
 */
#include "app/core/UsersManager.h"

#include "platform/log/Log.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <utility>

namespace app {
namespace {

// UserData::Status holds the status as a plain integer, so comparisons and writes use these
// converted values.
constexpr auto kActive = static_cast<std::uint32_t>(data::UserStatus::Active);
constexpr auto kLoggedOut = static_cast<std::uint32_t>(data::UserStatus::LoggedOut);

}  // namespace

UsersManager& UsersManager::instance() {
    // Built on the first call; the private constructor leaves this as the only instance.
    static UsersManager manager;
    return manager;
}

UsersManager::~UsersManager() = default;

bool UsersManager::setRepository(std::shared_ptr<IUserDataRepository> repository) {
    repository_ = std::move(repository);
    // With no repository an empty record (no user) stands in, so getCurrentUser is non-null after
    // any setRepository. A fresh shared record means earlier holders keep their old object.
    currentUser_ =
        std::make_shared<data::UserData>(repository_ ? repository_->getLastActiveUser() : data::UserData{});
    notify();
    return true;
}

std::shared_ptr<data::UserData> UsersManager::getCurrentUser() const {
    return currentUser_;
}

std::shared_ptr<data::UserData> UsersManager::orNoUser(std::shared_ptr<data::UserData> user) {
    return user ? user : std::make_shared<data::UserData>();
}

std::optional<std::string> UsersManager::getCurrentPartnerName() const {
    try {
        // Not signed in, no repository, or a partner with an empty Title all give nullopt; a
        // repository exception is logged and also gives nullopt.
        if (!currentUser_ || !currentUser_->isSignedIn() || !repository_) return std::nullopt;
        auto partner = repository_->getPartner(currentUser_->PartnerId);
        if (partner.Title.empty()) return std::nullopt;
        return std::move(partner.Title);
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
    return std::nullopt;
}

std::uint32_t UsersManager::getUsersCount() const {
    return repository_ ? repository_->getUsersCount() : 0;
}

void UsersManager::setUserChangedCallback(UserChangedCallback callback) {
    userChanged_ = std::move(callback);
}

void UsersManager::notify() {
    // Before a repository is set, after shutdown, or with no callback, nothing is called.
    if (!userChanged_ || !currentUser_) return;
    userChanged_(currentUser_->isSignedIn() ? getCurrentPartnerName() : std::nullopt);
}

bool UsersManager::logout() {
    // An incomplete record (no user) counts as already logged out: true, with no store write and
    // no notify.
    if (!currentUser_ || !currentUser_->isComplete()) return true;
    const auto status = currentUser_->Status;
    // The status is changed on the shared record itself, so every holder sees it; it is set back
    // if the store refuses.
    currentUser_->Status = kLoggedOut;
    if (!repository_ || !repository_->updateUser(*currentUser_)) {
        // The store still holds the old status; so does every holder of the record.
        currentUser_->Status = status;
        return false;
    }
    notify();
    return true;
}

void UsersManager::checkUserName(const std::string& userName, const std::string& partnerId) const {
    // Both refusals throw the partner's own LoginErrorMsg. regex_match needs the whole name to fit
    // the pattern, not just a part of it.
    const auto partner = repository_->getPartner(partnerId);
    // A bound on the input keeps the pattern's backtracking (and its recursion) small.
    if (platform::text::characterCount(userName) > kMaxUserNameLength) throw std::runtime_error(partner.LoginErrorMsg);
    const std::regex pattern(partner.LoginRegexPattern, std::regex::ECMAScript);
    if (!std::regex_match(userName, pattern)) throw std::runtime_error(partner.LoginErrorMsg);
}

void UsersManager::restoreSignedIn(const std::shared_ptr<data::UserData>& previous) {
    // The previous record becomes current again even when the store refuses this write; the
    // refusal is only logged.
    previous->Status = kActive;
    if (!repository_->updateUser(*previous)) {
        LOG_ERROR << "Failed to sign the previous user in again";
    }
    currentUser_ = previous;
    notify();
}

bool UsersManager::switchUser(const std::string& userName, const std::string& partnerId) {
    if (!repository_ || !currentUser_) {
        LOG_ERROR << "No user store";
        return false;
    }
    // The same name and partner, already Active: false, with no store write and no notify.
    if (currentUser_->UserName == userName && currentUser_->PartnerId == partnerId &&
        currentUser_->Status == kActive) {
        LOG_INFO << "User already active";
        return false;
    }

    // Everything that can refuse the sign-in comes before the current user is signed out.
    auto user = repository_->getUser(userName, partnerId);
    // Only unknown names are checked against the pattern; a complete stored record signs in
    // without it.
    const bool known = user.isComplete();
    if (!known) checkUserName(userName, partnerId);

    const auto previous = currentUser_;
    // Read before logout sets the status to LoggedOut; only a user who was signed in is restored
    // on a later failure.
    const bool previousSignedIn = previous->isSignedIn();
    // On success logout calls notify with nullopt, so listeners see the sign-out before the new
    // user's notify.
    if (!logout()) {
        LOG_ERROR << "Failed to logout user";
        return false;
    }

    if (known) {
        user.Status = kActive;
        if (!repository_->updateUser(user)) {
            LOG_ERROR << "Failed to activate user";
            if (previousSignedIn) restoreSignedIn(previous);
            return false;
        }
    } else {
        user = repository_->registerUser(userName, partnerId);
        // An incomplete record back from registerUser means the registration was refused.
        if (!user.isComplete()) {
            LOG_FATAL << "Failed to register new user";
            if (previousSignedIn) restoreSignedIn(previous);
            return false;
        }
    }

    // A new shared record, so holders of the previous pointer keep the old user's record.
    currentUser_ = std::make_shared<data::UserData>(std::move(user));
    notify();
    return true;
}

void UsersManager::shutdown() {
    // After this getCurrentUser returns null; the callback stays until resetForTesting.
    repository_.reset();
    currentUser_.reset();
}

void UsersManager::resetForTesting() {
    shutdown();
    userChanged_ = nullptr;
}

}  // namespace app
