# The programme guide without widgets: the XMLTV reader, the guide's store and queries, and the
# worker that fetches the guides.
find_package(LibXml2 REQUIRED)
find_package(ZLIB REQUIRED)
add_library(qolby_guide_core STATIC ${CMAKE_CURRENT_LIST_DIR}/guide.cpp ${CMAKE_CURRENT_LIST_DIR}/guide_fetch.cpp)
target_include_directories(qolby_guide_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qolby_guide_core PUBLIC qolby_catalogue PRIVATE LibXml2::LibXml2 ZLIB::ZLIB)
