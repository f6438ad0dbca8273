#pragma once
// The one process-wide holder of the current user. Main thread only; no lock.

#include "app/core/IUserDataRepository.h"
#include "app/core/data/UserData.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

// Called after each change of the current user with the partner's title while a user is signed in.
using UserChangedCallback = std::function<void(std::optional<std::string>)>;

class UsersManager {
  public:
    // Longer user names are refused before the partner's pattern sees them.
    static constexpr std::size_t kMaxUserNameLength = 256;

    static UsersManager& instance();
    virtual ~UsersManager();
    UsersManager(const UsersManager&) = delete;
    UsersManager& operator=(const UsersManager&) = delete;

    // Loads the last active user; always true.
    bool setRepository(std::shared_ptr<IUserDataRepository> repository);
    // Null before a repository is set and after shutdown; a record with ID 0 means no user.
    std::shared_ptr<data::UserData> getCurrentUser() const;
    // The user, or an empty record (ID 0: no user) in place of none, so callers need no null test.
    static std::shared_ptr<data::UserData> orNoUser(std::shared_ptr<data::UserData> user);
    std::shared_ptr<data::UserData> getCurrentUserOrNoUser() const { return orNoUser(getCurrentUser()); }
    // The title of the signed-in user's partner.
    std::optional<std::string> getCurrentPartnerName() const;
    std::uint32_t getUsersCount() const;
    void setUserChangedCallback(UserChangedCallback callback);
    // Signs the named user in (registering an unknown one). Raises std::runtime_error with the
    // partner's message when the name does not fit the partner's pattern; the previous user then
    // stays as it was. False when nothing changed or the store refused; the previous user is kept.
    bool switchUser(const std::string& userName, const std::string& partnerId);
    bool logout();
    void shutdown();

    // Back to the state of a fresh process: no repository, no user, no callback.
    void resetForTesting();

  private:
    UsersManager() = default;

    void notify();
    void checkUserName(const std::string& userName, const std::string& partnerId) const;
    void restoreSignedIn(const std::shared_ptr<data::UserData>& previous);

    std::shared_ptr<data::UserData> currentUser_;
    std::shared_ptr<IUserDataRepository> repository_;
    UserChangedCallback userChanged_;
};

}  // namespace app
