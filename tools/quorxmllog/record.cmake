# record's parts beyond the command: header cells, numbers, and the channel definitions,
# read with the header-only toml++ (Debian libtomlplusplus-dev) behind a guard of ours. Its
# headers are copied into the build tree so that a cross build includes them without the
# host's /usr/include.
target_sources(quorxmllog PRIVATE ${CMAKE_CURRENT_LIST_DIR}/csv_header.cpp ${CMAKE_CURRENT_LIST_DIR}/csv_numbers.cpp
               ${CMAKE_CURRENT_LIST_DIR}/channel_defs.cpp ${CMAKE_CURRENT_LIST_DIR}/toml_guard.cpp)
find_path(QXL_TOMLPLUSPLUS_INCLUDE toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT QXL_TOMLPLUSPLUS_INCLUDE)
  message(FATAL_ERROR "toml++ not found: install libtomlplusplus-dev (scripts/install-deps.sh)")
endif()
file(COPY ${QXL_TOMLPLUSPLUS_INCLUDE}/toml++ DESTINATION ${CMAKE_BINARY_DIR}/third-party)
target_include_directories(quorxmllog SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/third-party)

if(BUILD_TESTING)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME quorxmllog_record COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/record_test.py
      --tool $<TARGET_FILE:quorxmllog> "--emulator=${CMAKE_CROSSCOMPILING_EMULATOR}"
      --work ${CMAKE_BINARY_DIR}/record-work)
  endif()
endif()
