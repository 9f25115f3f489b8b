# Third-party libraries, as imported targets. Each folder links only what it needs.
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
if(TESSAM_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tessam_asio INTERFACE)
target_include_directories(tessam_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tessam_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tessam_asio INTERFACE Threads::Threads)

# pkg-config modules, created on demand by the folders that use them.
function(tessam_pkg name module)
  if(NOT TARGET PkgConfig::${name})
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  endif()
endfunction()

# Qt for the controller, the shell and the application; not in the portable build.
if(NOT TESSAM_PORTABLE_ONLY)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 DBus Test)
endif()
