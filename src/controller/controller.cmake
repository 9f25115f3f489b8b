# The session controller: Tessam, its seams and the Linux services it drives.
set(TESSAM_RENDEZVOUS_HOST "rendezvous.invalid" CACHE STRING
    "Host of the built-in rendezvous endpoint https://<host>/remote-tessam/api.php")

add_library(tessam_controller
  background_task.cpp
  desktop_services.cpp
  desktop_system_events.cpp
  gui_clipboard.cpp
  local_address_picker.cpp
  media_receiver_playout.cpp
  microphone_source_capture.cpp
  network_lan_link_factory.cpp
  qt_main_queue.cpp
  screen_display_catalog.cpp
  screen_source_capture.cpp
  serial_worker.cpp
  tessam.cpp
  tessam.h
  tessam_availability.cpp
  tessam_calls.cpp
  tessam_capture.cpp
  tessam_dispatcher.cpp
  tessam_ending.cpp
  tessam_identity.cpp
  tessam_playback.cpp
  tessam_recording.cpp
  tessam_wiring.cpp
)
set_target_properties(tessam_controller PROPERTIES AUTOMOC ON)
target_include_directories(tessam_controller PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(tessam_controller PRIVATE TESSAM_RENDEZVOUS_HOST="${TESSAM_RENDEZVOUS_HOST}")
target_link_libraries(tessam_controller
  PUBLIC tessam_shell tessam_transfer_model tessam_recording tessam_identity tessam_directory tessam_lan
         tessam_media tessam_wire tessam_base tessam_platform_network tessam_platform_journal
         Qt6::Core Qt6::Gui Qt6::DBus
  PRIVATE tessam_platform_logind tessam_platform_host tessam_avahi tessam_platform_x11 tessam_platform_pulse
          tessam_platform_permissions)
