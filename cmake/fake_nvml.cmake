# kessnar_fake_nvml(TARGET DIR DEFINITIONS...): the fake NVML of
# tests/support/fake_nvml.cpp under the real library's file name in DIR:
# libnvidia-ml.so.1 (and the libnvidia-ml.so link), or nvml.dll with its
# runtime linked in.
function(kessnar_fake_nvml target dir)
  add_library(${target} SHARED
    ${CMAKE_SOURCE_DIR}/tests/support/fake_nvml.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/fake_nvml_env_${KESSNAR_OS}.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  if(WIN32)
    set_target_properties(${target} PROPERTIES
      PREFIX "" OUTPUT_NAME nvml RUNTIME_OUTPUT_DIRECTORY ${dir} ARCHIVE_OUTPUT_DIRECTORY ${dir})
  else()
    set_target_properties(${target} PROPERTIES
      OUTPUT_NAME nvidia-ml SOVERSION 1 LIBRARY_OUTPUT_DIRECTORY ${dir})
  endif()
endfunction()
