# The shell services the session controller drives: the sharing notice, its
# state, the main-thread timer and the application delegate's quit hook.
add_library(tessam_shell
  app_delegate.cpp
  notice_state.cpp
  notice_window_system.cpp
  qt_main_timer.cpp
  sharing_notice.cpp
)
set_target_properties(tessam_shell PROPERTIES AUTOMOC ON)
target_include_directories(tessam_shell PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tessam_shell PUBLIC Qt6::Core)
