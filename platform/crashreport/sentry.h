#pragma once
// The subset of the sentry-native C API that the application calls, with the same names and
// signatures. Events are written as envelopes into the database folder; crashpad_handler uploads them.

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SENTRY_API

/* A value: a null, a string or an object (reference counted). Copies share the same value. */
union sentry_value_u {
    uint64_t _bits;
    double _double;
};
typedef union sentry_value_u sentry_value_t;

typedef struct sentry_uuid_s {
    char bytes[16];
} sentry_uuid_t;

typedef struct sentry_options_s sentry_options_t;

SENTRY_API sentry_value_t sentry_value_new_null(void);
SENTRY_API sentry_value_t sentry_value_new_object(void);
SENTRY_API sentry_value_t sentry_value_new_string(const char* value);
SENTRY_API int sentry_value_set_by_key(sentry_value_t value, const char* k, sentry_value_t v);
SENTRY_API void sentry_value_incref(sentry_value_t value);
SENTRY_API void sentry_value_decref(sentry_value_t value);
SENTRY_API int sentry_value_is_null(sentry_value_t value);

SENTRY_API sentry_value_t sentry_value_new_event(void);
SENTRY_API sentry_value_t sentry_value_new_exception(const char* type, const char* value);
/* Sets the "stacktrace" of an exception to the frames of the given instruction addresses
   (none when len is 0). */
SENTRY_API void sentry_value_set_stacktrace(sentry_value_t value, void** ips, size_t len);
SENTRY_API void sentry_event_add_exception(sentry_value_t event, sentry_value_t exception);

SENTRY_API sentry_uuid_t sentry_uuid_nil(void);
SENTRY_API int sentry_uuid_is_nil(const sentry_uuid_t* uuid);
/* Writes the 36-character form and a terminating zero into str (37 bytes). */
SENTRY_API void sentry_uuid_as_string(const sentry_uuid_t* uuid, char str[37]);

SENTRY_API sentry_options_t* sentry_options_new(void);
SENTRY_API void sentry_options_free(sentry_options_t* opts);
SENTRY_API void sentry_options_set_dsn(sentry_options_t* opts, const char* dsn);
SENTRY_API void sentry_options_set_release(sentry_options_t* opts, const char* release);
SENTRY_API void sentry_options_set_environment(sentry_options_t* opts, const char* environment);
SENTRY_API void sentry_options_set_require_user_consent(sentry_options_t* opts, int val);
SENTRY_API void sentry_options_set_database_path(sentry_options_t* opts, const char* path);
SENTRY_API void sentry_options_set_database_pathw(sentry_options_t* opts, const wchar_t* path);
SENTRY_API void sentry_options_set_handler_path(sentry_options_t* opts, const char* path);
SENTRY_API void sentry_options_set_handler_pathw(sentry_options_t* opts, const wchar_t* path);
SENTRY_API void sentry_options_add_attachment(sentry_options_t* opts, const char* path);
SENTRY_API void sentry_options_add_attachmentw(sentry_options_t* opts, const wchar_t* path);
/* An extra CA certificate file (PEM) that the upload trusts besides the system store. */
SENTRY_API void sentry_options_set_ca_certs(sentry_options_t* opts, const char* path);

/* Takes ownership of the options and starts the handler program, which uploads pending reports.
   Returns 0 on success; a missing handler program is no failure. */
SENTRY_API int sentry_init(sentry_options_t* options);
/* Returns 0 on success. */
SENTRY_API int sentry_close(void);

SENTRY_API void sentry_user_consent_give(void);
SENTRY_API void sentry_user_consent_revoke(void);

/* Takes ownership of the value. */
SENTRY_API void sentry_set_user(sentry_value_t user);
SENTRY_API void sentry_set_tag(const char* key, const char* value);

/* Takes ownership of the event; returns its id, or the nil id when nothing was recorded. */
SENTRY_API sentry_uuid_t sentry_capture_event(sentry_value_t event);

#ifdef __cplusplus
}
#endif
