# AppSync Events endpoints that carry project lock events, one per
# deployment (looked up by the deployment's API URL). The defaults are
# placeholders under a reserved example domain; release builds pass real ones.
set(PROD_APPSYNC_EVENTS_ENDPOINT "https://prod.appsync-api.eu-west-1.sync.example.com/event"
    CACHE STRING "Production AppSync Events endpoint (https://….appsync-api.eu-west-1…/event)")
set(TEST_APPSYNC_EVENTS_ENDPOINT "https://test.appsync-api.eu-west-1.sync.example.com/event"
    CACHE STRING "Test AppSync Events endpoint (https://….appsync-api.eu-west-1…/event)")

# The listener refuses any other form at run time; refuse it here instead.
foreach(events_setting PROD_APPSYNC_EVENTS_ENDPOINT TEST_APPSYNC_EVENTS_ENDPOINT)
  if(NOT ${events_setting} MATCHES "^https://[^/]+\\.appsync-api\\.eu-west-1\\.[^/]+/event$")
    message(FATAL_ERROR "${events_setting} must be https://<host>/event with a host containing "
                        ".appsync-api.eu-west-1., got '${${events_setting}}'")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/settings/appsync_events.hpp.in
               ${VYN_GENERATED_INCLUDE_DIR}/vyn_sync/appsync_events_settings.hpp @ONLY)
