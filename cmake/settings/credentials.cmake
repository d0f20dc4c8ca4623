# Built-in credential key material: 64 bytes (128 hexadecimal digits) that,
# together with the machine's identity, wrap each installation's machine key.
# The value is never committed. A release build passes it with
# -DCREDENTIAL_KEY_MATERIAL_HEX=...; a build given none generates one once and
# keeps it in its own build tree, so reconfiguring keeps the same value (a new
# value would make every existing credential store on a machine unreadable).
set(CREDENTIAL_KEY_MATERIAL_HEX "" CACHE STRING "Built-in credential key material: 128 hex digits; empty: generated once per build tree")
mark_as_advanced(CREDENTIAL_KEY_MATERIAL_HEX)

set(VYN_GENERATED_KEY_MATERIAL_FILE ${CMAKE_BINARY_DIR}/credential_key_material.hex)

function(vyn_generate_key_material out_var)
  if(EXISTS /dev/urandom)
    file(READ /dev/urandom random_hex LIMIT 64 HEX)
  else()
    # No operating-system random device (a Windows configure): CMake's own
    # generator is far weaker, so say so loudly.
    message(WARNING "No /dev/urandom: generated credential key material with CMake's weak random generator; pass CREDENTIAL_KEY_MATERIAL_HEX for anything but development")
    string(RANDOM LENGTH 128 ALPHABET 0123456789abcdef random_hex)
  endif()
  set(${out_var} ${random_hex} PARENT_SCOPE)
endfunction()

if(CREDENTIAL_KEY_MATERIAL_HEX STREQUAL "")
  if(EXISTS ${VYN_GENERATED_KEY_MATERIAL_FILE})
    file(READ ${VYN_GENERATED_KEY_MATERIAL_FILE} vyn_key_material_hex)
    string(STRIP "${vyn_key_material_hex}" vyn_key_material_hex)
    message(STATUS "Credential key material: none given; using the value generated earlier for this build tree (${VYN_GENERATED_KEY_MATERIAL_FILE})")
  else()
    vyn_generate_key_material(vyn_key_material_hex)
    file(WRITE ${VYN_GENERATED_KEY_MATERIAL_FILE} "${vyn_key_material_hex}\n")
    file(CHMOD ${VYN_GENERATED_KEY_MATERIAL_FILE} PERMISSIONS OWNER_READ OWNER_WRITE)
    message(STATUS "Credential key material: none given; generated a random value for this build tree and kept it in ${VYN_GENERATED_KEY_MATERIAL_FILE}. "
                   "Credential stores written by this build open only with builds configured with the same value.")
  endif()
else()
  set(vyn_key_material_hex "${CREDENTIAL_KEY_MATERIAL_HEX}")
endif()

string(LENGTH "${vyn_key_material_hex}" vyn_key_material_length)
if(NOT vyn_key_material_length EQUAL 128 OR NOT vyn_key_material_hex MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "Credential key material must be exactly 128 hexadecimal digits (64 bytes)")
endif()

# "0x12, 0x34, ..." for the byte array of the generated header.
string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " VYN_CREDENTIAL_KEY_MATERIAL_BYTES "${vyn_key_material_hex}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings/credentials.hpp.in
               ${VYN_GENERATED_INCLUDE_DIR}/vyn_sync/credentials_settings.hpp @ONLY)
unset(vyn_key_material_hex)
unset(VYN_CREDENTIAL_KEY_MATERIAL_BYTES)
