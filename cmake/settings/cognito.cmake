# Cognito user pools and app clients of the deployments. The API and token
# hosts follow from the API URLs (api_endpoints.cmake): the token host is the
# API host with "auth." in place of its leading "api.". The defaults are
# obviously fake placeholders; release builds pass the real ids.
set(PROD_USER_POOL_ID "eu-west-1_ExamplePd" CACHE STRING "Production Cognito user pool id (eu-west-1_ + 9 letters)")
set(TEST_USER_POOL_ID "eu-west-1_ExampleTs" CACHE STRING "Test Cognito user pool id (eu-west-1_ + 9 letters)")
set(PROD_APP_CLIENT_ID "exampleprod0appclient00001" CACHE STRING "Production Cognito app client id")
set(TEST_APP_CLIENT_ID "exampletest0appclient00002" CACHE STRING "Test Cognito app client id")
set(MOX_PROD_APP_CLIENT_ID "examplebrandprod0client003" CACHE STRING "Brand edition production Cognito app client id")
set(MOX_TEST_APP_CLIENT_ID "examplebrandtest0client004" CACHE STRING "Brand edition test Cognito app client id")

# A typo in an id would only show as failed sign-ins in the field; refuse it here.
foreach(pool_setting PROD_USER_POOL_ID TEST_USER_POOL_ID)
  if(NOT ${pool_setting} MATCHES "^eu-west-1_[A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z]$")
    message(FATAL_ERROR "${pool_setting} must be eu-west-1_ followed by 9 letters, got '${${pool_setting}}'")
  endif()
endforeach()
foreach(client_setting PROD_APP_CLIENT_ID TEST_APP_CLIENT_ID MOX_PROD_APP_CLIENT_ID MOX_TEST_APP_CLIENT_ID)
  string(LENGTH "${${client_setting}}" client_id_length)
  if(NOT ${client_setting} MATCHES "^[a-z0-9]+$" OR client_id_length LESS 25 OR client_id_length GREATER 26)
    message(FATAL_ERROR "${client_setting} must be 25 or 26 lower-case letters and digits, got '${${client_setting}}'")
  endif()
endforeach()

foreach(url_setting DEFAULT_SYNC_API_URL TEST_SYNC_API_URL)
  if(NOT ${url_setting} MATCHES "^https://api\\.")
    message(FATAL_ERROR "${url_setting} must be an https URL whose host begins with api., got '${${url_setting}}'")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/settings/cognito.hpp.in
               ${VYN_GENERATED_INCLUDE_DIR}/vyn_sync/cognito_settings.hpp @ONLY)
