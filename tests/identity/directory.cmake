tessam_test(directory_tests
  SOURCES local_directory_test.cpp
  LIBS tessam_directory tessam_test_support)
