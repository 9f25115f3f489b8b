tessam_test(shell_tests
  SOURCES sharing_notice_test.cpp app_delegate_test.cpp qt_main_timer_test.cpp
  LIBS tessam_shell tessam_base Qt6::Core)
