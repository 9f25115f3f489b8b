# The session controller: scripted links, then two controllers over real LAN links.
add_library(tessam_controller_test_support STATIC controller_fakes.cpp)
target_include_directories(tessam_controller_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tessam_controller_test_support PUBLIC tessam_controller)

tessam_test(controller_tests
  SOURCES tessam_session_test.cpp tessam_calls_test.cpp tessam_capture_test.cpp tessam_playout_test.cpp
          local_address_picker_test.cpp
          screen_display_catalog_test.cpp
  LIBS tessam_controller_test_support tessam_controller)

tessam_test(controller_lan_tests
  SOURCES tessam_lan_test.cpp
  LIBS tessam_controller_test_support tessam_controller)

# Two controllers with the real media: X11 capture, PulseAudio sound, the media receiver.
tessam_pkg(XCB xcb)
tessam_test(controller_media_tests
  SOURCES tessam_media_e2e_test.cpp
  LIBS tessam_controller_test_support tessam_controller tessam_platform_x11 tessam_platform_pulse
       tessam_test_processes tessam_test_pulse_server PkgConfig::XCB)

add_executable(controller_desktop_probe desktop_services_probe.cpp)
target_link_libraries(controller_desktop_probe PRIVATE tessam_controller Qt6::Gui)
tessam_test(controller_desktop_tests
  SOURCES desktop_services_test.cpp
  LIBS tessam_controller Qt6::Gui)
target_compile_definitions(controller_desktop_tests PRIVATE
  TESSAM_DESKTOP_PROBE="$<TARGET_FILE:controller_desktop_probe>")
add_dependencies(controller_desktop_tests controller_desktop_probe)
