tessam_test(identity_tests
  SOURCES
    device_identity_test.cpp
    identity_vault_test.cpp
    secret_service_absent_test.cpp
    machine_uuid_test.cpp
  LIBS tessam_identity)

# Needs a Secret Service: scripts/with-test-services starts one.
tessam_test(identity_keyring_tests
  SOURCES secret_service_store_test.cpp
  LIBS tessam_identity PkgConfig::LIBSECRET
  LABELS keyring)
