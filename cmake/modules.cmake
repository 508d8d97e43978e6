# kessnar_module(NAME DEPS...): the library kessnar_NAME from src/NAME, with the
# files of the other OS left out (*_windows / *_posix, platform/windows|posix).
# Other folders named windows hold portable logic (hardware/windows): built on
# both targets.
function(kessnar_module name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/cli/main\\.cpp$")
  if(KESSNAR_OS STREQUAL "windows")
    list(FILTER sources EXCLUDE REGEX "(_posix\\.cpp|/src/platform/posix/[^/]*\\.cpp)$")
  else()
    list(FILTER sources EXCLUDE REGEX "(_windows\\.cpp|/src/platform/windows/[^/]*\\.cpp)$")
  endif()
  if(sources)
    add_library(kessnar_${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(kessnar_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(kessnar_${name} ${scope} ${CMAKE_SOURCE_DIR}/src)
  foreach(dep IN LISTS ARGN)
    target_link_libraries(kessnar_${name} ${scope} kessnar_${dep})
  endforeach()
endfunction()
