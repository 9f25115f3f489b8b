# Peer lookup by ID on the local network (portable; the Avahi layer is given to it).
add_library(tessam_directory local_directory.cpp)
target_include_directories(tessam_directory PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tessam_directory PUBLIC tessam_base tessam_lan_discovery)
