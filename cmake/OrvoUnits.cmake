# orvo_library(NAME DEPS...): a static library of every .cpp in the calling folder.
# Units are added by dropping a header/source pair into the folder.
function(orvo_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# orvo_test_suite(NAME DIR DEPS...): one GoogleTest executable of every .cpp in DIR.
function(orvo_test_suite name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
    # One value per property: the discovered tests' script splits lists.
    ENVIRONMENT "ORVO_BUILD_DIR=${CMAKE_BINARY_DIR}"
    ENVIRONMENT_MODIFICATION "ORVO_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
endfunction()

# The folders whose headers the user-interface module compiles against. The
# module links none of their code: it runs inside the setup executable and
# uses the executable's own engine (see orvo_ui_library).
set(ORVO_ENGINE_INCLUDE_DIRS
  ${CMAKE_SOURCE_DIR}/platform ${CMAKE_SOURCE_DIR}/support ${CMAKE_SOURCE_DIR}/core
  ${CMAKE_SOURCE_DIR}/product ${CMAKE_SOURCE_DIR}/app)

# orvo_ui_library(NAME GLOB DEPS...): a static library of Qt code for the
# user-interface module. Position-independent (it goes into a shared module),
# moc run on its headers, and only the engine's headers: the engine's code
# comes from the setup executable when the module is loaded, or from the test
# program that links both.
function(orvo_ui_library name)
  cmake_parse_arguments(U "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${U_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${ORVO_ENGINE_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC ${U_DEPS} Qt6::Widgets Qt6::DBus)
endfunction()
