# Device identity and its vault over the Secret Service.
tessam_pkg(LIBSECRET libsecret-1)
tessam_pkg(LIBSYSTEMD libsystemd)

add_library(tessam_identity
  device_identity.cpp
  machine_uuid.cpp
  vault_error.cpp
  memory_secret_store.cpp
  secret_service_store.cpp
  identity_vault.cpp
)
target_include_directories(tessam_identity PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tessam_identity
  PUBLIC tessam_wire tessam_base
  PRIVATE PkgConfig::LIBSECRET PkgConfig::LIBSYSTEMD)
