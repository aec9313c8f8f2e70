# cmake --install into a fresh prefix, moved elsewhere afterwards: a host project builds
# against it through find_package and runs, and so does the installed quorxmllog.
file(REMOVE_RECURSE ${WORK})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/staged)
file(RENAME ${WORK}/staged ${WORK}/moved)
set(prefix ${WORK}/moved)
foreach(file include/QuorXmlLogger.h include/QuorXmlLogger.hpp lib/cmake/QuorXmlLogger/QuorXmlLoggerConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
if(TOOLCHAIN)
  # A cross toolchain searches packages under its sysroot only: name the package's directory.
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
       -DQuorXmlLogger_DIR=${prefix}/lib/cmake/QuorXmlLogger)
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
file(MAKE_DIRECTORY ${WORK}/temp)
run(${EMULATOR} ${WORK}/consumer/consumer${SUFFIX} ${WORK}/consumer.xml ${WORK}/temp)
file(READ ${WORK}/consumer.xml xml)
if(NOT xml MATCHES "<Point Timestamp=\"0\" Value=\"850.000000\"/>")
  message(FATAL_ERROR "consumer.xml lacks its point")
endif()

set(tool ${prefix}/bin/quorxmllog${SUFFIX})
run(${EMULATOR} ${tool} --help)
if(NOT out MATCHES "usage: quorxmllog")
  message(FATAL_ERROR "quorxmllog --help:\n${out}")
endif()
run(${EMULATOR} ${tool} demo -o ${WORK}/demo.xml --seconds 1 --temp ${WORK}/temp)
file(READ ${WORK}/demo.xml xml)
if(NOT xml MATCHES "<Point Timestamp=")
  message(FATAL_ERROR "demo.xml holds no point")
endif()
file(REMOVE_RECURSE ${WORK})
