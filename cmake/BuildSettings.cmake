# Built-in keys and addresses are build settings, so no secret is fixed in source.
# Targets that need them link orbelin::build_settings and include <orbelin/BuildSettings.h>.
set(ORBELIN_EXTRA_CA_FILE "" CACHE FILEPATH "Extra CA certificate the HTTP client trusts besides the system store")

# Backend, services and keys of the deployment; override them with -D for another one.
set(ORBELIN_BACKEND_BASE_URL "https://api.orbelin.app" CACHE STRING "Backend base URL (scheme and host, no trailing slash)")
set(ORBELIN_BACKEND_API_KEY "0rb3l1nD3f4ultAp1K3y00000000000000000000" CACHE STRING "Backend API key (40 letters and digits)")
set(ORBELIN_TOLVANE_SDK_KEY "00000000-0000-4000-8000-000000000000" CACHE STRING "Compute SDK API token")
set(ORBELIN_CRASH_REPORT_DSN "https://00000000000000000000000000000000@crash.orbelin.app/1" CACHE STRING "Crash-report service DSN")
set(ORBELIN_TELEMETRY_URL "${ORBELIN_BACKEND_BASE_URL}/telemetry?source=app&env=prod" CACHE STRING "Telemetry endpoint")
set(ORBELIN_APPCAST_URL "https://download.orbelin.app/orbelin/windows/appcast.xml" CACHE STRING "Update feed address")
set(ORBELIN_UPDATE_PUBLIC_KEY_FILE "" CACHE FILEPATH "PEM file of the DSA public key that verifies update packages (none: no package verifies)")
set(ORBELIN_ANALYTICS_TRACKING_ID "UA-00000000-1" CACHE STRING "Web-analytics property id")
set(ORBELIN_ANALYTICS_COLLECTOR_URL "https://collect.orbelin.app" CACHE STRING "Web-analytics collection host (the path /collect is added)")
set(ORBELIN_SWEEPSTAKES_PERIOD_SECONDS 600 CACHE STRING "Seconds of active time in one sweepstakes entries period")
set(ORBELIN_LOCAL_PORT_VARIABLE "" CACHE STRING "Local runs only: environment variable whose port replaces the port of every built-in 127.0.0.1 address (empty: none)")
set(ORBELIN_UPDATE_PUBLIC_KEY "")
if(ORBELIN_UPDATE_PUBLIC_KEY_FILE)
  file(READ "${ORBELIN_UPDATE_PUBLIC_KEY_FILE}" ORBELIN_UPDATE_PUBLIC_KEY)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/orbelin/BuildSettings.h @ONLY)
add_library(orbelin_build_settings INTERFACE)
add_library(orbelin::build_settings ALIAS orbelin_build_settings)
target_include_directories(orbelin_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
