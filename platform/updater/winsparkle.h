#pragma once
// The updater library: the C interface the application calls.
//
// Feed (appcast): RSS 2.0 over https. Each <item> carries an <enclosure> with the attributes url
// (https), version (or a <version> element in the item), shortVersionString, length, os (items for
// another os than "linux" are ignored) and dsaSignature: base64 of the DER DSA signature of the
// package's SHA-256 digest, as `openssl dgst -sha256 -sign key.pem package | base64` makes it.
// Attributes and elements are matched by their local name, whatever their namespace prefix.
//
// Checks run on a worker thread of the library; the callbacks come on that thread.

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*win_sparkle_error_callback_t)(void);
typedef void (*win_sparkle_did_find_update_callback_t)(void);
typedef void (*win_sparkle_did_not_find_update_callback_t)(void);

// Starts the library: an automatic check runs when automatic checks are on and the interval has
// passed since the last check.
void win_sparkle_init(void);
// Stops the library: a running check is cancelled and waited for; later calls do nothing until the
// next init.
void win_sparkle_cleanup(void);

void win_sparkle_set_appcast_url(const char* url);
// The DSA public key (PEM) that verifies update packages; without one nothing is installed.
void win_sparkle_set_dsa_pub_pem(const char* dsa_pub_pem);
// Key below HKEY_CURRENT_USER that holds the library's settings.
void win_sparkle_set_registry_path(const char* path);
// The version the feed is compared against; the build's version when not set.
void win_sparkle_set_app_build_version(const wchar_t* build);

void win_sparkle_set_automatic_check_for_updates(int state);
int win_sparkle_get_automatic_check_for_updates(void);
// Seconds between automatic checks; at least 3600.
void win_sparkle_set_update_check_interval(int interval);
int win_sparkle_get_update_check_interval(void);
// Unix seconds of the last successful check, -1 when none.
long long win_sparkle_get_last_check_time(void);

void win_sparkle_set_error_callback(win_sparkle_error_callback_t callback);
void win_sparkle_set_did_find_update_callback(win_sparkle_did_find_update_callback_t callback);
void win_sparkle_set_did_not_find_update_callback(win_sparkle_did_not_find_update_callback_t callback);

// A check that asks the user only when an update is found (even one the user skipped before).
void win_sparkle_check_update_with_ui(void);
// The same; an accepted update is downloaded, verified and started.
void win_sparkle_check_update_with_ui_and_install(void);
// A check that honours a skipped version, as the automatic check does.
void win_sparkle_check_update_without_ui(void);

#ifdef __cplusplus
}
#endif
