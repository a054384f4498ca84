# The network traffic meter of the player's status strip (no widget: it draws into a picture
# that the window copies onto its paint box).
add_library(qolby_netstat STATIC ${CMAKE_CURRENT_LIST_DIR}/netstat.cpp)
target_include_directories(qolby_netstat PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qolby_netstat PUBLIC qolby_catalogue Qt6::Gui)
